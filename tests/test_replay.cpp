/*
 * Runs the replay program through run_replay and judges it from outside, by its exit status, its
 * two output streams and the files it writes. State dumps are compared byte for byte and read
 * field by field, bad command lines must be refused before a run starts, and saved frames are held
 * against committed pictures. Each test that needs files takes a scratch directory under a name of
 * its own. The picture tests go through expect_golden_frames, which makes one run for its list of
 * frames and passes each pair of pictures to expect_pictures_close.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_io.h"
#include "replay/dump.h"
#include "replay_runner.h"

namespace {

using dump::kRecordBytes;

// Records lie end to end, so record 2 starts at 2 * kRecordBytes. The bytes are copied out because
// a place in a string need not be aligned for T. Nothing here checks bounds: the dump's size must
// have been checked first.
template <typename T> T field(const std::string& dump, std::size_t record, std::size_t offset)
{
    T value;
    std::memcpy(&value, dump.data() + record * kRecordBytes + offset, sizeof value);
    return value;
}

std::string golden(const std::string& name) { return std::string(BITROT_GOLDEN_DIR) + "/" + name; }

TEST(Replay, DumpsAreExactAndRepeatable)
{
    const std::string dir = scratch_dir("determinism");
    // Four ticks are asked for, so the dump has four records, and a record's number is not its
    // tick: record 2 holds tick 20.
    const std::string common =
        "--seed 7 --ticks 40 --keys " + golden("keys.txt") + " --dump-at 0,1,20,40 --dump " + dir + "/";
    ASSERT_EQ(run_replay(common + "a.bin").status, 0);
    ASSERT_EQ(run_replay(common + "b.bin").status, 0);
    ASSERT_EQ(run_replay(common + "c.bin --clock-start 1").status, 0);
    const std::string a = read_file(dir + "/a.bin"), b = read_file(dir + "/b.bin"), c = read_file(dir + "/c.bin");
    // Fatal, because the field reads below go as far as record 3 and would run off a shorter dump.
    ASSERT_EQ(a.size(), 4 * kRecordBytes);
    EXPECT_TRUE(a == b) << "two runs with the same arguments differ";
    // Another clock changes the sweep's noise, not the generated world.
    EXPECT_EQ(a.compare(0, kRecordBytes, c, 0, kRecordBytes), 0);
    // Record 2 is tick 20, by when the other clock must show in the state; record 0, compared
    // above, is from before the first update.
    EXPECT_NE(a.compare(2 * kRecordBytes, kRecordBytes, c, 2 * kRecordBytes, kRecordBytes), 0);

    struct Row {
        std::size_t record;
        std::int32_t timeleft, cursor;
    } rows[] = {{0, 600, 0}, {1, 599, 163}, {2, 580, 20 * 163}, {3, 560, 40 * 163}};
    // Each update takes 1 from the time left and moves the cursor on by 163: tick 40 has 600 - 40
    // = 560 and 40 * 163 = 6520.
    for (const Row& r : rows) {
        EXPECT_EQ(field<std::int32_t>(a, r.record, dump::kTimeleftOffset), r.timeleft);
        EXPECT_EQ(field<std::int32_t>(a, r.record, dump::kCursorOffset), r.cursor);
    }
    // After start-up: the player placed, the goal in place, speed at rest.
    EXPECT_EQ(field<float>(a, 0, dump::kPlayerxOffset), 50.0f);
    EXPECT_EQ(field<float>(a, 0, offsetof(WorldBlock, powerups)), 6200.0f);
    // The walking speed that the last check adds to the starting place: 50 + 6.5 = 56.5.
    EXPECT_EQ(field<float>(a, 0, dump::kMoveSpeedOffset), 6.5f);
    EXPECT_EQ(field<float>(a, 0, dump::kFovOffset), 1.0f);
    // Up held from update 1: the first update walks 6.5.
    EXPECT_EQ(field<float>(a, 1, dump::kPlayerxOffset), 56.5f);
}

TEST(Replay, ReportsSoundsAndTimings)
{
    const RunResult r = run_replay("--seed 3 --ticks 5 --timedemo");
    ASSERT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match only at position 0, so this asks for a prefix.
    // The newline that opens the strings below pins each of them to the start of a later line.
    EXPECT_EQ(r.out.rfind("sound 0 start\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nframe 5 median "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nupdate 5 median "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nticks per second "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nrenderer "), std::string::npos) << r.out;
}

TEST(Replay, RejectsBadArgumentsBeforeRunning)
{
    const std::string dir = scratch_dir("bad");
    const std::string keys = dir + "/keys";
    const struct Case {
        const char* what;
        // A case with an empty key_script is a fault of the command line; one with a script is a
        // fault inside the script. The checks on the error text below tell the two apart by this
        // field alone.
        std::string arguments, key_script, message;
    } cases[] = {
        {"nothing asked", "", "", "--seed (or --world) and --ticks are required"},
        {"unknown option", "--seed 1 --ticks 5 --fast", "", "unknown option '--fast'"},
        {"world with a sign", "--world +5 --ticks 5", "", "--world: '+5' is not a whole number from 0 to 4294967295"},
        {"world with a space", "--world ' 5' --ticks 5", "", "--world: ' 5' is not a whole number"},
        {"world of eleven digits", "--world 00000000001 --ticks 5", "", "--world: '00000000001' is not a whole"},
        {"missing value", "--seed 1 --ticks", "", "--ticks: missing value"},
        {"ghost without its file", "--seed 1 --ticks 5 --ghost", "", "--ghost: missing value"},
        {"an option for a value", "--seed 1 --ticks 5 --record --calm", "", "--record: missing value"},
        {"an empty value", "--seed 1 --ticks=5 --record=", "", "--record: missing value"},
        {"a value given twice", "--seed 1 --ticks 5 --ticks=6", "", "--ticks: given twice"},
        {"a word too many", "--seed=1 --ticks=5 extra", "", "unexpected argument 'extra'"},
        {"a word beside --version", "--version extra", "", "unexpected argument 'extra'"},
        {"an option beside --help", "--help --seed 1", "", "'--seed' goes with no --help"},
        {"verdict with a calm picture", "--verify " + dir + "/x.demo --calm", "", "--verify draws no pixels"},
        {"seed out of range", "--seed 4294967296 --ticks 5", "", "--seed: 4294967296 is out of range"},
        {"negative ticks", "--seed 1 --ticks -3", "", "--ticks: -3 is out of range"},
        {"not a number", "--seed x1 --ticks 5", "", "--seed: not a number"},
        {"list not increasing", "--seed 1 --ticks 5 --dump " + dir + "/d --dump-at 3,2", "", "must be increasing"},
        {"dump tick past the run", "--seed 1 --ticks 5 --dump " + dir + "/d --dump-at 6", "", "out of range"},
        {"png tick 0", "--seed 1 --ticks 5 --png-dir " + dir + " --png-at 0", "", "out of range"},
        {"dump without ticks", "--seed 1 --ticks 5 --dump " + dir + "/d", "", "go together"},
        {"unwritable dump", "--seed 1 --ticks 5 --dump /nonexistent/d --dump-at 1", "", "cannot write"},
        {"unwritable png dir", "--seed 1 --ticks 5 --png-dir /nonexistent --png-at 1", "", "cannot write into"},
        {"malformed key line", "--seed 1 --ticks 5 --keys " + keys, "# ok\n1 5 UP\n\n3 UP\n", "keys:4: expected"},
        {"unknown key", "--seed 1 --ticks 5 --keys " + keys, "1 2 UP,JUMP\n", "keys:1: unknown key 'JUMP'"},
        {"key range backwards", "--seed 1 --ticks 5 --keys " + keys, "4 2 UP\n", "keys:1: TO: 2 is out of range"},
    };
    for (const Case& c : cases) {
        // The stream is a temporary, closed at the end of the statement, so the script is on disk
        // before the run starts. Opening it also empties the file of the previous case's script.
        std::ofstream(keys) << c.key_script;
        const RunResult r = run_replay(c.arguments);
        EXPECT_EQ(r.status, 2) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        // A wrong command line is followed by where the options are listed,
        // as the game's is; a wrong key script is one line.
        EXPECT_EQ(r.err.find('\n') + 1 == r.err.size(), !c.key_script.empty()) << c.what << ": " << r.err;
        if (c.key_script.empty()) {
            // Compares all that follows the first line, so the message must be one line and the
            // hint the only other.
            EXPECT_EQ(r.err.substr(r.err.find('\n')), "\nbitrot-replay --help lists the options\n")
                << c.what << ": " << r.err;
        }
        EXPECT_EQ(r.out, "") << c.what << ": ran anyway";
    }
    // Several refused cases name this dump file. It may have been created, but nothing may have
    // been written to it.
    EXPECT_FALSE(std::filesystem::exists(dir + "/d") && std::filesystem::file_size(dir + "/d") > 0);
}

TEST(Replay, AnswersHelpAndVersion)
{
    const RunResult help = run_replay("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: bitrot-replay ", 0), 0u) << help.out;
    // The short form must print the very same text.
    EXPECT_EQ(run_replay("-h").out, help.out);
    for (const char* mode : {"--play FILE", "--verify FILE", "--dump FILE", "--png-dir DIR", "--timedemo", "--checksums",
                             "--ghost FILE", "--calm"})
        EXPECT_NE(help.out.find(mode), std::string::npos) << mode;
    const RunResult version = run_replay("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("bitrot-replay ") + BITROT_VERSION + "\n");
}

// Fails when more than `budget` pixels of two pictures have a channel that
// differs by more than `tolerance`, and writes the actual picture and a red
// picture of the differences.
void expect_pictures_close(const Image& actual, const Image& expected, int tolerance, int budget, const std::string& name)
{
    Image difference = actual;
    int off = 0;
    // Three bytes a pixel. The index runs over the actual picture and is used on the expected one
    // too, so the caller must have checked that their sizes agree.
    for (std::size_t i = 0; i < actual.rgb.size(); i += 3) {
        int worst = 0;
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(actual.rgb[i + k] - expected.rgb[i + k]));
        // Counts pixels, not channels: one that is off in all three adds 1.
        off += worst > tolerance;
        // Eight times the difference, so that small ones can be seen: 3 becomes 24, and from 32 up
        // it is full red.
        difference.rgb[i] = static_cast<unsigned char>(std::min(255, worst * 8));
        difference.rgb[i + 1] = difference.rgb[i + 2] = 0;
    }
    // A count equal to the budget still passes.
    if (off > budget) {
        const std::string out = std::string(BITROT_TEST_SCRATCH) + "/golden-failures";
        std::filesystem::create_directories(out);
        write_png_rgb(out + "/actual-" + name, actual);
        write_png_rgb(out + "/difference-" + name, difference);
        ADD_FAILURE() << off << " pixels differ by more than " << tolerance << " (budget " << budget
                      << "); actual and difference images in " << out;
    }
}

// Runs the golden replay to the last of `frames` and holds each frame against
// its golden picture.
void expect_golden_frames(const std::string& environment, const std::string& renderer,
                          const std::vector<int>& frames, int tolerance, int budget)
{
    // Only the variable's name goes into the directory's name, and an empty environment adds
    // nothing, so the two golden tests do not write over each other's frames.
    const std::string dir = scratch_dir("golden" + environment.substr(0, environment.find('=')));
    std::string at;
    for (int frame : frames) {
        if (!at.empty())
            at += ',';
        at += std::to_string(frame);
    }
    // The last frame is also the length of the run, so the list must not be empty and its largest
    // frame must come last.
    const RunResult r = run_replay("--seed 1 --ticks " + std::to_string(frames.back()) + " --keys " +
                                       golden("keys.txt") + " --png-dir " + dir + " --png-at " + at + " --timedemo",
                                   environment);
    ASSERT_EQ(r.status, 0) << r.err;
    // Tolerance and budget are chosen per renderer, so a run drawn by another one is stopped here
    // and not judged by the wrong limits.
    ASSERT_NE(r.out.find("\nrenderer " + renderer), std::string::npos) << r.out;
    for (int frame : frames) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05d.png", frame);
        SCOPED_TRACE(name);
        const Image expected = read_png(golden(name));
        const Image actual = read_png(dir + "/" + name);
        ASSERT_EQ(expected.width, 800) << "missing golden";
        ASSERT_EQ(actual.width, 800);
        // With the widths both 800 and the heights equal, the pixel loop can index both pictures
        // alike.
        ASSERT_EQ(actual.height, expected.height);
        expect_pictures_close(actual, expected, tolerance, budget, name);
    }
}

// Frames of the golden replay: the first, after a pickup turned the colours,
// mid-decay, after the sweep hit the view. Antialiased edges may move by a
// shade; a few pixels may differ more.
TEST(Replay, GoldenFramesMatchTheCommittedPictures)
{
    // A shade of 3 is let pass, and 800 * 600 / 200 = 2400 pixels may differ by more.
    expect_golden_frames("", "llvmpipe", {1, 90, 300, 650}, 3, 800 * 600 / 200);
}

// softpipe rasterises smoothed lines a little differently; a flat or missing
// picture differs almost everywhere.
TEST(Replay, SoftpipeDrawsTheGoldenPictures)
{
    // Integer arithmetic gives a tolerance of 1275 / 100 = 12 levels and a budget of 4800 pixels.
    expect_golden_frames("GALLIUM_DRIVER=softpipe", "softpipe", {90, 300}, 255 * 5 / 100, 800 * 600 / 100);
}

}  // namespace
