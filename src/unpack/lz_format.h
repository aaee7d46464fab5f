// The packed LZ stream (method versions 29 and 36): alphabet sizes, where each
// alphabet's code lengths sit in a table set, the main symbols, and the length
// and distance slots. The decoder reads the stream by these and kivpack's
// encoder writes it by them.
#pragma once
#include <array>
#include <cstdint>

namespace kiv::lz {

// The window, and one past the largest distance a match can code.
inline constexpr uint32_t kWindowSize = 0x400000;

// Alphabet sizes and the offsets of the four tables inside one table set.
inline constexpr int kMainSymbols = 299;
inline constexpr int kDistSymbols = 60;
inline constexpr int kLowDistSymbols = 17;
inline constexpr int kRepLenSymbols = 28;
inline constexpr int kTableSetSize = kMainSymbols + kDistSymbols + kLowDistSymbols + kRepLenSymbols;
inline constexpr int kDistOffset = kMainSymbols;
inline constexpr int kLowDistOffset = kDistOffset + kDistSymbols;
inline constexpr int kRepLenOffset = kLowDistOffset + kLowDistSymbols;
inline constexpr int kMaxCodeLength = 15;

// The pre-code that codes a table set's lengths: 20 symbols, each length in
// four bits.
inline constexpr int kPreCodeSymbols = 20;

// Main symbols.
inline constexpr int kSymEndOfBlock = 256;
inline constexpr int kSymFilter = 257;  // a filter record follows
inline constexpr int kSymRepeatLast = 258;
inline constexpr int kSymRecent0 = 259;  // 259..262: recent distance 0..3
inline constexpr int kSymShort0 = 263;   // 263..270: length 2, short distance
inline constexpr int kSymMatch0 = 271;   // 271..298: length slot 0..27

// Shortest length of each match kind; a length slot's value is added to it.
inline constexpr uint32_t kMinMatchLength = 3;
inline constexpr uint32_t kMinRecentLength = 2;
inline constexpr uint32_t kShortMatchLength = 2;

// Distance slots up to this one carry all their extra bits plainly; from the
// next slot on, the lowest kLowDistBits come from the low-distance alphabet.
inline constexpr int kLastPlainDistSlot = 9;
inline constexpr uint32_t kLowDistBits = 4;
// The low-distance symbol that reuses the previous low bits for 16 distances.
inline constexpr int kLowDistRepeat = 16;
inline constexpr int kLowDistRepeatCount = 16;

// A plain match is coded shorter by one from this distance on, and by one more
// from the second; the decoder adds the lengths back.
inline constexpr uint32_t kLongerMatchDistance1 = 0x2000;
inline constexpr uint32_t kLongerMatchDistance2 = 0x40000;

inline constexpr std::array<uint8_t, 28> kLengthBase = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128,
    160, 192, 224};
inline constexpr std::array<uint8_t, 28> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

inline constexpr std::array<uint8_t, 8> kShortDistBase = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr std::array<uint8_t, 8> kShortDistExtra = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: no extra bits for slots 0-3, then two slots each with 1 to
// 15 bits, fourteen with 16 and twelve with 18.
constexpr std::array<uint8_t, kDistSymbols> MakeDistExtra() {
  std::array<uint8_t, kDistSymbols> extra{};
  for (int s = 4; s < 34; ++s) extra[s] = uint8_t((s - 2) / 2);
  for (int s = 34; s < 48; ++s) extra[s] = 16;
  for (int s = 48; s < kDistSymbols; ++s) extra[s] = 18;
  return extra;
}
inline constexpr std::array<uint8_t, kDistSymbols> kDistExtra = MakeDistExtra();

constexpr std::array<uint32_t, kDistSymbols + 1> MakeDistBase() {
  std::array<uint32_t, kDistSymbols + 1> base{};
  for (int s = 0; s < kDistSymbols; ++s) base[s + 1] = base[s] + (1u << kDistExtra[s]);
  return base;
}
// Slot bases of distance - 1; kDistBase[60] is one past the largest value.
inline constexpr std::array<uint32_t, kDistSymbols + 1> kDistBase = MakeDistBase();

static_assert(kTableSetSize == 404 && kRepLenOffset == 376);
static_assert(kDistBase[4] == 4 && kDistExtra[4] == 1 && kDistBase[10] == 32 && kDistExtra[10] == 4);
static_assert(kDistBase[33] == 98304 && kDistExtra[33] == 15 && kDistBase[34] == 131072);
static_assert(kDistBase[47] == 983040 && kDistBase[48] == 1048576 && kDistBase[59] == 3932160);
static_assert(kDistBase[kDistSymbols] == kWindowSize);

}  // namespace kiv::lz
