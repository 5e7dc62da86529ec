// The random stream's generators: the emulations of glibc's and Microsoft's
// rand() against the real one of the system the tests run on (glibc's on
// Linux, Microsoft's under Wine), and how a recording's header picks one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/random.h"
#include "demo/format.h"

namespace {

// The emulation with this system's signature, and a fresh one of it.
struct NativeEmulation {
    RandomGenerator which;
    std::uint32_t rand_max;
};

std::optional<NativeEmulation> emulation_of_this_system()
{
    const demo::Generator native = demo::signature(RandomGenerator::Native);
    for (RandomGenerator g : {RandomGenerator::Glibc, RandomGenerator::Microsoft})
        if (demo::signature(g) == native)
            return NativeEmulation{g, random_max(g)};
    return std::nullopt;
}

template <typename Emulation> void expect_equal_to_native(const std::vector<unsigned>& seeds, int draws)
{
    Emulation emulation;
    for (unsigned seed : seeds) {
        std::srand(seed);
        emulation.seed(seed);
        for (int i = 0; i < draws; ++i) {
            const int expected = std::rand();
            const int got = emulation.next();
            if (got != expected) {
                ADD_FAILURE() << "seed " << seed << ", value " << i << ": " << got << " instead of " << expected;
                return;
            }
        }
    }
}

TEST(Random, EachEmulationHasItsLibrarysSignature)
{
    const struct Case {
        RandomGenerator generator;
        demo::Generator expected;
    } cases[] = {
        {RandomGenerator::Glibc, {2147483647, {1804289383, 846930886, 1681692777, 1714636915}}},
        {RandomGenerator::Microsoft, {32767, {41, 18467, 6334, 26500}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo::signature(c.generator), c.expected) << static_cast<int>(c.generator);
}

// Thousands of seeds with thousands of values each, the game's own seeds
// among them (the floor's, 0 which glibc turns into 1, the clock's full
// range), and a few long runs.
TEST(Random, TheEmulationOfThisSystemsRandIsExact)
{
    const std::optional<NativeEmulation> emulation = emulation_of_this_system();
    ASSERT_TRUE(emulation) << "neither emulation has this system's signature";
    std::vector<unsigned> seeds = {kFloorSeed, 0,         1,          UINT_MAX,   UINT_MAX - 1, 2147483647u,
                                   2147483648u, 127773,   127774,     16807,      1765800000u,  4294967295u / 3};
    std::uint32_t spread = 12345;
    for (int i = 0; i < 2000; ++i)
        seeds.push_back(spread = spread * 2654435761u + 97);
    const std::vector<unsigned> long_runs = {kFloorSeed, 0, UINT_MAX, 42};
    if (emulation->which == RandomGenerator::Glibc) {
        expect_equal_to_native<GlibcRand>(seeds, 4000);
        expect_equal_to_native<GlibcRand>(long_runs, 2000000);
    } else {
        expect_equal_to_native<MicrosoftRand>(seeds, 4000);
        expect_equal_to_native<MicrosoftRand>(long_runs, 2000000);
    }
    EXPECT_EQ(emulation->rand_max, static_cast<std::uint32_t>(RAND_MAX));
}

// The game draws through random_next(): it must reach the generator chosen.
TEST(Random, TheStreamDrawsFromTheGeneratorInUse)
{
    GlibcRand glibc;
    MicrosoftRand microsoft;
    glibc.seed(99);
    microsoft.seed(99);
    std::srand(99);
    const struct Case {
        RandomGenerator generator;
        std::vector<int> expected;
    } cases[] = {
        {RandomGenerator::Native, {std::rand(), std::rand(), std::rand()}},
        {RandomGenerator::Glibc, {glibc.next(), glibc.next(), glibc.next()}},
        {RandomGenerator::Microsoft, {microsoft.next(), microsoft.next(), microsoft.next()}},
    };
    for (const Case& c : cases) {
        random_use(c.generator);
        random_seed(99);
        std::vector<int> got;
        for (int i = 0; i < 3; ++i)
            got.push_back(random_next());
        EXPECT_EQ(got, c.expected) << static_cast<int>(c.generator);
    }
    random_use(RandomGenerator::Native);
}

// A header is played by the generator whose whole signature it carries:
// this system's own first, else an emulation; a RAND_MAX alone picks none.
TEST(Random, ARecordingsHeaderPicksTheGeneratorWithItsWholeSignature)
{
    const std::optional<NativeEmulation> emulation = emulation_of_this_system();
    ASSERT_TRUE(emulation);
    const RandomGenerator other =
        emulation->which == RandomGenerator::Glibc ? RandomGenerator::Microsoft : RandomGenerator::Glibc;
    EXPECT_EQ(demo::generator_with(demo::signature(RandomGenerator::Native)), RandomGenerator::Native);
    EXPECT_EQ(demo::generator_with(demo::signature(emulation->which)), RandomGenerator::Native);
    EXPECT_EQ(demo::generator_with(demo::signature(other)), other);
    const demo::Generator refused[] = {
        // musl's rand() (Emscripten's C library) shares glibc's RAND_MAX.
        {2147483647, {0, 740882966, 1616430695, 1708849955}},
        {2147483647, {1804289383, 846930886, 1681692777, 1714636916}},
        {32767, {1804289383, 846930886, 1681692777, 1714636915}},
        {2147483646, {1804289383, 846930886, 1681692777, 1714636915}},
        {32767, {41, 18467, 6334, 26501}},
    };
    for (const demo::Generator& g : refused)
        EXPECT_EQ(demo::generator_with(g), std::nullopt) << g.rand_max << " " << g.first[3];
}

}  // namespace
