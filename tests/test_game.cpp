#include <gtest/gtest.h>

#include <csignal>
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

TEST_F(Loop, BacklogIsWorkedOffAsFrameUpdatePairs)
{
    tim = 5;
    int updates_seen_by_frame = 0;
    platform.on_draw = [&] {
        // The frame for the k-th tick sees k-1 updates.
        EXPECT_EQ(600 - timeleft, updates_seen_by_frame);
        ++updates_seen_by_frame;
        if (platform.frames == 5)
            platform.hold(GameKey::Escape);
    };
    main_loop();
    EXPECT_EQ(platform.frames, 5);
    EXPECT_EQ(timeleft, 595);
    EXPECT_EQ(tim.load(), 0);
}

TEST_F(Loop, EscapeEndsTheLoopWithinATickEvenWithABacklog)
{
    tim = 1000;
    platform.on_draw = [] {
        if (platform.frames == 3)
            platform.hold(GameKey::Escape);
    };
    main_loop();
    EXPECT_EQ(platform.frames, 3);
    EXPECT_EQ(timeleft, 597);
    EXPECT_EQ(tim.load(), 997);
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
