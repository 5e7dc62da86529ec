// A real OpenGL context for tests: Mesa, offscreen, 800x600 like the window.
// The OSMesa buffer plays the window: presenting a frame copies into it.
#pragma once

#include <cstdint>
#include <vector>

struct Pixel {
    int r, g, b;
};

class OffscreenGL {
public:
    static constexpr int kWidth = 800, kHeight = 600;
    OffscreenGL();
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    // The window's pixel at (x, y), y counted from the top as on screen.
    Pixel window(int x, int y);
    // Brings the window's picture up to date, for many captured() reads.
    void capture();
    Pixel captured(int x, int y) const;
    // The same from whatever framebuffer is bound for reading.
    Pixel current(int x, int y);
    // Fills the window with a colour, as a driver may leave it after a swap.
    void wipe_window(float r, float g, float b);

private:
    void* context_;
    std::vector<std::uint8_t> buffer_;
};
