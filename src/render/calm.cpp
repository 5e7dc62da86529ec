/*
 * Limits how often the brightness of the shown picture swings. For each frame, the channel counts
 * become a mean luminance, and the swing counter tells whether showing it would complete a swing.
 * If the last 60 frames already hold three, a bisection finds an opacity that avoids another. The
 * brightness left after veiling is fed back to the counter, so next() must run once per shown
 * frame, in order.
 */
#include "render/calm.h"

#include <algorithm>
#include <cmath>

namespace {

// Rec. 709 weights of the linear channels, as WCAG's relative luminance.
constexpr double kWeights[3] = {0.2126, 0.7152, 0.0722};

const std::array<double, 256>& linear_table()
{
    static const std::array<double, 256> table = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v) {
            const double c = v / 255.0;
            t[v] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    return table;
}

// The value an 8-bit blend of `grey` over `value` at `alpha`/255 leaves.
int blended(int value, Veil veil)
{
    // Adding 127 rounds to the nearest: value 100 under white at alpha 128 gives 45467 / 255, so
    // 178.
    return (veil.alpha * veil.grey * 255 + (255 - veil.alpha) * value + 127) / 255;
}

}  // namespace

double veiled_luminance(const ChannelCounts& counts, Veil veil)
{
    const auto& table = linear_table();
    double sum = 0, pixels = 0;
    for (int channel = 0; channel < 3; ++channel) {
        double channel_sum = 0, channel_pixels = 0;
        for (int v = 0; v < 256; ++v) {
            channel_sum += counts[channel][v] * table[blended(v, veil)];
            channel_pixels += counts[channel][v];
        }
        sum += kWeights[channel] * channel_sum;
        // Each pixel counts once in every channel, so one channel's total is the divisor.
        pixels = channel_pixels;
    }
    return pixels > 0 ? sum / pixels : 0;
}

double mean_luminance(const ChannelCounts& counts) { return veiled_luminance(counts, Veil{}); }

bool SwingCounter::would_swing(double value) const
{
    if (!started_)
        return false;
    const bool up = value - low_ >= CalmLimiter::kFlashStep;
    const bool down = high_ - value >= CalmLimiter::kFlashStep;
    return (up && direction_ != +1) || (down && direction_ != -1);
}

double SwingCounter::nearest_calm(double value, double margin) const
{
    const double step = CalmLimiter::kFlashStep - margin;
    // Luminance stays within 0 to 1, so -1 and 2 set no limit. After an upward swing only a fall
    // counts: with high_ at 0.9 and a margin of 0.02, 0.3 becomes 0.82.
    double lowest = -1, highest = 2;
    if (direction_ != -1)
        lowest = high_ - step;
    if (direction_ != +1)
        highest = low_ + step;
    return std::clamp(value, lowest, highest);
}

bool SwingCounter::feed(double value)
{
    if (!started_) {
        started_ = true;
        low_ = high_ = value;
        return false;
    }
    const bool swung = would_swing(value);
    if (swung) {
        direction_ = value - low_ >= CalmLimiter::kFlashStep && direction_ != +1 ? +1 : -1;
        low_ = high_ = value;
        return true;
    }
    low_ = std::min(low_, value);
    high_ = std::max(high_, value);
    return false;
}

Veil CalmLimiter::next(const ChannelCounts& counts)
{
    const std::uint64_t frame = frame_++;
    // A swing at frame 10 counts through frame 69 and is dropped at 70.
    while (!recent_.empty() && recent_.front() + kFramesPerSecond <= frame)
        recent_.pop_front();
    const double shown = mean_luminance(counts);
    Veil veil;
    double left = shown;
    if (static_cast<int>(recent_.size()) >= kSwingsPerSecond && swings_.would_swing(shown)) {
        const double target = swings_.nearest_calm(shown, kMargin);
        // The least veil that brings the brightness to the target: the
        // luminance moves monotonically with the veil's opacity.
        veil.grey = target > shown ? 1 : 0;
        // Opacity 0 is known to swing; 255 leaves plain black or white, which does not. Each
        // halving keeps that split, so calm ends just above a swinging opacity.
        int calm = 255, restless = 0;
        while (calm - restless > 1) {
            const int middle = (calm + restless) / 2;
            if (swings_.would_swing(veiled_luminance(counts, {middle, veil.grey})))
                restless = middle;
            else
                calm = middle;
        }
        veil.alpha = calm;
        left = veiled_luminance(counts, veil);
    }
    if (swings_.feed(left))
        recent_.push_back(frame);
    return veil;
}
