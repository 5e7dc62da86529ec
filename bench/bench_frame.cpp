// The frame on offscreen Mesa (llvmpipe), whole and by pass, and what the
// sparks cost the game itself (random draws) beside the driver.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "core/world.h"
#include "game/game.h"
#include "render/frame.h"
#include "render/gl.h"
#include "render/render.h"
#include "replay/offscreen_context.h"

namespace {

OffscreenContext& context()
{
    static OffscreenContext offscreen;
    static const bool ready = [] {
        build_world(1);
        start_sweep();
        for (int t = 0; t < 120; ++t)  // two seconds in: decay under way
            run_tick();
        glFinish();
        return true;
    }();
    (void)ready;
    return offscreen;
}

void BM_Frame(benchmark::State& state)
{
    context();
    for (auto _ : state) {
        draw();
        glFinish();
    }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sparks with nothing to rasterise: after a frame both matrices are the
// identity, which puts every spark outside the view. What is left is the
// game's work (random draws, vertex calls) and the driver's vertex handling.
void BM_SparksWithoutRasterising(benchmark::State& state)
{
    context();
    for (auto _ : state) {
        draw_powerups();
        glFinish();
    }
}
BENCHMARK(BM_SparksWithoutRasterising)->Unit(benchmark::kMillisecond)->UseRealTime();

// The game's own share of the sparks: the random values a frame draws.
void BM_SparkRandomDraws(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 3350 * 7; ++i)
            benchmark::DoNotOptimize(std::rand());
}
BENCHMARK(BM_SparkRandomDraws)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
