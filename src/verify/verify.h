// The verdict on a recording without pixels: the recording played through
// the game's own world set-up, frame and update, on an OpenGL that draws
// nothing (gl.h). The world never depends on the pixels, only on the seed,
// each frame's clock reading, the keys and the random draws the frame makes,
// and those are the same code's, so the verdict is the full replay's.
#pragma once

#include <cstdint>
#include <optional>

#include "demo/playback.h"
#include "demo/reader.h"

namespace verify {

struct Report {
    demo::Playback::Verdict verdict;
    std::uint64_t ticks = 0;
    // The recording has its footer: the game ended normally.
    bool ended = false;
    // The first tick, from 1, whose update took the goal; none if none did.
    std::optional<std::uint64_t> goal_tick;
};

// Hears the run as it goes.
class Observer {
public:
    // After start-up (tick 0) and after each tick's update, with the state checksum.
    virtual void tick_done(std::uint64_t tick, std::uint64_t state) = 0;
    // The update of `tick` took the goal.
    virtual void goal_taken(std::uint64_t tick) = 0;

protected:
    ~Observer() = default;
};

// Plays the recording from the state the program starts in, whatever ran
// before it in this process. Leaves the random stream on the generator that
// played it.
// A verdict needs only the first tick out of sync; a judge that only wants
// the verdict stops there instead of replaying the rest.
enum class Until { LastTick, FirstMismatch };
Report verify(demo::Recording recording, Observer* observer = nullptr, Until until = Until::LastTick);

// The generator that plays a recording made on `generator` fastest: the C
// library's rand() takes a lock on every draw, where an exact copy of the same
// generator, if the game has one, gives the same values without.
RandomGenerator generator_without_lock(RandomGenerator generator);

}  // namespace verify
