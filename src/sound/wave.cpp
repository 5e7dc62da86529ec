/*
 * Walks the chunks of a RIFF WAVE image and returns a view of its samples without copying them.
 * parse_wave remembers the latest format chunk and answers at the first data chunk, so the format
 * has to come before the data.
 */
#include "sound/wave.h"

#include <cstring>

namespace {

// Built byte by byte, so neither alignment nor the host's byte order matters: 24 08 00 00 in hex
// gives 0x824, or 2084.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

struct Format {
    std::uint16_t tag, channels, block_align, bits;
    std::uint32_t rate;
};

constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kMinFormat = 16;
constexpr std::uint16_t kPcm = 1;
constexpr std::uint32_t kMaxRate = 192000;

}  // namespace

std::optional<WaveSamples> parse_wave(const unsigned char* image, std::size_t size)
{
    if (image == nullptr || size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
        return std::nullopt;
    // The RIFF length bounds every chunk; it may not claim more than we hold.
    const std::uint64_t riff_end = std::uint64_t{le32(image + 4)} + 8;
    // The sum is 64-bit: in 32 bits 0xFFFFFFFF + 8 would wrap to 7 and pass this test.
    if (riff_end > size)
        return std::nullopt;

    std::optional<Format> format;
    std::size_t at = 12;
    while (at + kChunkHeader <= riff_end) {
        const unsigned char* chunk = image + at;
        const std::uint64_t length = le32(chunk + 4);
        // The loop condition keeps this subtraction from going below zero, and the test keeps the
        // whole body inside the image.
        if (length > riff_end - at - kChunkHeader)
            return std::nullopt;
        const unsigned char* body = chunk + kChunkHeader;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (length < kMinFormat)
                return std::nullopt;
            // In the order of Format's members, not of the file, where the rate at offset 4 comes
            // before the block align at 12.
            format = Format{le16(body), le16(body + 2), le16(body + 12), le16(body + 14), le32(body + 4)};
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format || format->tag != kPcm || format->bits != 8 || format->channels < 1 ||
                format->channels > 2 || format->block_align != format->channels || format->rate == 0 ||
                format->rate > kMaxRate)
                return std::nullopt;
            // A partial last frame is dropped: 1001 bytes of stereo give 500 frames.
            return WaveSamples{body, static_cast<std::size_t>(length / format->channels), format->channels,
                               static_cast<int>(format->rate)};
        }
        // Chunks of odd length are followed by a pad byte.
        at += kChunkHeader + length + (length & 1);
    }
    return std::nullopt;
}
