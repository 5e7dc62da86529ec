// The game's world set-up, frame and update with no window and no player:
// whoever drives them (the verifier, the replay) says what each tick reads
// from outside and hears what it tells. This layer fills the core's and the
// renderer's seams with the run being driven.
#pragma once

#include <cstdint>

#include "core/seam.h"

class HeadlessRun {
public:
    // What the update reads (sys_key_held) and the frame reseeds from (sys_clock).
    virtual bool key_held(GameKey key) = 0;
    virtual std::int64_t clock() = 0;
    // The frame is finished and presented.
    virtual void frame_shown() {}
    // The update took the goal, where the game plays its sound.
    virtual void goal_taken() {}

protected:
    ~HeadlessRun() = default;
};

// The run the seams answer for from now on.
void headless_drive(HeadlessRun& run);
