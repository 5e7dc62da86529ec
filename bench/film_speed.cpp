// How fast a watched recording plays at each of the film's speeds, on the
// game's own front-end code with offscreen Mesa (llvmpipe here): the tick
// clock beats at 60 Hz of real time for SECONDS at each speed, the loop
// turning as the window's does, and every frame drawn is finished and read
// back as a window's would be shown. Prints ticks played a second against
// the game's pace, and frames drawn a second. tools/film-speed makes the
// recording.
//   film_speed FILE [SECONDS]
#include <chrono>
#include <cstdio>
#include <string>

#include "game/game.h"
#include "offscreen_front_end.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pace {
    double ticks_per_second;
    double frames_per_second;
};

// Plays from the start at the film's current speed for `seconds`.
Pace play_for(const Film& film, double seconds)
{
    watch_control({WatchControl::First});
    main_loop_step();
    const std::uint64_t first_tick = film.tick();
    long beats = 0, frames = 0;
    const auto start = Clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed >= seconds || film.tick() == film.ticks())
            return {(film.tick() - first_tick) / elapsed, frames / elapsed};
        for (const long due = static_cast<long>(elapsed * 60); beats < due; ++beats)
            offscreen_clock_beat();
        const bool draws = tim.load() > 0;
        main_loop_step();
        if (draws) {
            offscreen_window().capture();
            ++frames;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: film_speed FILE [SECONDS]\n");
        return 2;
    }
    const double seconds = argc == 3 ? std::stod(argv[2]) : 5;
    if (prepare_run({"--play", argv[1]}) || !start_game())
        return 2;
    game_started();
    // The start-up line has no line end.
    std::printf("\n");
    const Film& film = *film_watched();
    for (int i = 0; i < kNormalSpeed; ++i) {
        watch_control({WatchControl::Slower});
        main_loop_step();
    }
    for (int speed = 0; speed < static_cast<int>(std::size(kWatchSpeeds)); ++speed) {
        if (speed > 0) {
            watch_control({WatchControl::Faster});
            main_loop_step();
        }
        const Pace pace = play_for(film, seconds);
        const std::string label = film.label();
        std::printf("%-5s %6.1f ticks a second, %5.2fx the game's pace, %5.1f frames a second\n",
                    label.substr(label.rfind(", ") + 2).c_str(), pace.ticks_per_second,
                    pace.ticks_per_second / 60, pace.frames_per_second);
    }
    return finish_run(end_game());
}
