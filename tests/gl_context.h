// A real OpenGL context for tests: the replay's offscreen Mesa context, with
// pixel reads for checking what was drawn.
#pragma once

#include "replay/offscreen_context.h"

struct Pixel {
    int r, g, b;
};

class OffscreenGL {
public:
    // The window's pixel at (x, y), y counted from the top as on screen.
    Pixel window(int x, int y);
    // Brings the window's picture up to date, for many captured() reads.
    void capture() { context_.capture(); }
    Pixel captured(int x, int y) const;
    // The same from whatever framebuffer is bound for reading.
    Pixel current(int x, int y);
    // Fills the window with a colour, as a driver may leave it after a swap.
    void wipe_window(float r, float g, float b);

private:
    OffscreenContext context_;
};
