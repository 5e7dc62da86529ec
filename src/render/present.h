// Where the picture goes in a window of any size. The picture is always
// drawn at its own 800 x 600, offscreen; on its way to the window it is
// scaled to the largest box of its shape that fits, centred, and the rest of
// the window is black. The front ends share this, whatever their window.
#pragma once

enum class Scaling {
    // Any factor, filtered bilinearly: the box fills the window's width or height.
    Smooth,
    // The largest whole-number factor that fits, each pixel a sharp square,
    // with wider bars; a window smaller than the picture scales smoothly.
    WholeNumber,
};

// A rectangle of window pixels, counted from the bottom left as OpenGL does.
struct Box {
    int x, y, width, height;
    bool operator==(const Box&) const = default;
};

// The picture's box in a window of the given size; empty for an empty window.
Box letterbox(int window_width, int window_height, Scaling scaling);
