// The game's run: start-up in order, the main loop and shut-down.
#include "core/seam.h"
#include "core/world.h"
#include "game/game.h"
#include "game/seam.h"

std::atomic<int> tim{0};

void timer() { tim.fetch_add(1); }

static bool quit_requested()
{
    return sys_key_held(GameKey::Escape) || sys_close_requested() || sys_stop_signal() != 0;
}

void main_loop()
{
    for (;;) {
        if (tim.load() > 0) {
            run_tick();
            rec_tick_done();
            tim.fetch_sub(1);
        }
        if (quit_requested())
            return;
    }
}

int run_game()
{
    if (sys_open_window() < 0)
        return -1;
    sys_start_services(timer);
    const auto seed = static_cast<unsigned>(sys_time());
    rec_start(seed);
    build_world(seed);
    print_block_bounds();
    start_sweep();
    snd_play_start();
    main_loop();
    sys_close_window();
    const int signal = sys_stop_signal();
    return signal != 0 ? 128 + signal : 0;
}
