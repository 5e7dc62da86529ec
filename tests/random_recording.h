// Recordings of random play on any system's generator, for the verifier's
// proof and its timing: random keys, and clock readings that mostly step by
// about a frame but now and then repeat, stall for a long while or fall back.
#pragma once

#include <optional>
#include <random>
#include <string>

#include "core/random.h"

// Every state checksum in it is 0 until it is signed. With `walk`, Up is held
// every tick and the clock steps by a frame: a run that reaches the goal.
// With `world`, it is a game of that world (seeded with its number).
std::string random_recording(RandomGenerator generator, int ticks, std::mt19937& random, bool walk = false,
                             std::optional<unsigned> world = std::nullopt);
// The recording with the game's state checksum after every tick (`checksums`:
// u64 little-endian each, as bitrot-replay --checksums writes them).
std::string signed_with(std::string recording, const std::string& checksums);
