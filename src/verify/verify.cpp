/*
 * Plays a recording through the game's own update and checks the state after every tick. run()
 * sets up the start-up state, then loops over run_tick(), with the overrides answering for keys
 * and clock from the playback and each new checksum handed back to it. The last checksum goes into
 * the verdict.
 */
#include "verify/verify.h"

#include <utility>

#include "core/random.h"
#include "core/world.h"
#include "demo/format.h"
#include "game/game.h"
#include "verify/headless.h"
#include "demo/state_checksum.h"

namespace verify {

namespace {

class Verifier final : public HeadlessRun {
public:
    Verifier(demo::Recording recording, Observer* observer, Until until)
        : playback_(std::move(recording)), observer_(observer), until_(until)
    {
    }

    bool key_held(GameKey key) override { return playback_.key_held(key); }
    std::int64_t clock() override { return playback_.clock(); }
    void goal_taken() override
    {
        // A later goal still reaches the observer, but the report keeps the first.
        if (!goal_tick_)
            goal_tick_ = tick_;
        if (observer_)
            observer_->goal_taken(tick_);
    }

    Report run()
    {
        reset_world();
        random_use(generator_without_lock(playback_.generator()));
        headless_drive(*this);
        build_world(playback_.seed());
        start_sweep();
        RunningStateChecksum checksum;
        std::uint64_t state = checksum.now();
        if (observer_)
            observer_->tick_done(0, state);
        // tick_ is a member so that goal_taken() can name the tick under way. A recording of 0
        // ticks skips the loop and is judged on the start-up checksum.
        for (tick_ = 1; tick_ <= playback_.ticks(); ++tick_) {
            run_tick();
            state = checksum.now();
            playback_.tick_done(state);
            if (observer_)
                observer_->tick_done(tick_, state);
            if (until_ == Until::FirstMismatch && playback_.parted())
                break;
        }
        // ticks() is the recording's length, even after an early stop.
        return {playback_.verdict(state), playback_.ticks(), playback_.has_footer(), goal_tick_};
    }

private:
    demo::Playback playback_;
    Observer* observer_;
    Until until_;
    std::uint64_t tick_ = 0;
    std::optional<std::uint64_t> goal_tick_;
};

}  // namespace

RandomGenerator generator_without_lock(RandomGenerator generator)
{
    if (generator != RandomGenerator::Native)
        return generator;
    const demo::Generator native = demo::signature(RandomGenerator::Native);
    // An equal signature picks the copy to use in place of rand(); if none matches, Native itself
    // stays.
    for (RandomGenerator copy : {RandomGenerator::Glibc, RandomGenerator::Microsoft, RandomGenerator::Musl})
        if (demo::signature(copy) == native)
            return copy;
    return generator;
}

Report verify(demo::Recording recording, Observer* observer, Until until)
{
    Verifier verifier(std::move(recording), observer, until);
    return verifier.run();
}

}  // namespace verify
