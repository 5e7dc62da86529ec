// The world block: every piece of mutable world state in one contiguous run
// of 32-bit words, so the corruption sweep can walk through it in field order.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Words the sweep corrupts per tick, so it crosses the block in about 600 ticks.
constexpr std::size_t kSweepWordsPerTick = kBlockWords / 600;

constexpr int kRings = 500;
constexpr int kCellsPerRing = 16;
constexpr int kTunnelVertices = kRings * kCellsPerRing * 4;
constexpr int kPowerups = 32;

extern WorldMemory world_memory;
inline WorldBlock& world = world_memory.block;

// Shared scalars outside the block: the sweep never reaches them.
extern std::int32_t win;       // colour inversion, toggled by every pickup
extern float move_speed;       // units per tick
extern float blur;             // alpha of the per-frame fade
extern float fov;              // near-plane distance of the projection
extern std::int32_t timeleft;  // countdown in ticks

// Next word of the block the sweep will corrupt; never passes the block's end.
extern unsigned char* glitchspot;

// Corrupts the word at the cursor and advances the cursor by one word.
void glitch();
// One tick's share of the sweep.
void sweep_tick();
// Points the cursor at the block's first word.
void start_sweep();
// Words from `first` to the cursor.
std::size_t sweep_position();

// "First: %08X, Last: %08X, Diff: %08X" without a line end. Addresses are
// printed whole, at least eight digits, so 64-bit addresses are not cut.
void print_block_bounds();
