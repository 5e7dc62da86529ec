#include "core/random.h"
#include "core/world.h"
#include "render/frame.h"
#include "render/gl.h"

namespace {

struct Rgba {
    float r, g, b, a;
};

struct SparkFamily {
    Rgba centre, tip;
    double spread;
    double jump_width;
};

constexpr SparkFamily kGoalBurst{{1, 1, 1, 1}, {1, 1, 1, 0}, 400, 2000};
constexpr SparkFamily kGoalCore{{0, 0, 0, 1}, {1, 1, 1, 0}, 40, 200};
constexpr SparkFamily kPowerupBurst{{1, 0, 0, 1}, {0, 0, 0, 0}, 20, 200};

// About one spark in 318 jumps far out.
constexpr int kJumpOdds = 320;
// A spark's draws: two for each of its tip's axes, one for the jump's odds,
// and on a jump one more for each axis.
constexpr unsigned kTipDraws = 6, kJumpDraws = 3;

// The sparks of a frame: the goal's two bursts, then one for each powerup.
constexpr int kGoalBurstSparks = 200, kGoalCoreSparks = 50, kPowerupSparks = 100;

double unit_offset() { return (random_next() % 2048) / 1024.0 - 1; }

// One line from the centre to a fresh random tip; seven draws, ten on a jump.
void spark(const float* centre, const SparkFamily& family)
{
    glColor4f(family.centre.r, family.centre.g, family.centre.b, family.centre.a);
    glVertex3f(centre[0], centre[1], centre[2]);
    glColor4f(family.tip.r, family.tip.g, family.tip.b, family.tip.a);
    float tip[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double u1 = unit_offset();
        const double u2 = unit_offset();
        tip[axis] = static_cast<float>(centre[axis] + u1 * u2 * family.spread);
    }
    if (random_next() % kJumpOdds == 0)
        for (float& t : tip)
            t = static_cast<float>(t + (random_next() % 1024) / 1024.0 * family.jump_width - family.jump_width / 2);
    glVertex3f(tip[0], tip[1], tip[2]);
}

void burst(const float* centre, const SparkFamily& family, int sparks)
{
    for (int i = 0; i < sparks; ++i)
        spark(centre, family);
}

// A spark's draws without the spark: what spark() takes from the stream.
void skip_sparks(int sparks)
{
    for (int i = 0; i < sparks; ++i) {
        random_discard<kTipDraws>();
        if (random_next() % kJumpOdds == 0)
            random_discard<kJumpDraws>();
    }
}

}  // namespace

void draw_powerups()
{
    glLineWidth(10);
    glDisable(GL_DEPTH_TEST);
    glBegin(GL_LINES);
    burst(world.powerups[0], kGoalBurst, kGoalBurstSparks);
    burst(world.powerups[0], kGoalCore, kGoalCoreSparks);
    glEnd();
    glBegin(GL_LINES);
    for (int i = 1; i < kPowerups; ++i)
        burst(world.powerups[i], kPowerupBurst, kPowerupSparks);
    glEnd();
    glEnable(GL_DEPTH_TEST);
}

void skip_powerups() { skip_sparks(kGoalBurstSparks + kGoalCoreSparks + (kPowerups - 1) * kPowerupSparks); }
