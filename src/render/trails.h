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

// A pixel copy from the read framebuffer to the draw one, corner to corner,
// the fragment stages off for it.
void copy_pixels_as_they_are();

// A new context holds no shown picture yet, and a new game's calm starts afresh.
void shown_init();
// The picture is shown as it was drawn: no ghost, readout or calm veil.
bool shown_as_drawn();
// A copy of `picture` with them laid over it (shown.cpp); its framebuffer.
unsigned shown_picture(unsigned picture);
// A frame of `picture` drawn and never shown counts for the calm picture as
// if it had been, so a jump lands with the veil a straight playback has.
void shown_unseen(unsigned picture);
// The frame just drawn was not shown (trails.cpp): the calm picture counts it.
void trails_unseen();
