// Holds the emulation of this system's rand() to the real one, without a
// test framework, so that the unit tests and the web build's check share it.
#pragma once

#include <optional>
#include <string>

#include "core/random.h"

// The emulation whose signature is this system's C library's, if any.
std::optional<RandomGenerator> emulation_of_this_system();

// Draws thousands of seeds' values, the game's own seeds among them (the
// floor's, 0, the clock's full range), and a few long runs, from the C
// library's rand() and from `emulation`: the first value that differs, said
// in words, or nothing.
std::optional<std::string> first_difference_from_native(RandomGenerator emulation);
