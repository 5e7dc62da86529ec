// Plays a recording through the seams the recorder listens to: the seed,
// each tick's clock reading and keys; after each tick it compares the state
// with the recorded checksum. The replay and the game's window share it, so
// both judge and word a playback alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/seam.h"
#include "demo/format.h"
#include "demo/reader.h"

namespace demo {

class Playback {
public:
    explicit Playback(Recording recording) : recording_(std::move(recording)) {}

    unsigned seed() const { return recording_.seed; }
    // The seed is a world's number.
    bool world() const { return recording_.world; }
    RandomGenerator generator() const { return recording_.generator; }
    bool has_footer() const { return recording_.final_state.has_value(); }
    std::size_t ticks() const { return recording_.ticks.size(); }
    bool finished() const { return played_ == ticks(); }
    // Ticks played: the state stands after this one.
    std::size_t played() const { return played_; }
    // Whether the tick now running is played for the first time, so its
    // state is yet to be compared with the recorded one.
    bool first_time() const { return played_ == compared_; }
    // A tick's state has differed from the recorded one.
    bool parted() const { return parted_at_ != 0; }

    // What the tick now running (the one after played()) reads.
    std::int64_t clock() const { return finished() ? 0 : recording_.ticks[played_].clock; }
    bool key_held(GameKey key) const { return !finished() && (recording_.ticks[played_].keys & key_bit(key)) != 0; }

    // After the tick's update: its state against the recorded one. A caller
    // that keeps the state checksum itself passes it.
    void tick_done() { tick_done(state_checksum()); }
    void tick_done(std::uint64_t state);
    // After a tick played again (not first_time()): its state was compared
    // the first time.
    void tick_done_again();
    // Goes back to stand after tick `tick` again, the caller having put the
    // state back as it was then; never past the ticks played so far, so
    // every tick's state is compared once, in order, whatever the path.
    void seek(std::size_t tick);

    struct Verdict {
        std::string line;  // no line end
        int status;        // 0 in sync, 1 out of sync
    };
    // Once every tick is played.
    Verdict verdict() const { return verdict(state_checksum()); }
    Verdict verdict(std::uint64_t state) const;
    // When the player stops it before the end: how far it got.
    std::string stopped_early() const;

private:
    Recording recording_;
    std::size_t played_ = 0;
    // Ticks whose state has been compared: 1 to compared_.
    std::size_t compared_ = 0;
    // The first tick whose state is not the recorded one; 0 while in sync.
    std::size_t parted_at_ = 0;
};

}  // namespace demo
