/*
 * Hashes the world block in stretches and then the scalar words, keeping a copy of the block and
 * the hash before each stretch between calls. now() compares the block with the copy to find where
 * to resume, then refreshes both from there on. The scalar words are hashed again on every call.
 */
#include "demo/state_checksum.h"

#include <algorithm>
#include <cstring>

#include "core/world.h"
#include "demo/format.h"

static_assert(sizeof(WorldBlock) % 4 == 0);

RunningStateChecksum::RunningStateChecksum()
    : last_(sizeof(WorldBlock)), before_((sizeof(WorldBlock) + kStretchBytes - 1) / kStretchBytes + 1)
{
    before_[0] = demo::kChecksumStart;
}

std::uint64_t RunningStateChecksum::now()
{
    const auto* block = reinterpret_cast<const unsigned char*>(&world);
    const std::size_t stretches = before_.size() - 1;
    std::size_t from = 0;
    // Before the first call fills before_, a block that matched the zeroed copy would resume from
    // a hash never computed.
    if (hashed_) {
        while (from < stretches) {
            const std::size_t at = from * kStretchBytes;
            if (std::memcmp(block + at, last_.data() + at, std::min(kStretchBytes, last_.size() - at)) != 0)
                break;
            ++from;
        }
    }
    hashed_ = true;
    std::uint64_t h = before_[from];
    for (std::size_t stretch = from; stretch < stretches; ++stretch) {
        before_[stretch] = h;
        const std::size_t at = stretch * kStretchBytes;
        const std::size_t end = std::min(at + kStretchBytes, last_.size());
        std::memcpy(last_.data() + at, block + at, end - at);
        for (std::size_t i = at; i < end; i += 4) {
            std::uint32_t word;
            std::memcpy(&word, block + i, 4);
            h = demo::checksum_step(h, word);
        }
    }
    // When no stretch has changed, the next call resumes here and hashes the scalars alone.
    before_[stretches] = h;
    for_each_scalar_word([&h](std::uint32_t word) { h = demo::checksum_step(h, word); });
    return h;
}
