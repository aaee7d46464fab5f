// Second half of the LZ encoder: turns parsed items into blocks of the packed
// stream — Huffman table sets (delta coded against the previous set when that
// is shorter), the coded symbols, block ends and the end of an entry.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "kivpack/bit_writer.h"
#include "kivpack/lz_format.h"

namespace kiv::pack::lz {

inline constexpr uint8_t kNoLow = 0xFF;        // the distance has no low-distance symbol
inline constexpr uint8_t kLowImplicit = 0xFE;  // covered by an earlier repeat symbol

// One literal or match with every field it is written with.
struct Item {
  uint16_t sym = 0;        // main symbol
  uint8_t aux = 0;         // distance slot (271..298) or length slot (259..262)
  uint8_t lenBits = 0;     // extra length bits
  uint8_t distBits = 0;    // plain distance bits (short distances and distance slots)
  uint8_t lowValue = kNoLow;  // low 4 bits of a long distance
  uint8_t lowSym = kNoLow;    // what is written for them (set when the block is written)
  uint8_t unused = 0;
  uint16_t lenExtra = 0;
  uint32_t distExtra = 0;
};

struct Histogram {
  std::array<uint32_t, kTableSetSize> counts{};  // the four alphabets one after another

  void Clear() { counts.fill(0); }
  void Add(const Item& item) {
    ++counts[item.sym];
    if (item.sym >= kSymMatch0) {
      ++counts[kDistOffset + item.aux];
      if (item.lowValue != kNoLow) ++counts[kLowDistOffset + item.lowValue];
    } else if (item.sym >= kSymRecent0 && item.sym < kSymShort0) {
      ++counts[kRepLenOffset + item.aux];
    }
  }
  void Merge(const Histogram& other) {
    for (int i = 0; i < kTableSetSize; ++i) counts[i] += other.counts[i];
  }
};

// What the encoder wrote, for tests and reports.
struct StreamStats {
  std::array<uint64_t, kMainSymbols> mainSymbols{};
  uint64_t lowDistRepeats = 0;   // low-distance symbol 16
  uint64_t tableSets = 0;
  uint64_t deltaTableSets = 0;   // table sets coded against the previous set
  uint64_t reusedTables = 0;     // solid entries that went on with the previous tables
  uint64_t blocks = 0;
};

// Code lengths of a table set for the histogram (symbol 256 always gets a
// code) and the bits the symbols would take with them, extras not counted.
uint64_t OwnCost(const Histogram& hist, uint8_t* lengths);

class BlockCoder {
 public:
  // Forgets the tables: the next block starts with a table set coded
  // without a previous set.
  void Reset();
  void BeginEntry(BitWriter* writer) {
    writer_ = writer;
    records_.clear();
  }
  // Keeps the bytes of a filter record; an item with the filter symbol
  // refers to them by the returned number (in its distExtra).
  uint32_t AddRecord(const std::vector<uint8_t>& record) {
    records_.push_back(record);
    return uint32_t(records_.size() - 1);
  }

  // Bits of a table set for `lengths` written after `previous` (the cheaper
  // of delta and plain coding, byte alignment not counted).
  static uint32_t TableBits(const uint8_t* lengths, const uint8_t* previous);

  // Writes one block. mayReuse: the block may go on with the tables left by
  // the previous entry when that is cheaper than a new set. background:
  // when given, symbols it counts that the block lacks get (long) codes as
  // well, so that a small next entry of a solid group can keep these tables.
  void WriteBlock(std::vector<Item>& items, const Histogram& hist, bool mayReuse,
                  const Histogram* background = nullptr);
  // Ends the entry's data; the decoder keeps the tables for a solid successor.
  void EndEntry();
  // Ends the block the decoder is in (with the tables an entry left) so that
  // a new block of any kind follows at the next byte; false when there are
  // no tables to code the block end with.
  bool EndBlockForSwitch();
  // Inside an entry: ends the current block so that a block of another kind
  // follows at the next byte (a block with no data yet gets a table set
  // that codes just its end).
  void EndBlockInEntry();

  bool HasTables() const { return hasTables_; }
  const uint8_t* Lengths() const { return lengths_.data(); }
  StreamStats& Stats() { return stats_; }

 private:
  // Chooses the low-distance symbols of a block starting from `lowPrev`;
  // returns the decoder's lowDistPrev after the block and adds the final
  // low-distance counts to hist.
  uint8_t PlanLowDistances(std::vector<Item>& items, uint8_t lowPrev, Histogram& hist);
  void WriteTableSet(const uint8_t* lengths);
  void WriteEndOnlyTables();
  void WriteItems(const std::vector<Item>& items);
  void WriteSymbol(int index) { writer_->Write(codes_[index], lengths_[index]); }

  BitWriter* writer_ = nullptr;
  bool hasTables_ = false;
  // Tables in use; also what the decoder keeps as the base of the next delta.
  std::array<uint8_t, kTableSetSize> lengths_{};
  std::array<uint16_t, kTableSetSize> codes_{};
  uint8_t lowPrev_ = 0;
  std::vector<uint16_t> runs_;
  std::vector<std::vector<uint8_t>> records_;
  StreamStats stats_;
};

}  // namespace kiv::pack::lz
