// The game's window on the windowing system under Allegro, for what Allegro
// 4 does not offer: a window the player may resize, and fullscreen without a
// change of video mode (Allegro's own fullscreen sets a mode of the
// picture's size, blurring the desktop's flat panel and moving its other
// windows). The build picks x11_window.cpp or windows_window.cpp. All of it
// runs on the main thread, once the graphics mode is set.
#pragma once

struct WindowSize {
    int width, height;
    bool operator==(const WindowSize&) const = default;
};

// Lets the player resize the window, which then keeps its picture's size.
void window_allow_resizing();
// Covers the whole screen at the desktop's own resolution, borderless, or
// gives the window back its size, place and frame.
void window_set_fullscreen(bool fullscreen);
// The window's title (Allegro's own reaches a window AllegroGL does not show).
void window_set_title(const char* title);
// The inside of the window in pixels, as it is now.
WindowSize window_size();
// Before the graphics mode is left: lets go of what the calls above hold.
void window_release();
