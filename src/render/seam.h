// What the renderer needs from above it: presenting the finished frame and
// the processor clock that reseeds the random stream every frame. The
// platform fills these in for the game, the replay for its runs, the tests'
// fake platform for theirs.
#pragma once

#include <cstdint>

// Shows the finished frame.
void vid_swap_buffers();
// Processor-time reading (clock()).
std::int64_t sys_clock();
