/*
 * Steps through a recording's ticks and judges whether the game still matches it. Two counters
 * carry this: the tick the state stands after, and the furthest tick compared; seeking moves the
 * first and leaves the second.
 */
#include "demo/playback.h"

#include <algorithm>

namespace demo {

void Playback::tick_done(std::uint64_t state)
{
    if (!first_time()) {
        tick_done_again();
        return;
    }
    if (finished())
        return;
    ++played_;
    compared_ = played_;
    // The earliest mismatch is kept, since later states usually differ because of it.
    if (parted_at_ == 0 && state != recording_.ticks[played_ - 1].state)
        parted_at_ = played_;
}

void Playback::tick_done_again()
{
    if (played_ < compared_)
        ++played_;
}

// With 100 ticks compared, seek(40) makes the next 60 pass uncompared; tick 101 is compared again.
void Playback::seek(std::size_t tick) { played_ = std::min(tick, compared_); }

Playback::Verdict Playback::verdict(std::uint64_t state) const
{
    const std::string n = std::to_string(ticks());
    if (parted_at_ != 0)
        return {"out of sync from tick " + std::to_string(parted_at_) + " of " + n +
                    ": the state after it is not the recorded one",
                1};
    if (!has_footer())
        return {"in sync through tick " + n + "; the recording has no footer: the game did not end normally", 0};
    // The footer was tested above, so final_state holds a value. For a recording without ticks
    // this is the sole comparison.
    if (state != *recording_.final_state)
        return {"out of sync: the state at the end is not the recorded one", 1};
    return {"in sync: " + n + " ticks", 0};
}

std::string Playback::stopped_early() const
{
    std::string line = "stopped after tick " + std::to_string(played_) + " of " + std::to_string(ticks());
    if (parted_at_ != 0)
        return line + ": out of sync from tick " + std::to_string(parted_at_);
    return line + ": in sync so far";
}

}  // namespace demo
