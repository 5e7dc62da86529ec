/*
 * Passes each seam call to the run last given to headless_drive, which must come first; the run is
 * not owned and must outlive the calls.
 */
#include "verify/headless.h"

#include "core/seam.h"
#include "render/seam.h"

namespace {
HeadlessRun* driven = nullptr;
}

void headless_drive(HeadlessRun& run) { driven = &run; }

bool sys_key_held(GameKey key) { return driven->key_held(key); }
std::int64_t sys_clock() { return driven->clock(); }
void vid_swap_buffers() { driven->frame_shown(); }
void snd_play_goal() { driven->goal_taken(); }
