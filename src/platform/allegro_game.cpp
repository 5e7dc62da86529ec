// The game's front end on Allegro 4 and AllegroGL: window, keyboard, timer,
// signals and buffer swap behind the seams of the layers below, and `main`.
#include <allegro.h>
#include <alleggl.h>

#include <malloc.h>

#include <csignal>
#include <ctime>

#include "core/seam.h"
#include "game/game.h"
#include "game/seam.h"
#include "render/render.h"
#include "render/seam.h"

namespace {

volatile std::sig_atomic_t stop_signal = 0;
// Set on the library's event thread.
volatile std::sig_atomic_t close_requested = 0;

void on_stop_signal(int sig) { stop_signal = sig; }

void on_close_button() { close_requested = 1; }

// Allegro's own handlers crash on Ctrl-C; ours ask the main loop to end.
void catch_stop_signals()
{
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void report_mode_failure()
{
    allegro_message("Error setting OpenGL graphics mode:\n%s\nAllegro GL error : %s\n", allegro_error,
                    allegro_gl_error);
}

int allegro_key(GameKey k)
{
    switch (k) {
    case GameKey::Left: return KEY_LEFT;
    case GameKey::Right: return KEY_RIGHT;
    case GameKey::Up: return KEY_UP;
    case GameKey::Down: return KEY_DOWN;
    case GameKey::Space: return KEY_SPACE;
    case GameKey::Escape: return KEY_ESC;
    }
    return KEY_ESC;
}

}  // namespace

int sys_open_window()
{
    // Without a display the library cannot start, and setting a mode then
    // would crash inside it.
    if (allegro_init() != 0) {
        report_mode_failure();
        return -1;
    }
    catch_stop_signals();
    // Without a callback the library ignores the window manager's close request.
    set_close_button_callback(on_close_button);
    install_allegro_gl();
    allegro_gl_clear_settings();
    allegro_gl_set(AGL_COLOR_DEPTH, 32);
    allegro_gl_set(AGL_Z_DEPTH, 24);
    allegro_gl_set(AGL_WINDOWED, TRUE);
    allegro_gl_set(AGL_DOUBLEBUFFER, 1);
    allegro_gl_set(AGL_REQUIRE, AGL_COLOR_DEPTH | AGL_Z_DEPTH | AGL_WINDOWED | AGL_DOUBLEBUFFER);
    if (set_gfx_mode(GFX_OPENGL, kWindowWidth, kWindowHeight, 0, 0) < 0) {
        report_mode_failure();
        return -1;
    }
    return 0;
}

void sys_start_services(void (*tick)())
{
    install_keyboard();
    install_timer();
    install_mouse();
    install_int_ex(tick, BPS_TO_TIMER(60));
    // The services may have put the library's handlers back.
    catch_stop_signals();
}

void sys_close_window() { set_gfx_mode(GFX_TEXT, 0, 0, 0, 0); }

bool sys_key_held(GameKey k) { return key[allegro_key(k)] != 0; }

int sys_stop_signal() { return stop_signal; }

bool sys_close_requested() { return close_requested != 0; }

long sys_clock() { return static_cast<long>(std::clock()); }

void vid_swap_buffers() { allegro_gl_flip(); }

int main()
{
    // The driver frees and refaults large buffers every frame when glibc
    // trims the heap top; keep a generous pad instead.
    mallopt(M_TOP_PAD, 64 << 20);
    return run_game();
}
END_OF_MAIN()
