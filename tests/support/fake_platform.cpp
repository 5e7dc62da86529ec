/*
 * Implements the window, sound, recording and clock calls over one shared Platform object. Tests
 * set its fields to choose what the calls return, and read its counters and log to see what was
 * called.
 */
#include "fake_platform.h"

#include "core/seam.h"
#include "core/world.h"
#include "game/seam.h"
#include "render/seam.h"

namespace fake {

Platform platform;

void reset()
{
    reset_world();
    platform = Platform{};
    // Comes after the assignment, which replaces the log along with everything else.
    platform.log.reserve(64);
}

}  // namespace fake

using fake::platform;

int sys_open_window()
{
    platform.log.emplace_back("open_window");
    return platform.open_window_result;
}

void sys_start_services(void (*tick)())
{
    platform.log.emplace_back("start_services");
    // Kept but not called here, so a test can run the tick itself.
    platform.tick = tick;
}

void sys_close_window() { platform.log.emplace_back("close_window"); }

bool sys_key_held(GameKey key) { return platform.keys[static_cast<int>(key)]; }

int sys_stop_signal() { return platform.stop_signal; }

bool sys_close_requested() { return platform.close_requested; }

void sys_tend_window() {}

void vid_swap_buffers()
{
    if (platform.on_swap)
        platform.on_swap();
}

void snd_play_start()
{
    ++platform.start_sounds;
    platform.log.emplace_back("start_sound");
}

// Counted without a log entry, unlike the start sound.
void snd_play_goal() { ++platform.goal_sounds; }

void rec_start(unsigned seed)
{
    platform.recorded_seed = seed;
    platform.log.emplace_back("record_start");
}

void rec_tick_done() { ++platform.recorded_ticks; }

std::int64_t sys_clock() { return platform.clock_value; }

std::int64_t sys_time() { return platform.time_value; }
