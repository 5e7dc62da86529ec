// Recordings played back by bitrot-replay --play: a recording of a scripted
// run (--record) plays back in sync with the same dumps and frames, a
// recording whose inputs were changed parts from it at that tick, and every
// kind of damaged file is refused with exit 2 and a message naming what is
// wrong.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "demo/format.h"
#include "demo/given_file.h"
#include "demo/reader.h"
#include "demo/recorder.h"
#include "replay_runner.h"

namespace {

using namespace demo;

constexpr int kTicks = 60;

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A recording of the golden keys through tick 60, made once for all the
// cases by the scripted run in BITROT_PLAYBACK_RECORDING (a CTest fixture),
// with its dump at ticks 0, 1, 30 and 60 and its frame 45 beside it.
class Playback : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        recorded_ = BITROT_PLAYBACK_RECORDING;
        good_ = read_file(recorded_ + "/good.demo");
        ASSERT_FALSE(good_.empty()) << "no recording in " << recorded_;
        // CTest runs each case in a process of its own, side by side.
        dir_ = scratch_dir("playback-" + std::to_string(getpid()));
    }

    static RunResult play(const std::string& bytes, const std::string& more = "")
    {
        const std::string path = dir_ + "/case.demo";
        write_file(path, bytes);
        return run_replay("--play " + path + more);
    }

    static std::size_t tick_at(int tick) { return kHeaderBytes + static_cast<std::size_t>(tick - 1) * kTickBytes; }
    static std::size_t footer_at() { return kHeaderBytes + kTicks * kTickBytes; }

    static inline std::string recorded_, dir_, good_;
};

// Recomputes every check after an edit, so that the file is whole again and
// only the edited value differs.
std::string rechecked(std::string bytes)
{
    Hash hash;
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    const auto check = [&](std::size_t at, std::size_t n) {
        hash.add(data + at, n);
        put(data + at + n, hash.check());
    };
    check(0, kHeaderBytes - 4);
    for (std::size_t at = kHeaderBytes; at < bytes.size();) {
        const std::size_t n = data[at] == kTickTag ? kTickBytes : kFooterBytes;
        check(at, n - 4);
        at += n;
    }
    return bytes;
}

template <typename T> std::string with(std::string bytes, std::size_t at, T value, bool recheck = true)
{
    put(reinterpret_cast<unsigned char*>(bytes.data()) + at, value);
    return recheck ? rechecked(bytes) : bytes;
}

TEST_F(Playback, RecordingOfAScriptedRunPlaysBackInSyncWithTheSameDumpsAndFrames)
{
    ASSERT_EQ(good_.size(), kHeaderBytes + kTicks * kTickBytes + kFooterBytes);
    const std::string path = recorded_ + "/good.demo";
    const RunResult r = run_replay("--play " + path + " --dump " + dir_ + "/played.bin --dump-at 0,1,30,60 --png-dir " +
                                   dir_ + " --png-at 45");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("in sync: 60 ticks\n"), std::string::npos) << r.out;
    const std::string played = read_file(dir_ + "/played.bin");
    EXPECT_FALSE(played.empty());
    EXPECT_TRUE(played == read_file(recorded_ + "/scripted.bin"));
    EXPECT_TRUE(read_file(dir_ + "/frame-00045.png") == read_file(recorded_ + "/frame-00045.png"));
    const RunResult timed = run_replay("--play " + path + " --timedemo");
    EXPECT_EQ(timed.status, 0) << timed.err;
    EXPECT_NE(timed.out.find("\nframe 60 median "), std::string::npos) << timed.out;
}

TEST_F(Playback, ChangedInputsPartFromTheRecordingAtTheirTick)
{
    const struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        // The clock one tick late: tick 30 gets tick 29's reading.
        {"clock", with(good_, tick_at(30) + 1, get<std::int64_t>(reinterpret_cast<const unsigned char*>(good_.data()) +
                                                                  tick_at(29) + 1)),
         "out of sync from tick 30 of 60"},
        {"keys", with(good_, tick_at(45) + 9, std::uint8_t{key_bit(GameKey::Left)}), "out of sync from tick 45 of 60"},
        {"seed", with(good_, 36, std::uint32_t{12}), "out of sync from tick 1 of 60"},
    };
    for (const Case& c : cases) {
        const RunResult r = play(c.bytes);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out << r.err;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.what << ": " << r.out;
    }
}

TEST_F(Playback, AGameCutShortPlaysItsCompleteTicksAndSaysItHadNoFooter)
{
    const RunResult r = play(good_.substr(0, tick_at(41)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("in sync through tick 40; the recording has no footer"), std::string::npos) << r.out;
}

TEST_F(Playback, DamagedFilesAreRefusedWithWhatIsWrong)
{
    std::string other_layout_header = with(good_, 12, std::uint32_t{98006});
    const struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "the file is empty"},
        {"another format", "BITROT replay keys\n1 100 UP\n", "not a bitrot recording"},
        {"another version", with(good_, 8, std::uint32_t{3}, false), "recording format version 3, but this replay plays versions 1 and 2"},
        {"header cut short", good_.substr(0, 30), "the header is cut short"},
        {"header corrupted", with(good_, 36, std::uint32_t{12}, false), "the header is corrupted"},
        {"another generator", with(good_, 16, std::uint32_t{32767}),
         "recorded with another C library's random generator (RAND_MAX 32767"},
        {"another world", other_layout_header, "recorded with a world of 98006 words; this game's has 98005"},
        // A world is the same tunnel everywhere on musl's generator only.
        {"a world on another generator", with(good_, 8, std::uint32_t{2}),
         "a world's recording (format version 2) is played on musl's random generator"},
        {"tick cut short", good_.substr(0, tick_at(50) + 7), "tick 50 is cut short"},
        {"tick corrupted", with(good_, tick_at(50) + 3, std::uint8_t{0x5a}, false), "tick 50 is corrupted"},
        {"keys out of range", with(good_, tick_at(7) + 9, std::uint8_t{0x80}), "tick 7 is corrupted"},
        {"unknown record", with(good_, tick_at(9), std::uint8_t{'X'}, false), "tick 9 is corrupted"},
        {"footer cut short", good_.substr(0, footer_at() + 10), "the footer is cut short"},
        {"footer corrupted", with(good_, footer_at() + 2, std::uint8_t{0x33}, false), "the footer is corrupted"},
        {"footer counts more ticks", with(good_, footer_at() + 1, std::uint64_t{61}),
         "the footer counts 61 ticks, the body holds 60"},
        {"footer's checksum", with(good_, footer_at() + 9, std::uint64_t{0x1234}),
         "the footer's checksum is not the last tick's"},
        {"ticks lost before the footer", rechecked(good_.substr(0, tick_at(60)) + good_.substr(footer_at())),
         "the footer counts 60 ticks, the body holds 59"},
        {"data after the footer", good_ + "more", "data after the footer"},
    };
    for (const Case& c : cases) {
        const RunResult r = play(c.bytes);
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.out << r.err;
        EXPECT_NE(r.err.find("bitrot-replay: cannot play '"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one line: " << r.err;
        EXPECT_EQ(r.out.find("sync"), std::string::npos) << c.what << ": nothing played: " << r.out;
    }
    const RunResult missing = run_replay("--play " + dir_ + "/no-such.demo");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no-such.demo': cannot read it: No such file or directory"), std::string::npos)
        << missing.err;
}

// Recordings are files players keep: real play on Linux and under Wine, with
// a footer (Escape) and without (killed), made by the first build that could
// play them on both systems. Each must keep its verdict; a change to the
// layout, the checks or the state checksum must bump the format version and
// still read these.
TEST(KeptRecordings, PlayWithTheVerdictTheyFirstHad)
{
    int played = 0;
    for (const auto& entry : std::filesystem::directory_iterator(BITROT_KEPT_RECORDINGS)) {
        if (entry.path().extension() != ".demo")
            continue;
        const std::string path = entry.path().string();
        std::string expected = read_file(path + ".verdict");
        // Without its verdict the case would pass on any output.
        ASSERT_GT(expected.size(), 1u) << path << ".verdict is missing or empty";
        // The verdict alone: the verifier's tests show it is the full replay's.
        const RunResult r = run_replay("--verify " + path);
        EXPECT_EQ(r.status, 0) << path << ": " << r.err;
        EXPECT_NE(r.out.find(expected), std::string::npos) << path << ": " << r.out << " instead of " << expected;
        ++played;
    }
    EXPECT_EQ(played, 4) << "Linux and Windows, with and without a footer";
}

// A recording with no tick (the game ended before its first) has a verdict
// like any other: the header alone, and header and footer as a run of no
// tick leaves them.
TEST_F(Playback, RecordingsWithoutTicksHaveAVerdict)
{
    const RunResult made = run_replay("--seed 11 --ticks 0 --record " + dir_ + "/zero.demo");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string header_and_footer = read_file(dir_ + "/zero.demo");
    ASSERT_EQ(header_and_footer.size(), kHeaderBytes + kFooterBytes);
    const struct Case {
        std::string bytes;
        const char* verdict;
    } cases[] = {
        {good_.substr(0, kHeaderBytes), "in sync through tick 0; the recording has no footer"},
        {header_and_footer, "in sync: 0 ticks"},
    };
    for (const Case& c : cases) {
        const RunResult r = play(c.bytes);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.verdict), std::string::npos) << r.out;
    }
}

TEST_F(Playback, OptionsThatDoNotGoWithARecordingAreRefused)
{
    const std::string path = " --play " + recorded_ + "/good.demo";
    const struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {path + " --seed 3", "--play takes the seed, ticks, keys and clock from the recording"},
        {path + " --ticks 3", "--play takes the seed, ticks, keys and clock from the recording"},
        {path + " --clock-step 3", "--play takes the seed, ticks, keys and clock from the recording"},
        {path + " --dump " + dir_ + "/x.bin --dump-at 61", "may name ticks up to the recording's last, 60"},
        {path + " --png-dir " + dir_ + " --png-at 200", "may name ticks up to the recording's last, 60"},
        {"--play", "--play: missing value"},
    };
    for (const Case& c : cases) {
        const RunResult r = run_replay(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << ": " << r.err;
    }
}

// What a name may stand for besides a recording or a key script. Every
// front end that takes a path refuses each before reading it, with one line
// naming the file and exit status 2; none waits on the pipe, reads the
// device without end or aborts on the folder.
TEST(UnreadableFiles, AreRefusedByEveryFrontEndThatTakesAPath)
{
    const std::string dir = scratch_dir("unreadable-" + std::to_string(getpid()));
    const std::string fifo = dir + "/no-writer.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: the size is what is looked at.
    const std::string huge = dir + "/huge.demo";
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, kMaxBytes + 1);
    const std::string largest = dir + "/largest.demo";
    std::ofstream(largest).close();
    std::filesystem::resize_file(largest, kMaxBytes);

    const struct Input {
        std::string path;
        std::string refusal;
    } inputs[] = {
        {dir, "it is a folder, not a file"},
        {"/dev/zero", "it is not a file but a device, a pipe or a socket"},
        {fifo, "it is not a file but a device, a pipe or a socket"},
        {huge, "it holds " + std::to_string(kMaxBytes + 1) + " bytes, more than the "},
        {dir + "/missing.demo", "cannot read it: No such file or directory"},
    };
    const struct FrontEnd {
        const char* program;
        const char* arguments;  // before the path
        const char* prefix;     // before the quoted path
    } front_ends[] = {
        {BITROT_REPLAY, "--play", "bitrot-replay: cannot play '"},
        {BITROT_REPLAY, "--seed 1 --ticks 5 --keys", "bitrot-replay: --keys: '"},
        // The game refuses it before it opens a window: no display needed.
        {BITROT_GAME, "--play", "bitrot: cannot play '"},
        {BITROT_GAME, "", "bitrot: cannot play '"},
    };
    for (const FrontEnd& f : front_ends)
        for (const Input& in : inputs) {
            const std::string what = std::string(f.program) + " " + f.arguments + " " + in.path;
            // A front end that waits on the pipe is stopped, and fails.
            const RunResult r = run_program("timeout 60 " + std::string(f.program), std::string(f.arguments) +
                                            " '" + in.path + "'", "env -u DISPLAY");
            EXPECT_EQ(r.status, 2) << what << ": " << r.err;
            EXPECT_NE(r.err.find(f.prefix + in.path + "': " + in.refusal), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << ": one line: " << r.err;
        }
    // The largest size a recording may have is read, and refused for what it
    // holds.
    const RunResult r = run_replay("--play " + largest);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("largest.demo': not a bitrot recording"), std::string::npos) << r.err;
}

TEST(GivenFile, AFileThatGrowsPastTheLimitWhileReadIsRefused)
{
    // The kernel's files say they are empty and hold more.
    const std::string path = "/proc/self/status";
    try {
        demo::read_given_file(path, {64, "a test's limit"});
        ADD_FAILURE() << "read whole";
    } catch (const demo::UnreadableFile& e) {
        EXPECT_STREQ(e.what(), "it grew past the 64 bytes it may hold (a test's limit) while it was read");
    }
    EXPECT_FALSE(demo::read_given_file(path, {1 << 20, "a test's limit"}).empty());
}

// A file cut short and grown again while it is read gives what it held at
// some moment, or less: never an error, never more than the limit.
TEST(GivenFile, AFileThatShrinksWhileReadGivesWhatItHeld)
{
    const std::string path = scratch_dir("changing-" + std::to_string(getpid())) + "/changing.demo";
    constexpr std::size_t kFull = 3 << 20;
    std::ofstream(path, std::ios::binary) << std::string(kFull, 'x');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::size_t round = 0; !done; ++round)
            std::filesystem::resize_file(path, round % 2 ? kFull : round % 7 * 1000);
    });
    std::size_t shortest = kFull;
    for (int i = 0; i < 300; ++i) {
        try {
            const std::size_t got = demo::read_given_file(path, {kFull, "a test's limit"}).size();
            EXPECT_LE(got, kFull);
            shortest = std::min(shortest, got);
        } catch (const demo::UnreadableFile& e) {
            ADD_FAILURE() << e.what();
        }
    }
    done = true;
    writer.join();
    EXPECT_LT(shortest, kFull) << "the file never changed under a read";
}

TEST(Recorder, StopsWhenFullAndLeavesAPlayableRecording)
{
    const std::string path = scratch_dir("full-" + std::to_string(getpid())) + "/full.demo";
    demo::Recorder recorder;
    ASSERT_TRUE(recorder.open(path, 3));
    recorder.start(5);
    for (int tick = 0; tick < 5; ++tick)
        recorder.tick_done();
    recorder.finish();
    EXPECT_NE(recorder.failure().find("full.demo' is full: 3 ticks, a day of play; recording stopped"),
              std::string::npos)
        << recorder.failure();
    const demo::Recording recording = demo::read_recording(path);
    EXPECT_EQ(recording.ticks.size(), 3u);
    EXPECT_FALSE(recording.final_state.has_value()) << "no footer, as a killed game leaves it";
}

}  // namespace
