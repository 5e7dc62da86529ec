// The world block: every piece of mutable world state in one contiguous run
// of 32-bit words, so the corruption sweep can walk through it in field order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct WorldBlock {
    std::int32_t first;              // start marker
    float tree[500][16][12];         // tunnel: ring, cell, 4 vertices of x y z
    float powerups[32][3];           // record 0 is the goal
    float playerx, playery, playerz;
    float lookx, looky, lookz;       // pitch, heading, roll about world z
    float lookf;                     // phase of the walking bob
    std::int32_t frames;
    std::int32_t state;              // 1 moving, 2 idle
    std::int32_t recolour, gameover, intro;
    std::int32_t dummy[256];
    std::int32_t temp[1640];
};

// `last` marks the end of the block and lies directly after it.
struct WorldMemory {
    WorldBlock block;
    std::int32_t last;
};

constexpr std::size_t word_offset(std::size_t byte_offset) { return byte_offset / 4; }

// Number of words in the block, measured from `first` to `last`.
constexpr std::size_t kBlockWords =
    word_offset(offsetof(WorldMemory, last) - offsetof(WorldMemory, block));
// The game's fixed tick: 60 a second, each a frame and a step of the world.
inline constexpr int kTicksPerSecond = 60;

// Words the sweep corrupts per tick, so it crosses the block in about 600 ticks.
constexpr std::size_t kSweepWordsPerTick = kBlockWords / 600;

constexpr int kRings = 500;
constexpr int kCellsPerRing = 16;
constexpr int kTunnelVertices = kRings * kCellsPerRing * 4;
constexpr int kPowerups = 32;

extern WorldMemory world_memory;
inline WorldBlock& world = world_memory.block;

// The state that lives outside the block, so the sweep never reaches it,
// with its values at program start.
struct SharedScalars {
    std::int32_t win = 0;          // colour inversion, toggled by every pickup
    float move_speed = 6.5f;       // units per tick
    float blur = 0.1f;             // alpha of the per-frame fade
    float fov = 1.0f;              // near-plane distance of the projection
    // Countdown in ticks. It goes on below zero; after 2^31 ticks it wraps
    // to 2^31 - 1 and goes on counting down.
    std::int32_t timeleft = 600;
    // The clock's flash: 20 at each whole second, one less every frame; the
    // clock shows while it is not negative. Drawn by the renderer, kept here
    // so that one reset puts every piece of state back.
    std::int32_t show = 0;
};
extern SharedScalars scalars;
// The names the game's code uses for them.
inline std::int32_t& win = scalars.win;
inline float& move_speed = scalars.move_speed;
inline float& blur = scalars.blur;
inline float& fov = scalars.fov;
inline std::int32_t& timeleft = scalars.timeleft;
inline std::int32_t& show = scalars.show;

// Next word of the block the sweep will corrupt; never passes the block's end.
extern unsigned char* glitchspot;

// Everything back as at program start: the block zeroed, the scalars at
// their starting values, the cursor at the block's first word.
void reset_world();

// Corrupts the word at the cursor and advances the cursor by one word.
void glitch();
// One tick's share of the sweep.
void sweep_tick();
// Points the cursor at the block's first word.
void start_sweep();
// Points the cursor at a word of the block, or at its end (kBlockWords).
void start_sweep_at(std::size_t word);
// Words from `first` to the cursor.
std::size_t sweep_position();

// Everything a tick reads and changes of the world, to go back to: the block
// with its end marker, the scalars and the sweep's position. Seeking in a
// recording keeps some and starts again from them.
struct WorldSnapshot {
    WorldMemory memory;
    SharedScalars scalars;
    std::size_t sweep;
};
void take_snapshot(WorldSnapshot& into);
// The block is copied in place: what points into it (the tunnel's vertex
// array) stays good.
void restore_snapshot(const WorldSnapshot& from);

// "First: %08X, Last: %08X, Diff: %08X" without a line end. Addresses are
// printed whole, at least eight digits, so 64-bit addresses are not cut.
void print_block_bounds();

// The state outside the block that a tick changes, word by word: win,
// move_speed, blur, fov, timeleft and show, then the sweep's position in words.
template <typename Visit> void for_each_scalar_word(Visit&& visit)
{
    // A 32-bit scalar's bits (memcpy rather than std::bit_cast, which the
    // web build's C++ library lacks).
    const auto word_of = [](const auto& value) {
        static_assert(sizeof value == 4);
        std::uint32_t word;
        std::memcpy(&word, &value, 4);
        return word;
    };
    visit(word_of(win));
    visit(word_of(move_speed));
    visit(word_of(blur));
    visit(word_of(fov));
    visit(word_of(timeleft));
    visit(word_of(show));
    visit(static_cast<std::uint32_t>(sweep_position()));
}

// Everything a tick changes, word by word in one fixed order: the world block
// as it lies in memory, then the scalars above. The replay's dumps and the
// recordings' state checksums both follow it.
template <typename Visit> void for_each_state_word(Visit&& visit)
{
    const auto* block = reinterpret_cast<const unsigned char*>(&world);
    for (std::size_t i = 0; i < sizeof(WorldBlock); i += 4) {
        std::uint32_t word;
        std::memcpy(&word, block + i, 4);
        visit(word);
    }
    for_each_scalar_word(visit);
}
