// A recording of a real game: everything a run reads from outside itself, so
// that the replay can run it again exactly. A tick of the game is
// deterministic given the seed world generation got, the clock value its
// frame read and the keys its update read; the file holds those, and after
// every tick a checksum of the state, so a playback can tell where it
// parted from the game.
//
// Layout, all numbers little-endian:
//   header  "BITRDEMO", u32 version, u32 world block words, u32 RAND_MAX,
//           u32 x4 the generator's first values after seeding it with 1,
//           u32 seed, u32 check                                  44 bytes
//   tick    'T', i64 clock, u8 keys (key_bit), u64 state, u32 check  22 bytes
//   footer  'E', u64 ticks, u64 state after the last tick, u32 check 21 bytes
// Every check is the low 32 bits of a running hash of the file's bytes
// before it, so a damaged byte shows at the first check after it. The footer
// is written when the game ends normally; a killed game's file ends after
// its last complete tick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <optional>

#include "core/random.h"
#include "core/seam.h"

namespace demo {

inline constexpr std::array<unsigned char, 8> kMagic = {'B', 'I', 'T', 'R', 'D', 'E', 'M', 'O'};
// Version 1 is a game seeded from the calendar time. Version 2 has the same
// layout and is a game started on a world (bitrot --world N, --daily): its
// seed is the world's number. A build that plays only version 1 refuses it
// rather than playing it as something it is not.
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kWorldVersion = 2;
inline constexpr std::size_t kHeaderBytes = 44;
inline constexpr std::size_t kTickBytes = 22;
inline constexpr std::size_t kFooterBytes = 21;
inline constexpr unsigned char kTickTag = 'T';
// The longest recording made and played: a day of play, some 110 MB on disk
// and as much again in memory once read, which a browser's page still holds.
// A recorder stops there and leaves the file as a killed game's.
inline constexpr std::uint64_t kMaxTicks = 24 * 60 * 60 * 60;
inline constexpr std::uint64_t kMaxBytes = kHeaderBytes + kMaxTicks * kTickBytes + kFooterBytes;
inline constexpr const char* kMaxMeaning = "a day of play";
inline constexpr unsigned char kFooterTag = 'E';
// The keys the update reads. Escape is read by the loop between ticks and
// changes no state, so it is not recorded.
inline constexpr unsigned kRecordedKeys = key_bit(GameKey::Left) | key_bit(GameKey::Right) | key_bit(GameKey::Up) |
                                          key_bit(GameKey::Down) | key_bit(GameKey::Space);

// What tells one C library's rand() from another's: its RAND_MAX and its
// first values after srand(1).
struct Generator {
    std::uint32_t rand_max = 0;
    std::array<std::uint32_t, 4> first{};
    bool operator==(const Generator&) const = default;
};
// What one of the random stream's generators looks like. It reseeds that
// generator: take it before world generation seeds it.
Generator signature(RandomGenerator generator);
// The generator that plays a recording with that signature: this program's
// own when it matches, else the emulation that matches; none if neither.
std::optional<RandomGenerator> generator_with(const Generator& recorded);

// A world's number as the players write it: digits only (no sign, no
// exponent, no spaces), 0 to 4294967295. False for anything else.
bool parse_world_number(const std::string& text, std::uint32_t& world);

// The header up to its check: the format, the world's size, the generator
// and the seed (a world's number when `world`). Returns where the check goes.
unsigned char* put_header(unsigned char* out, const Generator& generator, unsigned seed, bool world = false);

// The world block, the shared scalars and the sweep's position: everything
// a tick changes, in the order of the replay's state dumps.
std::uint64_t state_checksum();

// The state checksum word by word: it starts at kChecksumStart and takes
// each word in turn. Word-wise rather than FNV's byte-wise: the game hashes
// its 392 KB block after every tick, and this costs a fraction of the time.
inline constexpr std::uint64_t kChecksumStart = 0x9e3779b97f4a7c15;
constexpr std::uint64_t checksum_step(std::uint64_t h, std::uint32_t word)
{
    h = (h ^ word) * 0xff51afd7ed558ccd;
    return h ^ h >> 32;
}

// The running hash behind every check (64-bit FNV-1a).
class Hash {
public:
    void add(const unsigned char* bytes, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            value_ = (value_ ^ bytes[i]) * 0x100000001b3;
    }
    std::uint32_t check() const { return static_cast<std::uint32_t>(value_); }

private:
    std::uint64_t value_ = 0xcbf29ce484222325;
};

// Recomputes every record's check in place, from the header on, as far as
// whole records go: an edited recording is whole again, with only the edit
// differing.
void rewrite_checks(unsigned char* bytes, std::size_t size);

// Little-endian numbers into and out of a byte buffer.
template <typename T> unsigned char* put(unsigned char* out, T value)
{
    auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i, bits >>= 8)
        *out++ = static_cast<unsigned char>(bits);
    return out;
}

template <typename T> T get(const unsigned char* in)
{
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof(T); i-- > 0;)
        bits = bits << 8 | in[i];
    return static_cast<T>(bits);
}

}  // namespace demo
