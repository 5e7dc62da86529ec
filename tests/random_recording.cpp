/*
 * Builds a recording in one zero-filled buffer, as a header, fixed-size tick records and a footer,
 * and finishes with rewrite_checks over the whole. Signing copies state checksums into the same
 * layout afterwards, then rewrites the checks once more because the bytes have changed.
 */
#include "random_recording.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "demo/format.h"

using namespace demo;

std::string random_recording(RandomGenerator generator, int ticks, std::mt19937& random, bool walk,
                             std::optional<unsigned> world)
{
    std::vector<unsigned char> bytes(kHeaderBytes + static_cast<std::size_t>(ticks) * kTickBytes + kFooterBytes);
    // Drawn even when a world is given, so the clock and keys that follow are the same for a seed
    // either way.
    const auto drawn = static_cast<unsigned>(random());
    unsigned char* p = put_header(bytes.data(), signature(generator), world.value_or(drawn), world.has_value()) + 4;
    std::int64_t clock = random() % 2000000;
    for (int t = 0; t < ticks && walk; ++t) {
        *p++ = kTickTag;
        p = put(p, clock += 16667);
        *p++ = key_bit(GameKey::Up);
        p += 8 + 4;
    }
    for (int t = 0; t < ticks && !walk; ++t) {
        switch (random() % 20) {
        case 0: break;                                  // the same reading again
        case 1: clock += random() % 4000000000; break;  // a long stall
        // Falls back by at most 99999 and stops at 0: a clock of 500 less 800 becomes 0.
        case 2: clock = std::max<std::int64_t>(0, clock - random() % 100000); break;
        default: clock += 16000 + random() % 1400; break;
        }
        *p++ = kTickTag;
        p = put(p, clock);
        *p++ = static_cast<unsigned char>(random() % 32);
        p += 8 + 4;
    }
    *p++ = kFooterTag;
    put(p, static_cast<std::uint64_t>(ticks));
    rewrite_checks(bytes.data(), bytes.size());
    return {bytes.begin(), bytes.end()};
}

std::string signed_with(std::string recording, const std::string& checksums)
{
    auto* bytes = reinterpret_cast<unsigned char*>(recording.data());
    // The recording must hold this same number of ticks, since the footer's place is worked out
    // from it.
    const std::size_t ticks = checksums.size() / 8;
    constexpr std::size_t kTickState = 1 + 8 + 1, kFooterState = 1 + 8;
    for (std::size_t t = 0; t < ticks; ++t)
        std::memcpy(bytes + kHeaderBytes + t * kTickBytes + kTickState, checksums.data() + t * 8, 8);
    // The footer repeats the last tick's state; with no ticks there is none to repeat.
    if (ticks > 0)
        std::memcpy(bytes + kHeaderBytes + ticks * kTickBytes + kFooterState, checksums.data() + (ticks - 1) * 8, 8);
    rewrite_checks(bytes, recording.size());
    return recording;
}
