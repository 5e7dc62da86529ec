/*
 * Compares the game's copies of rand() with the C library's, value by value from equal seeds. One
 * function picks the copy whose signature matches this system, the other runs a given copy through
 * many short sequences and then a few long ones, stopping at the first mismatch.
 */
#include "random_exactness.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "demo/format.h"

namespace {

template <typename Emulation>
std::optional<std::string> first_difference(const std::vector<unsigned>& seeds, int draws)
{
    Emulation emulation;
    for (unsigned seed : seeds) {
        // Reseeds the process-wide rand(), so any sequence the caller had under way is lost.
        std::srand(seed);
        emulation.seed(seed);
        for (int i = 0; i < draws; ++i) {
            const int expected = std::rand();
            const int got = emulation.next();
            if (got != expected)
                return "seed " + std::to_string(seed) + ", value " + std::to_string(i) + ": " + std::to_string(got) +
                       " instead of " + std::to_string(expected);
        }
    }
    return std::nullopt;
}

template <typename Emulation> std::optional<std::string> first_difference_of()
{
    std::vector<unsigned> seeds = {kFloorSeed, 0,          1,      UINT_MAX, UINT_MAX - 1, 2147483647u,
                                   2147483648u, 127773,    127774, 16807,    1765800000u,  4294967295u / 3};
    std::uint32_t spread = 12345;
    // Unsigned arithmetic wraps, so these 2000 seeds are the same on every run; with the 12 above,
    // 2012 seeds of 4000 draws make 8,048,000 comparisons.
    for (int i = 0; i < 2000; ++i)
        seeds.push_back(spread = spread * 2654435761u + 97);
    if (auto difference = first_difference<Emulation>(seeds, 4000))
        return difference;
    // Reached only when the short runs agree; it can show a difference that first appears after
    // 4000 draws.
    return first_difference<Emulation>({kFloorSeed, 0, UINT_MAX, 42}, 2000000);
}

}  // namespace

std::optional<RandomGenerator> emulation_of_this_system()
{
    const demo::Generator native = demo::signature(RandomGenerator::Native);
    for (RandomGenerator g : {RandomGenerator::Glibc, RandomGenerator::Microsoft, RandomGenerator::Musl})
        if (demo::signature(g) == native)
            return g;
    return std::nullopt;
}

std::optional<std::string> first_difference_from_native(RandomGenerator emulation)
{
    switch (emulation) {
    case RandomGenerator::Glibc: return first_difference_of<GlibcRand>();
    case RandomGenerator::Microsoft: return first_difference_of<MicrosoftRand>();
    case RandomGenerator::Musl: return first_difference_of<MuslRand>();
    case RandomGenerator::Native: break;
    }
    // A text rather than nullopt, so that asking for Native does not pass as a match.
    return "the C library's own generator is no emulation";
}
