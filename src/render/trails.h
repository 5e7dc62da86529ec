// The picture is never cleared: each frame fades the previous one. What a
// buffer swap leaves in the back buffer is undefined, so the picture lives in
// an offscreen colour buffer that persists, and each frame is copied out to
// the window. Without framebuffer objects the back buffer is used as it is.
#pragma once

// Creates the persistent picture, the picture's size, and makes it the
// drawing target.
void trails_init();
// Copies the picture to the window's back buffer, scaled into its box when
// the window is of another size, and swaps.
void trails_present();
// True when the picture lives in a framebuffer object.
bool trails_offscreen();
