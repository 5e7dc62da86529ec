/*
 * Draws the clock offscreen and checks it both by reading pixels at a given angle and radius and
 * by recording the vertex batches sent to OpenGL. Two globals drive the drawing: timeleft sets the
 * hand's angle and the moments a flash starts, and show counts down the flash's brightness. A test
 * therefore sets show before drawing when the result depends on where the flash stands.
 */
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "gl_recorder.h"
#include "render/clock.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render_fixture.h"

namespace {

using std::numbers::pi;

class Clock : public RenderTest {
protected:
    void SetUp() override
    {
        // Must come first: it creates the context the GL calls below need, and it sets show to
        // -100, which the next line replaces.
        RenderTest::SetUp();
        show = 0;
        // With both matrices at identity, vertices are already clip coordinates, so a radius of 1
        // reaches the top of the window.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_TEXTURE_2D);
    }
    void draw_over_white(int countdown)
    {
        timeleft = countdown;
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_clock();
        glFinish();
    }
    // The 5 x 5 pixels around radius r (in units of half the window height)
    // along an angle, on the 800 x 600 window.
    std::vector<Pixel> at(double degrees, double r)
    {
        const double a = degrees * pi / 180;
        // The 0.75 makes a radius the same length both ways: 0.75 * 400 and 300 are both 300
        // pixels. At 90 degrees and radius 0.5 the centre is (400, 150), as rows count down from
        // the top.
        const int cx = static_cast<int>(std::lround(400 + 0.75 * r * std::cos(a) * 400));
        const int cy = static_cast<int>(std::lround(300 - r * std::sin(a) * 300));
        std::vector<Pixel> around;
        for (int y = cy - 2; y <= cy + 2; ++y)
            for (int x = cx - 2; x <= cx + 2; ++x)
                around.push_back(gl->current(x, y));
        // Filled row by row, so index 12 is the middle pixel.
        return around;
    }
    // Mostly opaque red; the driver's wide smoothed lines have hairline seams.
    static bool red(const std::vector<Pixel>& around)
    {
        int n = 0;
        for (const Pixel& p : around)
            n += p.r > 200 && p.g < 60 && p.b < 60;
        // 13 is the smallest majority of the 25 pixels.
        return n >= 13;
    }
    // Stricter than red(): a single pixel that is not pure white fails it.
    static bool blank(const std::vector<Pixel>& around)
    {
        for (const Pixel& p : around)
            if (p.r != 255 || p.g != 255 || p.b != 255)
                return false;
        return true;
    }
};

TEST_F(Clock, FirstFrameIsOpaqueRedWithTheHandAt150Degrees)
{
    // The hand stands at 90 degrees plus a tenth of a degree per count, so 600 gives 150.
    draw_over_white(600);
    for (double r : {0.15, 0.3, 0.5, 0.7, 0.85})
        EXPECT_TRUE(red(at(150, r))) << "hand at radius " << r;
    EXPECT_TRUE(blank(at(90, 0.5)));
    EXPECT_TRUE(blank(at(120, 0.5)));
}

TEST_F(Clock, HandPointsUpAtZeroAndRightAtMinus900)
{
    struct Case {
        int countdown;
        double hand, elsewhere;
    } cases[] = {{0, 90, 150}, {-900, 0, 90}, {-600, 30, 90}};
    for (const Case& c : cases) {
        show = 0;
        draw_over_white(c.countdown);
        for (double r : {0.2, 0.5, 0.7})
            EXPECT_TRUE(red(at(c.hand, r))) << c.countdown << " at radius " << r;
        EXPECT_TRUE(blank(at(c.elsewhere, 0.5))) << c.countdown;
    }
}

TEST_F(Clock, LongMarksReachInTo0_8AndShortOnesTo0_9)
{
    draw_over_white(-420);  // a flash; the hand at 48 degrees, clear of the marks tested
    // Mark i lies at 6 i degrees; every fifth is long.
    for (int i : {0, 5, 10, 15, 20, 30, 50}) {
        // 0.83 lies between the two inner ends, 0.8 and 0.9, so a short mark would leave it white.
        EXPECT_TRUE(red(at(6 * i, 0.83))) << "long mark " << i;
        EXPECT_TRUE(red(at(6 * i, 0.97))) << "long mark " << i;
        EXPECT_TRUE(blank(at(6 * i, 0.75))) << "inside long mark " << i;
    }
    for (int i : {1, 4, 16, 29, 44}) {
        EXPECT_TRUE(blank(at(6 * i, 0.85))) << "short mark " << i;
        EXPECT_TRUE(red(at(6 * i, 0.95))) << "short mark " << i;
    }
    // The face's outer radius is 300 pixels every way.
    EXPECT_TRUE(red(at(90, 0.99)));
    // These look at x = 697 and x = 712, either side of the rim at x = 700.
    EXPECT_TRUE(red(at(0, 0.99)));
    EXPECT_TRUE(blank(at(0, 1.04)));
}

TEST_F(Clock, FlashFollowsTheCounterFrameByFrame)
{
    // Frame 0 starts a flash; `show` after the frame and the shown red.
    for (int frame = 0; frame <= 21; ++frame) {
        // The next multiple of 60 is 540, well past the last frame here, so a single flash is
        // followed from start to end.
        const int countdown = 600 - frame;
        // Values the clock does not use itself, so the last frame can tell that they were left
        // untouched.
        glColor4f(0.25f, 0.5f, 0.75f, 1);
        glLineWidth(7);
        gl_recorder::start();
        draw_over_white(countdown);
        const auto batches = gl_recorder::stop();
        EXPECT_EQ(show, 19 - frame) << "frame " << frame;
        float colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        if (frame == 21) {
            // Nothing drawn, colour and line width left as they were.
            EXPECT_TRUE(batches.empty());
            EXPECT_EQ(colour[0], 0.25f);
            EXPECT_EQ(colour[2], 0.75f);
            float width = 0;
            glGetFloatv(GL_LINE_WIDTH, &width);
            EXPECT_EQ(width, 7.0f);
            EXPECT_TRUE(blank(at(150, 0.5)));
            continue;
        }
        // The opacity is the square of a tenth of show: 3.61 at frame 0, 1 at frame 9 and 0 at
        // frame 19. Frame 20 squares -0.1 and so still draws, at 0.01.
        const double c = (19 - frame) / 10.0;
        const double a = c * c;
        EXPECT_NEAR(colour[0], a, 1e-5) << "frame " << frame;
        EXPECT_NEAR(colour[3], a, 1e-5) << "frame " << frame;
        EXPECT_EQ(colour[1], 0.0f);
        ASSERT_EQ(batches.size(), 11u);  // the face, then ten hand segments
        // Sixty marks of two vertices each.
        EXPECT_EQ(batches[0].vertices.size(), 120u);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(batches[1 + i].line_width, static_cast<float>((10 - i) * 4));
        // Shown clamped: opaque to frame 9, fading after.
        const Pixel p = at(150, 0.5)[12];
        // Red over white keeps 1 - a of the green: at frame 14, a is 0.25 and green is about 191.
        const double shown = std::min(1.0, a);
        EXPECT_NEAR(p.g, 255 * (1 - shown), 3) << "frame " << frame;
    }
}

TEST_F(Clock, HandSegmentsRunFromTheCentreToTenthsOfTheRadius)
{
    // Far below zero too: twice the countdown does not fit an int there.
    for (int countdown : {600, 0, -900, 1234, -1073741825, std::numeric_limits<int>::min()}) {
        // One step takes show to -1, the last value that still draws, so countdowns that start no
        // flash, such as 1234, are recorded too.
        show = 0;
        gl_recorder::start();
        draw_over_white(countdown);
        const auto batches = gl_recorder::stop();
        ASSERT_EQ(batches.size(), 11u);
        // Worked out in double, where doubling -1073741825 cannot overflow, then rounded to float.
        // The comparisons below are exact, so the order of the roundings matters.
        const float angle = static_cast<float>(countdown * (2 * pi) / 3600 + pi / 2);
        for (int i = 0; i < 10; ++i) {
            const auto& v = batches[1 + i].vertices;
            ASSERT_EQ(v.size(), 2u);
            // Segment 0 has no length and segment 9 ends at 0.9, short of the rim.
            const double r = static_cast<float>(i / 10.0);
            EXPECT_EQ(v[0].position, (std::array<float, 3>{0, 0, 0})) << i;
            EXPECT_EQ(v[1].position[0], static_cast<float>(0.75 * r * std::cos(double{angle}))) << countdown << " " << i;
            EXPECT_EQ(v[1].position[1], static_cast<float>(r * std::sin(double{angle}))) << countdown << " " << i;
        }
    }
}

TEST_F(Clock, EveryMultipleOfSixtyStartsAFlash)
{
    struct Case {
        int countdown;
        bool starts;
    } cases[] = {{540, true}, {60, true}, {0, true}, {-60, true}, {-120, true}, {-1, false}, {-59, false},
                 {599, false}};
    for (const Case& c : cases) {
        // Long past any flash, so show either jumps to 19 or just steps down to -31.
        show = -30;
        timeleft = c.countdown;
        draw_clock();
        EXPECT_EQ(show, c.starts ? 19 : -31) << c.countdown;
    }
}

TEST_F(Clock, RadiusSqueezesXToKeepTheFaceRound)
{
    gl_recorder::start();
    // radius() only adds its two vertices, so the test opens and closes the batch around it.
    glBegin(GL_LINES);
    radius(static_cast<float>(pi / 3), 0.5f, 1.0f);
    glEnd();
    const auto batches = gl_recorder::stop();
    ASSERT_EQ(batches.size(), 1u);
    const auto& v = batches[0].vertices;
    ASSERT_EQ(v.size(), 2u);
    // Rounded to float first, as the argument above was, or the exact comparisons could differ in
    // the last bit.
    const double angle = static_cast<float>(pi / 3);
    EXPECT_EQ(v[0].position[0], static_cast<float>(0.75 * 0.5 * std::cos(angle)));
    EXPECT_EQ(v[0].position[1], static_cast<float>(0.5 * std::sin(angle)));
    EXPECT_EQ(v[1].position[0], static_cast<float>(0.75 * std::cos(angle)));
    EXPECT_EQ(v[1].position[1], static_cast<float>(std::sin(angle)));
}

}  // namespace
