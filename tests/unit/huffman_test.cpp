// Canonical Huffman tables: building, decoding, and the wide lookup the
// decoder's hot loop uses in place of the plain decoding steps.
#include <gtest/gtest.h>

#include "common/bit_strings.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/huffman.h"

namespace kiv {
namespace {

using test::LoadBits;
using test::Position;

struct Decoded {
  std::vector<uint32_t> symbols;
  std::vector<int> positions;  // bit position after each symbol
};

Decoded DecodeAll(const HuffTable& t, const std::string& bits, int count) {
  BitReader r;
  LoadBits(r, bits);
  Decoded d;
  for (int i = 0; i < count; ++i) {
    d.symbols.push_back(DecodeSymbol(r, t));
    d.positions.push_back(Position(r));
  }
  return d;
}

TEST(HuffmanTest, SmallCompleteCodeBuildsCanonicalLimitsAndDecodes) {
  // Lengths 2,0,3,3,2,2,0: codes 00 (0), 01 (4), 10 (5), 110 (2), 111 (3).
  const uint8_t lengths[7] = {2, 0, 3, 3, 2, 2, 0};
  HuffTable t;
  BuildTable(lengths, 7, t);
  EXPECT_EQ(t.symbolCount, 7u);
  EXPECT_EQ(t.directBits, 7u);
  EXPECT_EQ(t.limit[1], 0u);
  EXPECT_EQ(t.limit[2], 0xC000u);
  EXPECT_EQ(t.limit[3], 0x10000u);
  EXPECT_EQ(t.limit[15], 0x10000u);
  EXPECT_EQ(t.firstIndex[2], 0u);
  EXPECT_EQ(t.firstIndex[3], 3u);
  EXPECT_EQ(std::vector<uint32_t>(t.sortedSymbols, t.sortedSymbols + 7),
            (std::vector<uint32_t>{0, 4, 5, 2, 3, 0, 0}));

  Decoded d = DecodeAll(t, "00 111 10 01 110", 5);
  EXPECT_EQ(d.symbols, (std::vector<uint32_t>{0, 3, 5, 4, 2}));
  EXPECT_EQ(d.positions, (std::vector<int>{2, 5, 7, 9, 12}));

  // The high 4 bits of a length byte are ignored.
  const uint8_t tagged[7] = {0x32, 0xF0, 0x13, 0x43, 0x52, 0x62, 0x70};
  HuffTable u;
  BuildTable(tagged, 7, u);
  EXPECT_EQ(DecodeAll(u, "00 111 10 01 110", 5).symbols, d.symbols);
}

TEST(HuffmanTest, FifteenBitCodesOfTheMainAlphabetComeFromTheFallback) {
  // Symbol k has length k + 1 for k = 0..13; symbols 14 and 15 length 15.
  // Symbol k's code is k ones and a zero; symbol 15 is fifteen ones.
  std::vector<uint8_t> lengths(299, 0);
  for (int k = 0; k <= 13; ++k) lengths[size_t(k)] = uint8_t(k + 1);
  lengths[14] = lengths[15] = 15;
  HuffTable t;
  BuildTable(lengths.data(), 299, t);
  EXPECT_EQ(t.directBits, 10u);

  auto code = [](int k) { return std::string(size_t(k), '1') + (k < 15 ? "0" : ""); };
  std::string bits;
  std::vector<uint32_t> expected;
  std::vector<int> positions;
  int pos = 0;
  for (int k : {15, 0, 14, 10, 9, 13, 12, 11, 1, 15}) {
    bits += code(k);
    expected.push_back(uint32_t(k));
    pos += k < 15 ? k + 1 : 15;
    positions.push_back(pos);
  }
  Decoded d = DecodeAll(t, bits, int(expected.size()));
  EXPECT_EQ(d.symbols, expected);
  EXPECT_EQ(d.positions, positions);
}

TEST(HuffmanTest, SingleCodeAndEmptyTablesDecodeSomethingAndNeverLeaveTheTable) {
  // The only code is symbol 7 with length 1.
  std::vector<uint8_t> lengths(20, 0);
  lengths[7] = 1;
  HuffTable t;
  BuildTable(lengths.data(), 20, t);
  Decoded zero = DecodeAll(t, "0 0", 2);
  EXPECT_EQ(zero.symbols, (std::vector<uint32_t>{7, 7}));
  EXPECT_EQ(zero.positions, (std::vector<int>{1, 2}));
  // A 1 bit lies beyond every code: 15 bits are consumed. Position
  // 1 + ((v - 0x8000) >> 1) is 1 for v = 0x8000, an unassigned sorted entry
  // (0), and far beyond the alphabet for v = 0xFFFE, which gives sorted
  // entry 0 (symbol 7).
  Decoded low = DecodeAll(t, "1000000000000000", 1);
  EXPECT_EQ(low.symbols[0], 0u);
  EXPECT_EQ(low.positions[0], 15);
  Decoded high = DecodeAll(t, "1111111111111111", 1);
  EXPECT_EQ(high.symbols[0], 7u);
  EXPECT_EQ(high.positions[0], 15);

  std::vector<uint8_t> none(299, 0);
  HuffTable e;
  BuildTable(none.data(), 299, e);
  Decoded empty = DecodeAll(e, "1010 1100 0011 0101 1111 0000 1111 1111 0101", 2);
  EXPECT_EQ(empty.symbols, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(empty.positions, (std::vector<int>{15, 30}));
}

// The wide lookups must give DecodeSymbol's symbol and length for every
// 16-bit input and every table, including over-subscribed, incomplete and
// empty ones, and tables cleared to all zero bytes. DecodeQuickTop takes the
// input from the top of a 64-bit accumulator whose low bits are other bits.
// Length sets of every alphabet size: over-subscribed, incomplete, sparse
// and long-code ones.
std::vector<std::vector<uint8_t>> RandomLengthSets(std::mt19937& rng) {
  std::vector<std::vector<uint8_t>> sets;
  const uint32_t counts[] = {20, 28, 17, 60, 298, 299};
  for (uint32_t count : counts) {
    for (int variant = 0; variant < 8; ++variant) {
      std::vector<uint8_t> l(count, 0);
      for (auto& x : l) {
        switch (variant) {
          case 0: x = uint8_t(rng() % 16); break;                       // mostly over-subscribed
          case 1: x = rng() % 4 ? 0 : uint8_t(10 + rng() % 6); break;    // sparse, long codes
          case 2: x = uint8_t(rng() % 3 ? 0 : rng() % 16); break;
          case 3: x = uint8_t(8 + rng() % 8); break;
          default: x = uint8_t(rng() % 7 ? 0 : 1 + rng() % 15); break;
        }
      }
      sets.push_back(l);
    }
  }
  return sets;
}

TEST(HuffmanTest, QuickLookupMatchesDecodeSymbolOnEveryInput) {
  std::mt19937 rng(20240229);
  const std::vector<std::vector<uint8_t>> sets = RandomLengthSets(rng);
  BitReader r;
  auto check = [&](const HuffTable& t, const std::string& what) {
    const bool mainWidth = t.quickBits == kQuickBitsMain || t.quickBits == 0;
    const bool otherWidth = t.quickBits == kQuickBitsOther || t.quickBits == 0;
    for (uint32_t v = 0; v < 65536; ++v) {
      r.buffer[0] = uint8_t(v >> 8);
      r.buffer[1] = uint8_t(v);
      r.buffer[2] = 0x5A;
      r.bytePos = r.bitPos = 0;
      uint32_t expected = DecodeSymbol(r, t);
      uint32_t length = 0;
      uint32_t got = DecodeQuick(t, v, length);
      uint64_t acc = uint64_t(v) << 48 | (uint64_t(rng()) << 16 | (rng() & 0xFFFF));
      uint32_t topLength = 0, top = got;
      if (mainWidth) top = DecodeQuickTop<kQuickBitsMain>(t, acc, topLength);
      if (otherWidth && (!mainWidth || v % 2)) top = DecodeQuickTop<kQuickBitsOther>(t, acc, topLength);
      if (got != expected || int(length) != Position(r) || top != expected || int(topLength & 63) != Position(r)) {
        ADD_FAILURE() << what << " input " << v << ": symbol " << got << "/" << top << " want " << expected
                      << ", length " << length << "/" << (topLength & 63) << " want " << Position(r);
        return;
      }
    }
  };
  for (size_t i = 0; i < sets.size(); ++i) {
    HuffTable t;
    BuildTable(sets[i].data(), uint32_t(sets[i].size()), t);
    check(t, "set " + std::to_string(i));
  }
  HuffTable cleared;
  std::memset(&cleared, 0, sizeof cleared);
  check(cleared, "cleared table");
}

// DecodeSymbol against the decoding rule worked out from the lengths alone,
// without any table: limits of the canonical code, symbols sorted by length
// then value, the first length up to 14 whose limit lies above the input,
// else 15.
TEST(HuffmanTest, DecodeSymbolFollowsTheCanonicalLimitsOnEveryInput) {
  std::mt19937 rng(4711);
  for (const std::vector<uint8_t>& lengths : RandomLengthSets(rng)) {
    const uint32_t count = uint32_t(lengths.size());
    const uint32_t directBits = count >= 298 ? 10 : 7;
    uint32_t perLength[16] = {};
    std::vector<uint32_t> sorted;
    for (uint32_t L = 1; L <= 15; ++L)
      for (uint32_t s = 0; s < count; ++s)
        if ((lengths[s] & 15) == L) ++perLength[L], sorted.push_back(s);
    uint64_t limit[16] = {}, first[16] = {}, n = 0;
    for (uint32_t L = 1; L <= 15; ++L) {
      n = 2 * n + perLength[L];
      limit[L] = n << (16 - L);
      first[L] = first[L - 1] + perLength[L - 1];
    }
    HuffTable t;
    BuildTable(lengths.data(), count, t);
    BitReader r;
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint32_t w = v & 0xFFFE;
      uint32_t L = 1;
      while (L < 15 && w >= limit[L]) ++L;
      // Indices past the symbols with a length read the zeroed rest of the
      // sorted array; past the alphabet, 0 or the first sorted symbol.
      const uint64_t p = first[L] + ((w - limit[L - 1]) >> (16 - L));
      uint32_t want;
      if (p < count) want = p < sorted.size() ? sorted[p] : 0;
      else want = L <= directBits || sorted.empty() ? 0 : sorted[0];
      r.buffer[0] = uint8_t(v >> 8);
      r.buffer[1] = uint8_t(v);
      r.buffer[2] = 0;
      r.bytePos = r.bitPos = 0;
      const uint32_t got = DecodeSymbol(r, t);
      ASSERT_EQ(got, want) << "count " << count << " input " << v;
      ASSERT_EQ(Position(r), int(L)) << "count " << count << " input " << v;
    }
  }
}

}  // namespace
}  // namespace kiv
