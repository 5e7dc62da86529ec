#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/generate.h"
#include "core/update.h"
#include "core/world.h"
#include "demo/recorder.h"
#include "fake_platform.h"

// One update tick with its full share of the sweep: the cursor is held inside
// the tunnel so every iteration corrupts 163 words.
static void BM_UpdateTick(benchmark::State& state)
{
    fake::reset();
    std::srand(1);
    generate_stuff();
    world.playerx = 50.0f;
    fake::platform.hold(GameKey::Up);
    for (auto _ : state) {
        if (sweep_position() > 90000)
            start_sweep();
        timer_proc();
    }
}
BENCHMARK(BM_UpdateTick);

static void BM_Rand163(benchmark::State& state)
{
    std::srand(1);
    for (auto _ : state)
        for (int i = 0; i < 163; ++i)
            benchmark::DoNotOptimize(std::rand());
}
BENCHMARK(BM_Rand163);

static void BM_GenerateStuff(benchmark::State& state)
{
    for (auto _ : state) {
        fake::reset();
        std::srand(1);
        generate_stuff();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GenerateStuff);

// What recording adds to every tick: the state's checksum and one write of
// the tick to a file.
static void BM_RecordTick(benchmark::State& state)
{
    fake::reset();
    std::srand(1);
    generate_stuff();
    const std::string path = (std::filesystem::temp_directory_path() / "bench_record_tick.demo").string();
    demo::Recorder recorder;
    if (!recorder.open(path)) {
        state.SkipWithError("cannot create the recording");
        return;
    }
    recorder.start(1);
    for (auto _ : state) {
        recorder.clock_read(16667);
        recorder.key_read(GameKey::Up, true);
        recorder.tick_done();
    }
    recorder.finish();
    std::filesystem::remove(path);
}
BENCHMARK(BM_RecordTick);

BENCHMARK_MAIN();
