#include <cmath>
#include <numbers>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_recorder.h"
#include "render/gl.h"
#include "render/trails.h"
#include "render_fixture.h"

namespace {

using std::numbers::pi;

// Turns tunnel cell 0 of ring 0 into one short vertical line at p; every
// other tunnel line stays collapsed at the origin, out of view.
void put_marker(double x, double y, double z)
{
    float* v = world.tree[0][0];
    const float line[6] = {float(x), float(y - 0.5), float(z), float(x), float(y + 0.5), float(z)};
    for (int i = 0; i < 6; ++i)
        v[i] = line[i];
}

class Frame : public RenderTest {};

// The suite also runs on other Mesa drivers; this makes sure it really does.
TEST_F(Frame, RunsOnTheDriverAskedFor)
{
    const char* wanted = std::getenv("BITROT_EXPECT_RENDERER");
    if (wanted == nullptr)
        GTEST_SKIP() << "no driver asked for";
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(std::string(renderer).rfind(wanted, 0), 0u) << renderer;
}

TEST_F(Frame, FadeMovesEachPixelBlurOfTheWayToTheBackground)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Eye on the floor plane: the floor is edge-on and draws nothing.
    double expected = 0;
    double alpha = 0.1;
    for (int frame = 0; frame < 4; ++frame) {
        draw();
        alpha = static_cast<float>(alpha + (0.3 - alpha) * 0.2);
        expected += alpha * (255 - expected);
        EXPECT_FLOAT_EQ(blur, static_cast<float>(alpha));
        const Pixel p = gl->window(100, 100);
        EXPECT_NEAR(p.r, expected, 1.5) << "frame " << frame;
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.r, p.b);
    }
    // With the colours inverted the fade heads for black.
    win = 1;
    const Pixel before = gl->window(100, 100);
    draw();
    alpha = static_cast<float>(alpha + (0.3 - alpha) * 0.2);
    EXPECT_NEAR(gl->window(100, 100).r, before.r * (1 - alpha), 1.5);
}

struct View {
    const char* what;
    double heading, pitch;
};

class Camera : public Frame, public ::testing::WithParamInterface<View> {};

TEST_P(Camera, WorldPointLandsOnItsPixel)
{
    const View& view = GetParam();
    world.looky = static_cast<float>(view.heading);
    world.lookx = static_cast<float>(view.pitch);
    // Stand before the floor's start, so no floor cell lies near the marker.
    world.playerx = -200.0f;
    world.playery = 10.0f;
    const double h = world.looky, p = world.lookx;
    const double eye[3] = {world.playerx, world.playery, world.playerz};
    const double forward[3] = {std::cos(h) * std::cos(p), -std::sin(p), std::sin(h) * std::cos(p)};
    const double right[3] = {-std::sin(h), 0, std::cos(h)};
    const double up[3] = {std::cos(h) * std::sin(p), std::cos(p), std::sin(h) * std::sin(p)};
    // 100 ahead, 30 to the right and 10 above the eye's own axes.
    double point[3];
    for (int k = 0; k < 3; ++k)
        point[k] = eye[k] + 100 * forward[k] + 30 * right[k] + 10 * up[k];
    put_marker(point[0], point[1], point[2]);
    // The marker's pixel from the frustum (near plane 1, +-4/3 by +-1).
    const double px = (1 + 30.0 / 100 / (4.0 / 3)) * 400;
    const double py = (1 - 10.0 / 100) * 300;
    draw();
    const auto spot = dark_spot(int(px) - 40, int(py) - 25, int(px) + 40, int(py) + 25);
    ASSERT_GT(spot.pixels, 2) << view.what;
    ASSERT_LT(spot.pixels, 150) << view.what << ": more than a marker is dark";
    EXPECT_NEAR(spot.x, px, 1.5) << view.what;
    EXPECT_NEAR(spot.y, py, 3.0) << view.what;  // the marker is a short vertical line
}

INSTANTIATE_TEST_SUITE_P(Views, Camera,
                         ::testing::Values(View{"down the tunnel", 0, 0}, View{"turned right", pi / 2, 0},
                                           View{"turned left", -pi / 2, 0}, View{"looking down", 0, 0.3},
                                           View{"turned and looking down", 1.0, 0.2}),
                         [](const auto& info) { return "view" + std::to_string(info.index); });

TEST_F(Frame, RollAboutWorldZTiltsTheViewAtHeadingZero)
{
    // At heading 0 a turn about world z pitches the view: a point ahead
    // moves up the screen, not sideways.
    const double roll = 0.2;
    world.playery = 10.0f;
    world.lookz = static_cast<float>(roll);
    put_marker(150, 20, 0);
    draw();
    const double up = 100 * std::sin(roll) + 10 * std::cos(roll);
    const double ahead = 100 * std::cos(roll) - 10 * std::sin(roll);
    const double py = 300 - up / ahead * 300;
    const auto spot = dark_spot(360, int(py) - 25, 440, int(py) + 25);
    ASSERT_GT(spot.pixels, 2);
    ASSERT_LT(spot.pixels, 150);
    EXPECT_NEAR(spot.x, 400, 1.5);
    EXPECT_NEAR(spot.y, py, 3.0);
}

TEST_F(Frame, AChangedVertexShowsInTheNextFrame)
{
    world.playery = 10.0f;
    put_marker(150, 20, 0);  // 10 above the eye, 100 ahead: (400, 270)
    draw();
    EXPECT_GT(dark_spot(380, 250, 420, 290).pixels, 2);
    world.tree[0][0][2] = world.tree[0][0][5] = -40.0f;  // 40 to the left: x = 280
    draw();
    const auto moved = dark_spot(240, 250, 320, 290);
    ASSERT_GT(moved.pixels, 2);
    ASSERT_LT(moved.pixels, 150);
    EXPECT_NEAR(moved.x, 400 - 0.3 * 400, 1.5);
}

TEST_F(Frame, TrailsSurviveAWipedBackBuffer)
{
    ASSERT_TRUE(trails_offscreen());
    // What each swap showed, then a wipe, as a page-flipping driver may leave it.
    std::vector<Pixel> shown;
    fake::platform.on_swap = [&] {
        shown.push_back(gl->window(400, 270));
        gl->wipe_window(1, 0, 1);
    };
    world.playery = 10.0f;
    put_marker(150, 20, 0);
    draw();
    put_marker(150, 20, -40);
    for (int i = 0; i < 3; ++i)
        draw();
    // The old marker's place fades back toward white over the frames after
    // it moved away, never showing the wipe.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_LT(shown[0].r, 100);
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].g, shown[i].r) << i;
        EXPECT_EQ(shown[i].b, shown[i].r) << i;
        EXPECT_GT(shown[i].r, shown[i - 1].r) << i;
        EXPECT_LT(shown[i].r, 250) << i;
    }
}

TEST_F(Frame, LeavesEachStackAtItsIdentityBaseWithModelviewSelected)
{
    world.playery = 10.0f;
    glMatrixMode(GL_TEXTURE);  // a frame must not depend on the selection it finds
    draw();
    GLint mode = 0, projection_depth = 0, modelview_depth = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &projection_depth);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview_depth);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(projection_depth, 1);
    EXPECT_EQ(modelview_depth, 1);
    float m[16];
    for (GLenum which : {GL_PROJECTION_MATRIX, GL_MODELVIEW_MATRIX}) {
        glGetFloatv(which, m);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Frame, RunsOnADriverWithTwoProjectionEntries)
{
    // OpenGL promises only two projection stack entries; a frame must not
    // need a third, and must still place the world where it belongs.
    gl_recorder::limit_projection_stack(2);
    world.playery = 10.0f;
    put_marker(150, 20, 0);
    for (int i = 0; i < 3; ++i)
        draw();
    EXPECT_EQ(gl_recorder::projection_overflows(), 0);
    const auto spot = dark_spot(370, 250, 430, 290);
    ASSERT_GT(spot.pixels, 2);
    EXPECT_NEAR(spot.x, 400, 1.5);
    EXPECT_NEAR(spot.y, 270, 3.0);
    gl_recorder::limit_projection_stack(0);
}

TEST_F(Frame, NearPlaneRelaxesBeforeTheFrustumIsBuilt)
{
    fov = 0.2f;
    gl_recorder::start();
    draw();
    draw();
    gl_recorder::stop();
    const float first = static_cast<float>(0.2f + (1.0 - 0.2f) * 0.02);
    const float second = static_cast<float>(first + (1.0 - first) * 0.02);
    // Each frame builds its frustum twice: for the scene and again after the fade.
    const std::vector<double> expected = {first, first, second, second};
    EXPECT_EQ(gl_recorder::frustum_near_planes(), expected);
    EXPECT_EQ(fov, second);
}

TEST_F(Frame, FadeLeavesTheDepthBufferAlone)
{
    // Eye on the floor plane: nothing but the fade covers the window's top.
    draw();
    float depth = 0;
    glReadPixels(400, 590, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    EXPECT_EQ(depth, 1.0f);
}

}  // namespace
