/*
 * Runs the game's loop, start-up and ticks against a fake platform. A Loop test may set tim, the
 * count of pending ticks, and install an on_draw hook, which acts inside a frame: it records state
 * or ends the run by Escape, a stop signal or the close button. The checks then read the globals
 * left behind, such as world, timeleft and the platform's log, so state has to be reset before
 * each run. The LongPlay tests call tick functions directly to reach states that take very long
 * play.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/random.h"
#include "game/game.h"
#include "core/generate.h"
#include "core/update.h"
#include "core/world.h"
#include "fake_platform.h"

namespace {

using fake::platform;

class Loop : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        tim = 0;
        // At x = 1e9 the powerups are out of the player's reach. The value is also a mark: a
        // start-up that fails early must leave it in place.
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
            // Escape arrives after the frame is drawn but before its update. Held in frame 3, it
            // still lets update 3 run, so timeleft ends at 597 and 997 of 1000 ticks stay pending.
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
    // Nothing raises tim here, so a loop that looked at Escape only within a tick would never
    // return.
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

std::vector<float> world_built(unsigned seed_before, unsigned seed);

TEST_F(Loop, StartUpRunsInOrderAndEscapeExitsZero)
{
    // Leftovers that start-up must put right, not inherit.
    start_sweep_at(word_offset(offsetof(WorldBlock, temp)) + 7);
    world.playerz = 77.0f;
    world.looky = 1.5f;
    // Taken inside frame 1, before the first update moves the sweep on. start_sounds begins at -1,
    // so a run that draws no frame fails its check. The tunnel is copied because world_built
    // overwrites world.tree later.
    struct AtFirstFrame {
        int start_sounds;
        std::size_t cursor;
        float x, z, heading;
        std::vector<float> tunnel;
    } first{-1, 0, 0, 0, 0, {}};
    platform.on_draw = [&first] {
        if (platform.frames == 1) {
            const float* tree = &world.tree[0][0][0];
            first = {platform.start_sounds, sweep_position(), world.playerx, world.playerz, world.looky,
                     std::vector<float>(tree, tree + sizeof world.tree / sizeof(float))};
        }
        platform.hold(GameKey::Escape);
    };
    // The calendar time, past 2^31 as it will be in 2038.
    platform.time_value = 2200000000;
    testing::internal::CaptureStdout();
    // Ticks raised during start-up are pending when the loop begins.
    platform.log.emplace_back("main");
    const int status = [] {
        tim = 1;
        return run_game();
    }();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    const std::vector<std::string> expected = {"main",       "open_window", "start_services", "record_start",
                                               "init_state", "start_sound",   "close_window"};
    EXPECT_EQ(platform.log, expected);
    EXPECT_EQ(platform.frames, 1);
    EXPECT_EQ(platform.recorded_ticks, 1) << "each tick is recorded once it is done";
    EXPECT_EQ(first.start_sounds, 1) << "the start sound begins before the first frame";
    EXPECT_EQ(first.cursor, 0u) << "the sweep starts at the block's first word";
    EXPECT_EQ(first.x, 50.0f);
    EXPECT_EQ(first.z, 0.0f);
    EXPECT_EQ(first.heading, 0.0f);
    EXPECT_EQ(platform.start_sounds, 1);
    // 0x17ED5 is 98005, the word count the playback tests give for this game's world.
    EXPECT_TRUE(out.ends_with("Diff: 00017ED5")) << out;
    EXPECT_EQ(world.powerups[0][0], 6200.0f);  // the world was generated
    EXPECT_EQ(sweep_position(), 163u);        // one tick run
    EXPECT_EQ(platform.recorded_seed, 2200000000u) << "the world is seeded with the calendar time";
    // Must follow the checks on the run, since it resets the fake platform and rebuilds world.
    // built holds the tunnel first and the powerups after it, so std::equal compares the tunnel
    // alone.
    const std::vector<float> built = world_built(1, platform.recorded_seed);
    EXPECT_TRUE(std::equal(first.tunnel.begin(), first.tunnel.end(), built.begin()))
        << "the recording is told the seed the world was built from";
}

// The tunnel and powerups a seed builds, whatever the generator held before.
std::vector<float> world_built(unsigned seed_before, unsigned seed)
{
    fake::reset();
    std::srand(seed_before);
    build_world(seed);
    const float* tree = &world.tree[0][0][0];
    std::vector<float> built(tree, tree + sizeof world.tree / sizeof(float));
    const float* powerups = &world.powerups[0][0];
    built.insert(built.end(), powerups, powerups + sizeof world.powerups / sizeof(float));
    return built;
}

TEST_F(Loop, BuildWorldSeedsTheGeneratorFromItsArgument)
{
    const auto built = world_built(1, 42);
    EXPECT_EQ(built, world_built(999, 42));
    EXPECT_NE(built, world_built(1, 43));
    // Seeding by hand and generating must give the same tunnel bit for bit. memcmp stops after
    // sizeof world.tree bytes, before the powerups at the end of built.
    fake::reset();
    std::srand(42);
    generate_stuff();
    EXPECT_EQ(0, std::memcmp(built.data(), world.tree, sizeof world.tree));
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

TEST_F(Loop, SignalsAndTheCloseButtonLeaveTheLoopWithTheirStatus)
{
    // A signal's status is 128 plus its number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives
    // 143. With 50 ticks pending and only two frames drawn, the backlog must not delay the exit.
    struct Case {
        const char* what;
        int signal;
        bool close;
        int status;
    } cases[] = {{"SIGINT", SIGINT, false, 128 + SIGINT},
                 {"SIGTERM", SIGTERM, false, 128 + SIGTERM},
                 {"close button, as Escape", 0, true, 0}};
    for (const Case& c : cases) {
        fake::reset();
        tim = 50;
        platform.on_draw = [&c] {
            if (platform.frames == 2) {
                platform.stop_signal = c.signal;
                platform.close_requested = c.close;
            }
        };
        testing::internal::CaptureStdout();
        const int status = run_game();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(platform.frames, 2) << c.what;
        EXPECT_EQ(platform.log.back(), "close_window") << c.what;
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
    // The keys have a generator of their own, so choosing them takes nothing from the std::rand
    // stream.
    std::mt19937 random(7);
    const GameKey keys[] = {GameKey::Left, GameKey::Right, GameKey::Up, GameKey::Down, GameKey::Space};
    std::int64_t change_at = 0;
    // What a frame leaves of the random stream: the floor's draws are thrown
    // away by the clock reseed; the sparks' draws are left out.
    platform.on_draw = [] {
        random_reseed_for_floor();
        random_reseed_from_clock(platform.clock_value);
    };
    for (std::int64_t t = 1; t <= 200000; ++t) {
        if (t >= change_at) {
            for (GameKey k : keys)
                platform.hold(k, random() % 3 == 0);
            // Keys stay as drawn for 1 to 240 ticks: after a change at t = 1, the next comes
            // between 2 and 241.
            change_at = t + 1 + static_cast<std::int64_t>(random() % 240);
        }
        // Set before run_tick, because the draw hook reseeds from it. The product reaches
        // 3,333,400,000, too large for a 32-bit int, so t must stay 64-bit.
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

// The bob's phase is a float: from some size on, its step is lost in rounding
// and the eye stops at one height.
TEST(LongPlay, BobPhaseStopsAdvancingOnceLarge)
{
    // Floats lie 0.125 apart just below 2097152 (2^21) and 0.25 apart from there on, so a step of
    // at most 0.125 rounds away at that point. At 8388608 (2^23) the spacing goes from 0.5 to 1,
    // which is why the larger step of walking lasts longer.
    struct Case {
        GameKey key;  // Up walks, Space stands
        float stops_at;
    } cases[] = {{GameKey::Space, 2097152.0f}, {GameKey::Up, 8388608.0f}};
    for (const Case& c : cases) {
        fake::reset();
        for (auto& p : world.powerups)
            p[0] = 1e9f;
        world.playerx = 50.0f;
        start_sweep_at(kBlockWords);
        platform.hold(c.key);
        const float below = std::nextafter(c.stops_at, 0.0f);
        world.lookf = below;
        timer_proc();
        EXPECT_GT(world.lookf, below) << c.stops_at;
        world.lookf = c.stops_at;
        timer_proc();
        EXPECT_EQ(world.lookf, c.stops_at);
        // Read only after a tick at the stuck phase, so that both heights compared come from the
        // same phase.
        const float height = world.playery;
        timer_proc();
        EXPECT_EQ(world.playery, height);
    }
}

}  // namespace
