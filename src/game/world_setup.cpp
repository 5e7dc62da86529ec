// Building the world and running one tick: shared by the game's loop and the
// replay, which drives ticks itself.
#include "core/generate.h"
#include "core/random.h"
#include "core/update.h"
#include "core/world.h"
#include "game/game.h"
#include "render/render.h"

void build_world(unsigned seed)
{
    generate_world(seed);
    vid_init_state();
}

void generate_world(unsigned seed)
{
    random_seed(seed);
    generate_stuff();
    world.playerx = 50.0f;
    world.playerz = 0.0f;
    world.looky = 0.0f;
}

void run_tick()
{
    draw();
    timer_proc();
}

void run_tick_unshown()
{
    draw_unshown();
    timer_proc();
}

void skip_tick()
{
    skip_frame();
    timer_proc();
}
