/*
 * Checks the sweep that walks the world block word by word, adding random noise to each word as if
 * it were a float. Tests plant raw bit patterns through a word index, set the cursor and the rand
 * seed, run one glitch or whole ticks, then read back the bits and the cursor. They share the
 * global world, the cursor and the C library's rand state, so the fixture resets the fake platform
 * before each test.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/world.h"
#include "fake_platform.h"
#include "test_util.h"

namespace {

std::uint32_t word_bits(std::size_t w)
{
    // Copying bytes reads a word of whatever declared type without breaking aliasing rules, and
    // keeps NaN and subnormal patterns exact.
    std::uint32_t b;
    std::memcpy(&b, reinterpret_cast<const unsigned char*>(&world) + 4 * w, 4);
    return b;
}

void set_word_bits(std::size_t w, std::uint32_t b)
{
    std::memcpy(reinterpret_cast<unsigned char*>(&world) + 4 * w, &b, 4);
}

class Sweep : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(Sweep, DiagnosticLineGivesTheBlocksFirstWordEndAndLength)
{
    testing::internal::CaptureStdout();
    print_block_bounds();
    const std::string line = testing::internal::GetCapturedStdout();
    char expected[96];
    // The addresses are in bytes but Diff is in words: 0x17ED5 is 98005, hence the end at 4 *
    // 98005 bytes past the start.
    std::snprintf(expected, sizeof expected, "First: %08" PRIXPTR ", Last: %08" PRIXPTR ", Diff: 00017ED5",
                  reinterpret_cast<std::uintptr_t>(&world.first), reinterpret_cast<std::uintptr_t>(&world) + 4 * 98005);
    EXPECT_EQ(line, expected);
}

struct GlitchCase {
    const char* what;
    std::size_t word;
    std::uint32_t before;
    int noise;
    std::uint32_t after;
};

class GlitchWord : public Sweep, public ::testing::WithParamInterface<GlitchCase> {};

TEST_P(GlitchWord, AddsTheNoiseToTheWordReadAsAFloat)
{
    const GlitchCase& c = GetParam();
    set_word_bits(c.word, c.before);
    start_sweep_at(c.word);
    // The seed fixes only the first draw, so nothing may call rand between here and glitch().
    std::srand(seed_for_noise(c.noise));
    glitch();
    EXPECT_EQ(word_bits(c.word), c.after) << c.what;
    EXPECT_EQ(sweep_position(), c.word + 1);
}

constexpr std::size_t kStateWord = 96105;
constexpr std::size_t kLookzWord = 96102;

// A small integer read as a float is a subnormal, far too small to survive the addition: 2 hit
// with 5 gives exactly 5.0f. In the last case 16777219 lies halfway between two floats, and the
// tie goes to the even one, 16777220.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlitchWord,
    ::testing::Values(
        GlitchCase{"state 2 hit with 5 holds 5.0f", kStateWord, 2, 5, bits(5.0f)},
        GlitchCase{"integer 1 hit with -3 holds -3.0f", 96104, 1, -3, bits(-3.0f)},
        GlitchCase{"zero word becomes the noise", 5, 0, -32, bits(-32.0f)},
        GlitchCase{"noise 0 leaves an integer's bits", kStateWord, 2, 0, 2},
        GlitchCase{"noise 0 leaves a subnormal's bits", kLookzWord, 1, 0, 1},
        GlitchCase{"noise 0 leaves a float's bits", 1, bits(0.1f), 0, bits(0.1f)},
        GlitchCase{"noise 0 leaves a NaN's bits", 2, 0x7FC01234u, 0, 0x7FC01234u},
        GlitchCase{"whole x stays whole", 1, bits(6986.0f), 31, bits(7017.0f)},
        GlitchCase{"sum rounds once to single", 3, bits(16777216.0f), 3, bits(16777220.0f)}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(Sweep, TickOneCorruptsFirstAndTheFirst162Floats)
{
    // Any nonzero noise from -32 to 31 changes this value exactly, so only a draw of 0 can leave a
    // word equal to it.
    const float marker = 1000.5f;
    for (std::size_t w = 0; w < kBlockWords; ++w)
        set_word_bits(w, bits(marker));
    start_sweep();
    std::srand(7);
    sweep_tick();
    EXPECT_EQ(sweep_position(), 163u);
    // Cells 0..12 of ring 0 are whole 12-float cells: words 1..156; cell 13's
    // vertices 0 and 1 are words 157..162; vertex 2 is untouched.
    int changed = 0;
    for (std::size_t w = 0; w < 163; ++w)
        changed += word_bits(w) != bits(marker);
    EXPECT_GT(changed, 150);  // a few draws of 0 may leave a word as it was
    for (std::size_t w = 163; w < kBlockWords; ++w)
        ASSERT_EQ(word_bits(w), bits(marker)) << "word " << w;
    // Word 0 comes before the tree, so this is word 1 + 13 * 12 + 6 = 163, the first one left for
    // tick 2.
    EXPECT_EQ(world.tree[0][13][6], marker);
}

// Tick in which a word is corrupted, from watching the cursor.
std::size_t tick_of_word(std::size_t w) { return w / kSweepWordsPerTick + 1; }

TEST_F(Sweep, RingsAndFieldsFallInTheirTicks)
{
    // Rows must stay in ascending word order, because the cursor and the tick count carry over
    // from one to the next. Word 96006 is the last of tick 589, as 589 * 163 = 96007.
    struct Row {
        const char* what;
        std::size_t last_word;
        std::size_t tick;
    } rows[] = {
        {"ring 0 finished", 192 * 0 + 192, 2},
        {"ring 499 finished", 192 * 499 + 192, 589},
        {"powerup records 0 and 1", 96001 + 5, 589},
        {"powerup record 31", 96001 + 95, 590},
        {"intro, the last scalar", 96108, 590},
        {"dummy's last word", 96364, 592},
        {"temp's last word", 98004, 602},
    };
    std::size_t ticks = 0;
    for (const Row& row : rows) {
        // The cursor names the next word to be hit, so a word is done only once the cursor has
        // passed it.
        while (sweep_position() <= row.last_word) {
            sweep_tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, row.tick) << row.what;
        EXPECT_EQ(tick_of_word(row.last_word), row.tick) << row.what;
    }
}

TEST_F(Sweep, CursorStopsAtTheEndAfter42WordsOfTick602)
{
    for (int t = 1; t <= 601; ++t)
        sweep_tick();
    EXPECT_EQ(sweep_position(), 601u * 163u);
    EXPECT_EQ(kBlockWords - sweep_position(), 42u);
    sweep_tick();
    EXPECT_EQ(sweep_position(), kBlockWords);
    EXPECT_EQ(static_cast<void*>(glitchspot), static_cast<void*>(&world_memory.last));
}

TEST_F(Sweep, NothingOutsideTheBlockChangesOver10000Ticks)
{
    // The block is used up in tick 602; the remaining ticks show that a finished sweep stays put
    // and leaves its neighbours alone.
    world_memory.last = 0x5A5A5A5A;
    win = 1;
    move_speed = 7.25f;
    blur = 0.25f;
    fov = 0.5f;
    timeleft = 123;
    for (int t = 0; t < 10000; ++t) {
        sweep_tick();
        ASSERT_LE(sweep_position(), kBlockWords);
    }
    EXPECT_EQ(sweep_position(), kBlockWords);
    EXPECT_EQ(world_memory.last, 0x5A5A5A5A);
    EXPECT_EQ(win, 1);
    EXPECT_EQ(move_speed, 7.25f);
    EXPECT_EQ(blur, 0.25f);
    EXPECT_EQ(fov, 0.5f);
    EXPECT_EQ(timeleft, 123);
}

TEST_F(Sweep, EndOfBlockDrawsNothingMore)
{
    start_sweep_at(kBlockWords);
    std::srand(99);
    // Replaying the same seed shows whether the tick consumed a draw: the next rand must still be
    // the seed's first.
    const int expected = std::rand();
    std::srand(99);
    sweep_tick();
    EXPECT_EQ(std::rand(), expected);
}

}  // namespace
