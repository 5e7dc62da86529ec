// The game's front end in a web page (Emscripten): the canvas through WebGL
// 2, the keys through html5.h, and `main`. A page cannot spin in a loop: each
// animation frame raises the ticks that came due on a 60 Hz clock taken from
// the browser's monotonic time and turns the game's main loop until none is
// pending, as the game's own loop does. A hidden tab gets no animation
// frames; the ticks that came due meanwhile are worked off when it returns,
// every one of them, in slices of at most 50 ms a frame so the page stays
// responsive.
//
// The page's timedemo (?play=FILE&timedemo, the game's --timedemo) raises every tick of the
// recording at once and works them off as fast as the browser allows, timing
// each: the WebAssembly's and the JavaScript's work, then the wait for the
// rasteriser.
//
// Each game is an instance of its own (the page starts a new one to play
// again), so an ended game leaves no listener behind. The page's touch
// controls and gamepads reach the game as the keys they stand for; the page
// lays out the canvas and says how many pixels the picture is shown in.
#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/seam.h"
#include "core/world.h"
#include "game/game.h"
#include "game/seam.h"
#include "game/timings.h"
#include "platform/front_end.h"
#include "platform/web/webgl.h"
#include "render/render.h"
#include "render/seam.h"

namespace {

constexpr int kGameKeys = 6;
bool keys_down[kGameKeys] = {};
// Escape pressed at all: the loop looks at the keys once a frame, and a tap
// that begins and ends between two frames would never be seen held.
bool escape_pressed = false;
// The keys held on the page's controls, read once an animation frame.
unsigned page_keys = 0;
bool close_requested = false;
int wanted_width = kPictureWidth, wanted_height = kPictureHeight;
int shown_width = kPictureWidth, shown_height = kPictureHeight;

TickCallback tick = nullptr;
double clock_start = 0;
std::int64_t ticks_raised = 0;
std::int64_t ticks_run = 0;
// The page's stop-at=N: the game stops after tick N and keeps its frame.
std::int64_t stop_at = -1;
constexpr double kSliceMilliseconds = 50;

bool timedemo = false;
Timings tick_times, work_times;
double timedemo_start = 0;

// The page's side: what it was asked (?stop-at=N, which the page has
// checked: a whole number from 1 up), the ticks played so far, whether the
// browser took the WebGL context back, and the end of the game.
EM_JS(double, page_stop_at, (), {
    const tick = Module['stopAt'];
    return Number.isSafeInteger(tick) && tick > 0 ? tick : -1;
});
EM_JS(void, page_ticks_run, (double ticks), { Module['ticksRun'] = ticks; });
EM_JS(int, page_context_lost, (), { return Module['contextLost'] ? 1 : 0; });
EM_JS(void, page_game_ended, (int status), { Module['gameEnded'](status); });
EM_JS(void, page_game_stopped, (double tick), { Module['gameStopped'](tick); });
// The keys the page's touch controls and gamepads hold, one bit per key.
EM_JS(int, page_held_keys, (), { return Module['heldKeys'] ? Module['heldKeys']() : 0; });
// The page asks the game to end (to start another in its place).
EM_JS(int, page_close_requested, (), { return Module['closeRequested'] ? 1 : 0; });
// The size in pixels the page wants the canvas to have for the box it laid
// it out in; the canvas's own when it has said none. Width and height in
// one number: the browser's are far below 65536.
EM_JS(int, page_picture_size, (), {
    const size = Module['pictureSize'] ? Module['pictureSize']() : [ Module['canvas'].width, Module['canvas'].height ];
    return size[0] * 65536 + size[1];
});
// What the film shows, for the page's controls under the picture.
EM_JS(void, page_film_shown, (double tick, double ticks, int speed, int paused), {
    if (Module['filmShown'])
        Module['filmShown'](tick, ticks, speed, paused !== 0);
});
EM_JS(void, page_set_canvas_size, (int width, int height), {
    Module['canvas'].width = width;
    Module['canvas'].height = height;
});

int game_key(const char* code)
{
    static const char* const codes[kGameKeys] = {"ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Space", "Escape"};
    for (int k = 0; k < kGameKeys; ++k)
        if (std::strcmp(code, codes[k]) == 0)
            return k;
    return -1;
}

// While watching, the film's controls by the keys video players use, as
// the keyboard's layout writes them.
std::optional<WatchControl> film_control(const EmscriptenKeyboardEvent& event)
{
    const std::string key = event.key;
    if (key == " " || key == "k" || key == "K")
        return WatchControl{WatchControl::PauseOrGo};
    if (key == ".")
        return WatchControl{WatchControl::StepForward};
    if (key == ",")
        return WatchControl{WatchControl::StepBack};
    if (key == "ArrowLeft" || key == "j" || key == "J")
        return WatchControl{WatchControl::BackFiveSeconds};
    if (key == "ArrowRight" || key == "l" || key == "L")
        return WatchControl{WatchControl::ForwardFiveSeconds};
    if (key == "Home")
        return WatchControl{WatchControl::First};
    if (key == "End")
        return WatchControl{WatchControl::Last};
    if (key == "<")
        return WatchControl{WatchControl::Slower};
    if (key == ">")
        return WatchControl{WatchControl::Faster};
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9')
        return WatchControl{WatchControl::Tenths, static_cast<std::uint64_t>(key[0] - '0')};
    return std::nullopt;
}

// The game's keys are the page's: the arrows and Space do not scroll it.
EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* event, void*)
{
    // A control in the page's own fields (a name being typed) is not the film's.
    if (watching() && !event->ctrlKey && !event->altKey && !event->metaKey) {
        if (const std::optional<WatchControl> control = film_control(*event)) {
            if (type == EMSCRIPTEN_EVENT_KEYDOWN)
                watch_control(*control);
            return EM_TRUE;
        }
    }
    const int k = game_key(event->code);
    if (k < 0)
        return EM_FALSE;
    keys_down[k] = type == EMSCRIPTEN_EVENT_KEYDOWN;
    if (type == EMSCRIPTEN_EVENT_KEYDOWN && k == static_cast<int>(GameKey::Escape))
        escape_pressed = true;
    return EM_TRUE;
}

// A key held while the page loses the focus is never seen to come up.
EM_BOOL on_blur(int, const EmscriptenFocusEvent*, void*)
{
    for (bool& k : keys_down)
        k = false;
    return EM_FALSE;
}

void end(int status)
{
    emscripten_html5_remove_all_event_listeners();
    show_kept();
    page_game_ended(status);
}

// One turn of the main loop, timed while the timedemo runs.
bool timed_step()
{
    if (!timedemo || tim.load() == 0)
        return main_loop_step();
    const double start = emscripten_get_now();
    const bool quit = main_loop_step();
    const double worked = emscripten_get_now();
    web_gl_finish();
    work_times.ms.push_back(worked - start);
    tick_times.ms.push_back(emscripten_get_now() - start);
    if (tim.load() == 0) {
        tick_times.line("frame");
        work_times.line("wasm and javascript");
        std::printf("ticks per second %.1f\n", static_cast<double>(tick_times.ms.size()) * 1000 /
                                                   (emscripten_get_now() - timedemo_start));
    }
    return quit;
}

EM_BOOL on_animation_frame(double now, void*)
{
    // Without its context nothing more can be drawn: the game ends there,
    // its recording whole up to the last tick played.
    if (page_context_lost()) {
        std::fprintf(stderr, "bitrot: the browser took the picture's WebGL context back; the game has stopped\n");
        const int status = finish_run(end_game());
        end(status != 0 ? status : 1);
        return EM_FALSE;
    }
    if (timedemo && ticks_raised == 0) {
        // Every tick at once: the tick clock's callback gives no more than
        // the recording holds.
        timedemo_start = emscripten_get_now();
        for (int pending = -1; tim.load() != pending; ++ticks_raised) {
            pending = tim.load();
            tick();
        }
    }
    page_keys = static_cast<unsigned>(page_held_keys());
    close_requested = page_close_requested() != 0;
    const int size = page_picture_size();
    wanted_width = size / 65536;
    wanted_height = size % 65536;
    const auto due = static_cast<std::int64_t>((now - clock_start) * kTicksPerSecond / 1000);
    for (; !timedemo && ticks_raised < due; ++ticks_raised)
        tick();
    const double slice_end = emscripten_get_now() + kSliceMilliseconds;
    do {
        if (tim.load() > 0)
            ++ticks_run;
        if (timed_step()) {
            end(finish_run(end_game()));
            return EM_FALSE;
        }
        // A film may pass ticks without the loop: its own place counts.
        const Film* film = film_watched();
        const std::int64_t played = film ? static_cast<std::int64_t>(film->tick()) : ticks_run;
        if (played == stop_at) {
            emscripten_html5_remove_all_event_listeners();
            page_game_stopped(static_cast<double>(played));
            return EM_FALSE;
        }
    } while (tim.load() > 0 && emscripten_get_now() < slice_end);
    page_ticks_run(static_cast<double>(ticks_run));
    if (const Film* film = film_watched())
        page_film_shown(static_cast<double>(film->tick()), static_cast<double>(film->ticks()), film->speed(),
                        film->paused() ? 1 : 0);
    return EM_TRUE;
}

}  // namespace

int sys_open_window() { return web_gl_open() ? 0 : -1; }

void sys_start_services(void (*game_tick)())
{
    tick = tick_callback(game_tick);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, on_key);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, on_key);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, true, on_blur);
    clock_start = emscripten_get_now();
}

// The last frame stays on the canvas; the page says that the game has ended.
void sys_close_window() {}

bool sys_close_requested() { return close_requested; }

// The canvas's pixels follow the size the page laid it out at, and the
// picture is shown again at once in the new ones.
void sys_tend_window()
{
    tend_watching();
    if (wanted_width == shown_width && wanted_height == shown_height)
        return;
    shown_width = wanted_width;
    shown_height = wanted_height;
    page_set_canvas_size(shown_width, shown_height);
    vid_set_window_size(shown_width, shown_height);
    vid_present_again();
}

bool front_end_key_down(GameKey k)
{
    return keys_down[static_cast<int>(k)] || (page_keys & key_bit(k)) != 0 || (k == GameKey::Escape && escape_pressed);
}

// The browser shows the canvas when the animation frame's work returns.
void vid_swap_buffers() {}

// The page's controls under the picture: a WatchControl's kind and value.
extern "C" EMSCRIPTEN_KEEPALIVE void bitrot_watch_control(int kind, double value)
{
    if (kind >= WatchControl::PauseOrGo && kind <= WatchControl::ToTick && value >= 0)
        watch_control({static_cast<WatchControl::Kind>(kind), static_cast<std::uint64_t>(value)});
}

int main(int argc, char** argv)
{
    if (const std::optional<int> refused = prepare_run(std::vector<std::string>(argv + 1, argv + argc))) {
        end(*refused);
        return *refused;
    }
    stop_at = static_cast<std::int64_t>(page_stop_at());
    timedemo = game_options().timedemo;
    if (!start_game()) {
        end(finish_run(-1));
        return -1;
    }
    // The console shows whole lines only: end the start-up line.
    std::putchar('\n');
    game_started();
    if (stop_at > 0)
        stop_watching_at(static_cast<std::uint64_t>(stop_at));
    emscripten_request_animation_frame_loop(on_animation_frame, nullptr);
    return 0;
}
