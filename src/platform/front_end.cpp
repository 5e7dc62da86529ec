#include "platform/front_end.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/random.h"
#include "core/world.h"
#include "demo/playback.h"
#include "demo/recorder.h"
#include "demo/state_checksum.h"
#include "game/game.h"
#include "game/seam.h"
#include "cli/command_line.h"
#include "platform/command_line.h"
#include "platform/race.h"
#include "platform/system.h"
#include "platform/watching.h"
#include "render/seam.h"
#include "render/shown.h"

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

// `error`: shown as an error where it would go unseen; what goes to
// standard error always is.
void tell(std::FILE* stream, const std::string& text, bool error = false)
{
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    keep(text, error || stream == stderr);
}

// What the game is about to play, for a terminal: not kept, since a game
// started from Explorer would show it in a box before the window.
void announce(const std::string& line)
{
    std::printf("bitrot: %s\n", line.c_str());
    std::fflush(stdout);
}

// The playback's lines follow the start-up line, which has no line end. A
// verdict out of sync is shown as an error where it would go unseen.
void report(const std::string& line, bool bad = false) { tell(stdout, "\n" + line + "\n", bad); }

// --record FILE, or BITROT_RECORD=FILE when playing, records the run into
// FILE as it is played.
demo::Recorder recorder;

// --play FILE: the recording being watched.
std::optional<demo::Playback> playback;
// Ticks the tick clock has still to give while watching; only the timer's
// thread changes it once the services run.
std::atomic<std::int64_t> ticks_to_give{0};
TickCallback game_tick = nullptr;

// The watched recording as a film, with its controls; not while the
// timedemo runs or a copy is made, which play it straight through.
std::optional<Film> film;
// The tick clock's beats, counted on the timer's thread; the main thread
// turns them into ticks at the film's speed.
std::atomic<int> beats{0};
void beat() { beats.fetch_add(1); }
// Controls pressed, from whichever thread the front end hears keys on.
std::mutex controls_lock;
std::vector<WatchControl> controls_pressed;

// Told once, when the last tick is first played; the exit status's.
std::optional<demo::Playback::Verdict> verdict;

void report_verdict()
{
    verdict = playback->verdict();
    report(verdict->line, verdict->status != 0);
}

// Safe to call from two threads at once (the timedemo raises ticks beside
// the timer): never gives more ticks than the recording holds.
void playback_timer()
{
    std::int64_t left = ticks_to_give.load();
    while (left > 0 && !ticks_to_give.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0)
        game_tick();
}

void start_recording_from_environment()
{
    const char* path = std::getenv("BITROT_RECORD");
    if (path == nullptr || *path == '\0' || recorder.open(path))
        return;
    tell(stderr, std::string("bitrot: cannot record to '") + path + "': " + std::strerror(errno) +
                     "; playing without recording\n");
}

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

GameOptions options;

// The player's ticks so far, while playing: the recorder's count.
std::uint64_t ticks_played_live = 0;

std::uint64_t ticks_played()
{
    if (film)
        return film->tick();
    return playback ? playback->played() : ticks_played_live;
}

// --ghost: the run raced, once traced.
std::optional<Race> race;

// What the next frame carries beside the picture: the ghost where it stood
// after the ticks played so far, and the times.
void show_race()
{
    vid_show_extras(race ? race->shown_at(ticks_played()) : ShownExtras{});
}

// Where the core's seams get their answers: the player, the recording
// watched or the ghost's recording being traced. Decided once, as the run is
// prepared, and for the trace alone before the game.
class Source {
public:
    virtual bool key_held(GameKey k) = 0;
    virtual std::int64_t clock() = 0;
    // The update of the next tick took the goal.
    virtual void goal_taken() = 0;

protected:
    ~Source() = default;
};

// The player's goal: heard, and in a race timed.
void player_took_goal()
{
    if (race)
        race->player_took_goal(ticks_played() + 1);
    sound_play_goal();
}

// What the game reads goes into the recording being made, if any.
bool recorded(GameKey k, bool held)
{
    recorder.key_read(k, held);
    return held;
}

std::int64_t recorded(std::int64_t clock)
{
    recorder.clock_read(clock);
    return clock;
}

// The player's keys and the processor's clock.
class Live final : public Source {
public:
    bool key_held(GameKey k) override { return recorded(k, front_end_key_down(k)); }
    std::int64_t clock() override { return recorded(std::clock()); }
    void goal_taken() override { player_took_goal(); }
};

// The recording watched: its keys and clock, recorded too when a copy is
// made; the player's Escape still ends it.
class Watched final : public Source {
public:
    bool key_held(GameKey k) override
    {
        return recorded(k, k == GameKey::Escape ? front_end_key_down(k) : playback->key_held(k));
    }
    std::int64_t clock() override { return recorded(playback->clock()); }
    void goal_taken() override { player_took_goal(); }
};

// The ghost's recording, played through before the game without a picture:
// its goal is noted rather than heard, and nothing is recorded.
class Traced final : public Source {
public:
    explicit Traced(demo::Playback& ghost) : ghost_(ghost) {}
    bool key_held(GameKey k) override { return ghost_.key_held(k); }
    std::int64_t clock() override { return ghost_.clock(); }
    void goal_taken() override
    {
        if (!goal)
            goal = ghost_.played() + 1;
    }
    std::optional<std::uint64_t> goal;

private:
    demo::Playback& ghost_;
};

Live live;
Watched watched;
Source* source = &live;

bool refuse_ghost(const std::string& why)
{
    tell(stderr, "bitrot: --ghost: " + why + "\n");
    return false;
}

// The ghost's run played through from its world's start without a picture,
// as a jump passes ticks, every tick checked against the recording; then
// the world back as the program started.
bool trace_ghost(demo::Playback& ghost)
{
    Traced traced(ghost);
    Source* const game_source = source;
    source = &traced;
    reset_world();
    random_use(ghost.generator());
    generate_world(ghost.seed());
    start_sweep();
    RunningStateChecksum checksum;
    std::uint64_t state = checksum.now();
    std::vector<GhostPose> path{pose_now()};
    path.reserve(ghost.ticks() + 1);
    while (!ghost.finished() && !ghost.parted()) {
        skip_tick();
        state = checksum.now();
        ghost.tick_done(state);
        path.push_back(pose_now());
    }
    source = game_source;
    reset_world();
    random_use(kWorldGenerator);
    const demo::Playback::Verdict verdict = ghost.verdict(state);
    if (verdict.status != 0)
        return refuse_ghost(options.ghost_file + ": " + verdict.line);
    race.emplace(std::move(path), traced.goal);
    announce("racing " + options.ghost_file +
             (traced.goal ? ", its goal at " + film_time(*traced.goal) : ", which took no goal"));
    return true;
}

// Reads the run --ghost names and traces it; false, with the message, when
// it cannot be raced: unreadable, of another world or none, out of sync.
bool load_ghost()
{
    demo::Recording recording;
    try {
        recording = demo::read_recording(options.ghost_file);
    } catch (const demo::BadRecording& e) {
        return refuse_ghost(std::string("cannot play ") + e.what());
    }
    if (playback && !playback->world())
        return refuse_ghost("the recording played is not a run of a world, so no ghost can race it");
    const std::uint32_t world = playback ? playback->seed() : options.world.value_or(recording.seed);
    if (const auto why = demo::why_not_raced(recording, options.ghost_file, world))
        return refuse_ghost(*why);
    if (!playback)
        options.world = world;
    demo::Playback ghost(std::move(recording));
    return trace_ghost(ghost);
}

}  // namespace

std::optional<int> prepare_run(const std::vector<std::string>& arguments)
{
    film.reset();
    playback.reset();
    source = &live;
    verdict.reset();
    race.reset();
    show_race();
    ticks_played_live = 0;
    try {
        options = parse_command_line(arguments);
    } catch (const CommandLineError& e) {
        tell(stderr, cli::refusal("bitrot", e.what()));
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
    if (playback)
        source = &watched;
    if (options.at && *options.at > playback->ticks()) {
        tell(stderr, cli::refusal("bitrot", "--at: tick " + std::to_string(*options.at) +
                                                    " is past the recording's end (" +
                                                    std::to_string(playback->ticks()) + " ticks)"));
        return 2;
    }
    if (playback && !options.timedemo && options.record_file.empty())
        film.emplace(*playback, report_verdict, show_race, options.calm);
    // A world is seeded with its number, on the one generator every system
    // carries an exact copy of.
    if (options.daily)
        options.world = world_of_day(std::time(nullptr));
    if (!options.ghost_file.empty() && !load_ghost())
        return 2;
    show_race();
    vid_set_calm(options.calm);
    if (options.calm)
        announce("calm picture");
    if (options.world) {
        random_use(kWorldGenerator);
        announce("world " + std::to_string(*options.world));
    }
    if (!options.record_file.empty()) {
        if (!recorder.open(options.record_file)) {
            tell(stderr, "bitrot: --record: cannot write '" + options.record_file + "': " + std::strerror(errno) +
                             "\n");
            return 2;
        }
    } else if (!playback) {
        start_recording_from_environment();
    }
    return std::nullopt;
}

TickCallback tick_callback(TickCallback tick)
{
    if (!playback)
        return tick;
    if (film)
        return beat;
    game_tick = tick;
    ticks_to_give = static_cast<std::int64_t>(playback->ticks());
    return playback_timer;
}

bool watching() { return playback.has_value(); }

const GameOptions& game_options() { return options; }

void game_started()
{
    if (playback && playback->finished())
        report_verdict();
    if (!film)
        return;
    film->start();
    if (options.at) {
        film->control({WatchControl::PauseOrGo});
        film->jump_to(*options.at);
    }
}

void watch_control(WatchControl control)
{
    const std::lock_guard<std::mutex> hold(controls_lock);
    controls_pressed.push_back(control);
}

void tend_watching()
{
    if (!film)
        return;
    std::vector<WatchControl> pressed;
    {
        const std::lock_guard<std::mutex> hold(controls_lock);
        pressed.swap(controls_pressed);
    }
    // A jump followed at once by another to a place of its own (a timeline
    // being dragged) would only be undone: the last one is made.
    const auto to_a_place = [](const WatchControl& control) {
        return control.kind == WatchControl::ToTick || control.kind == WatchControl::Tenths ||
               control.kind == WatchControl::First || control.kind == WatchControl::Last;
    };
    for (std::size_t i = 0; i < pressed.size(); ++i)
        if (!(i + 1 < pressed.size() && to_a_place(pressed[i]) && to_a_place(pressed[i + 1])))
            film->control(pressed[i]);
    tim = film->ticks_to_draw(beats.exchange(0), tim.load());
}

const Film* film_watched() { return film ? &*film : nullptr; }

void stop_watching_at(std::uint64_t tick)
{
    if (film)
        film->stop_at(tick);
}

int finish_run(int game_status)
{
    // A copy of a whole recording is the same file, footer or none.
    if (playback && playback->finished() && !playback->has_footer())
        recorder.finish_without_footer();
    else
        recorder.finish();
    if (!recorder.failure().empty())
        keep(recorder.failure() + "\n", true);
    // A watched recording's status is the verdict's once it was played to
    // the end, else 0 with how far it got.
    if (!playback || game_status != 0)
        return game_status;
    if (verdict)
        return verdict->status;
    report(playback->stopped_early());
    return 0;
}

void show_kept()
{
    const auto start = kept_text.find_first_not_of('\n');
    if (start != std::string::npos)
        system_show_unseen(kept_text.substr(start), kept_error);
    kept_text.clear();
    kept_error = false;
}

bool sys_key_held(GameKey k) { return source->key_held(k); }

std::int64_t sys_clock() { return source->clock(); }

std::int64_t sys_time()
{
    if (playback)
        return playback->seed();
    return options.world ? std::int64_t{*options.world} : std::int64_t{std::time(nullptr)};
}

// A copy of a world's run is a world's run too.
void rec_start(unsigned seed) { recorder.start(seed, options.world.has_value() || (playback && playback->world())); }

// The last tick's frame stays in the window with the verdict beside it.
void rec_tick_done()
{
    recorder.tick_done();
    ++ticks_played_live;
    if (film) {
        film->tick_done();
        return;
    }
    if (playback) {
        playback->tick_done();
        if (playback->finished())
            report_verdict();
    }
    show_race();
}

void snd_play_goal() { source->goal_taken(); }
