// Constants of the packed LZ stream as the encoder writes it: symbol numbers,
// length and distance slots, and the helpers that map a value to its slot.
#pragma once
#include <array>
#include <cstdint>

namespace kiv::pack::lz {

// Alphabet sizes and the offsets of the four tables inside one table set.
inline constexpr int kMainSymbols = 299;
inline constexpr int kDistSymbols = 60;
inline constexpr int kLowDistSymbols = 17;
inline constexpr int kRepLenSymbols = 28;
inline constexpr int kPreCodeSymbols = 20;
inline constexpr int kTableSetSize = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;
inline constexpr int kDistOffset = kMainSymbols;
inline constexpr int kLowDistOffset = kDistOffset + kDistSymbols;
inline constexpr int kRepLenOffset = kLowDistOffset + kLowDistSymbols;
inline constexpr int kMaxCodeLength = 15;

// Main symbols.
inline constexpr int kSymEndOfBlock = 256;
inline constexpr int kSymFilter = 257;  // a filter record follows
inline constexpr int kSymRepeatLast = 258;
inline constexpr int kSymRecent0 = 259;  // 259..262: recent distance 0..3
inline constexpr int kSymShort0 = 263;   // 263..270: length 2, short distance
inline constexpr int kSymMatch0 = 271;   // 271..298: length slot 0..27

// The low-distance symbol that reuses the previous low bits for 16 distances.
inline constexpr int kLowDistRepeat = 16;
inline constexpr int kLowDistRepeatCount = 16;

// Window size; the encoder keeps its distances a little below it.
inline constexpr uint32_t kWindowSize = 0x400000;
inline constexpr uint32_t kMaxDistance = kWindowSize - 0x100;

// Longest match the encoder looks for: rep matches code at most 255 + 2.
inline constexpr uint32_t kMaxMatch = 257;

inline constexpr std::array<uint8_t, 28> kLengthBase = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128,
    160, 192, 224};
inline constexpr std::array<uint8_t, 28> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

inline constexpr std::array<uint8_t, 8> kShortDistBase = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr std::array<uint8_t, 8> kShortDistExtra = {2, 2, 3, 4, 5, 6, 6, 6};

constexpr std::array<uint8_t, 60> MakeDistExtra() {
  std::array<uint8_t, 60> extra{};
  for (int s = 4; s < 34; ++s) extra[s] = uint8_t((s - 2) / 2);
  for (int s = 34; s < 48; ++s) extra[s] = 16;
  for (int s = 48; s < 60; ++s) extra[s] = 18;
  return extra;
}
inline constexpr std::array<uint8_t, 60> kDistExtra = MakeDistExtra();

constexpr std::array<uint32_t, 61> MakeDistBase() {
  std::array<uint32_t, 61> base{};
  for (int s = 0; s < 60; ++s) base[s + 1] = base[s] + (1u << kDistExtra[s]);
  return base;
}
// kDistBase[60] is one past the largest coded value (the window size).
inline constexpr std::array<uint32_t, 61> kDistBase = MakeDistBase();
static_assert(kDistBase[60] == kWindowSize);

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

// A plain match is coded shorter by one from distance 0x2000 and by two from
// 0x40000 on: the decoder adds these back.
inline uint32_t LengthBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

}  // namespace kiv::pack::lz
