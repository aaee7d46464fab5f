#include "unpack/huffman.h"

#include <cstring>

namespace kiv {

void BuildTable(const uint8_t* lengths, uint32_t count, HuffTable& table) {
  if (count > kMaxHuffSymbols) count = kMaxHuffSymbols;
  uint32_t perLength[16] = {};
  for (uint32_t i = 0; i < count; ++i) ++perLength[lengths[i] & 15];
  perLength[0] = 0;
  std::memset(table.sortedSymbols, 0, count * sizeof(uint32_t));
  table.symbolCount = count;

  table.limit[0] = 0;
  table.firstIndex[0] = 0;
  uint32_t n = 0;
  for (uint32_t L = 1; L <= 15; ++L) {
    n += perLength[L];
    table.limit[L] = n << (16 - L);
    table.firstIndex[L] = table.firstIndex[L - 1] + perLength[L - 1];
    n *= 2;
  }

  uint32_t nextIndex[16];
  std::memcpy(nextIndex, table.firstIndex, sizeof nextIndex);
  for (uint32_t s = 0; s < count; ++s) {
    uint32_t L = lengths[s] & 15;
    if (L != 0) table.sortedSymbols[nextIndex[L]++] = s;
  }

  table.directBits = (count == 298 || count == 299) ? 10 : 7;
  const uint32_t directBits = table.directBits;
  uint32_t L = 1;
  for (uint32_t c = 0; c < (1u << directBits); ++c) {
    uint32_t v = c << (16 - directBits);
    while (L <= 15 && v >= table.limit[L]) ++L;
    table.directLength[c] = uint8_t(L);
    uint32_t symbol = 0;  // entries with longer codes are never used
    if (L <= directBits) {
      uint32_t p = table.firstIndex[L] + ((v - table.limit[L - 1]) >> (16 - L));
      if (p < count) symbol = table.sortedSymbols[p];
    }
    table.directSymbol[c] = symbol;
  }

  // The quick table gives, per wider prefix, what DecodeSymbol gives for
  // every 16-bit value starting with it. Limits of lengths up to quickBits
  // are multiples of 1 << (16 - quickBits), so when the code found is that
  // short the prefix decides the comparisons, the length and the symbol.
  const uint32_t quickBits = directBits == 10 ? kQuickBitsMain : kQuickBitsOther;
  table.quickBits = quickBits;
  const uint32_t directLimit = table.limit[directBits];
  uint32_t longL = directBits + 1;
  for (uint32_t c = 0; c < (1u << quickBits); ++c) {
    uint32_t v = c << (16 - quickBits);
    uint16_t entry = 0;
    if (v < directLimit) {
      uint32_t d = v >> (16 - directBits);
      entry = uint16_t(table.directSymbol[d] << 6 | table.directLength[d]);
    } else {
      while (longL <= 14 && v >= table.limit[longL]) ++longL;
      if (longL <= quickBits) {
        uint32_t p = table.firstIndex[longL] + ((v - table.limit[longL - 1]) >> (16 - longL));
        if (p >= count) p = 0;
        entry = uint16_t(table.sortedSymbols[p] << 6 | longL);
      }
    }
    table.quick[c] = entry;
  }
}

uint32_t DecodeSymbol(BitReader& reader, const HuffTable& table) {
  uint32_t v = reader.PeekBits16() & 0xFFFE;
  if (v < table.limit[table.directBits]) {
    uint32_t c = v >> (16 - table.directBits);
    reader.SkipBits(table.directLength[c]);
    return table.directSymbol[c];
  }
  uint32_t L = table.directBits + 1;
  while (L <= 14 && v >= table.limit[L]) ++L;
  reader.SkipBits(L);
  uint32_t p = table.firstIndex[L] + ((v - table.limit[L - 1]) >> (16 - L));
  if (p >= table.symbolCount) p = 0;
  return table.sortedSymbols[p];
}

uint32_t DecodeLongCode(const HuffTable& table, uint32_t peek16, uint32_t& length) {
  // No quick entry: the code is longer than quickBits (see BuildTable).
  uint32_t v = peek16 & 0xFFFE;
  uint32_t L = table.quickBits + 1;
  while (L <= 14 && v >= table.limit[L]) ++L;
  length = L;
  uint32_t p = table.firstIndex[L] + ((v - table.limit[L - 1]) >> (16 - L));
  if (p >= table.symbolCount) p = 0;
  return table.sortedSymbols[p];
}

}  // namespace kiv
