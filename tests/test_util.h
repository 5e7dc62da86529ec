#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>

// A seed whose first draw gives the sweep the noise value n (-32..31).
inline unsigned seed_for_noise(int n)
{
    for (unsigned seed = 1;; ++seed) {
        std::srand(seed);
        if (std::rand() % 64 - 32 == n)
            return seed;
    }
}

inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }
inline float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }
