// The encoder's side of the packed LZ stream: the limits it keeps to and the
// helpers that map a value to its slot. The stream itself is described once,
// in unpack/lz_format.h, for the decoder and the encoder alike.
#pragma once
#include <cstdint>

#include "unpack/lz_format.h"

namespace kiv::pack::lz {

using namespace kiv::lz;

// The encoder keeps its distances a little below the window size.
inline constexpr uint32_t kMaxDistance = kWindowSize - 0x100;

// Longest match the encoder looks for: rep matches code at most 255 + 2.
inline constexpr uint32_t kMaxMatch = 257;

// Length slot of a coded length value 0..255.
inline int LengthSlot(uint32_t value) {
  if (value < 8) return int(value);
  int slot = 8;
  while (slot < 27 && kLengthBase[slot + 1] <= value) ++slot;
  return slot;
}

// Distance slot of distance - 1 (0 .. kWindowSize - 1).
inline int DistSlot(uint32_t value) {
  if (value < 4) return int(value);
  if (value < 131072) {
    const int high = 31 - __builtin_clz(value);
    return 2 * high + int((value >> (high - 1)) & 1);
  }
  if (value < 1048576) return 34 + int((value - 131072) >> 16);
  return 48 + int((value - 1048576) >> 18);
}

// Index 0..7 of a short distance 1..256 (value = distance - 1).
inline int ShortDistIndex(uint32_t value) {
  if (value < 4) return 0;
  if (value < 8) return 1;
  if (value < 16) return 2;
  if (value < 32) return 3;
  if (value < 64) return 4;
  if (value < 128) return 5;
  if (value < 192) return 6;
  return 7;
}

// How much shorter a plain match at this distance is coded.
inline uint32_t LengthBonus(uint32_t distance) {
  return (distance >= kLongerMatchDistance1 ? 1u : 0u) + (distance >= kLongerMatchDistance2 ? 1u : 0u);
}

}  // namespace kiv::pack::lz
