// Reads a recording back for playback (layout in format.h), checking every
// byte before a tick is played.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/format.h"

namespace demo {

struct RecordedTick {
    std::int64_t clock = 0;
    std::uint8_t keys = 0;
    std::uint64_t state = 0;
};

struct Recording {
    unsigned seed = 0;
    // The seed is a world's number (bitrot --world, --daily).
    bool world = false;
    // The generator that plays it here (generator_with).
    RandomGenerator generator = RandomGenerator::Native;
    std::vector<RecordedTick> ticks;
    // The state after the last tick; none when the game did not end normally.
    std::optional<std::uint64_t> final_state;
};

// A file that cannot be played; what() is a one-line message naming what is
// wrong with it.
struct BadRecording : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads and checks the whole file: its format and version, the world's size,
// that its C library's generator can be played here, every check, and the
// footer against the ticks. Reseeds the random stream (signature).
Recording read_recording(const std::string& path);
// The same for a recording already in memory; `name` stands for it in messages.
Recording parse_recording(const std::string& name, const std::vector<unsigned char>& bytes);

// Why `ghost`, the recording `name`, cannot race a run of `world` (none
// when it can): it is no world's run, or another world's.
std::optional<std::string> why_not_raced(const Recording& ghost, const std::string& name, std::uint32_t world);

}  // namespace demo
