#include "kivpack/lz_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivpack/bit_writer.h"
#include "kivpack/lz_match_finder.h"

namespace kiv::pack {
namespace {

using namespace lz;

// The decoder's match history: the four recent distances and the last match
// (distance and length) that symbol 258 repeats.
struct RepState {
  uint32_t reps[4] = {0, 0, 0, 0};
  uint32_t repDist = 0;
  uint32_t repLen = 0;
};

enum class Kind : uint8_t { kRepeatLast, kRecent, kShort, kMatch, kInvalid };

// How a match is written in the given state. The parsers price matches and
// the item builder writes them through this one rule, so both see the same
// state changes as the decoder.
Kind Classify(const RepState& s, uint32_t len, uint32_t dist, int& recent) {
  if (s.repLen != 0 && len == s.repLen && dist == s.repDist) return Kind::kRepeatLast;
  if (len >= 2 && len <= kMaxMatch) {
    for (int k = 0; k < 4; ++k) {
      if (s.reps[k] == dist) {
        recent = k;
        return Kind::kRecent;
      }
    }
  }
  if (len == 2) return dist <= 256 ? Kind::kShort : Kind::kInvalid;
  const uint32_t bonus = LengthBonus(dist);
  if (len >= kMinMatchLength + bonus && len - kMinMatchLength - bonus <= 255) return Kind::kMatch;
  return Kind::kInvalid;
}

void Apply(RepState& s, Kind kind, int recent, uint32_t len, uint32_t dist) {
  if (kind == Kind::kRepeatLast) return;
  if (kind == Kind::kRecent) {
    for (int i = recent; i > 0; --i) s.reps[i] = s.reps[i - 1];
  } else {
    for (int i = 3; i > 0; --i) s.reps[i] = s.reps[i - 1];
  }
  s.reps[0] = dist;
  s.repDist = dist;
  s.repLen = len;
}

constexpr uint32_t kInfinitePrice = 0x7FFFFFFF;
constexpr uint32_t kBitPrice = 16;  // prices are in sixteenths of a bit

// Symbol prices estimated from recent symbol counts.
struct Prices {
  uint32_t sym[kTableSetSize];
  uint32_t matchLen[256];   // main symbol and extra bits of a coded match length
  uint32_t recentLen[256];  // length symbol and extra bits of a recent-distance match
  uint32_t literalAverage = 8 * kBitPrice;

  void Refresh(const Histogram& counts) {
    const int offsets[5] = {0, kDistOffset, kLowDistOffset, kRepLenOffset, kTableSetSize};
    for (int a = 0; a < 4; ++a) {
      double total = 0;
      for (int s = offsets[a]; s < offsets[a + 1]; ++s) total += counts.counts[s] + 0.5;
      for (int s = offsets[a]; s < offsets[a + 1]; ++s) {
        const double bits = std::log2(total / (counts.counts[s] + 0.5));
        sym[s] = uint32_t(std::clamp(bits, 1.0, double(kMaxCodeLength)) * kBitPrice + 0.5);
      }
    }
    for (uint32_t v = 0; v < 256; ++v) {
      const int slot = LengthSlot(v);
      matchLen[v] = sym[kSymMatch0 + slot] + kLengthExtra[slot] * kBitPrice;
      recentLen[v] = sym[kRepLenOffset + slot] + kLengthExtra[slot] * kBitPrice;
    }
    uint64_t weighted = 0, literals = 0;
    for (int s = 0; s < 256; ++s) {
      weighted += uint64_t(counts.counts[s]) * sym[s];
      literals += counts.counts[s];
    }
    literalAverage = literals ? uint32_t(weighted / literals) : 8 * kBitPrice;
  }

  uint32_t Distance(uint32_t dist) const {
    const uint32_t v = dist - 1;
    const int slot = DistSlot(v);
    const uint32_t extra = kDistExtra[slot];
    if (slot <= kLastPlainDistSlot) return sym[kDistOffset + slot] + extra * kBitPrice;
    return sym[kDistOffset + slot] + (extra - kLowDistBits) * kBitPrice +
           sym[kLowDistOffset + (v & ((1u << kLowDistBits) - 1))];
  }
  uint32_t Short(uint32_t dist) const {
    const int index = ShortDistIndex(dist - 1);
    return sym[kSymShort0 + index] + kShortDistExtra[index] * kBitPrice;
  }
  uint32_t Of(Kind kind, int recent, uint32_t len, uint32_t dist) const {
    switch (kind) {
      case Kind::kRepeatLast: return sym[kSymRepeatLast];
      case Kind::kRecent: return sym[kSymRecent0 + recent] + recentLen[len - kMinRecentLength];
      case Kind::kShort: return Short(dist);
      case Kind::kMatch: return matchLen[len - kMinMatchLength - LengthBonus(dist)] + Distance(dist);
      default: return kInfinitePrice;
    }
  }
};

struct LevelConfig {
  MatchFinder::Kind finder;
  int hashBits;
  uint32_t depth;        // candidates per search
  uint32_t nice;         // a match this long is taken without looking further
  bool lazy;             // lazy parse (else greedy)
  uint32_t lazyBelow;    // ... for matches shorter than this only
  uint32_t insertBelow;  // inside longer matches only the end is entered for search
  bool short3;           // also try 3-byte matches at short distances
  bool optimal;          // price-driven parse instead of the lazy one
  uint32_t segmentItems; // block-splitting granularity
};

// Levels 1..3 must stay fast (hash buckets, greedy or lazy); 4 and 5 trade
// time for size (price-driven parse; 5 over a binary tree that finds every
// match length).
constexpr LevelConfig kLevels[5] = {
    {MatchFinder::Kind::kBuckets, 15, 4, 32, false, 0, 8, false, false, 8192},
    {MatchFinder::Kind::kBuckets, 16, 8, 64, true, 16, 16, true, false, 8192},
    {MatchFinder::Kind::kBuckets, 16, 12, 128, true, 32, 32, true, false, 8192},
    {MatchFinder::Kind::kBuckets, 17, 12, 64, false, 0, 0, true, true, 4096},
    {MatchFinder::Kind::kBinaryTree, 20, 32, 160, false, 0, 0, true, true, 4096},
};

// Bytes kept unparsed behind the input end until the entry ends, so that
// every parse decision sees the longest possible match.
constexpr uint32_t kLookahead = 4096;
// Positions one optimal-parse step looks at.
constexpr uint32_t kOptMax = 2048;
constexpr size_t kMaxBlockItems = size_t(1) << 19;

}  // namespace

class LzEncoder::Impl {
 public:
  explicit Impl(const LzEncoderOptions& options)
      : options_(options),
        cfg_(kLevels[std::clamp(options.level, 1, 5) - 1]),
        mf_(cfg_.finder, cfg_.hashBits, cfg_.depth, cfg_.nice, options.startPosition),
        segmentItems_(cfg_.segmentItems) {
    if (cfg_.optimal) nodes_.resize(kOptMax + kMaxMatch + 2);
  }

  void BeginEntry(bool solid) {
    if (writer_) {
      // The previous entry was dropped unfinished: its data is in the window
      // but the decoder never sees it, so nothing may carry over.
      solid = false;
      writer_.reset();
      out_.clear();
      seg_.clear();
      block_.clear();
      segHist_.Clear();
      blockHist_.Clear();
      blockCostValid_ = false;
    }
    // Without earlier data nothing is lost by starting afresh.
    if (!solid || !started_) StartAfresh();
    pos_ = mf_.End();
    cachePos_ = 0;
    misses_ = 0;
    writer_ = std::make_unique<BitWriter>(out_);
    coder_.BeginEntry(writer_.get());
    firstBlock_ = true;
  }

  void Write(const uint8_t* data, size_t size) {
    while (size > 0) {
      size_t n = mf_.Append(data, size, pos_);
      if (n == 0) {
        // Nothing to drop yet: parse what is there without lookahead.
        Parse(true);
        n = mf_.Append(data, size, pos_);
      }
      data += n;
      size -= n;
      Parse(false);
    }
  }

  void WriteFilterRecord(const std::vector<uint8_t>& record) {
    if (!writer_) return;
    // The record must follow exactly the bytes written so far.
    Parse(true);
    Item item;
    item.sym = kSymFilter;
    item.distExtra = coder_.AddRecord(record);
    Push(item);
  }

  void EndEntry() {
    if (!writer_) return;
    Parse(true);
    CloseSegment();
    FlushBlock(true);
    coder_.EndEntry();
    writer_.reset();
  }

  void EndBlockInEntry() {
    if (!writer_) return;
    Parse(true);
    CloseSegment();
    FlushBlock();
    coder_.EndBlockInEntry();
    writer_.reset();
  }

  void AddHistory(const uint8_t* data, size_t size) {
    if (writer_) return;
    if (!started_) StartAfresh();
    while (size > 0) {
      pos_ = mf_.End();
      const size_t n = mf_.Append(data, size, pos_);
      data += n;
      size -= n;
      mf_.InsertUpTo(mf_.End());
    }
    pos_ = mf_.End();
  }

  void ForgetHistory() {
    if (!writer_) started_ = false;
  }

  bool SwitchAway() {
    if (writer_ || !started_) return false;
    BitWriter writer(out_);
    coder_.BeginEntry(&writer);
    return coder_.EndBlockForSwitch();
  }

  std::vector<uint8_t> TakeOutput() {
    std::vector<uint8_t> taken;
    taken.swap(out_);
    return taken;
  }

  const LzStats& Stats() { return coder_.Stats(); }

 private:
  // Forgets the window, recent distances and tables.
  void StartAfresh() {
    mf_.Reset();
    state_ = RepState{};
    coder_.Reset();
    needSeed_ = true;
    started_ = true;
  }

  struct Cand {
    uint32_t len = 0;
    uint32_t dist = 0;
    int32_t gain = 0;
  };

  struct OptNode {
    uint32_t price;
    uint32_t from;
    uint32_t len;   // 1 with dist 0: a literal
    uint32_t dist;
    RepState state;
  };

  void Parse(bool final) {
    const uint32_t end = mf_.End();
    const uint32_t limit = final ? end : (end - pos_ > kLookahead ? end - kLookahead : pos_);
    if (pos_ >= limit) return;
    if (needSeed_) SeedPrices();
    if (cfg_.optimal) {
      while (pos_ < limit) OptimalStep();
    } else {
      ParseLazy(limit);
    }
  }

  // First prices of an entry: literals from the bytes ahead, the rest flat.
  void SeedPrices() {
    needSeed_ = false;
    counts_.Clear();
    const uint32_t n = std::min<uint32_t>(mf_.End() - pos_, 65536);
    const uint8_t* p = mf_.At(pos_);
    for (uint32_t i = 0; i < n; ++i) ++counts_.counts[p[i]];
    const uint32_t matchSeed = n / 256 + 1;
    for (int s = kSymRepeatLast; s < kMainSymbols; ++s) counts_.counts[s] = matchSeed;
    for (int s = kDistOffset; s < kTableSetSize; ++s) counts_.counts[s] = 1;
    prices_.Refresh(counts_);
    sinceRefresh_ = 0;
    refreshEvery_ = 256;
  }

  // ---- lazy parsing over hash buckets (levels 1..3) ----

  Cand Best(uint32_t pos) {
    Cand best;
    const uint32_t maxLen = std::min(kMaxMatch, mf_.End() - pos);
    if (maxLen < 2) return best;
    const uint32_t maxDist = mf_.MaxDistanceAt(pos);
    auto consider = [&](uint32_t len, uint32_t dist) {
      int recent = 0;
      const Kind kind = Classify(state_, len, dist, recent);
      if (kind == Kind::kInvalid) return;
      const int32_t gain = int32_t(len * prices_.literalAverage) -
                           int32_t(prices_.Of(kind, recent, len, dist));
      if (gain > best.gain) best = {len, dist, gain};
    };
    for (int k = 0; k < 4; ++k) {
      const uint32_t d = state_.reps[k];
      if (d == 0 || d > maxDist) continue;
      bool seen = false;
      for (int j = 0; j < k; ++j) seen |= state_.reps[j] == d;
      if (seen) continue;
      const uint32_t len = mf_.MatchLength(pos, d, maxLen);
      if (len < 2) continue;
      consider(len, d);
      // The last match again, by the shortest symbol of all.
      if (d == state_.repDist && state_.repLen >= 2 && state_.repLen < len) consider(state_.repLen, d);
    }
    // A search also enters the position, so it runs once per position.
    if (cachePos_ != pos) {
      cachePos_ = pos;
      cacheShort_ = cfg_.short3 ? mf_.FindShort3(pos, maxLen) : Match{0, 0};
      cacheLong_ = mf_.FindLongest(pos, maxLen);
    }
    if (cacheShort_.length) consider(cacheShort_.length, cacheShort_.distance);
    if (cacheLong_.length) consider(cacheLong_.length, cacheLong_.distance);
    return best;
  }

  void ParseLazy(uint32_t limit) {
    const uint32_t end = mf_.End();
    const int32_t bias = int32_t(kBitPrice);
    while (pos_ < limit) {
      Cand c = Best(pos_);
      if (c.gain <= 0) {
        // Long stretches without matches (packed or random data) are
        // searched more and more sparsely.
        const uint32_t step = std::min(1 + (++misses_ >> 6), limit - pos_);
        for (uint32_t i = 0; i < step; ++i) EmitLiteral(mf_.At(pos_)[i]);
        pos_ += step;
        if (step > 1) mf_.SkipUpTo(pos_);
        continue;
      }
      misses_ = 0;
      // A better match one byte later wins over this one.
      while (cfg_.lazy && c.len < cfg_.lazyBelow && pos_ + 1 < end) {
        const Cand next = Best(pos_ + 1);
        if (next.gain <= c.gain + bias) break;
        EmitLiteral(*mf_.At(pos_));
        ++pos_;
        c = next;
      }
      EmitMatch(c.len, c.dist, pos_);
      // Inside a long match only its last positions are worth finding
      // again later.
      if (c.len >= cfg_.insertBelow) mf_.SkipUpTo(pos_ + c.len - 4);
      pos_ += c.len;
    }
  }

  // ---- price-driven parsing over the binary tree (levels 4, 5) ----

  void OptimalStep() {
    const uint32_t g0 = pos_;
    const uint32_t end = mf_.End();
    const uint32_t nice = cfg_.nice;
    uint32_t reach = 0, initTo = 0, cur = 0;
    bool haveLong = false;
    Match longMatch{0, 0};
    nodes_[0].price = 0;
    nodes_[0].state = state_;
    for (;; ++cur) {
      const uint32_t g = g0 + cur;
      if (cur > 0) {
        if (cur >= reach || cur >= kOptMax) break;
        OptNode& node = nodes_[cur];
        node.state = nodes_[node.from].state;
        if (node.dist) {
          int recent = 0;
          const Kind kind = Classify(node.state, node.len, node.dist, recent);
          Apply(node.state, kind, recent, node.len, node.dist);
        }
      }
      const uint32_t maxLen = std::min(kMaxMatch, end - g);
      const int n = mf_.GetMatches(g, maxLen, matches_);
      const OptNode& node = nodes_[cur];
      const RepState& st = node.state;
      const uint32_t maxDist = mf_.MaxDistanceAt(g);

      uint32_t repLens[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const uint32_t d = st.reps[k];
        if (d == 0 || d > maxDist || maxLen < 2) continue;
        bool seen = false;
        for (int j = 0; j < k; ++j) seen |= st.reps[j] == d;
        if (seen) continue;
        repLens[k] = mf_.MatchLength(g, d, maxLen);
        if (repLens[k] >= nice && repLens[k] > longMatch.length) longMatch = {repLens[k], d};
      }
      if (n > 0 && matches_[n - 1].length >= nice && matches_[n - 1].length > longMatch.length)
        longMatch = matches_[n - 1];
      if (longMatch.length) {
        // A long match is taken as it is: nothing better is likely to
        // start inside it.
        haveLong = true;
        break;
      }

      while (initTo < cur + maxLen) nodes_[++initTo].price = kInfinitePrice;
      const uint32_t base = node.price;
      auto relax = [&](uint32_t to, uint32_t price, uint32_t len, uint32_t dist) {
        OptNode& target = nodes_[to];
        if (price < target.price) {
          target.price = price;
          target.from = cur;
          target.len = len;
          target.dist = dist;
        }
        if (to > reach) reach = to;
      };
      if (maxLen >= 1) relax(cur + 1, base + prices_.sym[*mf_.At(g)], 1, 0);

      for (int k = 0; k < 4; ++k) {
        const uint32_t d = st.reps[k];
        for (uint32_t l = 2; l <= repLens[k]; ++l) {
          const uint32_t price = (d == st.repDist && l == st.repLen)
                                     ? prices_.sym[kSymRepeatLast]
                                     : prices_.sym[kSymRecent0 + k] + prices_.recentLen[l - 2];
          relax(cur + l, base + price, l, d);
        }
      }

      uint32_t covered = 1;
      for (int i = 0; i < n; ++i) {
        const Match m = matches_[i];
        bool isRecent = false;
        for (int k = 0; k < 4; ++k) isRecent |= st.reps[k] == m.distance;
        if (!isRecent) {
          if (covered < 2 && m.distance <= 256)
            relax(cur + 2, base + prices_.Short(m.distance), 2, m.distance);
          const uint32_t bonus = LengthBonus(m.distance);
          const uint32_t distPrice = prices_.Distance(m.distance);
          for (uint32_t l = std::max(covered + 1, kMinMatchLength + bonus); l <= m.length; ++l)
            relax(cur + l, base + prices_.matchLen[l - kMinMatchLength - bonus] + distPrice, l, m.distance);
        }
        covered = std::max(covered, m.length);
      }
    }

    path_.clear();
    for (uint32_t j = cur; j > 0; j = nodes_[j].from) path_.push_back(j);
    uint32_t p = g0;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      const OptNode& node = nodes_[*it];
      if (node.dist == 0) {
        EmitLiteral(*mf_.At(p));
      } else {
        EmitMatch(node.len, node.dist, p);
      }
      p += node.len;
    }
    pos_ = g0 + cur;
    if (haveLong) {
      EmitMatch(longMatch.length, longMatch.distance, pos_);
      pos_ += longMatch.length;
    }
  }

  // ---- items, segments, blocks ----

  void EmitLiteral(uint8_t byte) {
    Item item;
    item.sym = byte;
    Push(item);
  }

  void EmitMatch(uint32_t len, uint32_t dist, uint32_t at) {
    int recent = 0;
    const Kind kind = Classify(state_, len, dist, recent);
    Item item;
    switch (kind) {
      case Kind::kRepeatLast:
        item.sym = kSymRepeatLast;
        break;
      case Kind::kRecent: {
        const uint32_t v = len - kMinRecentLength;
        const int slot = LengthSlot(v);
        item.sym = uint16_t(kSymRecent0 + recent);
        item.aux = uint8_t(slot);
        item.lenBits = kLengthExtra[slot];
        item.lenExtra = uint16_t(v - kLengthBase[slot]);
        break;
      }
      case Kind::kShort: {
        const uint32_t v = dist - 1;
        const int index = ShortDistIndex(v);
        item.sym = uint16_t(kSymShort0 + index);
        item.distBits = kShortDistExtra[index];
        item.distExtra = v - kShortDistBase[index];
        break;
      }
      case Kind::kMatch: {
        const uint32_t v = len - kMinMatchLength - LengthBonus(dist);
        const int slot = LengthSlot(v);
        item.sym = uint16_t(kSymMatch0 + slot);
        item.lenBits = kLengthExtra[slot];
        item.lenExtra = uint16_t(v - kLengthBase[slot]);
        const uint32_t dv = dist - 1;
        const int ds = DistSlot(dv);
        const uint32_t rest = dv - kDistBase[ds];
        item.aux = uint8_t(ds);
        if (ds <= kLastPlainDistSlot) {
          item.distBits = kDistExtra[ds];
          item.distExtra = rest;
        } else {
          item.distBits = uint8_t(kDistExtra[ds] - kLowDistBits);
          item.distExtra = rest >> kLowDistBits;
          item.lowValue = uint8_t(rest & ((1u << kLowDistBits) - 1));
        }
        break;
      }
      case Kind::kInvalid:
        // The parsers never offer such a match; coding its bytes as
        // literals keeps the stream right should one slip through.
        for (uint32_t i = 0; i < len; ++i) EmitLiteral(*mf_.At(at + i));
        return;
    }
    Apply(state_, kind, recent, len, dist);
    Push(item);
  }

  void Push(const Item& item) {
    seg_.push_back(item);
    segHist_.Add(item);
    counts_.Add(item);
    if (++sinceRefresh_ >= refreshEvery_) {
      prices_.Refresh(counts_);
      sinceRefresh_ = 0;
      refreshEvery_ = std::min<uint32_t>(refreshEvery_ * 2, 4096);
      // Old statistics fade so that prices follow the data.
      uint64_t total = 0;
      for (int s = 0; s < kMainSymbols; ++s) total += counts_.counts[s];
      if (total > (1u << 16))
        for (uint32_t& c : counts_.counts) c >>= 1;
    }
    if (seg_.size() >= segmentItems_) CloseSegment();
  }

  // A finished segment either joins the open block or, when its statistics
  // differ enough to pay for a table set of its own, starts a new block.
  void CloseSegment() {
    if (seg_.empty()) return;
    if (!block_.empty()) {
      if (!blockCostValid_) {
        blockCost_ = OwnCost(blockHist_, blockLengths_);
        blockCostValid_ = true;
      }
      Histogram merged = blockHist_;
      merged.Merge(segHist_);
      uint8_t mergedLengths[kTableSetSize], segLengths[kTableSetSize];
      const uint64_t mergedCost = OwnCost(merged, mergedLengths);
      const uint64_t segCost = OwnCost(segHist_, segLengths) +
                               BlockCoder::TableBits(segLengths, blockLengths_) + 16;
      if (blockCost_ + segCost < mergedCost) {
        FlushBlock();
      } else {
        block_.insert(block_.end(), seg_.begin(), seg_.end());
        blockHist_ = merged;
        blockCost_ = mergedCost;
        std::memcpy(blockLengths_, mergedLengths, sizeof blockLengths_);
      }
    }
    if (block_.empty()) {
      block_.swap(seg_);
      blockHist_ = segHist_;
      blockCostValid_ = false;
    }
    seg_.clear();
    segHist_.Clear();
    if (block_.size() >= kMaxBlockItems) FlushBlock();
  }

  // last: the entry's last block, whose tables a solid successor may keep.
  void FlushBlock(bool last = false) {
    if (block_.empty()) return;
    coder_.WriteBlock(block_, blockHist_, firstBlock_,
                      last && options_.solidGroups ? &counts_ : nullptr);
    firstBlock_ = false;
    block_.clear();
    blockHist_.Clear();
    blockCostValid_ = false;
  }

  const LzEncoderOptions options_;
  const LevelConfig cfg_;
  MatchFinder mf_;
  const uint32_t segmentItems_;
  BlockCoder coder_;
  std::vector<uint8_t> out_;
  std::unique_ptr<BitWriter> writer_;
  bool started_ = false;
  bool firstBlock_ = true;
  bool needSeed_ = true;
  uint32_t pos_ = 0;
  RepState state_;

  Histogram counts_;
  Prices prices_;
  uint32_t sinceRefresh_ = 0;
  uint32_t refreshEvery_ = 256;

  uint32_t misses_ = 0;
  uint32_t cachePos_ = 0;
  Match cacheShort_{0, 0};
  Match cacheLong_{0, 0};

  std::vector<OptNode> nodes_;
  std::vector<uint32_t> path_;
  Match matches_[kMaxMatches];


  std::vector<Item> seg_, block_;
  Histogram segHist_, blockHist_;
  uint64_t blockCost_ = 0;
  bool blockCostValid_ = false;
  uint8_t blockLengths_[kTableSetSize] = {};
};

LzEncoder::LzEncoder(int level) : LzEncoder(LzEncoderOptions{level}) {}
LzEncoder::LzEncoder(const LzEncoderOptions& options) : impl_(std::make_unique<Impl>(options)) {}
LzEncoder::~LzEncoder() = default;

void LzEncoder::BeginEntry(bool solid) { impl_->BeginEntry(solid); }
void LzEncoder::Write(const uint8_t* data, size_t size) { impl_->Write(data, size); }
void LzEncoder::EndEntry() { impl_->EndEntry(); }
void LzEncoder::WriteFilterRecord(const std::vector<uint8_t>& record) {
  impl_->WriteFilterRecord(record);
}
bool LzEncoder::SwitchAway() { return impl_->SwitchAway(); }
void LzEncoder::EndBlockInEntry() { impl_->EndBlockInEntry(); }
void LzEncoder::AddHistory(const uint8_t* data, size_t size) { impl_->AddHistory(data, size); }
void LzEncoder::ForgetHistory() { impl_->ForgetHistory(); }
std::vector<uint8_t> LzEncoder::TakeOutput() { return impl_->TakeOutput(); }
const LzStats& LzEncoder::Stats() const { return impl_->Stats(); }

std::vector<uint8_t> LzEncoder::Encode(const uint8_t* data, size_t size, bool solid) {
  BeginEntry(solid);
  Write(data, size);
  EndEntry();
  return TakeOutput();
}

}  // namespace kiv::pack
