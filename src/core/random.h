// The game's one random stream: the C library's rand()/srand(), on the main
// thread. Start-up seeds it with the calendar time and builds the world from
// that seed. Then every tick draws in this order:
//   1. floor reseed: the floor reseeds with a fixed value and draws one value
//      per candidate cell, so its holes are the same in every frame;
//   2. clock reseed: right after the floor it reseeds from the processor clock;
//   3. sparks: 7 values a spark, 10 when it jumps, 3350 sparks;
//   4. sweep: one value per word the cursor corrupts;
//   5. relocations: three values per powerup taken.
// The sweep and the pickups therefore draw from what the sparks left.
#pragma once

#include <cstdint>
#include <cstdlib>

inline void random_seed(unsigned seed) { std::srand(seed); }

// Step 1: the fixed seed of the floor.
inline constexpr unsigned kFloorSeed = 563245;
inline void random_reseed_for_floor() { std::srand(kFloorSeed); }

// Step 2: the processor clock's reading, as the frame found it.
inline void random_reseed_from_clock(std::int64_t clock) { std::srand(static_cast<unsigned>(clock)); }

// The next value, 0 to RAND_MAX.
inline int random_next() { return std::rand(); }
