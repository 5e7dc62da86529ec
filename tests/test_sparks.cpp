#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "gl_recorder.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render_fixture.h"

namespace {

constexpr int kSparks = 3350;

// The tips one frame of sparks must have, worked out from the generator's
// values: per axis the product of two offsets in [-1, 1) times the spread,
// then a test value; one in 320 jumps by up to half the jump width each way.
std::vector<std::array<float, 3>> expected_tips(unsigned seed)
{
    struct Family {
        int powerup_from, powerup_to, sparks;
        double spread, jump_width;
    } families[] = {{0, 1, 200, 400, 2000}, {0, 1, 50, 40, 200}, {1, kPowerups, 100, 20, 200}};
    const auto unit = [] { return std::rand() % 2048 / 1024.0 - 1; };
    std::srand(seed);
    std::vector<std::array<float, 3>> tips;
    for (const Family& f : families)
        for (int p = f.powerup_from; p < f.powerup_to; ++p)
            for (int n = 0; n < f.sparks; ++n) {
                std::array<float, 3> tip{};
                for (int axis = 0; axis < 3; ++axis) {
                    const double u1 = unit();
                    const double u2 = unit();
                    tip[axis] = static_cast<float>(world.powerups[p][axis] + u1 * u2 * f.spread);
                }
                if (std::rand() % 320 == 0)
                    for (float& t : tip)
                        t = static_cast<float>(t + std::rand() % 1024 / 1024.0 * f.jump_width - f.jump_width / 2);
                tips.push_back(tip);
            }
    return tips;
}

class Sparks : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        for (int i = 0; i < kPowerups; ++i) {
            world.powerups[i][0] = 100.0f * i;
            world.powerups[i][1] = 10.0f;
            world.powerups[i][2] = -3.0f * i;
        }
    }
};

TEST_F(Sparks, EveryTipFollowsFromTheGeneratorsValues)
{
    for (unsigned seed : {1u, 77u, 2024u}) {
        const auto expected = expected_tips(seed);
        const int next = std::rand();
        std::srand(seed);
        gl_recorder::start();
        draw_powerups();
        const auto batches = gl_recorder::stop();
        EXPECT_EQ(std::rand(), next) << "the frame drew another number of values, seed " << seed;
        std::vector<std::array<float, 3>> tips;
        for (const auto& batch : batches)
            for (std::size_t v = 1; v < batch.vertices.size(); v += 2)
                tips.push_back(batch.vertices[v].position);
        ASSERT_EQ(tips.size(), static_cast<std::size_t>(kSparks));
        for (int i = 0; i < kSparks; ++i)
            ASSERT_EQ(tips[i], expected[i]) << "spark " << i << ", seed " << seed;
    }
}

TEST_F(Sparks, TwoBatchesCentredOnTheirPowerups)
{
    world.powerups[0][0] = 5.0e6f;  // the goal after being taken: still drawn
    world.powerups[0][1] = 3.0e6f;
    world.powerups[0][2] = 2.0e6f;
    std::srand(3);
    gl_recorder::start();
    draw_powerups();
    const auto batches = gl_recorder::stop();
    ASSERT_EQ(batches.size(), 2u);
    for (const auto& batch : batches) {
        EXPECT_EQ(batch.mode, static_cast<unsigned>(GL_LINES));
        EXPECT_EQ(batch.line_width, 10.0f);
    }
    ASSERT_EQ(batches[0].vertices.size(), 2u * 250);
    ASSERT_EQ(batches[1].vertices.size(), 2u * 3100);

    struct Family {
        int first_line, lines;
        float centre[4], tip[4];
        float spread;
    } families[] = {
        {0, 200, {1, 1, 1, 1}, {1, 1, 1, 0}, 400},
        {200, 50, {0, 0, 0, 1}, {1, 1, 1, 0}, 40},
    };
    const auto& goal = batches[0].vertices;
    for (const Family& f : families)
        for (int line = f.first_line; line < f.first_line + f.lines; ++line) {
            const auto& centre = goal[2 * line];
            const auto& tip = goal[2 * line + 1];
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(centre.position[k], world.powerups[0][k]);
            for (int k = 0; k < 4; ++k) {
                ASSERT_EQ(centre.colour[k], f.centre[k]);
                ASSERT_EQ(tip.colour[k], f.tip[k]);
            }
        }
    const auto& red = batches[1].vertices;
    for (int line = 0; line < 3100; ++line) {
        const int owner = 1 + line / 100;
        const auto& centre = red[2 * line];
        const auto& tip = red[2 * line + 1];
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(centre.position[k], world.powerups[owner][k]) << line;
            // Without a jump the tip lies within the spread of 20; a jump
            // adds at most 100 either way.
            ASSERT_LE(std::abs(tip.position[k] - centre.position[k]), 120.0f);
        }
        ASSERT_EQ(centre.colour, (std::array<float, 4>{1, 0, 0, 1}));
        ASSERT_EQ(tip.colour, (std::array<float, 4>{0, 0, 0, 0}));
    }
}

TEST_F(Sparks, LeaveDepthTestOnAndWideLines)
{
    draw_powerups();
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    float width = 0;
    glGetFloatv(GL_LINE_WIDTH, &width);
    EXPECT_EQ(width, 10.0f);
}

// Looks at the x-y plane around a point, one world unit a pixel.
void look_at(float x, float y)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(x - 400, x + 400, y - 300, y + 300, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

double mean_red_excess(OffscreenGL& gl, int radius_from, int radius_to)
{
    double sum = 0;
    int n = 0;
    for (int y = 300 - radius_to; y <= 300 + radius_to; ++y)
        for (int x = 400 - radius_to; x <= 400 + radius_to; ++x) {
            const int d2 = (x - 400) * (x - 400) + (y - 300) * (y - 300);
            if (d2 < radius_from * radius_from || d2 > radius_to * radius_to)
                continue;
            const Pixel p = gl.current(x, y);
            sum += p.r - (p.g + p.b) / 2.0;
            ++n;
        }
    return sum / n;
}

// One frame of sparks over a plain background, looking at one powerup.
void draw_sparks_at(int powerup, float background, unsigned seed)
{
    glClearColor(background, background, background, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    look_at(world.powerups[powerup][0], world.powerups[powerup][1]);
    std::srand(seed);
    draw_powerups();
    glFinish();
}

TEST_F(Sparks, RedBurstsFadeTowardTheirTips)
{
    draw_sparks_at(5, 1, 11);
    const Pixel centre = gl->current(400, 300);
    EXPECT_GT(centre.r, 200);
    EXPECT_LT(centre.g, 80);
    EXPECT_LT(centre.b, 80);
    // Redder near the centre than out toward the tips.
    EXPECT_GT(mean_red_excess(*gl, 2, 5), mean_red_excess(*gl, 10, 16) + 20);
}

TEST_F(Sparks, GoalIsAWhiteBurstWithADarkCore)
{
    for (int flag : {0, 1}) {
        win = flag;  // the sparks' colours do not depend on it
        draw_sparks_at(0, 0, 5);
        const Pixel core = gl->current(400, 300);
        EXPECT_LT(core.r + core.g + core.b, 3 * 60) << "win " << flag;
        int bright = 0;
        for (int y = 200; y < 400; ++y)
            for (int x = 300; x < 500; ++x) {
                const Pixel p = gl->current(x, y);
                bright += p.r > 150 && p.g > 150 && p.b > 150;
            }
        EXPECT_GT(bright, 200) << "win " << flag;
    }
}

}  // namespace
