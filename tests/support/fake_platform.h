// A stand-in for the machine, filling every layer's seam: keys are plain
// flags, sounds and frames are counted and every seam call is logged in order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/seam.h"

namespace fake {

struct Platform {
    std::array<bool, 6> keys{};
    int open_window_result = 0;
    int stop_signal = 0;
    bool close_requested = false;
    int frames = 0;
    int start_sounds = 0;
    int goal_sounds = 0;
    std::int64_t clock_value = 0;
    std::int64_t time_value = 0;
    unsigned recorded_seed = 0;
    int recorded_ticks = 0;
    void (*tick)() = nullptr;
    std::vector<std::string> log;
    // Runs inside every draw(), after it is counted.
    std::function<void()> on_draw;
    // Runs after every buffer swap.
    std::function<void()> on_swap;

    void hold(GameKey k, bool held = true) { keys[static_cast<int>(k)] = held; }
};

extern Platform platform;

// The world, the shared scalars and the fake itself as at program start.
void reset();

}  // namespace fake
