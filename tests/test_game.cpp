#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/world.h"
#include "fake_platform.h"

namespace {

using fake::platform;

class Loop : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        for (auto& p : world.powerups)
            p[0] = 1e9f;
    }
};

TEST_F(Loop, PendingTicksAreFrameUpdatePairsAndEscapeEndsWithinATick)
{
    struct Case {
        const char* what;
        int pending, escape_in_frame;
    } cases[] = {{"backlog worked off, Escape in the last frame", 5, 5},
                 {"Escape held with a backlog still pending", 1000, 3}};
    for (const Case& c : cases) {
        SetUp();
        tim = c.pending;
        int updates_before_frame = 0;
        platform.on_draw = [&] {
            // The frame for the k-th tick sees k-1 updates.
            EXPECT_EQ(600 - timeleft, updates_before_frame) << c.what;
            ++updates_before_frame;
            if (platform.frames == c.escape_in_frame)
                platform.hold(GameKey::Escape);
        };
        main_loop();
        EXPECT_EQ(platform.frames, c.escape_in_frame) << c.what;
        EXPECT_EQ(timeleft, 600 - c.escape_in_frame) << c.what;
        EXPECT_EQ(tim.load(), c.pending - c.escape_in_frame) << c.what;
    }
}

TEST_F(Loop, EscapeWithNoTickPendingEndsAtOnce)
{
    platform.hold(GameKey::Escape);
    main_loop();
    EXPECT_EQ(platform.frames, 0);
}

TEST_F(Loop, TimerCallbackRaisesThePendingCount)
{
    timer();
    timer();
    EXPECT_EQ(tim.load(), 2);
}

TEST_F(Loop, StartUpRunsInOrderAndEscapeExitsZero)
{
    platform.on_draw = [] { platform.hold(GameKey::Escape); };
    testing::internal::CaptureStdout();
    // Ticks raised during start-up are pending when the loop begins.
    platform.log.emplace_back("main");
    const int status = [] {
        tim = 1;
        return run_game();
    }();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    const std::vector<std::string> expected = {"main",       "open_window", "start_services", "init_state",
                                               "start_sound", "close_window"};
    EXPECT_EQ(platform.log, expected);
    EXPECT_EQ(platform.frames, 1);
    EXPECT_EQ(platform.start_sounds, 1);
    EXPECT_TRUE(out.ends_with("Diff: 00017ED5")) << out;
    EXPECT_EQ(world.playerx, 50.0f);
    EXPECT_EQ(world.powerups[0][0], 6200.0f);  // the world was generated
    EXPECT_EQ(sweep_position(), 163u);        // started at word 0, one tick run
}

TEST_F(Loop, WindowFailureStopsBeforeAnythingElse)
{
    platform.open_window_result = -1;
    testing::internal::CaptureStdout();
    const int status = run_game();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(status, -1);
    EXPECT_EQ(platform.log, std::vector<std::string>{"open_window"});
    EXPECT_EQ(platform.start_sounds, 0);
    EXPECT_EQ(world.powerups[0][0], 1e9f);  // no world generated
}

TEST_F(Loop, StopSignalLeavesTheLoopAndGivesTheConventionalStatus)
{
    for (int sig : {SIGINT, SIGTERM}) {
        fake::reset();
        tim = 50;
        platform.on_draw = [sig] {
            if (platform.frames == 2)
                platform.stop_signal = sig;
        };
        testing::internal::CaptureStdout();
        const int status = run_game();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 128 + sig);
        EXPECT_EQ(platform.frames, 2);
        EXPECT_EQ(platform.log.back(), "close_window");
    }
}

}  // namespace

namespace {

// A very long game, frames reduced to their reseed of the generator, keys
// pressed at random: the state stays finite and the sweep stays at the end.
TEST(LongPlay, TwoHundredThousandTicksStaySound)
{
    fake::reset();
    std::srand(20261215);
    build_world(20261215);
    start_sweep();
    std::mt19937 random(7);
    const GameKey keys[] = {GameKey::Left, GameKey::Right, GameKey::Up, GameKey::Down, GameKey::Space};
    long change_at = 0;
    platform.on_draw = [] { std::srand(static_cast<unsigned>(platform.clock_value)); };
    for (long t = 1; t <= 200000; ++t) {
        if (t >= change_at) {
            for (GameKey k : keys)
                platform.hold(k, random() % 3 == 0);
            change_at = t + 1 + static_cast<long>(random() % 240);
        }
        platform.clock_value = 16667 * t;
        run_tick();
    }
    const float state[] = {world.playerx, world.playery, world.playerz, world.lookx, world.looky,
                           world.lookz,   world.lookf,   move_speed,    blur,        fov};
    for (float v : state)
        EXPECT_TRUE(std::isfinite(v)) << v;
    EXPECT_GE(world.playerx, 5.0f);
    EXPECT_LE(world.playerx, 6500.0f);
    EXPECT_GE(world.playerz, -95.0f);
    EXPECT_LE(world.playerz, 95.0f);
    EXPECT_EQ(sweep_position(), kBlockWords);
    EXPECT_EQ(timeleft, 600 - 200000);
    EXPECT_EQ(world_memory.last, 0);
}

// The bob's phase is a float: from some size on, its step is lost in rounding.
TEST(LongPlay, BobPhaseStopsAdvancingOnceLarge)
{
    struct Case {
        double step;
        float stops_at;
    } cases[] = {{0.1, 2097152.0f}, {0.5, 8388608.0f}};
    for (const Case& c : cases) {
        const float below = std::nextafter(c.stops_at, 0.0f);
        const float just_below = static_cast<float>(double{below} + c.step);
        EXPECT_NE(just_below, below) << c.step;
        EXPECT_EQ(static_cast<float>(double{c.stops_at} + c.step), c.stops_at) << c.step;
    }
}

}  // namespace
