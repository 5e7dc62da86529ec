// The game's one random stream, on the main thread. Start-up seeds it with
// the calendar time and builds the world from that seed. Then every tick
// draws in this order:
//   1. floor reseed: the floor reseeds with a fixed value and draws one value
//      per candidate cell, so its holes are the same in every frame;
//   2. clock reseed: right after the floor it reseeds from the processor clock;
//   3. sparks: 7 values a spark, 10 when it jumps, 3350 sparks;
//   4. sweep: one value per word the cursor corrupts;
//   5. relocations: three values per powerup taken.
// The sweep and the pickups therefore draw from what the sparks left.
//
// Live play always draws from the C library's own rand()/srand(). A recording
// made on another system names that system's generator; playing it, the
// stream runs on an exact copy of that generator instead, so the game takes
// the same course as where it was recorded.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

enum class RandomGenerator {
    Native,     // this program's C library
    Glibc,      // glibc's rand(): the additive feedback generator behind random_r
    Microsoft,  // Microsoft's C runtime rand()
    Musl,       // musl's rand(): Emscripten's C library, in the web build
};

// glibc's rand(): srand(s) fills 31 words from s with a linear congruence,
// then discards 310 values; each value is the sum of the words 31 and 3
// back, halved.
class GlibcRand {
public:
    static constexpr std::uint32_t kRandMax = 2147483647;
    void seed(unsigned seed);
    int next()
    {
        state_[front_] += state_[rear_];
        const auto value = static_cast<int>(state_[front_] >> 1);
        front_ = front_ + 1 == kWords ? 0 : front_ + 1;
        rear_ = rear_ + 1 == kWords ? 0 : rear_ + 1;
        return value;
    }

private:
    static constexpr int kWords = 31;
    std::array<std::uint32_t, kWords> state_{};
    int front_ = 3;
    int rear_ = 0;
};

// The linear congruence x -> a x + c taken n steps at once: x -> A x + C.
// Unsigned arithmetic wraps, so the same sums hold in any word size.
template <typename Word> struct CongruenceJump {
    Word multiplier, increment;
};
template <typename Word> constexpr CongruenceJump<Word> congruence_jump(Word a, Word c, unsigned steps)
{
    CongruenceJump<Word> jump{1, 0};
    for (unsigned i = 0; i < steps; ++i)
        jump = {static_cast<Word>(a * jump.multiplier), static_cast<Word>(a * jump.increment + c)};
    return jump;
}

// Microsoft's rand(): a 32-bit linear congruence, bits 16 to 30 of the state.
class MicrosoftRand {
public:
    static constexpr std::uint32_t kRandMax = 32767;
    void seed(unsigned seed) { state_ = seed; }
    int next()
    {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>(state_ >> 16 & 0x7fff);
    }
    template <unsigned Steps> void discard()
    {
        constexpr auto jump = congruence_jump<std::uint32_t>(214013u, 2531011u, Steps);
        state_ = state_ * jump.multiplier + jump.increment;
    }

private:
    std::uint32_t state_ = 1;
};

// musl's rand(): srand(s) sets a 64-bit state to s - 1, taken in 32 bits;
// each value steps it by a 64-bit linear congruence and is its top 31 bits.
class MuslRand {
public:
    static constexpr std::uint32_t kRandMax = 2147483647;
    void seed(unsigned seed) { state_ = seed - 1u; }
    int next()
    {
        state_ = 6364136223846793005u * state_ + 1;
        return static_cast<int>(state_ >> 33);
    }
    template <unsigned Steps> void discard()
    {
        constexpr auto jump = congruence_jump<std::uint64_t>(6364136223846793005u, 1, Steps);
        state_ = state_ * jump.multiplier + jump.increment;
    }

private:
    std::uint64_t state_ = 0;
};

namespace random_stream {
extern RandomGenerator in_use;
extern GlibcRand glibc;
extern MicrosoftRand microsoft;
extern MuslRand musl;
}  // namespace random_stream

// The generator a world (--world, --daily) is played on, on every system, so
// one world number is one world everywhere. musl's: one 64-bit multiply-add
// a draw, with no table and no lock; the full 31 bits Linux's rand() gives
// (Microsoft's gives 15); and the page's own C library's.
inline constexpr RandomGenerator kWorldGenerator = RandomGenerator::Musl;

// Chooses the generator the stream draws from; Native until then.
inline void random_use(RandomGenerator generator) { random_stream::in_use = generator; }
inline RandomGenerator random_in_use() { return random_stream::in_use; }
// The largest value the generator gives.
std::uint32_t random_max(RandomGenerator generator);

inline void random_seed(unsigned seed)
{
    switch (random_stream::in_use) {
    case RandomGenerator::Native: std::srand(seed); break;
    case RandomGenerator::Glibc: random_stream::glibc.seed(seed); break;
    case RandomGenerator::Microsoft: random_stream::microsoft.seed(seed); break;
    case RandomGenerator::Musl: random_stream::musl.seed(seed); break;
    }
}

// Step 1: the fixed seed of the floor.
inline constexpr unsigned kFloorSeed = 563245;
inline void random_reseed_for_floor() { random_seed(kFloorSeed); }

// Step 2: the processor clock's reading, as the frame found it.
inline void random_reseed_from_clock(std::int64_t clock) { random_seed(static_cast<unsigned>(clock)); }

// The next value, 0 to random_max(). Live play takes the first branch every
// time.
inline int random_next()
{
    if (random_stream::in_use == RandomGenerator::Native) [[likely]]
        return std::rand();
    switch (random_stream::in_use) {
    case RandomGenerator::Glibc: return random_stream::glibc.next();
    case RandomGenerator::Microsoft: return random_stream::microsoft.next();
    case RandomGenerator::Musl: return random_stream::musl.next();
    case RandomGenerator::Native: break;
    }
    return std::rand();
}

// Passes over the next `Steps` values as random_next() would give them, in
// one step where the generator allows it: the unseen frames of a recording
// being sought through draw values they never use.
template <unsigned Steps> void random_discard()
{
    switch (random_stream::in_use) {
    case RandomGenerator::Microsoft: random_stream::microsoft.discard<Steps>(); return;
    case RandomGenerator::Musl: random_stream::musl.discard<Steps>(); return;
    case RandomGenerator::Glibc:
    case RandomGenerator::Native: break;
    }
    for (unsigned i = 0; i < Steps; ++i)
        random_next();
}

// The stream's whole state, to go back to: which generator, and where each
// exact copy stands. The C library's own cannot be read; no tick needs it,
// as every frame reseeds the stream before its first draw that counts.
struct RandomState {
    RandomGenerator in_use;
    GlibcRand glibc;
    MicrosoftRand microsoft;
    MuslRand musl;
};
inline RandomState random_state()
{
    return {random_stream::in_use, random_stream::glibc, random_stream::microsoft, random_stream::musl};
}
inline void random_restore(const RandomState& state)
{
    random_stream::in_use = state.in_use;
    random_stream::glibc = state.glibc;
    random_stream::microsoft = state.microsoft;
    random_stream::musl = state.musl;
}
