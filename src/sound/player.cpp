#include "sound/player.h"

void MemoryPlayer::play(const unsigned char* image, std::size_t size)
{
    // The device is brought up on first use, and given up on for good if it
    // cannot be.
    if (device_ == Device::Unopened)
        device_ = output_.open() ? Device::Open : Device::Unusable;
    if (device_ == Device::Unusable)
        return;
    output_.stop();
    if (const auto samples = parse_wave(image, size))
        output_.start(*samples);
}
