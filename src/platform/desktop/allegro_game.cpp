// The game's front end on Allegro 4 and AllegroGL, the same on Linux and
// Windows: window, keyboard, timer, close button and buffer swap behind the
// seams of the layers below, fullscreen and a window of any size, and
// `main`. What the systems do differently lies in system.h and window.h;
// what this front end shares with the web page's (the command line,
// recording and watching) in front_end.h.
#include <allegro.h>
#include <alleggl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/seam.h"
#include "core/world.h"
#include "game/game.h"
#include "game/seam.h"
#include "game/timings.h"
#include "platform/desktop/window.h"
#include "platform/front_end.h"
#include "platform/system.h"
#include "render/render.h"
#include "render/seam.h"
#include "render/trails.h"

namespace {

// Set on the library's event thread.
volatile std::sig_atomic_t close_requested = 0;

void on_close_button() { close_requested = 1; }

// F11 or Alt+Enter, seen on the library's input thread; the main thread
// switches between its turns. The game reads neither key.
std::atomic<bool> switch_requested{false};

// Escape pressed at all, seen on the input thread: the loop looks at the key
// between frames, and a tap that begins and ends within one frame (a slow one,
// on a busy machine) would never be seen held.
std::atomic<bool> escape_pressed{false};

// A held key comes again and again as a press (X repeats it; the library
// drops the releases between): a switch key switches on its first press and
// not again until it is let go. Touched on the input thread alone.
bool f11_down = false;
bool enter_down = false;

// While watching, the film's controls by the keys video players use; '<'
// and '>' are Shift with ',' and '.', or the key beside the left Shift.
std::optional<WatchControl> film_control(int code)
{
    const bool shift = (key_shifts & KB_SHIFT_FLAG) != 0;
    switch (code) {
    case KEY_SPACE:
    case KEY_K: return WatchControl{WatchControl::PauseOrGo};
    case KEY_STOP: return WatchControl{shift ? WatchControl::Faster : WatchControl::StepForward};
    case KEY_COMMA: return WatchControl{shift ? WatchControl::Slower : WatchControl::StepBack};
    case KEY_BACKSLASH2: return WatchControl{shift ? WatchControl::Faster : WatchControl::Slower};
    case KEY_LEFT:
    case KEY_J: return WatchControl{WatchControl::BackFiveSeconds};
    case KEY_RIGHT:
    case KEY_L: return WatchControl{WatchControl::ForwardFiveSeconds};
    case KEY_HOME: return WatchControl{WatchControl::First};
    case KEY_END: return WatchControl{WatchControl::Last};
    default: break;
    }
    if (code >= KEY_0 && code <= KEY_9)
        return WatchControl{WatchControl::Tenths, static_cast<std::uint64_t>(code - KEY_0)};
    return std::nullopt;
}

void on_key_event(int scancode)
{
    constexpr int kReleased = 0x80;
    const int code = scancode & ~kReleased;
    const bool pressed = (scancode & kReleased) == 0;
    if (pressed && code == KEY_ESC)
        escape_pressed = true;
    if (pressed && watching())
        if (const std::optional<WatchControl> control = film_control(code))
            watch_control(*control);
    bool* down = code == KEY_F11 ? &f11_down : code == KEY_ENTER ? &enter_down : nullptr;
    if (down == nullptr)
        return;
    const bool first_press = pressed && !*down;
    *down = pressed;
    if (first_press && (code == KEY_F11 || key[KEY_ALT] || key[KEY_ALTGR]))
        switch_requested = true;
}

bool fullscreen = false;
// The window is settled once the renderer has started.
bool window_settled = false;
WindowSize shown_size{kPictureWidth, kPictureHeight};
// The window's size is asked of the system a few times a second, not on
// every turn of the loop.
constexpr std::chrono::milliseconds kSizeCheckInterval{50};
std::chrono::steady_clock::time_point next_size_check;
// The film's label in the window's title, never in the picture.
std::string shown_title;

TickCallback raise_tick = nullptr;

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

// --timedemo: every tick of the recording raised at once and worked off as
// fast as the machine goes, each timed from the turn's start to its update's
// end, the frame's swap included; then the figures, and the game ends.
void run_timedemo()
{
    using Clock = std::chrono::steady_clock;
    for (int pending = -1; tim.load() != pending;) {
        pending = tim.load();
        raise_tick();
    }
    Timings ticks;
    const auto start = Clock::now();
    bool quit = false;
    while (tim.load() > 0 && !quit) {
        const auto turn = Clock::now();
        quit = main_loop_step();
        ticks.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - turn).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ticks.line("tick");
    std::printf("ticks per second %.1f\n", static_cast<double>(ticks.ms.size()) / seconds);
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
    if (set_gfx_mode(GFX_OPENGL, kPictureWidth, kPictureHeight, 0, 0) < 0) {
        report_mode_failure();
        return -1;
    }
    vid_set_scaling(game_options().integer_scale ? Scaling::WholeNumber : Scaling::Smooth);
    return 0;
}

void sys_start_services(void (*tick)())
{
    install_keyboard();
    keyboard_lowlevel_callback = on_key_event;
    install_timer();
    install_mouse();
    raise_tick = tick_callback(tick);
    install_int_ex(raise_tick, BPS_TO_TIMER(kTicksPerSecond));
    // The services may have put the library's handlers back.
    system_catch_stop_requests();
}

namespace {

// Only a picture drawn offscreen can be scaled into a window of another
// size: without framebuffer objects the window keeps the picture's size.
void say_picture_cannot_scale()
{
    std::fprintf(stderr, "bitrot: this OpenGL has no framebuffer objects, so the picture cannot be scaled: "
                         "the window keeps its size, without fullscreen\n");
}

// Once the renderer has started and knows how it draws: the mode is always a
// window of the picture's size; fullscreen is that window over the whole
// screen, so switching keeps the context and the picture.
void settle_window()
{
    window_settled = true;
    if (!trails_offscreen()) {
        if (game_options().fullscreen)
            say_picture_cannot_scale();
        // Both are laid on a copy of the picture, which needs one offscreen.
        if (game_options().calm || !game_options().ghost_file.empty())
            std::fprintf(stderr, "bitrot: this OpenGL has no framebuffer objects, so the picture is shown "
                                 "without the calm veil and without the ghost\n");
        return;
    }
    window_allow_resizing();
    fullscreen = game_options().fullscreen;
    if (fullscreen)
        window_set_fullscreen(true);
}

void show_film_label()
{
    const Film* film = film_watched();
    if (film == nullptr)
        return;
    const std::string title = "bitrot: " + film->label();
    if (title == shown_title)
        return;
    shown_title = title;
    window_set_title(title.c_str());
}

}  // namespace

void sys_tend_window()
{
    tend_watching();
    if (!window_settled)
        settle_window();
    if (switch_requested.exchange(false)) {
        if (!trails_offscreen()) {
            say_picture_cannot_scale();
        } else {
            fullscreen = !fullscreen;
            window_set_fullscreen(fullscreen);
        }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_size_check)
        return;
    next_size_check = now + kSizeCheckInterval;
    show_film_label();
    const WindowSize size = window_size();
    if (size == shown_size)
        return;
    shown_size = size;
    vid_set_window_size(size.width, size.height);
    // At once, and also when no frame is coming (a watched recording's end).
    vid_present_again();
}

void sys_close_window()
{
    keyboard_lowlevel_callback = nullptr;
    window_release();
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
}

bool front_end_key_down(GameKey k) { return key[allegro_key(k)] != 0 || (k == GameKey::Escape && escape_pressed); }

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
        if (game_options().timedemo)
            run_timedemo();
        else
            main_loop();
        status = end_game();
    }
    status = finish_run(status);
    show_kept();
    return status;
}
END_OF_MAIN()
