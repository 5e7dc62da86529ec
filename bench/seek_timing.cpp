// How long a jump in a watched recording takes to show its picture, on the
// game's own front-end code with offscreen Mesa (llvmpipe here): the first
// jump, to the last tick, with nothing of the run played or kept yet; then
// jumps to spread-out ticks either way. Each is timed from the control to
// the picture finished in the window. tools/seek-timing makes the recording.
//   seek_timing FILE [JUMPS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/world.h"
#include "game/game.h"
#include "offscreen_front_end.h"

namespace {

double jump_ms(WatchControl control)
{
    const auto start = std::chrono::steady_clock::now();
    watch_control(control);
    main_loop_step();
    offscreen_window().capture();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: seek_timing FILE [JUMPS]\n");
        return 2;
    }
    const int jumps = argc == 3 ? std::max(1, std::stoi(argv[2])) : 20;
    if (prepare_run({"--play", argv[1]}) || !start_game())
        return 2;
    game_started();
    const Film& film = *film_watched();
    const std::uint64_t ticks = film.ticks();
    const double first = jump_ms({WatchControl::Last});
    std::vector<double> later;
    // Spread over the run, back and forth: 7/20 of it apart each time.
    std::uint64_t target = 0;
    for (int i = 0; i < jumps; ++i) {
        target = (target + ticks * 7 / 20 + 1) % (ticks + 1);
        later.push_back(jump_ms({WatchControl::ToTick, target}));
    }
    std::sort(later.begin(), later.end());
    std::printf("ticks %llu (%.1f minutes)\n", static_cast<unsigned long long>(ticks), ticks / 3600.0);
    std::printf("first jump, to the end: %.0f ms\n", first);
    std::printf("later jumps: median %.0f ms, max %.0f ms (%d jumps)\n", later[later.size() / 2], later.back(), jumps);
    return finish_run(end_game());
}
