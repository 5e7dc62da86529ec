// Reading a RIFF WAVE image in memory, checked against its known size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Samples ready to play where they lie: unsigned 8-bit PCM, interleaved.
struct WaveSamples {
    const unsigned char* data;
    std::size_t frames;
    int channels;  // 1 or 2
    int rate;      // frames per second
};

// The PCM samples of a complete RIFF WAVE image of `size` bytes, or nothing
// when the image is malformed, truncated or in a format we cannot play in
// place (anything but 8-bit PCM, mono or stereo). Never reads past `size`.
std::optional<WaveSamples> parse_wave(const unsigned char* image, std::size_t size);
