// The state checksum (demo::state_checksum) of each tick in turn, for a run
// that hashes after every tick. The hash takes the words one after another,
// so its value after a stretch of words depends on those words alone: where
// the start of the block is as it was last tick, the hash there is as it was
// too. Each tick it starts again from the first stretch that changed; once
// the sweep has passed the tunnel, that is near the block's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class RunningStateChecksum {
public:
    RunningStateChecksum();
    // The checksum of the state as it is now.
    std::uint64_t now();

private:
    static constexpr std::size_t kStretchBytes = 4096;
    // The block as it was last hashed, and the hash before each stretch of it.
    std::vector<unsigned char> last_;
    std::vector<std::uint64_t> before_;
    bool hashed_ = false;
};
