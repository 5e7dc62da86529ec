// The renderer's entry points: it draws the world as it stands.
#pragma once

#include "render/present.h"

// The picture the renderer draws, whatever the window's size.
inline constexpr int kPictureWidth = 800, kPictureHeight = 600;

// The OpenGL state that stays fixed for the whole run.
void vid_init_state();
// One frame of the world as it stands, then presenting it.
void draw();
// The frame into the picture, not presented: one of many drawn at once.
void draw_unshown();
// What a frame changes of the state (the zoom, the fade, the clock's flash,
// the random stream) without drawing anything, at a small part of the cost:
// seeking in a recording passes over the ticks it does not show this way.
void skip_frame();
// The picture black, as it starts.
void vid_clear_picture();

// The window's size in pixels, when it is not the picture's: the front end
// says so whenever it changes, and each frame is scaled into it from then on.
void vid_set_window_size(int width, int height);
// How the picture is scaled into a window of another size (smoothly by default).
void vid_set_scaling(Scaling scaling);
// Shows the last frame again, as the window is now: after a change of size
// when no frame is coming (a watched recording has ended).
void vid_present_again();
