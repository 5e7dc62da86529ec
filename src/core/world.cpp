/*
 * Owns the world's memory and the cursor that rots it. Each tick the cursor moves on by a fixed
 * run of words, adding a small random number to each, until it reaches the end of the block and
 * stops. A snapshot pairs the memory and scalars with the cursor's position, so a restored world
 * goes on rotting from the same word.
 */
#include "core/world.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/random.h"

static_assert(sizeof(float) == 4 && sizeof(std::int32_t) == 4);
// The renderer hands `tree` to OpenGL in place: it must stay tightly packed.
static_assert(sizeof(WorldBlock::tree) == kTunnelVertices * 3 * sizeof(float));
// The layout is behaviour: a field's offset decides when the cursor reaches it. At 163 words a
// tick, playerx at word 96097 is hit in the 590th tick, and the block is used up in the 602nd.
static_assert(word_offset(offsetof(WorldBlock, first)) == 0);
static_assert(word_offset(offsetof(WorldBlock, tree)) == 1);
static_assert(word_offset(offsetof(WorldBlock, powerups)) == 96001);
static_assert(word_offset(offsetof(WorldBlock, playerx)) == 96097);
static_assert(word_offset(offsetof(WorldBlock, playery)) == 96098);
static_assert(word_offset(offsetof(WorldBlock, playerz)) == 96099);
static_assert(word_offset(offsetof(WorldBlock, lookx)) == 96100);
static_assert(word_offset(offsetof(WorldBlock, looky)) == 96101);
static_assert(word_offset(offsetof(WorldBlock, lookz)) == 96102);
static_assert(word_offset(offsetof(WorldBlock, lookf)) == 96103);
static_assert(word_offset(offsetof(WorldBlock, frames)) == 96104);
static_assert(word_offset(offsetof(WorldBlock, state)) == 96105);
static_assert(word_offset(offsetof(WorldBlock, recolour)) == 96106);
static_assert(word_offset(offsetof(WorldBlock, gameover)) == 96107);
static_assert(word_offset(offsetof(WorldBlock, intro)) == 96108);
static_assert(word_offset(offsetof(WorldBlock, dummy)) == 96109);
static_assert(word_offset(offsetof(WorldBlock, temp)) == 96365);
static_assert(sizeof(WorldBlock) == 98005 * 4);
static_assert(offsetof(WorldMemory, last) == sizeof(WorldBlock));
static_assert(kBlockWords == 98005);
static_assert(kSweepWordsPerTick == 163);

WorldMemory world_memory;
SharedScalars scalars;
unsigned char* glitchspot;

static unsigned char* block_begin() { return reinterpret_cast<unsigned char*>(&world_memory.block); }
static unsigned char* block_end() { return reinterpret_cast<unsigned char*>(&world_memory.last); }

void glitch()
{
    // Past the end there is nothing left to rot; the cursor stays put.
    if (glitchspot >= block_end())
        return;
    unsigned char* word = glitchspot;
    glitchspot += 4;
    // From -32 to 31. The draw comes after the end check, so a finished sweep takes nothing from
    // the random stream.
    const int n = random_next() % 64 - 32;
    // Every word is read as a float, whatever its declared type.
    float value;
    std::memcpy(&value, word, sizeof value);
    // A word holding the integer 1 reads as a tiny float; adding 5 stores 5.0, which read back as
    // an integer is 1084227584.
    value = static_cast<float>(static_cast<double>(value) + n);
    std::memcpy(word, &value, sizeof value);
}

void sweep_tick()
{
    for (std::size_t i = 0; i < kSweepWordsPerTick; ++i)
        glitch();
}

void start_sweep() { glitchspot = block_begin(); }

// Clamping lets the one-past-the-end position through, so a sweep saved as finished is restored as
// finished.
void start_sweep_at(std::size_t word) { glitchspot = block_begin() + 4 * std::min(word, kBlockWords); }

void reset_world()
{
    std::memset(&world_memory, 0, sizeof world_memory);
    scalars = SharedScalars{};
    start_sweep();
}

void take_snapshot(WorldSnapshot& into)
{
    into.memory = world_memory;
    into.scalars = scalars;
    // Kept as a word index, not a pointer. The random stream's state is not saved here.
    into.sweep = sweep_position();
}

void restore_snapshot(const WorldSnapshot& from)
{
    world_memory = from.memory;
    scalars = from.scalars;
    start_sweep_at(from.sweep);
}

std::size_t sweep_position() { return word_offset(static_cast<std::size_t>(glitchspot - block_begin())); }

void print_block_bounds()
{
    std::printf("First: %08" PRIXPTR ", Last: %08" PRIXPTR ", Diff: %08X",
                reinterpret_cast<std::uintptr_t>(&world_memory.block.first),
                reinterpret_cast<std::uintptr_t>(&world_memory.last),
                static_cast<unsigned>(kBlockWords));
    // The text has no line end, so a buffered stream could hold it back without this.
    std::fflush(stdout);
}
