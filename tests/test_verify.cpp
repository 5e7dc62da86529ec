// The verifier (bitrot-replay --verify) against the full replay (--play): the
// same state checksum after every tick, the same verdict and exit status, on
// the kept recordings, on long random runs of each system's generator and on
// recordings altered at one tick. And the OpenGL that draws nothing answers
// what the renderer asks of it as Mesa does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "demo/format.h"
#include "render/gl.h"
#include "render/render.h"
#include "render/trails.h"
#include "replay/offscreen_context.h"
#include "random_recording.h"
#include "replay_runner.h"
#include "verify/headless_gl.h"
#include "verify/headless.h"

namespace {

using namespace demo;

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string last_line(const std::string& out)
{
    const std::size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

struct Played {
    RunResult run;
    std::string checksums;  // u64 after every tick
    std::string dumps;      // the whole state at ticks 0, 1 and 100
};

Played play(const std::string& how, const std::string& path, const std::string& dir)
{
    const std::string checksums = dir + "/checksums" + how, dumps = dir + "/dumps" + how;
    const RunResult run =
        run_replay(how + " " + path + " --checksums " + checksums + " --dump " + dumps + " --dump-at 0,1,100");
    return {run, read_file(checksums), read_file(dumps)};
}

// Plays the file both ways: the verifier must give the full replay's checksum
// after every tick, its dumps, its verdict line and its exit status. Returns the full
// replay's checksums.
std::string expect_verifier_agrees(const std::string& path, const std::string& dir)
{
    const Played full = play("--play", path, dir);
    const Played fast = play("--verify", path, dir);
    EXPECT_FALSE(full.checksums.empty()) << path << ": " << full.run.err;
    EXPECT_EQ(full.checksums.size() % 8, 0u) << path;
    for (std::size_t at = 0; at < std::min(full.checksums.size(), fast.checksums.size()); at += 8)
        if (full.checksums.compare(at, 8, fast.checksums, at, 8) != 0) {
            ADD_FAILURE() << path << ": the verifier's state parts from the full replay's after tick " << at / 8 + 1;
            break;
        }
    EXPECT_EQ(full.checksums.size(), fast.checksums.size()) << path;
    EXPECT_FALSE(full.dumps.empty()) << path;
    EXPECT_TRUE(full.dumps == fast.dumps) << path << ": the dumps differ";
    EXPECT_EQ(last_line(full.run.out), last_line(fast.run.out)) << path;
    EXPECT_EQ(full.run.status, fast.run.status) << path << ": " << fast.run.err;
    return full.checksums;
}

class Verifier : public testing::Test {
protected:
    void SetUp() override { dir_ = scratch_dir("verify-" + std::to_string(getpid())); }
    std::string dir_;
};

TEST_F(Verifier, KeptRecordingsPlayAsInTheFullReplay)
{
    int played = 0;
    for (const auto& entry : std::filesystem::directory_iterator(BITROT_KEPT_RECORDINGS))
        if (entry.path().extension() == ".demo") {
            expect_verifier_agrees(entry.path().string(), dir_);
            ++played;
        }
    EXPECT_EQ(played, 4);
}

// Each system's generator, several thousand ticks: the sweep across the
// block and long after it, the view hit, pickups thrown.
class RandomRuns : public Verifier, public testing::WithParamInterface<RandomGenerator> {};

TEST_P(RandomRuns, PlayAsInTheFullReplayTickByTick)
{
    std::mt19937 random(static_cast<unsigned>(GetParam()) * 7919 + 1);
    const std::string path = dir_ + "/random.demo";
    const std::string unsigned_run = random_recording(GetParam(), 2500, random);
    write_file(path, unsigned_run);
    // Unsigned, both part from it at tick 1, with the same checksums after.
    const std::string checksums = expect_verifier_agrees(path, dir_);
    ASSERT_EQ(checksums.size(), 2500u * 8);
    write_file(path, signed_with(unsigned_run, checksums));
    const RunResult verified = run_replay("--verify " + path);
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(last_line(verified.out), "in sync: 2500 ticks");
}

INSTANTIATE_TEST_SUITE_P(Generators, RandomRuns,
                         testing::Values(RandomGenerator::Glibc, RandomGenerator::Microsoft, RandomGenerator::Musl),
                         [](const testing::TestParamInfo<RandomGenerator>& info) {
                             switch (info.param) {
                             case RandomGenerator::Glibc: return "Linux";
                             case RandomGenerator::Microsoft: return "Windows";
                             default: return "Page";
                             }
                         });

TEST_F(Verifier, AnAlteredTickIsNamedAsTheFullReplayNamesIt)
{
    const std::string kept = read_file(std::string(BITROT_KEPT_RECORDINGS) + "/windows-escape.demo");
    const std::size_t tick_100 = kHeaderBytes + 99 * kTickBytes;
    const struct Case {
        const char* what;
        std::size_t at;
    } cases[] = {{"key", tick_100 + 9}, {"clock", tick_100 + 1}, {"checksum", tick_100 + 10}};
    for (const Case& c : cases) {
        std::string bytes = kept;
        bytes[c.at] = static_cast<char>(bytes[c.at] ^ 1);
        rewrite_checks(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
        const std::string path = dir_ + "/" + c.what + ".demo";
        write_file(path, bytes);
        SCOPED_TRACE(c.what);
        expect_verifier_agrees(path, dir_);
        EXPECT_NE(run_replay("--verify " + path).out.find("out of sync from tick 100 of 247"), std::string::npos);
    }
}

TEST_F(Verifier, TellsTheTickThatFirstTookTheGoal)
{
    // Up held from the start reaches the goal on the scripted clock; the
    // run that records it says where, as --play would.
    const std::string keys = dir_ + "/up", path = dir_ + "/up.demo";
    write_file(keys, "1 1500 UP\n");
    const RunResult made = run_replay("--seed 5 --ticks 1500 --keys " + keys +
                                      " --clock-start 1000 --clock-step 16001 --record " + path);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::size_t goal = made.out.find(" goal\n");
    ASSERT_NE(goal, std::string::npos) << made.out;
    const std::size_t sound = made.out.rfind("sound ", goal) + 6;
    const RunResult fast = run_replay("--verify " + path);
    EXPECT_NE(fast.out.find("goal taken in tick " + made.out.substr(sound, goal - sound) + "\nin sync: 1500 ticks\n"),
              std::string::npos)
        << fast.out;
}

TEST_F(Verifier, RefusesWhatNeedsPixels)
{
    const std::string kept = std::string(BITROT_KEPT_RECORDINGS) + "/linux-escape.demo";
    for (const std::string& more : {" --png-dir " + dir_ + " --png-at 5", std::string(" --timedemo")}) {
        const RunResult r = run_replay("--verify " + kept + more);
        EXPECT_EQ(r.status, 2) << more;
        EXPECT_NE(r.err.find("--verify draws no pixels"), std::string::npos) << r.err;
    }
    const RunResult damaged = run_replay("--verify " + dir_ + "/none.demo");
    EXPECT_EQ(damaged.status, 2);
    EXPECT_NE(damaged.err.find("bitrot-replay: cannot play"), std::string::npos) << damaged.err;
}

// What the renderer asks of its OpenGL decides how it presents, never what
// it draws: whether framebuffer objects are there (the persistent picture
// lives in one), and what was enabled before the pixel copy. The OpenGL that
// draws nothing gives Mesa's answers.
struct Answers {
    bool offscreen;
    GLboolean blend, depth_test, texture;
    bool operator==(const Answers&) const = default;
};

// No keys, the clock standing still.
struct StandingStill final : HeadlessRun {
    bool key_held(GameKey) override { return false; }
    std::int64_t clock() override { return 0; }
};

// After a whole frame, presented.
Answers answers()
{
    static StandingStill still;
    headless_drive(still);
    vid_init_state();
    draw();
    return {trails_offscreen(), glIsEnabled(GL_BLEND), glIsEnabled(GL_DEPTH_TEST), glIsEnabled(GL_TEXTURE_2D)};
}

TEST(NullGL, AnswersTheRenderersQuestionsAsMesaDoes)
{
    const Answers nothing_drawn = answers();
    OffscreenContext mesa;
    ASSERT_TRUE(gl_forward(OffscreenContext::entry_point));
    const Answers drawn = answers();
    EXPECT_TRUE(drawn.offscreen);
    EXPECT_TRUE(nothing_drawn == drawn);
}

}  // namespace
