// A fresh offscreen context with the game's fixed OpenGL state, a world with
// nothing in view and a clock that shows nothing.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/world.h"
#include "fake_platform.h"
#include "gl_context.h"
#include "render/gl.h"

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake::reset();
        gl = std::make_unique<OffscreenGL>();
        vid_init_state();
        for (auto& p : world.powerups) {
            p[0] = 1e9f;
            p[1] = 10.0f;
        }
        world.playerx = 50.0f;
        timeleft = 599;
        show = -100;
        // The picture as it stands once the first frames have faded to white.
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Darkness-weighted centre of the dark pixels in a box of the window.
    struct Spot {
        double x, y;
        int pixels;
    };
    Spot dark_spot(int x0, int y0, int x1, int y1, int threshold = 128)
    {
        Spot s{0, 0, 0};
        double weight = 0;
        gl->capture();
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Pixel p = gl->captured(x, y);
                const int luma = (p.r + p.g + p.b) / 3;
                if (luma >= threshold)
                    continue;
                const double w = 255 - luma;
                s.x += (x + 0.5) * w;
                s.y += (y + 0.5) * w;
                weight += w;
                ++s.pixels;
            }
        if (weight > 0) {
            s.x /= weight;
            s.y /= weight;
        }
        return s;
    }

    std::unique_ptr<OffscreenGL> gl;
};
