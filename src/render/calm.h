// The calm picture: a limit on how often the brightness of the picture as
// shown may swing. A pickup turns the whole picture from white to black or
// back within a few frames, and pickups come close together; where a swing
// of the mean relative luminance by a tenth of its range (the general flash
// threshold of WCAG 2.x) would come a fourth time within one second, the
// shown picture is veiled towards the brightness it had instead: dimmed
// towards black or lightened towards white, just enough. The frame itself
// is drawn as always; only what is shown is veiled.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

// How many pixels of a picture hold each 8-bit value, per channel (R, G, B).
using ChannelCounts = std::array<std::array<std::uint32_t, 256>, 3>;

// The mean relative luminance (0 black to 1 white) of a picture with these counts.
double mean_luminance(const ChannelCounts& counts);

// Counts the swings of a brightness series as a flash counter does: a swing
// is a move of kFlashStep or more away from the last turning point, against
// the direction of the swing before it. A slow fade one way is one swing.
class SwingCounter {
public:
    // Whether `value` next would complete a swing.
    bool would_swing(double value) const;
    // The nearest value to `value` that would not, `margin` inside the edge.
    double nearest_calm(double value, double margin) const;
    // Takes the next value; true if it completed a swing.
    bool feed(double value);

private:
    bool started_ = false;
    int direction_ = 0;  // of the last swing: +1 up, -1 down, 0 none yet
    double low_ = 0, high_ = 0;  // since the last swing (its far end)
};

// What to lay over the shown picture: a quad of grey level `grey` (0 or 1)
// and opacity `alpha` in 255ths; 0 leaves the picture as it is.
struct Veil {
    int alpha = 0;
    int grey = 0;
};

// The mean luminance a veil leaves, as an 8-bit blend computes it.
double veiled_luminance(const ChannelCounts& counts, Veil veil);

class CalmLimiter {
public:
    // The swing threshold and how many swings a second may hold.
    static constexpr double kFlashStep = 0.1;
    static constexpr int kSwingsPerSecond = 3;
    static constexpr int kFramesPerSecond = 60;
    // Kept inside the threshold, for the blend's rounding.
    static constexpr double kMargin = 0.02;

    // The next shown picture's counts; the veil that keeps it calm.
    Veil next(const ChannelCounts& counts);

private:
    SwingCounter swings_;
    // Frame numbers of the recent swings.
    std::deque<std::uint64_t> recent_;
    std::uint64_t frame_ = 0;
};
