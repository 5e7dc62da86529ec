// The window on X11. Allegro's own connection to the display belongs to its
// input thread, so these requests go through a connection of their own: a
// window's id is the same to every client. Fullscreen asks the window
// manager through the desktop's shared convention (_NET_WM_STATE_FULLSCREEN),
// which removes the frame and covers the monitor; with no window manager
// that knows it, the window is moved over the whole screen itself.
#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/desktop/window.h"
#include "render/render.h"

namespace {

Display* display = nullptr;
// Where the window stood before it covered a screen with no window manager.
XWindowAttributes saved{};

Display* connection()
{
    if (display == nullptr)
        display = XOpenDisplay(XDisplayString(_xwin.display));
    return display;
}

// Whether a window manager runs that puts windows in fullscreen on request.
bool manager_does_fullscreen(Display* d)
{
    const Atom supported = XInternAtom(d, "_NET_SUPPORTED", False);
    const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), supported, 0, 1 << 16, False, XA_ATOM, &type, &format, &count,
                           &remaining, &data) != Success ||
        data == nullptr)
        return false;
    bool found = false;
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count && !found; ++i)
        found = atoms[i] == fullscreen;
    XFree(data);
    return found;
}

void ask_manager(Display* d, bool fullscreen)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = _xwin.window;
    event.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = fullscreen ? 1 : 0;  // add or remove
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void cover_screen(Display* d, bool fullscreen)
{
    if (fullscreen) {
        XGetWindowAttributes(d, _xwin.window, &saved);
        XMoveResizeWindow(d, _xwin.window, 0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                          static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d))));
        XRaiseWindow(d, _xwin.window);
    } else if (saved.width > 0) {
        XMoveResizeWindow(d, _xwin.window, saved.x, saved.y, static_cast<unsigned>(saved.width),
                          static_cast<unsigned>(saved.height));
    }
}

}  // namespace

void window_allow_resizing()
{
    Display* d = connection();
    if (d == nullptr)
        return;
    // Allegro fixes the size through the manager's hints; a smallest size
    // keeps the picture visible.
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr)
        return;
    hints->flags = PMinSize;
    hints->min_width = kPictureWidth / 4;
    hints->min_height = kPictureHeight / 4;
    XSetWMNormalHints(d, _xwin.window, hints);
    XFree(hints);
    XFlush(d);
}

void window_set_fullscreen(bool fullscreen)
{
    Display* d = connection();
    if (d == nullptr)
        return;
    if (manager_does_fullscreen(d))
        ask_manager(d, fullscreen);
    else
        cover_screen(d, fullscreen);
    XFlush(d);
}

void window_set_title(const char* title)
{
    Display* d = connection();
    if (d == nullptr)
        return;
    XStoreName(d, _xwin.window, title);
    XFlush(d);
}

WindowSize window_size()
{
    Display* d = connection();
    XWindowAttributes attributes{};
    if (d == nullptr || !XGetWindowAttributes(d, _xwin.window, &attributes))
        return {kPictureWidth, kPictureHeight};
    return {attributes.width, attributes.height};
}

void window_release()
{
    if (display != nullptr)
        XCloseDisplay(display);
    display = nullptr;
}
