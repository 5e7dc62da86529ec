#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/generate.h"
#include "core/update.h"
#include "core/world.h"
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

BENCHMARK_MAIN();
