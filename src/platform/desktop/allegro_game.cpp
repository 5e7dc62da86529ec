// The game's front end on Allegro 4 and AllegroGL, the same on Linux and
// Windows: window, keyboard, timer, close button and buffer swap behind the
// seams of the layers below, and `main`. What the systems do differently
// lies in system.h; what this front end shares with the web page's (the
// command line, recording and watching) in front_end.h.
#include <allegro.h>
#include <alleggl.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "core/seam.h"
#include "game/game.h"
#include "game/seam.h"
#include "platform/front_end.h"
#include "platform/system.h"
#include "render/render.h"
#include "render/seam.h"

namespace {

// Set on the library's event thread.
volatile std::sig_atomic_t close_requested = 0;

void on_close_button() { close_requested = 1; }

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
    system_catch_stop_requests();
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
    install_int_ex(tick_callback(tick), BPS_TO_TIMER(60));
    // The services may have put the library's handlers back.
    system_catch_stop_requests();
}

void sys_close_window() { set_gfx_mode(GFX_TEXT, 0, 0, 0, 0); }

bool front_end_key_down(GameKey k) { return key[allegro_key(k)] != 0; }

bool sys_close_requested() { return close_requested != 0; }

void vid_swap_buffers() { allegro_gl_flip(); }

int main(int argc, char** argv)
{
    system_prepare_process();
    const std::optional<int> refused = prepare_run(std::vector<std::string>(argv + 1, argv + argc));
    show_kept();
    if (refused)
        return *refused;
    int status = -1;
    if (start_game()) {
        game_started();
        main_loop();
        status = end_game();
    }
    status = finish_run(status);
    show_kept();
    return status;
}
END_OF_MAIN()
