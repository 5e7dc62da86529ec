#include "demo/format.h"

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
    for_each_state_word([&h](std::uint32_t word) {
        h = (h ^ word) * 0xff51afd7ed558ccd;
        h ^= h >> 32;
    });
    return h;
}

}  // namespace demo
