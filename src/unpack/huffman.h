// Canonical Huffman decoding tables for the LZ method's five alphabets
// (at most 299 symbols, code lengths 0..15).
#pragma once
#include <cstdint>

#include "unpack/bit_reader.h"

namespace kiv {

inline constexpr uint32_t kMaxHuffSymbols = 299;
// Prefix width of the wide lookup used by the decoder's hot loop.
inline constexpr uint32_t kQuickBitsMain = 12;
inline constexpr uint32_t kQuickBitsOther = 10;

struct HuffTable {
  uint32_t symbolCount;
  // limit[L]: first 16-bit left-justified code value that is not a code of
  // length L or shorter (L = 1..15); limit[0] = 0.
  uint32_t limit[16];
  // firstIndex[L]: index in sortedSymbols of the first code of length L.
  uint32_t firstIndex[16];
  uint32_t directBits;  // 10 for the main alphabet, else 7
  uint8_t directLength[1024];
  uint32_t directSymbol[1024];
  uint32_t sortedSymbols[kMaxHuffSymbols];
  // Wider lookup with the same results as DecodeSymbol: for each
  // quickBits-bit prefix whose result is decided by that prefix alone,
  // symbol << 6 | length (the length in the low bits, where a shift count is
  // taken from); 0 sends the decoder to the long-code search.
  uint32_t quickBits;
  uint16_t quick[1u << kQuickBitsMain];
};

// Builds `table` from `count` (<= 299) code lengths; only the low 4 bits of
// each length are used. Any set of lengths is accepted: over-subscribed or
// incomplete codes still decode to some symbol of the alphabet.
void BuildTable(const uint8_t* lengths, uint32_t count, HuffTable& table);

// Decodes one symbol and consumes exactly its code length.
uint32_t DecodeSymbol(BitReader& reader, const HuffTable& table);

// The long-code path of DecodeQuick, for prefixes without a quick entry.
uint32_t DecodeLongCode(const HuffTable& table, uint32_t peek16, uint32_t& length);

// DecodeSymbol on the 16 bits `peek16` (first bit in bit 15): the symbol,
// with its code length in `length`. Same result as DecodeSymbol for every
// table and every input.
inline uint32_t DecodeQuick(const HuffTable& table, uint32_t peek16, uint32_t& length) {
  uint32_t entry = table.quick[peek16 >> (16 - table.quickBits)];
  if (entry != 0) {
    length = entry & 63;
    return entry >> 6;
  }
  return DecodeLongCode(table, peek16, length);
}

// DecodeQuick on the top bits of a 64-bit bit accumulator (first bit in bit
// 63), for a table built with quickBits == N or cleared to zero bytes (every
// quick entry 0). `length` gets the code length in its low 6 bits; bits above
// them may be set, so use it only as `length & 63` (a 64-bit shift count is
// taken modulo 64 anyway, which lets the mask vanish).
template <uint32_t N>
inline uint32_t DecodeQuickTop(const HuffTable& table, uint64_t acc, uint32_t& length) {
  uint32_t entry = table.quick[acc >> (64 - N)];
  if (entry != 0) [[likely]] {
    length = entry;
    return entry >> 6;
  }
  return DecodeLongCode(table, uint32_t(acc >> 48), length);
}

}  // namespace kiv
