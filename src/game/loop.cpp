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

bool main_loop_step()
{
    // The tick stays counted in tim until its update and recording are done. The atomic
    // subtraction keeps a tick that the timer's thread raises meanwhile.
    if (tim.load() > 0) {
        run_tick();
        rec_tick_done();
        tim.fetch_sub(1);
    }
    sys_tend_window();
    return quit_requested();
}

void main_loop()
{
    while (!main_loop_step()) {
    }
}

bool start_game()
{
    if (sys_open_window() < 0)
        return false;
    sys_start_services(timer);
    // Narrowed once, so the recording's header and the world get the same number.
    const auto seed = static_cast<unsigned>(sys_time());
    rec_start(seed);
    build_world(seed);
    print_block_bounds();
    start_sweep();
    snd_play_start();
    return true;
}

int end_game()
{
    sys_close_window();
    const int signal = sys_stop_signal();
    // SIGINT, number 2, gives 130; Escape or the close button gives 0.
    return signal != 0 ? 128 + signal : 0;
}

int run_game()
{
    if (!start_game())
        return -1;
    main_loop();
    return end_game();
}
