// The renderer's entry points: it draws the world as it stands.
#pragma once

// The game's window, and the picture the renderer draws for it.
inline constexpr int kWindowWidth = 800, kWindowHeight = 600;

// The OpenGL state that stays fixed for the whole run.
void vid_init_state();
// One frame of the world as it stands, then presenting it.
void draw();
