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
  const uint32_t directSize = 1u << directBits;
  // Prefixes are filled in runs, one per code length: the prefixes whose
  // values lie in [limit[L-1], limit[L]) all decode with length L, and
  // consecutive codes of that length take 1 << (bits - L) prefixes each
  // (limits of lengths up to the prefix width are multiples of the prefix
  // step, so no run starts or ends inside a code). The results are those of
  // searching the limits for every prefix value.
  auto prefixAt = [](uint32_t limit, uint32_t bits) {  // first prefix with value >= limit
    uint32_t step = 16 - bits;
    return (limit + (1u << step) - 1) >> step;
  };
  uint32_t c = 0;
  for (uint32_t L = 1; L <= 15 && c < directSize; ++L) {
    uint32_t end = prefixAt(table.limit[L], directBits);
    if (end > directSize) end = directSize;
    if (L <= directBits) {
      const uint32_t span = 1u << (directBits - L);
      for (uint32_t p = table.firstIndex[L]; c < end; ++p) {
        // Entries with longer codes are never used, and get symbol 0.
        const uint32_t symbol = p < count ? table.sortedSymbols[p] : 0;
        for (uint32_t k = 0; k < span; ++k, ++c) {
          table.directLength[c] = uint8_t(L);
          table.directSymbol[c] = symbol;
        }
      }
    } else {
      for (; c < end; ++c) {
        table.directLength[c] = uint8_t(L);
        table.directSymbol[c] = 0;
      }
    }
  }
  for (; c < directSize; ++c) {  // beyond every limit
    table.directLength[c] = 16;
    table.directSymbol[c] = 0;
  }

  // The quick table gives, per wider prefix, what DecodeSymbol gives for
  // every 16-bit value starting with it: a length up to quickBits is decided
  // by the prefix alone; longer codes get 0 (the long-code search).
  const uint32_t quickBits = directBits == 10 ? kQuickBitsMain : kQuickBitsOther;
  const uint32_t quickSize = 1u << quickBits;
  table.quickBits = quickBits;
  c = 0;
  for (uint32_t L = 1; L <= quickBits && c < quickSize; ++L) {
    uint32_t end = table.limit[L] >> (16 - quickBits);
    if (end > quickSize) end = quickSize;
    const uint32_t span = 1u << (quickBits - L);
    for (uint32_t p = table.firstIndex[L]; c < end; ++p) {
      // As in DecodeSymbol: a direct-table length takes symbol 0 past the
      // sorted symbols, a longer one the first sorted symbol.
      const uint32_t symbol = p < count ? table.sortedSymbols[p] : L <= directBits ? 0 : table.sortedSymbols[0];
      const uint16_t entry = uint16_t(symbol << 6 | L);
      for (uint32_t k = 0; k < span; ++k) table.quick[c++] = entry;
    }
  }
  for (; c < quickSize; ++c) table.quick[c] = 0;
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
