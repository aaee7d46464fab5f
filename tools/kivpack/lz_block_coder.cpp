#include "kivpack/lz_block_coder.h"

#include <algorithm>
#include <cstring>

#include "kivpack/huffman_builder.h"

namespace kiv::pack::lz {
namespace {

struct Alphabet {
  int offset;
  int count;
};
constexpr Alphabet kAlphabets[4] = {{0, kMainSymbols},
                                    {kDistOffset, kDistSymbols},
                                    {kLowDistOffset, kLowDistSymbols},
                                    {kRepLenOffset, kRepLenSymbols}};

// One symbol of the pre-code with its extra bits.
struct PreSym {
  uint8_t sym;
  uint8_t bits;
  uint8_t extra;
};

// The code lengths of a table set as pre-code symbols: 0..15 are lengths
// relative to `base` (mod 16), 16/17 repeat the previous length, 18/19 are
// runs of zeros.
int RunLengths(const uint8_t* lengths, const uint8_t* base, PreSym* out) {
  int n = 0;
  int i = 0;
  auto runOf = [&](int from, uint8_t value) {
    int end = from;
    while (end < kTableSetSize && lengths[end] == value) ++end;
    return end - from;
  };
  while (i < kTableSetSize) {
    const uint8_t len = lengths[i];
    if (len == 0) {
      int run = runOf(i, 0);
      if (run >= 3) {
        while (run >= 3) {
          const int chunk = std::min(run, 138);
          if (chunk >= 11) {
            out[n++] = {19, 7, uint8_t(chunk - 11)};
          } else {
            out[n++] = {18, 3, uint8_t(chunk - 3)};
          }
          i += chunk;
          run -= chunk;
        }
        continue;
      }
    }
    // Repeats need a previous length: never at the first entry.
    if (i > 0 && len == lengths[i - 1]) {
      int run = runOf(i, len);
      if (run >= 3) {
        while (run >= 3) {
          const int chunk = std::min(run, 138);
          if (chunk >= 11) {
            out[n++] = {17, 7, uint8_t(chunk - 11)};
          } else {
            out[n++] = {16, 3, uint8_t(chunk - 3)};
          }
          i += chunk;
          run -= chunk;
        }
        continue;
      }
    }
    out[n++] = {uint8_t((len - base[i]) & 15), 0, 0};
    ++i;
  }
  return n;
}

// Writes (or, without a writer, counts) the 20 four-bit pre-code lengths; a
// 15 is followed by a count: 0 for the length 15 itself, else z + 2 zeros.
uint32_t PreLengthField(const uint8_t* preLengths, BitWriter* writer) {
  uint32_t bits = 0;
  auto put = [&](uint32_t v) {
    if (writer) writer->Write(v, 4);
    bits += 4;
  };
  for (int i = 0; i < kPreCodeSymbols;) {
    const uint8_t len = preLengths[i];
    if (len == 0) {
      int run = 0;
      while (i + run < kPreCodeSymbols && preLengths[i + run] == 0) ++run;
      if (run >= 3) {
        const int chunk = std::min(run, 17);
        put(15);
        put(uint32_t(chunk - 2));
        i += chunk;
        continue;
      }
    }
    put(len);
    if (len == 15) put(0);
    ++i;
  }
  return bits;
}

struct TablePlan {
  PreSym syms[kTableSetSize];
  int count = 0;
  uint8_t preLengths[kPreCodeSymbols];
  uint32_t bits = 0;
};

void PlanTable(const uint8_t* lengths, const uint8_t* base, TablePlan& plan) {
  plan.count = RunLengths(lengths, base, plan.syms);
  uint32_t freqs[kPreCodeSymbols] = {};
  for (int i = 0; i < plan.count; ++i) ++freqs[plan.syms[i].sym];
  BuildCodeLengths(freqs, kPreCodeSymbols, kMaxCodeLength, plan.preLengths);
  uint32_t bits = 2 + PreLengthField(plan.preLengths, nullptr);
  for (int i = 0; i < plan.count; ++i) bits += plan.preLengths[plan.syms[i].sym] + plan.syms[i].bits;
  plan.bits = bits;
}

const uint8_t kZeroLengths[kTableSetSize] = {};

}  // namespace

uint64_t OwnCost(const Histogram& hist, uint8_t* lengths) {
  uint32_t counts[kTableSetSize];
  std::memcpy(counts, hist.counts.data(), sizeof counts);
  // Every table set can end its block.
  if (counts[kSymEndOfBlock] == 0) counts[kSymEndOfBlock] = 1;
  uint64_t bits = 0;
  for (const Alphabet& a : kAlphabets) {
    BuildCodeLengths(counts + a.offset, a.count, kMaxCodeLength, lengths + a.offset);
    bits += CodedBits(counts + a.offset, lengths + a.offset, a.count);
  }
  return bits;
}

uint32_t BlockCoder::TableBits(const uint8_t* lengths, const uint8_t* previous) {
  TablePlan plain, delta;
  PlanTable(lengths, kZeroLengths, plain);
  PlanTable(lengths, previous, delta);
  return std::min(plain.bits, delta.bits);
}

void BlockCoder::Reset() {
  hasTables_ = false;
  lengths_.fill(0);
  codes_.fill(0);
  lowPrev_ = 0;
}

void BlockCoder::WriteTableSet(const uint8_t* lengths) {
  writer_->AlignToByte();
  TablePlan plain, delta;
  PlanTable(lengths, kZeroLengths, plain);
  // Without earlier tables the decoder's previous lengths are all zero, so
  // delta coding gains nothing there.
  const bool useDelta = hasTables_ && [&] {
    PlanTable(lengths, lengths_.data(), delta);
    return delta.bits < plain.bits;
  }();
  const TablePlan& plan = useDelta ? delta : plain;

  uint16_t preCodes[kPreCodeSymbols];
  BuildCanonicalCodes(plan.preLengths, kPreCodeSymbols, preCodes);
  writer_->Write(0, 1);  // LZ block, not PPM
  writer_->Write(useDelta ? 1 : 0, 1);
  PreLengthField(plan.preLengths, writer_);
  for (int i = 0; i < plan.count; ++i) {
    const PreSym& s = plan.syms[i];
    writer_->Write(preCodes[s.sym], plan.preLengths[s.sym]);
    writer_->Write(s.extra, s.bits);
  }

  std::memcpy(lengths_.data(), lengths, kTableSetSize);
  for (const Alphabet& a : kAlphabets)
    BuildCanonicalCodes(lengths_.data() + a.offset, a.count, codes_.data() + a.offset);
  hasTables_ = true;
  lowPrev_ = 0;
  ++stats_.tableSets;
  if (useDelta) ++stats_.deltaTableSets;
}

uint8_t BlockCoder::PlanLowDistances(std::vector<Item>& items, uint8_t lowPrev, Histogram& hist) {
  for (int i = 0; i < kLowDistSymbols; ++i) hist.counts[kLowDistOffset + i] = 0;
  // For each item with low bits: how many items with low bits from it on
  // (up to 16) carry the same value.
  runs_.resize(items.size());
  uint16_t run = 0;
  uint8_t runValue = kNoLow;
  for (size_t i = items.size(); i-- > 0;) {
    const uint8_t v = items[i].lowValue;
    if (v == kNoLow) continue;
    run = v == runValue ? uint16_t(std::min<int>(run + 1, kLowDistRepeatCount)) : 1;
    runValue = v;
    runs_[i] = run;
  }
  int repeat = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.lowValue == kNoLow) continue;
    if (repeat > 0) {
      item.lowSym = kLowImplicit;
      --repeat;
    } else if (item.lowValue == lowPrev && runs_[i] >= kLowDistRepeatCount) {
      item.lowSym = kLowDistRepeat;
      repeat = kLowDistRepeatCount - 1;
      ++hist.counts[kLowDistOffset + kLowDistRepeat];
    } else {
      item.lowSym = item.lowValue;
      lowPrev = item.lowValue;
      ++hist.counts[kLowDistOffset + item.lowValue];
    }
  }
  return lowPrev;
}

void BlockCoder::WriteBlock(std::vector<Item>& items, const Histogram& hist, bool mayReuse,
                            const Histogram* background) {
  Histogram fresh = hist;
  const uint8_t freshLowPrev = PlanLowDistances(items, 0, fresh);
  uint8_t freshLengths[kTableSetSize];
  bool reuse = false;
  if (mayReuse && hasTables_) {
    uint64_t freshBits = OwnCost(fresh, freshLengths) + TableBits(freshLengths, lengths_.data()) +
                         lengths_[kSymEndOfBlock] + 1 + 4;  // block end, its flag, alignment
    Histogram kept = hist;
    PlanLowDistances(items, lowPrev_, kept);
    bool codable = true;
    for (int i = 0; i < kTableSetSize && codable; ++i)
      codable = kept.counts[i] == 0 || lengths_[i] != 0;
    if (codable && CodedBits(kept.counts.data(), lengths_.data(), kTableSetSize) <= freshBits) {
      reuse = true;
    } else {
      PlanLowDistances(items, 0, fresh);  // the plan above was overwritten
    }
  }
  if (reuse) {
    ++stats_.reusedTables;
    Histogram kept = hist;
    lowPrev_ = PlanLowDistances(items, lowPrev_, kept);
  } else {
    if (hasTables_) {
      // Block end followed by a set bit: a new table set comes next.
      WriteSymbol(kSymEndOfBlock);
      ++stats_.mainSymbols[kSymEndOfBlock];
      writer_->Write(1, 1);
    }
    if (background) {
      // Symbols of the background get a count far below the block's own, so
      // their codes are long and the block's own codes barely change.
      Histogram widened = fresh;
      for (const Alphabet& a : kAlphabets) {
        uint64_t own = 0, other = 0;
        for (int i = a.offset; i < a.offset + a.count; ++i) {
          own += fresh.counts[i];
          other += background->counts[i];
        }
        for (int i = a.offset; i < a.offset + a.count; ++i) {
          if (fresh.counts[i] || !background->counts[i]) continue;
          widened.counts[i] = uint32_t(std::max<uint64_t>(1, background->counts[i] * own / (other * 16 + 1)));
        }
      }
      OwnCost(widened, freshLengths);
    } else {
      OwnCost(fresh, freshLengths);
    }
    WriteTableSet(freshLengths);
    lowPrev_ = freshLowPrev;
  }
  WriteItems(items);
  ++stats_.blocks;
}

void BlockCoder::WriteItems(const std::vector<Item>& items) {
  for (const Item& item : items) {
    WriteSymbol(item.sym);
    ++stats_.mainSymbols[item.sym];
    if (item.sym == kSymFilter) {
      // The record's bytes follow the symbol as plain 8-bit groups.
      for (uint8_t b : records_[item.distExtra]) writer_->Write(b, 8);
      continue;
    }
    if (item.sym < kSymRepeatLast) continue;
    if (item.sym >= kSymMatch0) {
      writer_->Write(item.lenExtra, item.lenBits);
      WriteSymbol(kDistOffset + item.aux);
      writer_->Write(item.distExtra, item.distBits);
      if (item.lowSym != kNoLow && item.lowSym != kLowImplicit) {
        WriteSymbol(kLowDistOffset + item.lowSym);
        if (item.lowSym == kLowDistRepeat) ++stats_.lowDistRepeats;
      }
    } else if (item.sym >= kSymShort0) {
      writer_->Write(item.distExtra, item.distBits);
    } else if (item.sym >= kSymRecent0) {
      WriteSymbol(kRepLenOffset + item.aux);
      writer_->Write(item.lenExtra, item.lenBits);
    }
  }
}

void BlockCoder::WriteEndOnlyTables() {
  uint8_t lengths[kTableSetSize] = {};
  lengths[kSymEndOfBlock] = 1;
  WriteTableSet(lengths);
}

void BlockCoder::EndEntry() {
  // An entry without data still needs a code for its end symbol.
  if (!hasTables_) WriteEndOnlyTables();
  WriteSymbol(kSymEndOfBlock);
  ++stats_.mainSymbols[kSymEndOfBlock];
  // Clear bit: end of the entry's data; clear second bit: a solid successor
  // goes on with these tables.
  writer_->Write(0, 2);
  writer_->Flush();
}

bool BlockCoder::EndBlockForSwitch() {
  if (!hasTables_ || lengths_[kSymEndOfBlock] == 0) return false;
  // Block end followed by a set bit: the decoder reads the next block's
  // header from the next byte boundary.
  WriteSymbol(kSymEndOfBlock);
  ++stats_.mainSymbols[kSymEndOfBlock];
  writer_->Write(1, 1);
  writer_->AlignToByte();
  writer_->Flush();
  hasTables_ = false;
  return true;
}

void BlockCoder::EndBlockInEntry() {
  // Every table set written gives the block end a code.
  if (!hasTables_) WriteEndOnlyTables();
  EndBlockForSwitch();
}

}  // namespace kiv::pack::lz
