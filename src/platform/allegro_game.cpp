// The game's front end on Allegro 4 and AllegroGL, the same on Linux and
// Windows: window, keyboard, timer, close button and buffer swap behind the
// seams of the layers below, and `main` with its command line. What the
// systems do differently lies in system.h.
//
// Watching a recording (--play) runs the same start-up, tick clock and loop;
// only what the game reads from outside changes: the calendar time, each
// frame's clock reading and the keys come from the recording, and the tick
// clock stops after the recording's last tick.
#include <allegro.h>
#include <alleggl.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/seam.h"
#include "demo/playback.h"
#include "demo/recorder.h"
#include "game/game.h"
#include "game/seam.h"
#include "render/render.h"
#include "render/seam.h"
#include "platform/command_line.h"
#include "platform/system.h"

namespace {

// What the player has been told since the last show_kept(), to be shown
// again where it would otherwise go unseen, once no game window is open.
std::string kept_text;
bool kept_error = false;

void keep(const std::string& text, bool error)
{
    kept_text += text;
    kept_error = kept_error || error;
}

void show_kept()
{
    const auto start = kept_text.find_first_not_of('\n');
    if (start != std::string::npos)
        system_show_unseen(kept_text.substr(start), kept_error);
    kept_text.clear();
    kept_error = false;
}

void tell(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    keep(text, stream == stderr);
}

// The playback's lines follow the start-up line, which has no line end.
void report(const std::string& line) { tell(stdout, "\n" + line + "\n"); }

// Set on the library's event thread.
volatile std::sig_atomic_t close_requested = 0;

void on_close_button() { close_requested = 1; }

// --record FILE, or BITROT_RECORD=FILE when playing, records the run into
// FILE as it is played.
demo::Recorder recorder;

// --play FILE: the recording being watched.
std::optional<demo::Playback> playback;
// Ticks the tick clock has still to give while watching; only the timer's
// thread changes it once the services run.
std::atomic<std::int64_t> ticks_to_give{0};
void (*game_tick)() = nullptr;

void playback_timer()
{
    if (ticks_to_give.load() > 0) {
        ticks_to_give.fetch_sub(1);
        game_tick();
    }
}

void start_recording_from_environment()
{
    const char* path = std::getenv("BITROT_RECORD");
    if (path == nullptr || *path == '\0' || recorder.open(path))
        return;
    tell(stderr, std::string("bitrot: cannot record to '") + path + "': " + std::strerror(errno) +
                     "; playing without recording\n");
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
    if (playback) {
        game_tick = tick;
        ticks_to_give = static_cast<std::int64_t>(playback->ticks());
        tick = playback_timer;
    }
    install_int_ex(tick, BPS_TO_TIMER(60));
    // The services may have put the library's handlers back.
    system_catch_stop_requests();
}

void sys_close_window() { set_gfx_mode(GFX_TEXT, 0, 0, 0, 0); }

// While watching, the player's Escape still ends it; the other keys are the
// recording's.
bool sys_key_held(GameKey k)
{
    const bool held = playback && k != GameKey::Escape ? playback->key_held(k) : key[allegro_key(k)] != 0;
    recorder.key_read(k, held);
    return held;
}

bool sys_close_requested() { return close_requested != 0; }

std::int64_t sys_clock()
{
    const std::int64_t clock = playback ? playback->clock() : std::clock();
    recorder.clock_read(clock);
    return clock;
}

std::int64_t sys_time() { return playback ? playback->seed() : std::time(nullptr); }

void rec_start(unsigned seed) { recorder.start(seed); }

// The last tick's frame stays in the window with the verdict beside it.
void rec_tick_done()
{
    recorder.tick_done();
    if (!playback)
        return;
    playback->tick_done();
    if (playback->finished())
        report(playback->verdict().line);
}

void vid_swap_buffers() { allegro_gl_flip(); }

namespace {

// Reads what --play names and prepares to watch it; false, with the
// message, if it cannot be played.
bool load_recording(const std::string& path)
{
    try {
        playback.emplace(demo::read_recording(path));
    } catch (const demo::BadRecording& e) {
        tell(stderr, std::string("bitrot: cannot play ") + e.what() + "\n");
        return false;
    }
    random_use(playback->generator());
    return true;
}

// The exit status of a watched recording: the verdict's once it was played
// to the end, else 0 with how far it got.
int watched(int status)
{
    if (status != 0)
        return status;
    if (playback->finished())
        return playback->verdict().status;
    report(playback->stopped_early());
    return 0;
}

// The game, or watching a recording, as the command line asks.
int play(const std::vector<std::string>& arguments)
{
    GameOptions options;
    try {
        options = parse_command_line(arguments);
    } catch (const CommandLineError& e) {
        tell(stderr, std::string("bitrot: ") + e.what() + "\n" + usage());
        return 2;
    }
    if (options.help || options.version) {
        tell(stdout, options.help ? usage() : version_line() + "\n");
        return 0;
    }
    // All before the window opens, so a file that cannot be read or made is
    // reported first. The recording to watch is read whole before the copy
    // is made, which may be the same file.
    if (!options.play_file.empty() && !load_recording(options.play_file))
        return 2;
    if (!options.record_file.empty()) {
        if (!recorder.open(options.record_file)) {
            tell(stderr, "bitrot: --record: cannot write '" + options.record_file + "': " + std::strerror(errno) +
                             "\n");
            return 2;
        }
    } else if (!playback) {
        start_recording_from_environment();
    }
    show_kept();
    const int status = run_game();
    // A copy of a whole recording is the same file, footer or none.
    if (playback && playback->finished() && !playback->has_footer())
        recorder.finish_without_footer();
    else
        recorder.finish();
    if (!recorder.failure().empty())
        keep(recorder.failure() + "\n", true);
    return playback ? watched(status) : status;
}

}  // namespace

int main(int argc, char** argv)
{
    system_prepare_process();
    const int status = play(std::vector<std::string>(argv + 1, argv + argc));
    show_kept();
    return status;
}
END_OF_MAIN()
