// The random stream's generators: the emulations of glibc's, Microsoft's and
// musl's rand() against the real one of the system the tests run on (glibc's
// on Linux, Microsoft's under Wine; musl's has a check of its own in the web
// build), and how a recording's header picks one.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/random.h"
#include "demo/format.h"
#include "random_exactness.h"

namespace {

TEST(Random, EachEmulationHasItsLibrarysSignature)
{
    const struct Case {
        RandomGenerator generator;
        demo::Generator expected;
    } cases[] = {
        {RandomGenerator::Glibc, {2147483647, {1804289383, 846930886, 1681692777, 1714636915}}},
        {RandomGenerator::Microsoft, {32767, {41, 18467, 6334, 26500}}},
        {RandomGenerator::Musl, {2147483647, {0, 740882966, 1616430695, 1708849955}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(demo::signature(c.generator), c.expected) << static_cast<int>(c.generator);
}

TEST(Random, TheEmulationOfThisSystemsRandIsExact)
{
    const std::optional<RandomGenerator> emulation = emulation_of_this_system();
    ASSERT_TRUE(emulation) << "no emulation has this system's signature";
    EXPECT_EQ(first_difference_from_native(*emulation), std::nullopt);
    EXPECT_EQ(random_max(*emulation), static_cast<std::uint32_t>(RAND_MAX));
}

// The game draws through random_next(): it must reach the generator chosen.
TEST(Random, TheStreamDrawsFromTheGeneratorInUse)
{
    GlibcRand glibc;
    MicrosoftRand microsoft;
    MuslRand musl;
    glibc.seed(99);
    microsoft.seed(99);
    musl.seed(99);
    std::srand(99);
    const struct Case {
        RandomGenerator generator;
        std::vector<int> expected;
    } cases[] = {
        {RandomGenerator::Native, {std::rand(), std::rand(), std::rand()}},
        {RandomGenerator::Glibc, {glibc.next(), glibc.next(), glibc.next()}},
        {RandomGenerator::Microsoft, {microsoft.next(), microsoft.next(), microsoft.next()}},
        {RandomGenerator::Musl, {musl.next(), musl.next(), musl.next()}},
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
    const std::optional<RandomGenerator> emulation = emulation_of_this_system();
    ASSERT_TRUE(emulation);
    EXPECT_EQ(demo::generator_with(demo::signature(RandomGenerator::Native)), RandomGenerator::Native);
    EXPECT_EQ(demo::generator_with(demo::signature(*emulation)), RandomGenerator::Native);
    for (RandomGenerator other : {RandomGenerator::Glibc, RandomGenerator::Microsoft, RandomGenerator::Musl}) {
        if (other != *emulation) {
            EXPECT_EQ(demo::generator_with(demo::signature(other)), other) << static_cast<int>(other);
        }
    }
    // musl's shares glibc's RAND_MAX: neither is taken for the other, nor a
    // header with that RAND_MAX and first values of neither.
    const demo::Generator refused[] = {
        {2147483647, {0, 740882966, 1616430695, 1708849956}},
        {2147483647, {1804289383, 846930886, 1681692777, 1714636916}},
        {2147483647, {1804289383, 740882966, 1616430695, 1708849955}},
        {32767, {1804289383, 846930886, 1681692777, 1714636915}},
        {2147483646, {1804289383, 846930886, 1681692777, 1714636915}},
        {32767, {41, 18467, 6334, 26501}},
    };
    for (const demo::Generator& g : refused)
        EXPECT_EQ(demo::generator_with(g), std::nullopt) << g.rand_max << " " << g.first[3];
}

}  // namespace
