#include "core/random.h"

namespace random_stream {
RandomGenerator in_use = RandomGenerator::Native;
GlibcRand glibc;
MicrosoftRand microsoft;
MuslRand musl;
}  // namespace random_stream

std::uint32_t random_max(RandomGenerator generator)
{
    switch (generator) {
    case RandomGenerator::Glibc: return GlibcRand::kRandMax;
    case RandomGenerator::Microsoft: return MicrosoftRand::kRandMax;
    case RandomGenerator::Musl: return MuslRand::kRandMax;
    case RandomGenerator::Native: break;
    }
    return RAND_MAX;
}

void GlibcRand::seed(unsigned seed)
{
    // glibc keeps the seed in a signed 32-bit word and steps it with
    // Schrage's method, 16807 * word mod (2^31 - 1), in signed arithmetic.
    std::int64_t word = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
    state_[0] = static_cast<std::uint32_t>(word);
    for (int i = 1; i < kWords; ++i) {
        const std::int64_t hi = word / 127773;
        const std::int64_t lo = word % 127773;
        word = static_cast<std::int32_t>(16807 * lo - 2836 * hi);
        if (word < 0)
            word += 2147483647;
        state_[i] = static_cast<std::uint32_t>(word);
    }
    front_ = 3;
    rear_ = 0;
    for (int i = 0; i < 10 * kWords; ++i)
        next();
}
