// The window on Windows: Allegro's window (win_get_window) changes its style
// and place. Fullscreen is the usual borderless window over the monitor the
// window is on, at the desktop's own resolution, so switching keeps the
// context; Windows keeps the taskbar behind a window that covers a monitor.
#include <allegro.h>
#include <winalleg.h>

#include "platform/desktop/window.h"

namespace {

constexpr LONG_PTR kFrameStyles = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// The window's style and place before it covered the monitor.
LONG_PTR framed_style = 0;
RECT framed_place{};
bool covering = false;

}  // namespace

void window_allow_resizing()
{
    HWND window = win_get_window();
    const LONG_PTR style = GetWindowLongPtr(window, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX;
    // A thicker frame takes from the inside unless the window grows with it.
    RECT inside{};
    GetClientRect(window, &inside);
    RECT outside = inside;
    AdjustWindowRectEx(&outside, static_cast<DWORD>(style), FALSE,
                       static_cast<DWORD>(GetWindowLongPtr(window, GWL_EXSTYLE)));
    SetWindowLongPtr(window, GWL_STYLE, style);
    SetWindowPos(window, nullptr, 0, 0, outside.right - outside.left, outside.bottom - outside.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void window_set_fullscreen(bool fullscreen)
{
    HWND window = win_get_window();
    if (fullscreen == covering)
        return;
    if (fullscreen) {
        framed_style = GetWindowLongPtr(window, GWL_STYLE);
        GetWindowRect(window, &framed_place);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfo(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
        const RECT& screen = monitor.rcMonitor;
        SetWindowLongPtr(window, GWL_STYLE, (framed_style & ~kFrameStyles) | WS_POPUP);
        SetWindowPos(window, HWND_TOP, screen.left, screen.top, screen.right - screen.left,
                     screen.bottom - screen.top, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    } else {
        SetWindowLongPtr(window, GWL_STYLE, framed_style);
        SetWindowPos(window, nullptr, framed_place.left, framed_place.top, framed_place.right - framed_place.left,
                     framed_place.bottom - framed_place.top, SWP_NOZORDER | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    }
    covering = fullscreen;
}

void window_set_title(const char* title) { SetWindowTextA(win_get_window(), title); }

WindowSize window_size()
{
    RECT inside{};
    GetClientRect(win_get_window(), &inside);
    return {inside.right - inside.left, inside.bottom - inside.top};
}

void window_release() {}
