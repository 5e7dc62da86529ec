// bitrot-replay: the game's core and renderer with a fixed seed, a scripted
// keyboard and a scripted clock, or with a recording of a real game, as fast
// as the machine allows, offscreen. It proves the game exact (state dumps),
// checks a recording plays back in sync, catches rendering regressions (PNG
// frames) and measures speed (--timedemo).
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

#include "core/random.h"
#include "core/seam.h"
#include "core/update.h"
#include "core/world.h"
#include "demo/format.h"
#include "demo/playback.h"
#include "demo/recorder.h"
#include "game/game.h"
#include "game/seam.h"
#include "game/timings.h"
#include "render/render.h"
#include "render/seam.h"
#include "replay/dump.h"
#include "replay/offscreen_context.h"
#include "replay/options.h"
#include "replay/png.h"

static_assert(std::endian::native == std::endian::little, "dumps are written in memory order");

namespace {

ReplayOptions options;
std::vector<std::uint8_t> key_bits;
// What --play plays; the scripted keys and clock otherwise.
std::optional<demo::Playback> playback;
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

void dump_state(FILE* file)
{
    std::vector<unsigned char> record;
    record.reserve(dump::kRecordBytes);
    for_each_state_word([&record](std::uint32_t word) { put(record, word); });
    std::fwrite(record.data(), 1, record.size(), file);
}

double ms_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int run()
{
    context = std::make_unique<OffscreenContext>();
    FILE* dump = options.dump_file.empty() ? nullptr : std::fopen(options.dump_file.c_str(), "wb");
    std::size_t next_dump = 0;
    const auto maybe_dump = [&] {
        if (dump && next_dump < options.dump_at.size() && options.dump_at[next_dump] == tick) {
            dump_state(dump);
            ++next_dump;
        }
    };

    recorder.start(options.seed);
    build_world(options.seed);
    start_sweep();
    snd_play_start();
    maybe_dump();

    Timings frames, updates;
    const auto run_start = std::chrono::steady_clock::now();
    for (tick = 1; tick <= options.ticks; ++tick) {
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
        maybe_dump();
    }
    const double total_s = ms_since(run_start) / 1000;
    recorder.finish();
    if (dump && std::fclose(dump) != 0) {
        std::fprintf(stderr, "bitrot-replay: cannot write '%s'\n", options.dump_file.c_str());
        return 1;
    }
    if (options.timedemo && options.ticks > 0) {
        std::printf("renderer %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
        frames.line("frame");
        updates.line("update");
        std::printf("ticks per second %.1f\n", static_cast<double>(options.ticks) / total_s);
    }
    if (!playback)
        return 0;
    const demo::Playback::Verdict verdict = playback->verdict();
    std::printf("%s\n", verdict.line.c_str());
    return verdict.status;
}

}  // namespace

bool sys_key_held(GameKey key)
{
    if (tick < 1 || tick > options.ticks)
        return false;
    const bool held = playback ? playback->key_held(key) : (key_bits[static_cast<std::size_t>(tick)] & key_bit(key)) != 0;
    recorder.key_read(key, held);
    return held;
}

std::int64_t sys_clock()
{
    const std::int64_t clock = playback ? playback->clock() : options.clock_start + (tick - 1) * options.clock_step;
    recorder.clock_read(clock);
    return clock;
}

void vid_swap_buffers()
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

void snd_play_start() { std::printf("sound %ld start\n", tick); }
void snd_play_goal() { std::printf("sound %ld goal\n", tick); }

int main(int argc, char** argv)
{
    try {
        options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
        if (options.play_file.empty()) {
            key_bits = read_key_script(options.keys_file, options.ticks);
        } else {
            playback.emplace(demo::read_recording(options.play_file));
            random_use(playback->generator());
            options.seed = playback->seed();
            options.ticks = static_cast<std::int64_t>(playback->ticks());
            check_ticks_asked(options);
        }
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
        status = run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bitrot-replay: %s\n", e.what());
    }
    // The context goes before the program's exit tears the driver down.
    context.reset();
    return status;
}
