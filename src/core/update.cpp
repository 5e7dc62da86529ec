/*
 * Advances the shared world block and scalars by one tick, in place, from the keys held. The sweep
 * comes before the steps that read the world, so they work on words it may just have altered.
 * Clamping comes before the pickup test, so distances are measured from a position already pulled
 * inside the bounds. The sweep draws its random values ahead of the pickups; swapping the two
 * would change the course of a replayed run.
 */
#include "core/update.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/random.h"
#include "core/seam.h"
#include "core/world.h"

// Every step evaluates in double from the stored floats and rounds once when
// it stores; the resting speed and pitch values depend on that.
namespace {

constexpr double kSpeedTarget = 6.5;
constexpr double kSpeedRelax = 0.01;
constexpr double kTurnStep = 0.1;
constexpr double kIdlePhaseStep = 0.1;
constexpr float kWalkPhaseStep = 0.5f;
constexpr double kEyeHeight = 10;
constexpr double kWalkBob = 0.7692307692307693;
constexpr double kPitchLimit = std::numbers::pi / 4;
constexpr double kPitchRise = 0.1;
constexpr double kPitchFall = 0.2;
constexpr float kMinX = 5, kMaxX = 6500, kMinZ = -95, kMaxZ = 95;
constexpr float kGoalRadius = 150, kPowerupRadius = 25;
constexpr float kSpeedBurst = 3.25f;
constexpr float kFovAfterPickup = 0.2f;

float stored(double v) { return static_cast<float>(v); }

// Turning comes first, so a step taken in the same tick already follows the new heading. Heading 0
// points along positive x.
void steer_and_move()
{
    if (sys_key_held(GameKey::Left))
        world.looky = stored(world.looky - kTurnStep);
    if (sys_key_held(GameKey::Right))
        world.looky = stored(world.looky + kTurnStep);

    const bool up = sys_key_held(GameKey::Up);
    const bool down = sys_key_held(GameKey::Down);
    if (up) {
        world.playerx = stored(world.playerx + std::cos(double{world.looky}) * move_speed);
        world.playerz = stored(world.playerz + std::sin(double{world.looky}) * move_speed);
        world.state = 1;
    }
    if (down) {
        world.playerx = stored(world.playerx - std::cos(double{world.looky}) * move_speed);
        world.playerz = stored(world.playerz - std::sin(double{world.looky}) * move_speed);
        world.state = 1;
    }
    // One of the branches sets the state every tick, so whatever the sweep left in that word is
    // overwritten before bob() tests it.
    if (!up && !down)
        world.state = 2;
}

void bob()
{
    if (world.state == 2) {
        world.lookf = stored(world.lookf + kIdlePhaseStep);
        world.playery = stored(std::sin(double{world.lookf}) + kEyeHeight);
    }
    if (world.state == 1) {
        world.lookf = stored(double{world.lookf} + kWalkPhaseStep);
        world.playery = stored(kEyeHeight + kWalkBob * std::fabs(std::sin(double{world.lookf})));
    }
}

void pitch()
{
    if (sys_key_held(GameKey::Space)) {
        // Tested before adding, so the pitch can pass the limit by part of a step: from 0 it
        // climbs to 0.7, then rests near 0.8.
        if (world.lookx < kPitchLimit)
            world.lookx = stored(world.lookx + kPitchRise);
    } else if (world.lookx > 0) {
        // A release at 0.1 goes to about -0.1 and stays there, since only positive pitch falls.
        world.lookx = stored(world.lookx - kPitchFall);
    }
}

void keep_in_bounds()
{
    if (world.playerx > kMaxX) world.playerx = kMaxX;
    if (world.playerz > kMaxZ) world.playerz = kMaxZ;
    if (world.playerx < kMinX) world.playerx = kMinX;
    if (world.playerz < kMinZ) world.playerz = kMinZ;
}

double relocation_step() { return random_next() % 1024 / 1024.0 * 10000000.0; }

void take_powerups()
{
    for (int i = 0; i < kPowerups; ++i) {
        float* p = world.powerups[i];
        const float dx = stored(double{p[0]} - world.playerx);
        const float dy = stored(double{p[1]} - world.playery);
        const float dz = stored(double{p[2]} - world.playerz);
        const float distance = stored(std::sqrt(double{dx} * dx + double{dy} * dy + double{dz} * dz));
        const float reach = i == 0 ? kGoalRadius : kPowerupRadius;
        // Written as a negated test so that a NaN distance, possible once coordinates are
        // corrupted, counts as out of reach.
        if (!(distance < reach))
            continue;
        win ^= 1;
        // Thrown far out of reach, always in the positive direction.
        for (int axis = 0; axis < 3; ++axis)
            p[axis] = stored(p[axis] + relocation_step());
        // Bursts add up; from the resting 6.5 one pickup gives 9.75, which the next tick relaxes
        // to about 9.7175.
        move_speed = stored(move_speed + double{kSpeedBurst});
        blur = 0.0f;
        fov = kFovAfterPickup;
        if (i == 0)
            snd_play_goal();
    }
}

}  // namespace

void timer_proc()
{
    move_speed = stored(move_speed + (kSpeedTarget - move_speed) * kSpeedRelax);
    // Wraps rather than overflows after 2^31 ticks, some 414 days of play.
    timeleft = static_cast<std::int32_t>(static_cast<std::uint32_t>(timeleft) - 1u);
    sweep_tick();
    steer_and_move();
    bob();
    pitch();
    keep_in_bounds();
    take_powerups();
}
