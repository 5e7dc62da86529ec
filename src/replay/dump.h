// A state dump record, as bitrot-replay writes it: the world block as it lies
// in memory, then seven 32-bit values, little-endian. tools/long-replay reads
// the offsets below from this file; keep them plain numbers.
#pragma once

#include <cstddef>

#include "core/world.h"

namespace dump {

inline constexpr std::size_t kBlockBytes = 392020;  // the world block
inline constexpr std::size_t kWinOffset = 392020;
inline constexpr std::size_t kMoveSpeedOffset = 392024;
inline constexpr std::size_t kBlurOffset = 392028;
inline constexpr std::size_t kFovOffset = 392032;
inline constexpr std::size_t kTimeleftOffset = 392036;
inline constexpr std::size_t kShowOffset = 392040;
inline constexpr std::size_t kCursorOffset = 392044;  // words from `first` to the cursor
inline constexpr std::size_t kRecordBytes = 392048;
// Where the player and camera values lie, in the block's word order.
inline constexpr std::size_t kPlayerxOffset = 384388;  // word 96097

// The seven values follow the block word by word, in the order written.
static_assert(kBlockBytes == sizeof(WorldBlock));
static_assert(kWinOffset == kBlockBytes && kMoveSpeedOffset == kWinOffset + 4 && kBlurOffset == kMoveSpeedOffset + 4 &&
              kFovOffset == kBlurOffset + 4 && kTimeleftOffset == kFovOffset + 4 && kShowOffset == kTimeleftOffset + 4 &&
              kCursorOffset == kShowOffset + 4 && kRecordBytes == kCursorOffset + 4);
static_assert(kPlayerxOffset == offsetof(WorldBlock, playerx));

}  // namespace dump
