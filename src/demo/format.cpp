#include "demo/format.h"

#include <cstring>

#include "core/random.h"
#include "core/world.h"

namespace demo {

Generator this_generator()
{
    Generator g;
    g.rand_max = RAND_MAX;
    random_seed(1);
    for (auto& v : g.first)
        v = static_cast<std::uint32_t>(random_next());
    return g;
}

std::uint64_t state_checksum()
{
    // Word-wise rather than FNV's byte-wise: the game hashes its 392 KB block
    // after every tick, and this costs a fraction of the time.
    std::uint64_t h = 0x9e3779b97f4a7c15;
    const auto mix = [&h](std::uint32_t word) {
        h = (h ^ word) * 0xff51afd7ed558ccd;
        h ^= h >> 32;
    };
    const auto* block = reinterpret_cast<const unsigned char*>(&world);
    for (std::size_t i = 0; i < sizeof(WorldBlock); i += 4) {
        std::uint32_t word;
        std::memcpy(&word, block + i, 4);
        mix(word);
    }
    const auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    mix(static_cast<std::uint32_t>(win));
    mix(bits(move_speed));
    mix(bits(blur));
    mix(bits(fov));
    mix(static_cast<std::uint32_t>(timeleft));
    mix(static_cast<std::uint32_t>(show));
    mix(static_cast<std::uint32_t>(sweep_position()));
    return h;
}

}  // namespace demo
