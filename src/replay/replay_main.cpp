// bitrot-replay: the game's core and renderer with a fixed seed, a scripted
// keyboard and a scripted clock, or with a recording of a real game, as fast
// as the machine allows, offscreen. It proves the game exact (state dumps),
// checks a recording plays back in sync, catches rendering regressions (PNG
// frames) and measures speed (--timedemo). --verify gives a recording's
// verdict without drawing a pixel, and without loading Mesa.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "core/random.h"
#include "core/update.h"
#include "core/world.h"
#include "demo/format.h"
#include "demo/playback.h"
#include "demo/recorder.h"
#include "game/game.h"
#include "game/seam.h"
#include "game/timings.h"
#include "render/render.h"
#include "render/shown.h"
#include "replay/dump.h"
#include "replay/offscreen_context.h"
#include "replay/options.h"
#include "replay/png.h"
#include "verify/headless_gl.h"
#include "verify/headless.h"
#include "verify/verify.h"

static_assert(std::endian::native == std::endian::little, "dumps are written in memory order");

namespace {

ReplayOptions options;
std::vector<std::uint8_t> key_bits;
// What --play plays; the scripted keys and clock otherwise.
std::optional<demo::Playback> playback;
// What --verify plays.
demo::Recording to_verify;
demo::Recorder recorder;
// Update being worked on, from 1; 0 during start-up.
std::int64_t tick = 0;
std::unique_ptr<OffscreenContext> context;
std::size_t next_png = 0;

template <typename T> void put(std::vector<unsigned char>& out, T value)
{
    const auto bytes = std::bit_cast<std::array<unsigned char, sizeof(T)>>(value);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

FILE* open_output(const std::string& path) { return path.empty() ? nullptr : std::fopen(path.c_str(), "wb"); }

bool close_output(FILE* file, const std::string& path)
{
    if (file && std::fclose(file) != 0) {
        std::fprintf(stderr, "bitrot-replay: cannot write '%s'\n", path.c_str());
        return false;
    }
    return true;
}

// What the run writes as it goes: the state dumps at the ticks asked for and
// the state checksum after every tick.
class Outputs {
public:
    Outputs() : dump_(open_output(options.dump_file)), checksums_(open_output(options.checksums_file)) {}

    // `checksum` gives the state checksum, taken only when it is written.
    template <typename Checksum> void tick_done(std::int64_t at, Checksum checksum)
    {
        if (dump_ && next_dump_ < options.dump_at.size() && options.dump_at[next_dump_] == at) {
            std::vector<unsigned char> record;
            record.reserve(dump::kRecordBytes);
            for_each_state_word([&record](std::uint32_t word) { put(record, word); });
            std::fwrite(record.data(), 1, record.size(), dump_);
            ++next_dump_;
        }
        if (checksums_ && at > 0) {
            unsigned char bytes[8];
            demo::put(bytes, checksum());
            std::fwrite(bytes, 1, sizeof bytes, checksums_);
        }
    }

    // Both are closed, whatever the first did.
    bool close() { return close_output(dump_, options.dump_file) & close_output(checksums_, options.checksums_file); }

private:
    FILE* dump_;
    FILE* checksums_;
    std::size_t next_dump_ = 0;
};

// The scripted keys and clock, or the recording's, for the full replay.
class ReplayRun final : public HeadlessRun {
public:
    bool key_held(GameKey key) override
    {
        if (tick < 1 || tick > options.ticks)
            return false;
        const bool held = playback ? playback->key_held(key)
                                   : (key_bits[static_cast<std::size_t>(tick)] & key_bit(key)) != 0;
        recorder.key_read(key, held);
        return held;
    }

    std::int64_t clock() override
    {
        const std::int64_t clock =
            playback ? playback->clock() : options.clock_start + (tick - 1) * options.clock_step;
        recorder.clock_read(clock);
        return clock;
    }

    void frame_shown() override
    {
        if (next_png >= options.png_at.size() || options.png_at[next_png] != tick)
            return;
        ++next_png;
        context->capture();
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%05ld.png", tick);
        if (!write_png(options.png_dir + name, context->pixels(), kPictureWidth, kPictureHeight))
            std::fprintf(stderr, "bitrot-replay: cannot write '%s%s'\n", options.png_dir.c_str(), name);
    }

    void goal_taken() override { std::printf("sound %ld goal\n", tick); }
};

ReplayRun replay_run;

// --ghost: where the ghost's run stood after each tick, from tick 0.
std::vector<GhostPose> ghost_path;

// The frame of update `tick` shows the state after the tick before it.
void show_ghost()
{
    const auto at = static_cast<std::size_t>(tick - 1);
    vid_show_extras({tick >= 1 && at < ghost_path.size() ? std::optional(ghost_path[at]) : std::nullopt, {}});
}

// The ghost's run through the verifier, before this one starts; refused
// unless it is a run of this world, in sync.
void trace_ghost()
{
    demo::Recording recording;
    try {
        recording = demo::read_recording(options.ghost_file);
    } catch (const demo::BadRecording& e) {
        throw UsageError(std::string("--ghost: cannot play ") + e.what());
    }
    const bool world = playback ? playback->world() : options.world;
    if (!world)
        throw UsageError("--ghost: the run played is not a run of a world, so no ghost can race it");
    if (const auto why = demo::why_not_raced(recording, options.ghost_file, options.seed))
        throw UsageError("--ghost: " + *why);
    struct Poses final : verify::Observer {
        std::vector<GhostPose>& path;
        explicit Poses(std::vector<GhostPose>& p) : path(p) {}
        void tick_done(std::uint64_t, std::uint64_t) override { path.push_back(pose_now()); }
        void goal_taken(std::uint64_t) override {}
    } poses(ghost_path);
    const verify::Report report = verify::verify(std::move(recording), &poses);
    if (report.verdict.status != 0)
        throw UsageError("--ghost: " + options.ghost_file + ": " + report.verdict.line);
    reset_world();
}

void print_verdict(const demo::Playback::Verdict& verdict) { std::printf("%s\n", verdict.line.c_str()); }

// --verify: the recording through the verifier, which draws nothing; the same
// lines as --play, and the tick that first took the goal before the verdict.
int run_verify()
{
    Outputs outputs;
    struct Lines final : verify::Observer {
        Outputs& outputs;
        explicit Lines(Outputs& o) : outputs(o) {}
        void tick_done(std::uint64_t at, std::uint64_t state) override
        {
            if (at == 0)
                snd_play_start();
            outputs.tick_done(static_cast<std::int64_t>(at), [state] { return state; });
        }
        void goal_taken(std::uint64_t at) override { std::printf("sound %lu goal\n", at); }
    } lines(outputs);
    const verify::Report report = verify::verify(std::move(to_verify), &lines);
    if (!outputs.close())
        return 1;
    if (report.goal_tick)
        std::printf("goal taken in tick %lu\n", *report.goal_tick);
    print_verdict(report.verdict);
    return report.verdict.status;
}

int run()
{
    context = std::make_unique<OffscreenContext>();
    if (!gl_forward(OffscreenContext::entry_point))
        throw std::runtime_error("Mesa's offscreen OpenGL lacks an entry point the renderer calls");
    headless_drive(replay_run);
    Outputs outputs;
    const auto checksum = [] { return demo::state_checksum(); };

    if (options.world)
        random_use(kWorldGenerator);
    recorder.start(options.seed, options.world);
    build_world(options.seed);
    start_sweep();
    snd_play_start();
    outputs.tick_done(0, checksum);

    Timings frames, updates;
    const auto run_start = std::chrono::steady_clock::now();
    for (tick = 1; tick <= options.ticks; ++tick) {
        if (!ghost_path.empty())
            show_ghost();
        if (options.timedemo) {
            auto start = std::chrono::steady_clock::now();
            draw();
            glFinish();
            frames.ms.push_back(ms_since(start));
            start = std::chrono::steady_clock::now();
            timer_proc();
            updates.ms.push_back(ms_since(start));
        } else {
            run_tick();
        }
        recorder.tick_done();
        if (playback)
            playback->tick_done();
        outputs.tick_done(tick, checksum);
    }
    const double total_s = ms_since(run_start) / 1000;
    recorder.finish();
    if (!outputs.close())
        return 1;
    if (options.timedemo && options.ticks > 0) {
        std::printf("renderer %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
        frames.line("frame");
        updates.line("update");
        std::printf("ticks per second %.1f\n", static_cast<double>(options.ticks) / total_s);
    }
    if (!playback)
        return 0;
    const demo::Playback::Verdict verdict = playback->verdict();
    print_verdict(verdict);
    return verdict.status;
}

}  // namespace

void snd_play_start() { std::printf("sound %ld start\n", tick); }

int main(int argc, char** argv)
{
    try {
        options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fputs(cli::refusal("bitrot-replay", e.what()).c_str(), stderr);
        return 2;
    }
    if (options.help || options.version) {
        std::fputs(options.help ? replay_usage().c_str() : "bitrot-replay " BITROT_VERSION "\n", stdout);
        return 0;
    }
    try {
        if (options.play_file.empty()) {
            key_bits = read_key_script(options.keys_file, options.ticks);
        } else {
            demo::Recording recording = demo::read_recording(options.play_file);
            random_use(recording.generator);
            options.seed = recording.seed;
            options.ticks = static_cast<std::int64_t>(recording.ticks.size());
            check_ticks_asked(options);
            if (options.verify)
                to_verify = std::move(recording);
            else
                playback.emplace(std::move(recording));
        }
        if (!options.ghost_file.empty())
            trace_ghost();
        vid_set_calm(options.calm);
        if (!options.record_file.empty() && !recorder.open(options.record_file))
            throw UsageError("--record: cannot write '" + options.record_file + "'");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "bitrot-replay: %s\n", e.what());
        return 2;
    } catch (const demo::BadRecording& e) {
        std::fprintf(stderr, "bitrot-replay: cannot play %s\n", e.what());
        return 2;
    }
    int status = 1;
    try {
        status = options.verify ? run_verify() : run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bitrot-replay: %s\n", e.what());
    }
    // The context goes before the program's exit tears the driver down.
    context.reset();
    return status;
}
