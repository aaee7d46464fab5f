// The LZ compressor. Its output is read back by a small decoder kept in this
// file, written straight from the stream rules (canonical tables from limits,
// no shared constants with the encoder), so that a misreading in the encoder
// cannot hide behind the same misreading in its own helpers. The decoder is
// strict where a real one is lenient: reading past the packed data, a
// distance beyond the decoded bytes or the window, a repeat symbol at the
// first length, a filter record, a PPM block or a wrong size all fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kivpack/bit_writer.h"
#include "kivpack/huffman_builder.h"
#include "kivpack/archive_io.h"
#include "kivpack/lz_encoder.h"
#include "kivpack/lz_match_finder.h"
#include "kivpack/lz_parse_ahead.h"

namespace kiv::pack {
namespace {

using Bytes = std::vector<uint8_t>;

class RefBits {
 public:
  explicit RefBits(const Bytes& data) : data_(data) {}
  uint32_t Peek16() const {
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i) v = v << 8 | Byte(pos_ / 8 + size_t(i));
    return (v >> (8 - pos_ % 8)) & 0xFFFF;
  }
  void Skip(unsigned n) { pos_ += n; }
  uint32_t Read(unsigned n) {
    if (n == 0) return 0;
    const uint32_t v = Peek16() >> (16 - n);
    Skip(n);
    return v;
  }
  void Align() { pos_ = (pos_ + 7) / 8 * 8; }
  bool Overrun() const { return pos_ > data_.size() * 8; }
  size_t BitPos() const { return pos_; }

 private:
  uint8_t Byte(size_t i) const { return i < data_.size() ? data_[i] : 0; }
  const Bytes& data_;
  size_t pos_ = 0;
};

// Canonical decoding table as the stream defines it: limit[L] is the first
// left-justified 16-bit value that is not a code of length L or less.
struct RefTable {
  uint32_t count = 0;
  uint32_t limit[16] = {};
  uint32_t first[16] = {};
  std::vector<uint32_t> sorted;

  void Build(const uint8_t* lengths, uint32_t n) {
    count = n;
    uint32_t per[16] = {};
    for (uint32_t s = 0; s < n; ++s) ++per[lengths[s] & 15];
    per[0] = 0;
    sorted.assign(n, 0);
    uint32_t code = 0;
    limit[0] = first[0] = 0;
    for (int len = 1; len < 16; ++len) {
      code += per[len];
      limit[len] = code << (16 - len);
      first[len] = first[len - 1] + per[len - 1];
      code *= 2;
    }
    uint32_t next[16];
    std::memcpy(next, first, sizeof next);
    for (uint32_t s = 0; s < n; ++s)
      if (lengths[s] & 15) sorted[next[lengths[s] & 15]++] = s;
  }
  uint32_t Decode(RefBits& in) const {
    const int len = PeekLength(in);
    const uint32_t sym = Peek(in);
    in.Skip(unsigned(len));
    return sym;
  }
  int PeekLength(const RefBits& in) const {
    const uint32_t v = in.Peek16() & 0xFFFE;
    int len = 1;
    while (len < 15 && v >= limit[len]) ++len;
    return len;
  }
  uint32_t Peek(const RefBits& in) const {
    const uint32_t v = in.Peek16() & 0xFFFE;
    const int len = PeekLength(in);
    uint32_t p = first[len] + ((v - limit[len - 1]) >> (16 - len));
    if (p >= count) p = 0;
    return sorted[p];
  }
};

struct RefCounts {
  std::array<uint64_t, 299> main{};
  uint64_t lowRepeat = 0;
  uint64_t tableSets = 0;
  uint64_t deltaTableSets = 0;
  uint64_t entriesKeepingTables = 0;  // solid entries coded with the previous tables
};

class RefDecoder {
 public:
  // Decodes one entry; history holds every byte of the solid group so far.
  bool DecodeEntry(const Bytes& packed, bool solid, size_t size, Bytes& out) {
    out.clear();
    if (!solid) {
      tablesValid_ = false;
      recent_ = {0, 0, 0, 0};
      repDist_ = repLen_ = 0;
      prev_.fill(0);
      history_.clear();
    }
    const size_t startSize = history_.size();
    RefBits in(packed);
    if (!solid || !tablesValid_) {
      if (!ReadTables(in)) return false;
    } else if (main_.Peek(in) != 256 || !(in.Peek16() << main_.PeekLength(in) & 0x8000)) {
      ++counts.entriesKeepingTables;
    }
    for (;;) {
      if (in.Overrun()) return false;
      const uint32_t sym = main_.Decode(in);
      ++counts.main[sym];
      if (sym < 256) {
        history_.push_back(uint8_t(sym));
      } else if (sym == 256) {
        const uint32_t v = in.Peek16();
        if (v & 0x8000) {
          in.Skip(1);
          tablesValid_ = false;
          if (!ReadTables(in)) return false;
          continue;
        }
        in.Skip(2);
        tablesValid_ = !(v & 0x4000);
        break;
      } else if (sym == 257) {
        return false;
      } else if (sym == 258) {
        if (repLen_ && !Copy(repLen_, repDist_)) return false;
      } else if (sym < 263) {
        const uint32_t k = sym - 259;
        const uint32_t dist = recent_[k];
        for (uint32_t i = k; i > 0; --i) recent_[i] = recent_[i - 1];
        recent_[0] = dist;
        const uint32_t slot = repLen.Decode(in);
        const uint32_t len = LenBase(slot) + 2 + in.Read(LenExtra(slot));
        repDist_ = dist;
        repLen_ = len;
        if (!Copy(len, dist)) return false;
      } else if (sym < 271) {
        static const uint32_t base[8] = {0, 4, 8, 16, 32, 64, 128, 192};
        static const unsigned extra[8] = {2, 2, 3, 4, 5, 6, 6, 6};
        const uint32_t k = sym - 263;
        const uint32_t dist = base[k] + 1 + in.Read(extra[k]);
        Push(dist);
        repDist_ = dist;
        repLen_ = 2;
        if (!Copy(2, dist)) return false;
      } else {
        const uint32_t slot = sym - 271;
        uint32_t len = LenBase(slot) + 3 + in.Read(LenExtra(slot));
        const uint32_t ds = dist_.Decode(in);
        const unsigned n = DistExtra(ds);
        uint32_t dist = DistBase(ds) + 1;
        if (n > 0 && ds <= 9) {
          dist += in.Read(n);
        } else if (n > 0) {
          if (n > 4) dist += in.Read(n - 4) << 4;
          if (lowRepeat_ > 0) {
            --lowRepeat_;
            dist += lowPrev_;
          } else {
            const uint32_t low = low_.Decode(in);
            if (low == 16) {
              ++counts.lowRepeat;
              lowRepeat_ = 15;
              dist += lowPrev_;
            } else {
              dist += low;
              lowPrev_ = low;
            }
          }
        }
        if (dist >= 0x2000) ++len;
        if (dist >= 0x40000) ++len;
        Push(dist);
        repDist_ = dist;
        repLen_ = len;
        if (!Copy(len, dist)) return false;
      }
    }
    if (in.Overrun()) return false;
    // Nothing but padding after the end of the entry's data.
    if ((in.BitPos() + 7) / 8 != packed.size()) return false;
    out.assign(history_.begin() + std::ptrdiff_t(startSize), history_.end());
    return out.size() == size;
  }

  RefCounts counts;

 private:
  static uint32_t LenBase(uint32_t slot) {
    static const uint32_t base[28] = {0,  1,  2,  3,  4,  5,  6,  7,   8,   10,  12,  14,  16, 20,
                                      24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
    return base[slot];
  }
  static unsigned LenExtra(uint32_t slot) { return slot < 8 ? 0 : (slot - 4) / 4; }
  static unsigned DistExtra(uint32_t ds) {
    if (ds < 4) return 0;
    if (ds < 34) return (ds - 2) / 2;
    return ds < 48 ? 16 : 18;
  }
  static uint32_t DistBase(uint32_t ds) {
    uint32_t b = 0;
    for (uint32_t s = 0; s < ds; ++s) b += 1u << DistExtra(s);
    return b;
  }

  void Push(uint32_t d) {
    recent_ = {d, recent_[0], recent_[1], recent_[2]};
  }
  bool Copy(uint32_t len, uint32_t dist) {
    if (dist == 0 || dist > history_.size() || dist > 0x400000) return false;
    for (uint32_t i = 0; i < len; ++i) history_.push_back(history_[history_.size() - dist]);
    return true;
  }

  bool ReadTables(RefBits& in) {
    in.Align();
    const uint32_t v = in.Peek16();
    if (v & 0x8000) return false;  // no PPM blocks from this encoder
    lowPrev_ = 0;
    lowRepeat_ = 0;
    if (!(v & 0x4000)) prev_.fill(0);
    else ++counts.deltaTableSets;
    in.Skip(2);
    uint8_t pre[20] = {};
    for (int i = 0; i < 20;) {
      const uint32_t len = in.Read(4);
      if (len == 15) {
        const uint32_t z = in.Read(4);
        if (z == 0) {
          pre[i++] = 15;
        } else {
          for (uint32_t k = 0; k < z + 2 && i < 20; ++k) pre[i++] = 0;
        }
      } else {
        pre[i++] = uint8_t(len);
      }
    }
    RefTable preTable;
    preTable.Build(pre, 20);
    std::array<uint8_t, 404> table{};
    for (int i = 0; i < 404;) {
      if (in.Overrun()) return false;
      const uint32_t s = preTable.Decode(in);
      if (s < 16) {
        table[i] = uint8_t((s + prev_[i]) & 15);
        ++i;
      } else if (s < 18) {
        if (i == 0) return false;
        const uint32_t n = s == 16 ? 3 + in.Read(3) : 11 + in.Read(7);
        for (uint32_t k = 0; k < n && i < 404; ++k, ++i) table[i] = table[i - 1];
      } else {
        const uint32_t n = s == 18 ? 3 + in.Read(3) : 11 + in.Read(7);
        for (uint32_t k = 0; k < n && i < 404; ++k) table[i++] = 0;
      }
    }
    if (in.Overrun()) return false;
    tablesValid_ = true;
    main_.Build(table.data(), 299);
    dist_.Build(table.data() + 299, 60);
    low_.Build(table.data() + 359, 17);
    repLen.Build(table.data() + 376, 28);
    prev_ = table;
    ++counts.tableSets;
    return true;
  }

  Bytes history_;
  bool tablesValid_ = false;
  std::array<uint32_t, 4> recent_{};
  uint32_t repDist_ = 0, repLen_ = 0;
  uint32_t lowPrev_ = 0, lowRepeat_ = 0;
  std::array<uint8_t, 404> prev_{};
  RefTable main_, dist_, low_, repLen;
};

// ---- inputs ----

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

// Word salad from a fixed vocabulary: text-like statistics with many
// repeated words and phrases at all distances.
Bytes PseudoText(size_t n, uint32_t seed) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but",
      "have", "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her",
      "has", "there", "been", "if", "more", "when", "will", "would", "who", "so", "no",
      "archive", "window", "decoder", "table", "length", "distance", "symbol", "block",
      "compression", "program", "system", "file", "folder", "entry", "header", "value"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n + 32);
  int sentence = 0;
  while (out.size() < n) {
    const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
    std::string word = w;
    if (sentence == 0) word[0] = char(word[0] - 32);
    out.insert(out.end(), word.begin(), word.end());
    if (++sentence > 6 + int(rng() % 12)) {
      out.push_back('.');
      out.push_back(rng() % 5 == 0 ? '\n' : ' ');
      sentence = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(n);
  return out;
}

// Generated from LZ steps over random literals: copies at recent distances,
// short two-byte copies, the same copy length and distance again, and longer
// distances that all share their low four bits.
Bytes LzShaped(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out = RandomBytes(4096, seed + 1);
  std::vector<uint32_t> recent = {102, 198, 294, 406};
  while (out.size() < n) {
    const uint32_t kind = rng() % 10;
    auto copy = [&](uint32_t dist, uint32_t len) {
      dist = std::min<uint32_t>(dist, uint32_t(out.size()));
      for (uint32_t i = 0; i < len; ++i) out.push_back(out[out.size() - dist]);
    };
    for (uint32_t i = rng() % 3 + 1; i > 0; --i) out.push_back(uint8_t(rng()));
    if (kind < 3) {
      const uint32_t k = rng() % 4;
      const uint32_t d = recent[k];
      recent.erase(recent.begin() + k);
      recent.insert(recent.begin(), d);
      copy(d, 3 + rng() % 40);
    } else if (kind < 5) {
      copy(1 + rng() % 256, 2);
    } else if (kind < 6) {
      // Two equal copies in a row at the same distance.
      const uint32_t d = ((40 + rng() % 2000) & ~15u) + 6, len = 5 + rng() % 20;
      copy(d, len);
      out.push_back(uint8_t(rng()));
      copy(d, len);
    } else {
      const uint32_t span = std::min<uint32_t>(uint32_t(out.size()) - 64, 0x80000);
      const uint32_t d = ((64 + rng() % span) & ~15u) + 6;
      recent.insert(recent.begin(), d);
      recent.pop_back();
      copy(d, 6 + rng() % 200);
    }
  }
  out.resize(n);
  return out;
}

struct RoundTrip {
  Bytes packed;
  RefCounts counts;
  LzStats stats;
};

// Encodes entries as one solid group (or each alone) and decodes them back.
RoundTrip CheckRoundTrip(int level, const std::vector<Bytes>& entries, bool solid,
                         LzEncoderOptions options = {}) {
  options.level = level;
  LzEncoder encoder(options);
  RefDecoder decoder;
  RoundTrip result;
  for (size_t i = 0; i < entries.size(); ++i) {
    const bool continues = solid && i > 0;
    const Bytes packed = encoder.Encode(entries[i].data(), entries[i].size(), continues);
    Bytes out;
    EXPECT_TRUE(decoder.DecodeEntry(packed, continues, entries[i].size(), out))
        << "level " << level << ", entry " << i;
    EXPECT_TRUE(out == entries[i]) << "level " << level << ", entry " << i;
    result.packed.insert(result.packed.end(), packed.begin(), packed.end());
  }
  result.counts = decoder.counts;
  result.stats = encoder.Stats();
  return result;
}

// ---- Huffman code lengths ----

TEST(HuffmanBuilder, LimitsLengthsAndKeepsTheCodeComplete) {
  // Fibonacci weights give an unlimited code 30 levels deep.
  std::vector<uint32_t> fib(31);
  fib[0] = fib[1] = 1;
  for (size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  struct Case {
    std::vector<uint32_t> freqs;
    int maxLength;
  };
  const Case cases[] = {{fib, 15}, {fib, 7}, {{5, 0, 0, 9, 1}, 15}, {{0, 7, 0}, 15},
                        {std::vector<uint32_t>(299, 3), 15}};
  for (const Case& c : cases) {
    std::vector<uint8_t> lengths(c.freqs.size());
    BuildCodeLengths(c.freqs.data(), int(c.freqs.size()), c.maxLength, lengths.data());
    int used = 0;
    double kraft = 0;
    for (size_t s = 0; s < c.freqs.size(); ++s) {
      EXPECT_EQ(c.freqs[s] == 0, lengths[s] == 0);
      EXPECT_LE(lengths[s], c.maxLength);
      if (lengths[s]) {
        ++used;
        kraft += std::ldexp(1.0, -lengths[s]);
      }
    }
    if (used == 1) {
      EXPECT_EQ(kraft, 0.5);  // one symbol: a 1-bit code
    } else {
      EXPECT_EQ(kraft, 1.0);
    }
  }
  // Where the limit does not bite, the lengths are the optimal ones.
  uint32_t small[5] = {1, 1, 2, 4, 8};
  uint8_t lengths[5];
  BuildCodeLengths(small, 5, 15, lengths);
  EXPECT_EQ((std::vector<int>(lengths, lengths + 5)), (std::vector<int>{4, 4, 3, 2, 1}));
}

TEST(HuffmanBuilder, CanonicalCodesAreOrderedByLengthThenSymbol) {
  const uint8_t lengths[6] = {3, 2, 0, 3, 2, 2};
  uint16_t codes[6];
  BuildCanonicalCodes(lengths, 6, codes);
  // Length 2: symbols 1, 4, 5 -> 00, 01, 10; length 3: 0, 3 -> 110, 111.
  EXPECT_EQ(codes[1], 0b00);
  EXPECT_EQ(codes[4], 0b01);
  EXPECT_EQ(codes[5], 0b10);
  EXPECT_EQ(codes[0], 0b110);
  EXPECT_EQ(codes[3], 0b111);
}

TEST(BitWriter, WritesMostSignificantBitFirstAndPadsWithZeros) {
  Bytes out;
  {
    BitWriter w(out);
    w.Write(0b1, 1);
    w.Write(0b0110, 4);
    w.AlignToByte();
    w.Write(0xABCDE, 20);
  }
  EXPECT_EQ(out, (Bytes{0xB0, 0xAB, 0xCD, 0xE0}));
}

// ---- round trips ----

TEST(LzEncoder, RoundTripsEveryLevelOnAssortedInputs) {
  std::vector<Bytes> inputs = {
      Bytes{},
      Bytes{'a'},
      Bytes{'a', 'b'},
      Bytes(1000, 0),
      PseudoText(300000, 1),
      RandomBytes(70000, 2),
      LzShaped(200000, 3),
  };
  // Skewed literal statistics: codes would grow past 15 bits unlimited.
  Bytes skewed;
  uint32_t weight = 1;
  for (int sym = 0; sym < 24; ++sym, weight = weight * 3 / 2 + 1)
    for (uint32_t i = 0; i < weight; ++i) skewed.push_back(uint8_t(sym * 11));
  std::shuffle(skewed.begin(), skewed.end(), std::mt19937(4));
  inputs.push_back(skewed);

  for (int level = 1; level <= 5; ++level) {
    for (const Bytes& input : inputs) {
      SCOPED_TRACE("level " + std::to_string(level) + ", size " + std::to_string(input.size()));
      CheckRoundTrip(level, {input}, false);
    }
  }
}

TEST(LzEncoder, CompressesTextAndDoesNotInflateRandomData) {
  const Bytes text = PseudoText(400000, 5);
  const Bytes noise = RandomBytes(200000, 6);
  size_t previous = SIZE_MAX;
  for (int level = 1; level <= 5; ++level) {
    const size_t textPacked = CheckRoundTrip(level, {text}, false).packed.size();
    EXPECT_LT(textPacked, text.size() / 3) << level;
    // The higher levels are never meaningfully worse.
    EXPECT_LT(textPacked, previous + previous / 50) << level;
    previous = textPacked;
    const size_t noisePacked = CheckRoundTrip(level, {noise}, false).packed.size();
    EXPECT_LT(noisePacked, noise.size() + noise.size() / 200) << level;
  }
}

TEST(LzEncoder, EverySymbolKindOccurs) {
  // LZ-shaped data, then text: the change of statistics needs a new table set.
  Bytes input = LzShaped(600000, 7);
  const Bytes text = PseudoText(300000, 8);
  input.insert(input.end(), text.begin(), text.end());
  // The price-driven parse is the one that weighs two-byte matches.
  {
    const RoundTrip rt = CheckRoundTrip(5, {input}, false);
    const RefCounts& c = rt.counts;
    uint64_t literals = 0, shortDist = 0, matches = 0;
    for (int s = 0; s < 256; ++s) literals += c.main[s];
    for (int s = 263; s < 271; ++s) shortDist += c.main[s];
    for (int s = 271; s < 299; ++s) matches += c.main[s];
    EXPECT_GT(literals, 0u);
    EXPECT_GT(matches, 0u);
    EXPECT_GT(c.main[258], 0u) << "repeat of the last match";
    for (int s = 259; s <= 262; ++s) EXPECT_GT(c.main[s], 0u) << "recent distance " << s - 259;
    EXPECT_GT(shortDist, 0u);
    EXPECT_GT(c.lowRepeat, 0u) << "low-distance repeat";
    EXPECT_EQ(c.main[257], 0u);
    // Block ends: one per new table set after the first, and the final one.
    EXPECT_GT(c.tableSets, 1u);
    EXPECT_EQ(c.main[256], c.tableSets);
    // The encoder's own account agrees with what was read.
    for (int s = 0; s < 299; ++s) EXPECT_EQ(rt.stats.mainSymbols[s], c.main[s]) << s;
    EXPECT_EQ(rt.stats.lowDistRepeats, c.lowRepeat);
    EXPECT_EQ(rt.stats.tableSets, c.tableSets);
    EXPECT_EQ(rt.stats.deltaTableSets, c.deltaTableSets);
  }
}

TEST(LzEncoder, SolidEntriesReferEarlierOnesAndReuseOrDeltaCodeTables) {
  // Many small related entries, as the files of a folder.
  std::vector<Bytes> entries;
  const Bytes text = PseudoText(120000, 9);
  for (size_t at = 0; at + 3000 <= text.size(); at += 3000)
    entries.emplace_back(text.begin() + std::ptrdiff_t(at), text.begin() + std::ptrdiff_t(at + 3000));
  entries.push_back(entries[3]);  // an exact copy of an earlier file
  const Bytes shaped = LzShaped(60000, 10);
  entries.push_back(shaped);  // different statistics: new tables, coded against the old
  entries.push_back(Bytes(shaped.begin(), shaped.begin() + 20000));
  LzEncoderOptions options;
  options.solidGroups = true;
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    const RoundTrip solid = CheckRoundTrip(level, entries, true, options);
    const RoundTrip alone = CheckRoundTrip(level, entries, false);
    EXPECT_LT(solid.packed.size(), alone.packed.size() * 4 / 5);
    EXPECT_GT(solid.stats.reusedTables, entries.size() / 2);
    EXPECT_EQ(solid.stats.reusedTables, solid.counts.entriesKeepingTables);
    EXPECT_GT(solid.counts.deltaTableSets, 0u);
    EXPECT_EQ(solid.stats.deltaTableSets, solid.counts.deltaTableSets);
  }
  // The copy costs next to nothing when it follows its original.
  LzEncoder encoder(3);
  encoder.Encode(entries[3].data(), entries[3].size(), false);
  EXPECT_LT(encoder.Encode(entries[3].data(), entries[3].size(), true).size(), 30u);
}

TEST(LzEncoder, DistancesStayInsideTheWindow) {
  // A random block repeated after filler (a repeated pattern, cheap to
  // pack): just within reach of the window, and just beyond it. The
  // reference decoder rejects any distance beyond the window; the sizes show
  // whether the copy was found. The binary tree keeps every position, so
  // level 5 must find it when it is in reach.
  const Bytes block = RandomBytes(100000, 11);
  const Bytes pattern = RandomBytes(4096, 12);
  const uint32_t nearGap = 0x400000u - 100000u - 1024u;
  Bytes filler;
  while (filler.size() < nearGap + 2048) filler.insert(filler.end(), pattern.begin(), pattern.end());
  for (int level : {1, 5}) {
    Bytes input = block;
    input.insert(input.end(), filler.begin(), filler.begin() + nearGap);
    const size_t baseline = CheckRoundTrip(level, {input}, false).packed.size();
    for (uint32_t gap : {nearGap, nearGap + 2048}) {
      SCOPED_TRACE("gap " + std::to_string(gap) + ", level " + std::to_string(level));
      Bytes repeated = block;
      repeated.insert(repeated.end(), filler.begin(), filler.begin() + gap);
      repeated.insert(repeated.end(), block.begin(), block.end());
      const size_t packed = CheckRoundTrip(level, {repeated}, false).packed.size();
      if (gap == nearGap && level == 5) {
        EXPECT_LT(packed, baseline + block.size() / 50);
      } else if (gap != nearGap) {
        EXPECT_GT(packed, baseline + block.size() * 49 / 50);
      }
    }
  }
}

TEST(LzEncoder, EntryDroppedUnfinishedLeavesNothingBehind) {
  // An entry given up halfway (kivpack stores a file that does not shrink)
  // must not leak into the next one, which starts afresh.
  const Bytes a = PseudoText(50000, 13);
  const Bytes noise = RandomBytes(40000, 14);
  LzEncoder encoder(3);
  encoder.Encode(a.data(), a.size(), false);
  encoder.BeginEntry(true);
  encoder.Write(noise.data(), noise.size());
  const Bytes packed = encoder.Encode(a.data(), a.size(), true);
  RefDecoder decoder;
  Bytes out;
  ASSERT_TRUE(decoder.DecodeEntry(packed, false, a.size(), out));
  EXPECT_TRUE(out == a);
  EXPECT_GT(packed.size(), a.size() / 10);  // nothing of the first entry was used
}

TEST(LzEncoder, AnEntryStartedAfreshIsCodedAsByANewEncoder) {
  // The method planner reuses one encoder for its trials: each one must
  // come out as a new encoder makes it, whatever the encoder saw before
  // (the last entry repeats the first, which a leaked window would find).
  std::vector<Bytes> entries = {PseudoText(120000, 30), LzShaped(90000, 31), RandomBytes(20000, 32),
                                Bytes{'x'}};
  entries.push_back(entries[0]);
  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    LzEncoder reused(level);
    for (const Bytes& entry : entries) {
      LzEncoder fresh(level);
      EXPECT_TRUE(reused.Encode(entry.data(), entry.size(), false) == fresh.Encode(entry.data(), entry.size(), false))
          << entry.size();
    }
  }
}

TEST(LzEncoder, PositionsAreRenumberedBeforeTheyWrap) {
  // Internal positions start just below the point where they are moved
  // down, which the second entry crosses. The output must not change.
  LzEncoderOptions options;
  options.startPosition = 0xE0000000u - 100000u;
  std::vector<Bytes> entries;
  for (uint32_t seed = 20; seed < 23; ++seed) entries.push_back(LzShaped(250000, seed));
  entries.push_back(entries[0]);  // refers back across the renumbering
  for (int level : {1, 3, 5}) {
    SCOPED_TRACE(level);
    options.level = level;
    const RoundTrip moved = CheckRoundTrip(level, entries, true, options);
    const RoundTrip plain = CheckRoundTrip(level, entries, true);
    EXPECT_TRUE(moved.packed == plain.packed);
  }
}

TEST(LzMatchFinder, TreeMatchesStayTrueWhenSearchedUpToTheEndOfTheInput) {
  // The encoder parses up to the end of the input it has whenever it must
  // flush (before a filter record, or when the buffer is full), so positions
  // are entered into the tree while fewer bytes than the nice length follow
  // them. Feeding the input in small random pieces and searching every
  // position up to the end each time does that thousands of times; every
  // reported match must still be a real one.
  const Bytes text = PseudoText(600000, 31);
  lz::MatchFinder finder(lz::MatchFinder::Kind::kBinaryTree, 20, 32, 160);
  std::mt19937 rng(77);
  uint32_t parse = finder.End();
  size_t fed = 0, reported = 0, false_matches = 0;
  lz::Match out[lz::kMaxMatches];
  while (fed < text.size()) {
    const size_t piece = std::min<size_t>(1 + rng() % 700, text.size() - fed);
    ASSERT_EQ(finder.Append(text.data() + fed, piece, parse), piece);
    fed += piece;
    for (; parse < finder.End(); ++parse) {
      const uint32_t maxLen = std::min<uint32_t>(lz::kMaxMatch, finder.End() - parse);
      const int n = finder.GetMatches(parse, maxLen, out);
      for (int i = 0; i < n; ++i) {
        ++reported;
        if (out[i].distance > finder.MaxDistanceAt(parse) ||
            finder.MatchLength(parse, out[i].distance, out[i].length) != out[i].length)
          ++false_matches;
      }
    }
  }
  EXPECT_GT(reported, text.size() / 4);
  EXPECT_EQ(false_matches, 0u);
}


// ---- chunks parsed ahead ----

// Hands the encoder the chunks a parse-ahead thread makes, changed on the
// way when asked: chunk 1's decisions all literals (valid, but not what the
// encoder would choose), or matches in it that do not hold.
class AlteringSource : public LzChunkSource {
 public:
  enum class Change { kNone, kLiterals, kWrongMatch };
  AlteringSource(LzParseAhead& inner, Change change) : inner_(inner), change_(change) {}
  void StreamStarts() override { inner_.StreamStarts(); }
  void Abandon() override { inner_.Abandon(); }
  std::shared_ptr<const LzParsedChunk> Take(uint64_t index) override {
    std::shared_ptr<const LzParsedChunk> chunk = inner_.Take(index);
    if (chunk) ++taken;
    if (!chunk || index != 1 || change_ == Change::kNone) return chunk;
    auto changed = std::make_shared<LzParsedChunk>(*chunk);
    if (change_ == Change::kLiterals) {
      // Runs of literals up to each cut.
      changed->decisions.clear();
      uint64_t at = index * kLzChunkSize;
      const uint64_t end = at + chunk->length;
      auto literals = [&](uint64_t to) {
        for (; at < to; at += std::min<uint64_t>(to - at, 0xFFFF))
          changed->decisions.push_back({uint16_t(std::min<uint64_t>(to - at, 0xFFFF)), 0, 0});
      };
      for (uint64_t cut : chunk->cuts) {
        if (cut > end) break;
        literals(cut);
      }
      literals(end);
    } else {
      // The first long match one byte off, a later one out of reach.
      int changes = 0;
      for (LzDecision& d : changed->decisions) {
        if (d.length < 8) continue;
        if (changes++ == 0) {
          d.distance += 1;
        } else {
          d.distance = 0x7FFFFFF0u;
          break;
        }
      }
    }
    return changed;
  }
  int taken = 0;

 private:
  LzParseAhead& inner_;
  Change change_;
};

TEST(LzEncoder, ChunksParsedAheadGiveTheArchiveParsedInPlace) {
  // Entries over three chunks of a solid stream: one ends exactly at the
  // first chunk's end, one spans the second boundary, one is empty.
  std::vector<Bytes> entries;
  const Bytes text = PseudoText(kLzChunkSize * 2 + (1 << 19), 40);
  const size_t cuts[] = {300000, 1500000, kLzChunkSize, kLzChunkSize, kLzChunkSize + 777777,
                         2 * kLzChunkSize - 1000, text.size()};
  size_t at = 0;
  for (size_t cut : cuts) {
    entries.emplace_back(text.begin() + std::ptrdiff_t(at), text.begin() + std::ptrdiff_t(cut));
    at = cut;
  }
  const size_t filterEntry = 3;  // gets a filter record halfway (chunk 1)
  // How the stream's entries are coded: as one solid group, each in
  // pieces, and with a filter record in one entry when asked.
  auto encode = [&](LzEncoderOptions options, LzParseAhead* ahead, bool record) {
    options.level = 3;
    options.solidGroups = true;
    LzEncoder encoder(options);
    std::vector<Bytes> packed;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (ahead) ahead->AtFile(i);
      encoder.BeginEntry(i > 0);
      const Bytes& entry = entries[i];
      for (size_t p = 0; p < entry.size(); p += 65536) {
        if (record && i == filterEntry && p == 655360) encoder.WriteFilterRecord({0x80, 0, 1, 2});
        encoder.Write(entry.data() + p, std::min<size_t>(65536, entry.size() - p));
      }
      encoder.EndEntry();
      packed.push_back(encoder.TakeOutput());
    }
    return packed;
  };
  auto decodes = [&](const std::vector<Bytes>& packed) {
    RefDecoder decoder;
    for (size_t i = 0; i < entries.size(); ++i) {
      Bytes out;
      if (!decoder.DecodeEntry(packed[i], i > 0, entries[i].size(), out) || out != entries[i]) return false;
    }
    return true;
  };
  auto total = [](const std::vector<Bytes>& packed) {
    size_t n = 0;
    for (const Bytes& b : packed) n += b.size();
    return n;
  };
  // What the parse-ahead threads read: the entries, or the same bytes with
  // the end of entry `at - 1` moved by `moved` bytes (the files changed
  // after they were read ahead).
  auto foreseen = [&](std::vector<Bytes>& files, size_t at, std::ptrdiff_t moved, bool altered,
                      size_t unreadable) {
    files = entries;
    // Or with other bytes in the middle of the chunk.
    if (altered)
      for (size_t i = 0; i < 100; ++i) files[4][100000 + i * 7] ^= 0x20;
    if (at < files.size()) {
      Bytes& before = files[at - 1];
      Bytes& after = files[at];
      if (moved > 0) {
        before.insert(before.end(), after.begin(), after.begin() + moved);
        after.erase(after.begin(), after.begin() + moved);
      } else {
        after.insert(after.begin(), before.end() + moved, before.end());
        before.resize(before.size() - size_t(-moved));
      }
    }
    std::vector<ForeseenFile> result;
    for (const Bytes& data : files)
      result.push_back({[&data] { return std::make_unique<MemorySource>(data.data(), data.size()); }, data.size()});
    // Or one of them cannot be opened.
    if (unreadable < files.size()) result[unreadable].open = [] { return std::unique_ptr<DataSource>(); };
    return result;
  };
  const std::vector<Bytes> plain = encode({}, nullptr, false);
  EXPECT_TRUE(decodes(plain));
  const std::vector<Bytes> withRecord = encode({}, nullptr, true);

  struct Case {
    const char* name;
    AlteringSource::Change change;
    size_t movedAt = SIZE_MAX;  // read ahead with another entry end
    std::ptrdiff_t moved = 0;
    bool record = false;
    bool same = true;
    bool altered = false;  // read ahead with other bytes
    size_t unreadable = SIZE_MAX;  // a file the parse-ahead cannot open
  };
  const Case cases[] = {
      {"as foreseen", AlteringSource::Change::kNone},
      {"foreign decisions are coded as they are", AlteringSource::Change::kLiterals, SIZE_MAX, 0, false, false},
      {"a match that does not hold", AlteringSource::Change::kWrongMatch},
      {"an entry end foreseen later", AlteringSource::Change::kNone, 5, 10000},
      {"an entry end foreseen earlier", AlteringSource::Change::kNone, 5, -10000},
      {"a filter record", AlteringSource::Change::kNone, SIZE_MAX, 0, true},
      {"other bytes", AlteringSource::Change::kNone, SIZE_MAX, 0, false, true, true},
      {"a file that cannot be read ahead", AlteringSource::Change::kNone, SIZE_MAX, 0, false, true, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> files;
    LzParseAhead ahead(3, foreseen(files, c.movedAt, c.moved, c.altered, c.unreadable), 1);
    AlteringSource source(ahead, c.change);
    LzEncoderOptions options;
    options.chunkSource = &source;
    const std::vector<Bytes> packed = encode(options, &ahead, c.record);
    EXPECT_GT(source.taken, 0);
    if (c.same) {
      EXPECT_TRUE(packed == (c.record ? withRecord : plain));
    } else {
      // Chunk 1 went in as the source parsed it: all literals, larger, and
      // still the entries' bytes.
      EXPECT_GT(total(packed), total(plain) + kLzChunkSize / 8);
      EXPECT_TRUE(decodes(packed));
    }
  }
}

}  // namespace
}  // namespace kiv::pack
