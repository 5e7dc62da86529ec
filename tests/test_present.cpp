// The picture in a window of another size: where its box goes, and what the
// renderer puts there, on real OpenGL with the pixels read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fake_platform.h"
#include "render/gl.h"
#include "render/render.h"
#include "replay/offscreen_context.h"

namespace {

struct LetterboxCase {
    int width, height;
    Scaling scaling;
    Box box;
};

TEST(Letterbox, IsTheLargestCentredBoxOfThePicturesShape)
{
    const LetterboxCase cases[] = {
        {800, 600, Scaling::Smooth, {0, 0, 800, 600}},
        {1920, 1080, Scaling::Smooth, {240, 0, 1440, 1080}},
        {3840, 2160, Scaling::Smooth, {480, 0, 2880, 2160}},
        {1280, 1024, Scaling::Smooth, {0, 32, 1280, 960}},   // narrower than 4:3: bars above and below
        {1080, 1920, Scaling::Smooth, {0, 555, 1080, 810}},  // a portrait screen
        {801, 600, Scaling::Smooth, {0, 0, 800, 600}},       // an odd pixel left over goes right
        {1001, 500, Scaling::Smooth, {167, 0, 667, 500}},    // 666.67 rounds to 667
        {640, 480, Scaling::Smooth, {0, 0, 640, 480}},       // smaller than the picture
        {1, 1, Scaling::Smooth, {0, 0, 1, 1}},
        {0, 600, Scaling::Smooth, {0, 0, 0, 0}},             // a minimised window
        {800, 0, Scaling::WholeNumber, {0, 0, 0, 0}},
        {1920, 1080, Scaling::WholeNumber, {560, 240, 800, 600}},
        {3840, 2160, Scaling::WholeNumber, {720, 180, 2400, 1800}},
        {1700, 1250, Scaling::WholeNumber, {50, 25, 1600, 1200}},
        {640, 480, Scaling::WholeNumber, {0, 0, 640, 480}},  // no whole factor fits: smooth
        {1600, 599, Scaling::WholeNumber, {400, 0, 799, 599}},
    };
    for (const LetterboxCase& c : cases)
        EXPECT_EQ(letterbox(c.width, c.height, c.scaling), c.box)
            << c.width << " x " << c.height << (c.scaling == Scaling::WholeNumber ? " whole" : " smooth");
}

struct Rgb {
    int r, g, b;
};

// A window larger than the picture, with the game's fixed state and a
// picture of coloured bands and single-pixel lines drawn into the canvas.
class Present : public ::testing::Test {
protected:
    static constexpr int kWidth = 1920, kHeight = 1080;

    void SetUp() override
    {
        fake::reset();
        open_window(kWidth, kHeight);
    }

    // A fresh context with a window of this size, the pattern in its canvas.
    void open_window(int width, int height)
    {
        context_.reset();
        context_ = std::make_unique<OffscreenContext>(width, height);
        vid_init_state();
        draw_pattern();
    }

    void TearDown() override
    {
        vid_set_window_size(kPictureWidth, kPictureHeight);
        vid_set_scaling(Scaling::Smooth);
    }

    // Bands of colour, and one-pixel lines whose filtering shows.
    static void draw_pattern()
    {
        glEnable(GL_SCISSOR_TEST);
        const auto fill = [](int x, int y, int w, int h, float r, float g, float b) {
            glScissor(x, y, w, h);
            glClearColor(r, g, b, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        };
        fill(0, 0, kPictureWidth, kPictureHeight, 1, 1, 1);
        fill(0, 0, 400, 300, 1, 0, 0);
        fill(400, 300, 400, 300, 0, 0, 1);
        for (int x = 10; x < kPictureWidth; x += 37)
            fill(x, 0, 1, kPictureHeight, 0, 0, 0);
        for (int y = 7; y < kPictureHeight; y += 29)
            fill(0, y, kPictureWidth, 1, 0, 0.6f, 0);
        glDisable(GL_SCISSOR_TEST);
    }

    static GLuint canvas_binding()
    {
        GLint binding = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &binding);
        return static_cast<GLuint>(binding);
    }

    // The canvas as drawn, rows from the bottom.
    static std::vector<std::uint8_t> picture()
    {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kPictureWidth) * kPictureHeight * 4);
        glReadPixels(0, 0, kPictureWidth, kPictureHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    static Rgb at(const std::vector<std::uint8_t>& pixels, int width, int x, int y)
    {
        const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }

    // The window after the picture was presented into it, rows from the bottom.
    // The window holds something else first, as a driver may leave it.
    const std::vector<std::uint8_t>& shown(int width, int height, Scaling scaling)
    {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, canvas_binding());
        vid_set_scaling(scaling);
        vid_set_window_size(width, height);
        vid_present_again();
        context_->capture();
        return context_->pixels();
    }

    // The picture sampled bilinearly at window pixel (x, y) of `box`, with
    // OpenGL's pixel centres and the edges clamped.
    static Rgb bilinear(const std::vector<std::uint8_t>& pixels, const Box& box, int x, int y)
    {
        const double u = (x - box.x + 0.5) * kPictureWidth / box.width - 0.5;
        const double v = (y - box.y + 0.5) * kPictureHeight / box.height - 0.5;
        const auto clamp = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
        const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
        const double fx = u - x0, fy = v - y0;
        double channel[3] = {};
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const Rgb p = at(pixels, kPictureWidth, clamp(x0 + dx, kPictureWidth), clamp(y0 + dy, kPictureHeight));
                const double w = (dx ? fx : 1 - fx) * (dy ? fy : 1 - fy);
                channel[0] += w * p.r;
                channel[1] += w * p.g;
                channel[2] += w * p.b;
            }
        return {static_cast<int>(std::lround(channel[0])), static_cast<int>(std::lround(channel[1])),
                static_cast<int>(std::lround(channel[2]))};
    }

private:
    std::unique_ptr<OffscreenContext> context_;
};

bool black(const Rgb& p) { return p.r == 0 && p.g == 0 && p.b == 0; }

TEST_F(Present, SmoothlyScaledIntoTheCentredBoxWithBlackBars)
{
    const std::vector<std::uint8_t> drawn = picture();
    const std::vector<std::uint8_t>& window = shown(kWidth, kHeight, Scaling::Smooth);
    const Box box = letterbox(kWidth, kHeight, Scaling::Smooth);
    int bars_lit = 0, off = 0, worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Rgb p = at(window, kWidth, x, y);
            if (x < box.x || x >= box.x + box.width) {
                bars_lit += !black(p);
                continue;
            }
            const Rgb want = bilinear(drawn, box, x, y);
            const int d = std::max({std::abs(p.r - want.r), std::abs(p.g - want.g), std::abs(p.b - want.b)});
            worst = std::max(worst, d);
            // The rasteriser rounds its filter weights: llvmpipe comes within
            // a level of the exact value; another driver may round coarser.
            off += d > 3;
        }
    EXPECT_EQ(bars_lit, 0);
    EXPECT_EQ(off, 0) << "worst difference " << worst;
}

TEST_F(Present, WholeNumberScalingMakesEachPixelASharpSquare)
{
    const std::vector<std::uint8_t> drawn = picture();
    constexpr int kW = 1700, kH = 1250;  // room for twice the picture
    open_window(kW, kH);
    const std::vector<std::uint8_t>& window = shown(kW, kH, Scaling::WholeNumber);
    const Box box = letterbox(kW, kH, Scaling::WholeNumber);
    ASSERT_EQ(box, (Box{50, 25, 1600, 1200}));
    int wrong = 0, bars_lit = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const Rgb p = at(window, kW, x, y);
            const bool inside = x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
            if (!inside) {
                bars_lit += !black(p);
                continue;
            }
            const Rgb want = at(drawn, kPictureWidth, (x - box.x) / 2, (y - box.y) / 2);
            wrong += p.r != want.r || p.g != want.g || p.b != want.b;
        }
    EXPECT_EQ(bars_lit, 0);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Present, AWindowOfThePicturesSizeGetsThePictureAsDrawn)
{
    const std::vector<std::uint8_t> drawn = picture();
    open_window(kPictureWidth, kPictureHeight);
    const std::vector<std::uint8_t>& window = shown(kPictureWidth, kPictureHeight, Scaling::Smooth);
    EXPECT_TRUE(window == drawn);
}

}  // namespace
