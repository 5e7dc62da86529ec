#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/update.h"
#include "core/world.h"
#include "fake_platform.h"
#include "test_util.h"

namespace {

// A world where only the update acts: no powerup in reach, sweep finished.
class Update : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        for (auto& p : world.powerups) {
            p[0] = 1e9f;
            p[1] = 10.0f;
            p[2] = 0.0f;
        }
        world.playerx = 50.0f;
        start_sweep_at(kBlockWords);
    }
    void hold(GameKey k, bool held = true) { fake::platform.hold(k, held); }
};

TEST_F(Update, PitchFollowsSpaceThroughAFullPressAndRelease)
{
    const float pressed[] = {0.100000001f, 0.200000003f, 0.300000012f, 0.400000006f,
                             0.5f,         0.600000024f, 0.700000048f, 0.800000072f,
                             0.800000072f, 0.800000072f};
    hold(GameKey::Space);
    for (float expected : pressed) {
        timer_proc();
        EXPECT_EQ(bits(world.lookx), bits(expected));
    }
    const float released[] = {0.600000083f, 0.400000095f, 0.200000092f, 0.0000000923871966f,
                              -0.199999914f, -0.199999914f, -0.199999914f};
    hold(GameKey::Space, false);
    for (float expected : released) {
        timer_proc();
        EXPECT_EQ(bits(world.lookx), bits(expected));
    }
}

TEST_F(Update, PitchAtZeroStaysWithoutSpace)
{
    for (int t = 0; t < 3; ++t) {
        timer_proc();
        EXPECT_EQ(bits(world.lookx), bits(0.0f)) << "tick " << t;
    }
}

TEST_F(Update, FullPressFromRestTakesTenTicks)
{
    world.lookx = -0.199999914f;
    hold(GameKey::Space);
    int ticks = 0;
    while (world.lookx < 0.7853981633974483) {
        timer_proc();
        ++ticks;
    }
    EXPECT_EQ(ticks, 10);
}

TEST_F(Update, SpeedBurstRelaxesAndSettlesAbove6_5)
{
    move_speed = 9.75f;
    timer_proc();
    EXPECT_EQ(move_speed, 9.7175f);
    int ticks = 1;
    float previous = 0;
    while (move_speed != previous) {
        previous = move_speed;
        timer_proc();
        ++ticks;
    }
    // The last tick changed nothing; the one before it reached the rest value.
    EXPECT_EQ(ticks - 1, 1165);
    EXPECT_EQ(move_speed, 6.50002384f);
}

TEST_F(Update, FirstUpdateSetsTheEyeHeight)
{
    struct Case {
        bool walking;
        float phase;
        float height;
        int state;
    } cases[] = {{false, 0.100000001f, 10.0998335f, 2}, {true, 0.5f, 10.3687887f, 1}};
    for (const Case& c : cases) {
        SetUp();
        hold(GameKey::Up, c.walking);
        EXPECT_EQ(world.state, 0);
        timer_proc();
        EXPECT_EQ(world.lookf, c.phase);
        EXPECT_EQ(world.playery, c.height);
        EXPECT_EQ(world.state, c.state);
    }
}

TEST_F(Update, WalkingBobNeverDipsBelowTheEye)
{
    // Phase 0.5 a tick: the sine is negative from the 7th walking tick (3.5).
    hold(GameKey::Up);
    for (int t = 1; t <= 12; ++t) {
        timer_proc();
        const double phase = 0.5 * t;
        EXPECT_EQ(world.lookf, static_cast<float>(phase));
        EXPECT_EQ(world.playery, static_cast<float>(10 + 0.7692307692307693 * std::fabs(std::sin(phase))))
            << "tick " << t;
        EXPECT_GE(world.playery, 10.0f) << "tick " << t;
    }
}

TEST_F(Update, MovementAndSteering)
{
    struct Case {
        const char* what;
        std::vector<GameKey> keys;
        float x, z, heading;
        int state;
    } cases[] = {
        {"up walks down the tunnel", {GameKey::Up}, 56.5f, 0.0f, 0.0f, 1},
        {"down walks back", {GameKey::Down}, 43.5f, 0.0f, 0.0f, 1},
        {"up and down cancel but walk", {GameKey::Up, GameKey::Down}, 50.0f, 0.0f, 0.0f, 1},
        {"left and right cancel up to rounding", {GameKey::Left, GameKey::Right}, 50.0f, 0.0f,
         static_cast<float>(double{-0.1f} + 0.1), 2},
        {"left turns before the move", {GameKey::Left, GameKey::Up},
         static_cast<float>(50 + std::cos(-0.1) * 6.5), static_cast<float>(std::sin(double{-0.1f}) * 6.5), -0.1f,
         1},
    };
    for (const Case& c : cases) {
        SetUp();
        for (GameKey k : c.keys)
            hold(k);
        timer_proc();
        EXPECT_EQ(world.playerx, c.x) << c.what;
        EXPECT_EQ(world.playerz, c.z) << c.what;
        EXPECT_EQ(world.looky, c.heading) << c.what;
        EXPECT_EQ(world.state, c.state) << c.what;
    }
}

TEST_F(Update, BoundsClampThePositionAfterTheMove)
{
    struct Case {
        float x, z;
        GameKey walk;
        float want_x, want_z;
    } cases[] = {{7000, 0, GameKey::Space, 6500, 0},   {1, 0, GameKey::Space, 5, 0},
                 {50, 120, GameKey::Space, 50, 95},    {50, -300, GameKey::Space, 50, -95},
                 {-1e30f, 1e30f, GameKey::Space, 5, 95}, {6500, 95, GameKey::Space, 6500, 95},
                 {6499, 0, GameKey::Up, 6500, 0},      {6, 0, GameKey::Down, 5, 0}};
    for (const Case& c : cases) {
        SetUp();
        world.playerx = c.x;
        world.playerz = c.z;
        hold(c.walk);
        timer_proc();
        EXPECT_EQ(world.playerx, c.want_x) << c.x;
        EXPECT_EQ(world.playerz, c.want_z) << c.z;
    }
}

TEST_F(Update, SpeedRelaxesBeforeTheMove)
{
    move_speed = 9.75f;
    hold(GameKey::Up);
    timer_proc();
    EXPECT_EQ(move_speed, 9.7175f);
    EXPECT_EQ(world.playerx, static_cast<float>(50 + double{9.7175f}));
}

TEST_F(Update, CountdownPassesZeroWithoutStopping)
{
    for (int t = 0; t < 600; ++t)
        timer_proc();
    EXPECT_EQ(timeleft, 0);
    timer_proc();
    EXPECT_EQ(timeleft, -1);
}

TEST_F(Update, CountdownWrapsAfterTwoToTheThirtyOneTicks)
{
    timeleft = std::numeric_limits<std::int32_t>::min();
    timer_proc();
    EXPECT_EQ(timeleft, std::numeric_limits<std::int32_t>::max());
    timer_proc();
    EXPECT_EQ(timeleft, std::numeric_limits<std::int32_t>::max() - 1);
}

// The idle eye height after the first update, where pickups are tested.
constexpr float kIdleEye = 10.0998335f;

struct ReachCase {
    int index;
    float offset;
    bool taken;
};

class Reach : public Update, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(Reach, TakenOnlyStrictlyInsideTheRadius)
{
    const ReachCase& c = GetParam();
    float* p = world.powerups[c.index];
    p[0] = 50.0f + c.offset;
    p[1] = kIdleEye;
    p[2] = 0.0f;
    std::srand(5);
    timer_proc();
    EXPECT_EQ(win, c.taken ? 1 : 0);
    EXPECT_EQ(fake::platform.goal_sounds, c.taken && c.index == 0 ? 1 : 0);
    EXPECT_EQ(move_speed, c.taken ? 9.75f : 6.5f);
    EXPECT_EQ(blur, c.taken ? 0.0f : 0.1f);
    EXPECT_EQ(fov, c.taken ? 0.2f : 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reach,
                         ::testing::Values(ReachCase{7, 25.0f, false}, ReachCase{7, 24.99f, true},
                                           ReachCase{7, -24.99f, true}, ReachCase{0, 150.0f, false},
                                           ReachCase{0, 149.99f, true}, ReachCase{31, 0.0f, true}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// Relocation step for a draw: rand() % 1024 / 1024 of ten million.
float relocated(float from, int draw) { return static_cast<float>(from + draw % 1024 * 9765.625); }

TEST_F(Update, TwoPickupsInOneTickActInIndexOrderOnTheSweepsLeftovers)
{
    for (int i : {3, 9}) {
        world.powerups[i][0] = 50.0f;
        world.powerups[i][1] = kIdleEye;
        world.powerups[i][2] = 0.0f;
    }
    // The sweep's 163 words of the tick lie in `temp`: its draws come first.
    start_sweep_at(word_offset(offsetof(WorldBlock, temp)) + 100);
    std::srand(1234);
    for (std::size_t i = 0; i < kSweepWordsPerTick; ++i)
        std::rand();
    int k[6];
    for (int& v : k)
        v = std::rand();
    const int after = std::rand();
    std::srand(1234);
    timer_proc();
    EXPECT_EQ(win, 0);
    EXPECT_EQ(move_speed, 13.0f);
    EXPECT_EQ(blur, 0.0f);
    EXPECT_EQ(fov, 0.2f);
    EXPECT_EQ(fake::platform.goal_sounds, 0);
    const float start[] = {50.0f, kIdleEye, 0.0f};
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_EQ(world.powerups[3][axis], relocated(start[axis], k[axis]));
        EXPECT_EQ(world.powerups[9][axis], relocated(start[axis], k[3 + axis]));
    }
    EXPECT_EQ(std::rand(), after) << "exactly six draws after the sweep's";
}

TEST_F(Update, GoalSoundStartsAgainOnEveryTake)
{
    std::srand(77);
    for (int take = 1; take <= 2; ++take) {
        const float start[] = {50.0f, 10.0f, 0.0f};
        for (int axis = 0; axis < 3; ++axis)
            world.powerups[0][axis] = start[axis];
        const unsigned seed = 77u + static_cast<unsigned>(take);
        std::srand(seed);
        int k[3];
        for (int& v : k)
            v = std::rand();
        std::srand(seed);
        timer_proc();
        EXPECT_EQ(fake::platform.goal_sounds, take);
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_EQ(world.powerups[0][axis], relocated(start[axis], k[axis])) << "take " << take;
    }
    EXPECT_EQ(win, 0);
}

TEST_F(Update, SweepRunsBeforeTheKeys)
{
    // Put the cursor on the heading: steering and walking must act on the
    // corrupted value, 3 from 0.
    start_sweep_at(word_offset(offsetof(WorldBlock, looky)));
    const unsigned seed = seed_for_noise(3);
    hold(GameKey::Right);
    hold(GameKey::Up);
    std::srand(seed);
    timer_proc();
    const float heading = static_cast<float>(3.0 + 0.1);
    EXPECT_EQ(world.looky, heading);
    EXPECT_EQ(world.playerx, static_cast<float>(50 + std::cos(double{heading}) * 6.5));
    EXPECT_EQ(world.playerz, static_cast<float>(std::sin(double{heading}) * 6.5));
}

}  // namespace

// Counts heap allocations, to prove the tick allocates nothing.
static std::size_t allocations = 0;
void* operator new(std::size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST_F(Update, TicksAllocateNothing)
{
    start_sweep();
    world.powerups[4][0] = 60.0f;  // one pickup on the way
    world.powerups[4][1] = 10.0f;
    hold(GameKey::Up);
    hold(GameKey::Space);
    const std::size_t before = allocations;
    for (int t = 0; t < 2000; ++t)
        timer_proc();
    EXPECT_EQ(allocations, before);
    EXPECT_EQ(win, 1);
}

}  // namespace
