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
  // Parses in chunks (kLzChunkSize), each from its own history, so that a
  // chunk parsed elsewhere from its bytes alone gets the decisions the
  // writer's parse would make.
  bool chunked;
};

// Levels 1..3 must stay fast (hash buckets, greedy or lazy); 4 and 5 trade
// time for size (price-driven parse; 5 over a binary tree that finds every
// match length).
constexpr LevelConfig kLevels[5] = {
    {MatchFinder::Kind::kBuckets, 15, 4, 32, false, 0, 8, false, false, 8192, false},
    {MatchFinder::Kind::kBuckets, 16, 8, 64, true, 16, 16, true, false, 8192, false},
    {MatchFinder::Kind::kBuckets, 16, 12, 128, true, 32, 32, true, false, 8192, true},
    {MatchFinder::Kind::kBuckets, 17, 12, 64, false, 0, 0, true, true, 4096, false},
    {MatchFinder::Kind::kBinaryTree, 20, 32, 160, false, 0, 0, true, true, 4096, false},
};

// Bytes kept unparsed behind the input end until the entry ends, so that
// every parse decision sees the longest possible match.
constexpr uint32_t kLookahead = 4096;
// Positions one optimal-parse step looks at.
constexpr uint32_t kOptMax = 2048;
constexpr size_t kMaxBlockItems = size_t(1) << 19;
// Longest run of literals between two searches in a chunked parse (long
// stretches without matches are searched ever more sparsely).
constexpr uint32_t kMaxLiteralStep = 1024;
// Chunks parsed ahead that may fail in a stream before the encoder stops
// taking them.
constexpr uint32_t kMaxFallbacks = 2;
// Bytes before a chunk whose literals seed its prices.
constexpr uint32_t kChunkSeedBytes = 65536;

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
      streamEnd_ += n;
      data += n;
      size -= n;
      Parse(false);
    }
  }

  void WriteFilterRecord(const std::vector<uint8_t>& record) {
    if (!writer_) return;
    // The record must follow exactly the bytes written so far.
    OnCut(false);
    Parse(true);
    Item item;
    item.sym = kSymFilter;
    item.distExtra = coder_.AddRecord(record);
    Push(item);
  }

  void EndEntry() {
    if (!writer_) return;
    OnCut(true);
    Parse(true);
    CloseSegment();
    FlushBlock(true);
    coder_.EndEntry();
    writer_.reset();
  }

  void EndBlockInEntry() {
    if (!writer_) return;
    OnCut(false);
    Parse(true);
    CloseSegment();
    FlushBlock();
    coder_.EndBlockInEntry();
    writer_.reset();
  }

  void AddHistory(const uint8_t* data, size_t size) {
    if (writer_) return;
    if (!started_) StartAfresh();
    // Bytes that no parse decided on: the chunks of this stream are parsed
    // here from now on.
    DropSource();
    while (size > 0) {
      pos_ = mf_.End();
      const size_t n = mf_.Append(data, size, pos_);
      streamEnd_ += n;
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

  // For the parse-ahead threads: see LzEncoder::ParseChunk.
  void ParseChunk(LzParsedChunk& chunk) { ParseChunkAhead(chunk); }

 private:
  // Forgets the window, recent distances and tables.
  void StartAfresh() {
    mf_.Reset();
    state_ = RepState{};
    coder_.Reset();
    needSeed_ = true;
    started_ = true;
    if (cfg_.chunked) {
      streamEnd_ = 0;
      chunkIndex_ = 0;
      chunkEnd_ = kLzChunkSize;
      parseState_ = RepState{};
      codeCounts_.Clear();
      codeSince_ = 0;
      replay_.reset();
      actualCuts_.clear();
      fallbacks_ = 0;
      sourceOn_ = options_.chunkSource != nullptr && !record_;
      if (sourceOn_) options_.chunkSource->StreamStarts();
    }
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
    } else if (cfg_.chunked) {
      ParseChunked(limit);
    } else {
      ParseLazy(limit, end);
    }
  }

  // First prices of an entry: literals from the bytes ahead, the rest flat.
  void SeedPrices() {
    needSeed_ = false;
    SeedPricesFrom(mf_.At(pos_), std::min<uint32_t>(mf_.End() - pos_, 65536));
  }

  // Literal prices from the n bytes at p, the rest flat.
  void SeedPricesFrom(const uint8_t* p, uint32_t n) {
    counts_.Clear();
    for (uint32_t i = 0; i < n; ++i) ++counts_.counts[p[i]];
    const uint32_t matchSeed = n / 256 + 1;
    for (int s = kSymRepeatLast; s < kMainSymbols; ++s) counts_.counts[s] = matchSeed;
    for (int s = kDistOffset; s < kTableSetSize; ++s) counts_.counts[s] = 1;
    prices_.Refresh(counts_);
    sinceRefresh_ = 0;
    refreshEvery_ = 256;
  }

  // ---- lazy parsing over hash buckets (levels 1..3) ----

  // end: no match goes past it.
  Cand Best(uint32_t pos, uint32_t end) {
    Cand best;
    const uint32_t maxLen = std::min(kMaxMatch, end - pos);
    if (maxLen < 2) return best;
    const uint32_t maxDist = mf_.MaxDistanceAt(pos);
    const RepState& state = cfg_.chunked ? parseState_ : state_;
    auto consider = [&](uint32_t len, uint32_t dist) {
      int recent = 0;
      const Kind kind = Classify(state, len, dist, recent);
      if (kind == Kind::kInvalid) return;
      const int32_t gain = int32_t(len * prices_.literalAverage) -
                           int32_t(prices_.Of(kind, recent, len, dist));
      if (gain > best.gain) best = {len, dist, gain};
    };
    for (int k = 0; k < 4; ++k) {
      const uint32_t d = state.reps[k];
      if (d == 0 || d > maxDist) continue;
      bool seen = false;
      for (int j = 0; j < k; ++j) seen |= state.reps[j] == d;
      if (seen) continue;
      const uint32_t len = mf_.MatchLength(pos, d, maxLen);
      if (len < 2) continue;
      consider(len, d);
      // The last match again, by the shortest symbol of all.
      if (d == state.repDist && state.repLen >= 2 && state.repLen < len) consider(state.repLen, d);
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

  // Parses up to limit (a match may end past it, never past end).
  void ParseLazy(uint32_t limit, uint32_t end) {
    const int32_t bias = int32_t(kBitPrice);
    const bool chunked = cfg_.chunked;
    while (pos_ < limit) {
      Cand c = Best(pos_, end);
      if (c.gain <= 0) {
        // Long stretches without matches (packed or random data) are
        // searched more and more sparsely.
        const uint32_t step = chunked ? std::min({1 + (++misses_ >> 6), kMaxLiteralStep, end - pos_})
                                      : std::min(1 + (++misses_ >> 6), limit - pos_);
        if (chunked) {
          DecideLiterals(step);
        } else {
          for (uint32_t i = 0; i < step; ++i) EmitLiteral(mf_.At(pos_)[i]);
          pos_ += step;
        }
        if (step > 1) mf_.SkipUpTo(pos_);
        continue;
      }
      misses_ = 0;
      // A better match one byte later wins over this one.
      while (cfg_.lazy && c.len < cfg_.lazyBelow && pos_ + 1 < end) {
        const Cand next = Best(pos_ + 1, end);
        if (next.gain <= c.gain + bias) break;
        if (chunked) {
          DecideLiterals(1);
        } else {
          EmitLiteral(*mf_.At(pos_));
          ++pos_;
        }
        c = next;
      }
      // Inside a long match only its last positions are worth finding
      // again later.
      if (c.len >= cfg_.insertBelow) mf_.SkipUpTo(pos_ + c.len - 4);
      if (chunked) {
        DecideMatch(c.len, c.dist);
        continue;
      }
      EmitMatch(c.len, c.dist, pos_);
      pos_ += c.len;
    }
  }

  // ---- chunked parsing (see kLzChunkSize) ----

  // Stream offset of a position in the buffer, and back.
  uint64_t Off(uint32_t pos) const { return streamEnd_ - (mf_.End() - pos); }
  uint32_t PosOf(uint64_t offset) const { return mf_.End() - uint32_t(streamEnd_ - offset); }
  uint64_t ChunkStart() const { return chunkIndex_ * kLzChunkSize; }

  // Starting a chunk's parse or a fallback renumbers the positions: the
  // limit is held as a stream offset.
  void ParseChunked(uint32_t limit) {
    const uint64_t limitOff = Off(limit);
    while (Off(pos_) < limitOff) {
      if (Off(pos_) >= chunkEnd_) NextChunk();
      const uint32_t end = mf_.End();
      const uint64_t left = chunkEnd_ - Off(pos_);
      const uint32_t cutEnd = left < end - pos_ ? pos_ + uint32_t(left) : end;
      const uint32_t upTo = std::min(PosOf(limitOff), cutEnd);
      if (!replay_) {
        ParseLazy(upTo, cutEnd);
      } else if (!Replay(upTo)) {
        break;  // the next decision needs more input
      }
    }
    if (replay_) mf_.SkipUpTo(pos_);
  }

  // The parse of a new chunk starts afresh but for the bytes: statistics,
  // recent distances and the search, which gets the chunk's history (up to
  // kLzChunkHistory bytes). A chunk parsed elsewhere is taken when the
  // source has it.
  void NextChunk() {
    chunkIndex_ = Off(pos_) / kLzChunkSize;
    const uint64_t start = ChunkStart();
    chunkEnd_ = start + kLzChunkSize;
    while (!actualCuts_.empty() && actualCuts_.front().offset <= start) actualCuts_.erase(actualCuts_.begin());
    replay_.reset();
    if (sourceOn_) {
      std::shared_ptr<const LzParsedChunk> chunk = options_.chunkSource->Take(chunkIndex_);
      if (chunk && !Fits(*chunk)) NoteFailure();
      if (chunk && Fits(*chunk)) {
        replay_ = std::move(chunk);
        replayNext_ = 0;
        predictedCut_ = 0;
        actualCut_ = 0;
        verifiedEnd_ = start;
        return;
      }
    }
    BeginChunkParse();
  }

  uint64_t ChunkFloor() const {
    const uint64_t start = ChunkStart();
    return start > kLzChunkHistory ? start - kLzChunkHistory : 0;
  }

  // Starts the parse of the current chunk here, at its start: the search
  // gets its history alone (and the bytes after its start that are there).
  void BeginChunkParse() {
    const uint64_t floor = ChunkFloor();
    const uint64_t start = ChunkStart();
    const uint32_t from = PosOf(floor);
    primeCopy_.assign(mf_.At(from), mf_.At(from) + size_t(streamEnd_ - floor));
    RestartChunkParse(primeCopy_.data(), primeCopy_.size(), floor, start);
  }

  // Whether a chunk parsed elsewhere is the one at hand: same place, same
  // history.
  bool Fits(const LzParsedChunk& chunk) const {
    const uint64_t start = ChunkStart();
    const uint64_t floor = ChunkFloor();
    if (chunk.index != chunkIndex_ || chunk.history != start - floor || chunk.length == 0 ||
        chunk.bytes.size() < uint64_t(chunk.history) + chunk.length || streamEnd_ < start)
      return false;
    return std::memcmp(mf_.At(PosOf(floor)), chunk.bytes.data(), chunk.history) == 0;
  }

  // Decisions of the chunk being replayed hold as long as the bytes and the
  // cuts seen so far are the ones it was parsed from.
  bool Verified() {
    const LzParsedChunk& chunk = *replay_;
    const uint64_t start = ChunkStart();
    const uint64_t coverEnd = start + (chunk.bytes.size() - chunk.history);
    const uint64_t to = std::min(streamEnd_, coverEnd);
    if (to > verifiedEnd_) {
      if (std::memcmp(mf_.At(PosOf(verifiedEnd_)), chunk.bytes.data() + chunk.history + (verifiedEnd_ - start),
                      size_t(to - verifiedEnd_)) != 0)
        return false;
      verifiedEnd_ = to;
    }
    // Each cut met must have been foreseen (as an entry's end), and each
    // one foreseen that the input went past must have been met.
    const std::vector<uint64_t>& predicted = chunk.cuts;
    for (;;) {
      if (actualCut_ < actualCuts_.size() && actualCuts_[actualCut_].offset <= std::min(streamEnd_, coverEnd)) {
        const Cut& cut = actualCuts_[actualCut_];
        if (cut.entryEnd && predictedCut_ < predicted.size() && predicted[predictedCut_] == cut.offset) {
          ++predictedCut_;
          ++actualCut_;
          continue;
        }
        return false;
      }
      return !(predictedCut_ < predicted.size() && predicted[predictedCut_] < streamEnd_);
    }
  }

  // Codes the replayed chunk's decisions up to upTo; false when the next one
  // reaches past it (more input needed). Falls back to parsing here when the
  // chunk does not hold.
  bool Replay(uint32_t upTo) {
    if (!Verified()) {
      Fallback();
      return true;
    }
    const std::vector<LzDecision>& decisions = replay_->decisions;
    while (pos_ < upTo) {
      if (replayNext_ == decisions.size()) {
        Fallback();
        return true;
      }
      const LzDecision& d = decisions[replayNext_];
      if (uint64_t(d.literals) + d.length > upTo - pos_) return false;
      if (d.length) {
        // Whatever the checks above let through, a match is coded only
        // where the bytes it copies are there and are the same.
        const uint32_t at = pos_ + d.literals;
        if (d.distance == 0 || d.distance > mf_.MaxDistanceAt(at) ||
            mf_.MatchLength(at, d.distance, d.length) != d.length) {
          Fallback();
          return true;
        }
      }
      for (uint32_t i = 0; i < d.literals; ++i) EmitLiteral(mf_.At(pos_)[i]);
      pos_ += d.literals;
      if (d.length) {
        EmitMatch(d.length, d.distance, pos_);
        pos_ += d.length;
      }
      ++replayNext_;
    }
    return true;
  }

  // The chunk being replayed does not hold from here on. The parse of the
  // chunk up to here is made again (its decisions are those already coded)
  // to get the state it left, and goes on from there.
  void Fallback() {
    NoteFailure();
    replay_.reset();
    const uint64_t target = Off(pos_);
    const uint64_t start = ChunkStart();
    const uint64_t floor = ChunkFloor();
    const uint64_t end = streamEnd_;
    const uint32_t from = PosOf(floor);
    primeCopy_.assign(mf_.At(from), mf_.At(from) + size_t(end - floor));
    RestartChunkParse(primeCopy_.data(), size_t(start - floor), floor, start);
    std::vector<LzDecision> again;
    record_ = &again;
    recordOpen_ = false;
    // Segment by segment, each cut seen as the parse saw it.
    for (const Cut& cut : actualCuts_) {
      if (cut.offset <= start) continue;
      if (cut.offset > target) break;
      AppendBytes(primeCopy_.data(), size_t(streamEnd_ - floor), size_t(cut.offset - floor));
      if (PosOf(cut.offset) > pos_) ParseLazy(PosOf(cut.offset), PosOf(cut.offset));
      if (cut.entryEnd) {
        misses_ = 0;
        cachePos_ = 0;
      }
      recordOpen_ = false;
    }
    AppendBytes(primeCopy_.data(), size_t(streamEnd_ - floor), primeCopy_.size());
    if (PosOf(target) > pos_) {
      const uint64_t left = chunkEnd_ - Off(pos_);
      const uint32_t cutEnd = left < mf_.End() - pos_ ? pos_ + uint32_t(left) : mf_.End();
      ParseLazy(PosOf(target), cutEnd);
    }
    record_ = nullptr;
    // The parse made again ends where the coded decisions did. Should it
    // not, the bytes in between still reach the coder, as literals.
    for (uint64_t at = target; at < Off(pos_); ++at) EmitLiteral(*mf_.At(PosOf(at)));
  }

  // Streams whose chunks keep failing (filtered data, say) are parsed here
  // alone.
  void NoteFailure() {
    if (++fallbacks_ < kMaxFallbacks || !sourceOn_) return;
    sourceOn_ = false;
    options_.chunkSource->Abandon();
  }

  // The data ends here for now (an entry's end, a filter record): no match
  // goes past it.
  void OnCut(bool entryEnd) {
    if (!cfg_.chunked || !sourceOn_) return;
    if (actualCuts_.empty() || actualCuts_.back().offset != streamEnd_) {
      actualCuts_.push_back({streamEnd_, entryEnd});
    } else {
      actualCuts_.back().entryEnd &= entryEnd;
    }
    if (replay_ && !Verified()) Fallback();
  }

  // Bytes that came without a parse: nothing parsed ahead fits any more.
  void DropSource() {
    if (!cfg_.chunked) return;
    if (replay_) Fallback();
    if (sourceOn_) options_.chunkSource->Abandon();
    sourceOn_ = false;
  }

  // Prices of a chunk after the first: literals from the bytes before it.
  void SeedChunkPrices() {
    const uint32_t n = std::min<uint32_t>(kChunkSeedBytes, pos_ - mf_.LowLimitAt(pos_));
    SeedPricesFrom(mf_.At(pos_ - n), n);
  }

  // The search starts again from `count` bytes at `bytes` (the first at
  // stream offset `offset`), and the parse of the chunk starting at stream
  // offset `start` with them.
  void RestartChunkParse(const uint8_t* bytes, size_t count, uint64_t offset, uint64_t start) {
    mf_.Reset();
    pos_ = mf_.End();
    streamEnd_ = offset;
    AppendBytes(bytes, 0, count);
    pos_ = PosOf(start);
    parseState_ = RepState{};
    misses_ = 0;
    cachePos_ = 0;
    SeedChunkPrices();
  }

  // Bytes [from, to) of `bytes` into the search's buffer.
  void AppendBytes(const uint8_t* bytes, size_t from, size_t to) {
    while (from < to) {
      const size_t n = mf_.Append(bytes + from, to - from, pos_);
      streamEnd_ += n;
      from += n;
    }
  }

  // A chunked parse's decisions at pos_: they update the parse's own
  // statistics and recent distances, then go to the coder (or the record).
  void DecideLiterals(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      Item item;
      item.sym = mf_.At(pos_)[i];
      Track(item);
      if (!record_) Push(item);
    }
    // Runs of literals go in pieces of at most 65535.
    for (uint32_t left = count; record_ && left > 0;) {
      if (!recordOpen_ || record_->empty() || record_->back().length != 0 || record_->back().literals == 0xFFFF) {
        record_->push_back({0, 0, 0});
        recordOpen_ = true;
      }
      const uint32_t n = std::min<uint32_t>(left, 0xFFFFu - record_->back().literals);
      record_->back().literals = uint16_t(record_->back().literals + n);
      left -= n;
    }
    pos_ += count;
  }

  void DecideMatch(uint32_t len, uint32_t dist) {
    Item item;
    if (MatchItem(parseState_, len, dist, item)) Track(item);
    if (record_) {
      if (recordOpen_ && !record_->empty() && record_->back().length == 0) {
        record_->back().length = uint16_t(len);
        record_->back().distance = dist;
      } else {
        record_->push_back({0, uint16_t(len), dist});
      }
      recordOpen_ = false;
    } else {
      EmitMatch(len, dist, pos_);
    }
    pos_ += len;
  }

  void ParseChunkAhead(LzParsedChunk& chunk) {
    chunk.decisions.clear();
    chunk.decisions.reserve(chunk.length / 8);
    record_ = &chunk.decisions;
    recordOpen_ = false;
    const uint64_t start = chunk.index * kLzChunkSize;
    const uint8_t* bytes = chunk.bytes.data();
    started_ = true;
    needSeed_ = false;
    chunkIndex_ = chunk.index;
    chunkEnd_ = start + kLzChunkSize;
    RestartChunkParse(bytes, chunk.history, start - chunk.history, start);
    // Entry by entry, as the writer gets them; the chunk's end cuts the
    // last one, whose bytes after it the parse may look at.
    const uint64_t end = start + chunk.length;
    uint64_t at = start;
    size_t cut = 0;
    while (at < end) {
      while (cut < chunk.cuts.size() && chunk.cuts[cut] <= at) ++cut;
      const bool entryEnds = cut < chunk.cuts.size() && chunk.cuts[cut] <= end;
      const uint64_t to = entryEnds ? chunk.cuts[cut] : end;
      const size_t appended = size_t(chunk.history + (streamEnd_ - start));
      const size_t upTo = entryEnds ? size_t(chunk.history + (to - start)) : chunk.bytes.size();
      if (upTo > appended) AppendBytes(bytes, appended, upTo);
      if (PosOf(to) > pos_) ParseLazy(PosOf(to), PosOf(to));
      at = to;
      if (entryEnds) {
        // The next entry begins.
        misses_ = 0;
        cachePos_ = 0;
        recordOpen_ = false;
      }
    }
    record_ = nullptr;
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
    Item item;
    if (!MatchItem(state_, len, dist, item)) {
      // The parsers never offer such a match; coding its bytes as
      // literals keeps the stream right should one slip through.
      for (uint32_t i = 0; i < len; ++i) EmitLiteral(*mf_.At(at + i));
      return;
    }
    Push(item);
  }

  // The item that codes a match in state s, which it then updates; false
  // (s unchanged) when s cannot code it.
  static bool MatchItem(RepState& s, uint32_t len, uint32_t dist, Item& item) {
    int recent = 0;
    const Kind kind = Classify(s, len, dist, recent);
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
        return false;
    }
    Apply(s, kind, recent, len, dist);
    return true;
  }

  // An item into the open segment. Unless the parse is chunked it also
  // feeds the parse's statistics (a chunked parse keeps its own, Track).
  void Push(const Item& item) {
    seg_.push_back(item);
    segHist_.Add(item);
    if (cfg_.chunked) {
      // The coder's own counts, for the tables an entry's end leaves to the
      // next one.
      codeCounts_.Add(item);
      if (++codeSince_ >= 4096) {
        codeSince_ = 0;
        uint64_t total = 0;
        for (int s = 0; s < kMainSymbols; ++s) total += codeCounts_.counts[s];
        if (total > (1u << 16))
          for (uint32_t& c : codeCounts_.counts) c >>= 1;
      }
    } else {
      Track(item);
    }
    if (seg_.size() >= segmentItems_) CloseSegment();
  }

  // The parse's symbol statistics and the prices made from them.
  void Track(const Item& item) {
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
                      last && options_.solidGroups ? (cfg_.chunked ? &codeCounts_ : &counts_) : nullptr);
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

  // Chunked parse: the stream offset of the buffer's end, the chunk being
  // parsed and where it ends, the parse's own recent distances (the coder
  // keeps state_), the coder's symbol counts.
  uint64_t streamEnd_ = 0;
  uint64_t chunkIndex_ = 0;
  uint64_t chunkEnd_ = kLzChunkSize;
  RepState parseState_;
  Histogram codeCounts_;
  uint32_t codeSince_ = 0;
  // A chunk parsed elsewhere whose decisions are being coded: the next
  // decision, how far its bytes and entry ends were checked, and the
  // positions entered before it (its own are not).
  bool sourceOn_ = false;
  uint32_t fallbacks_ = 0;
  std::shared_ptr<const LzParsedChunk> replay_;
  size_t replayNext_ = 0;
  size_t predictedCut_ = 0;
  size_t actualCut_ = 0;
  uint64_t verifiedEnd_ = 0;
  // Cuts met after the chunk's start: entry ends, filter records.
  struct Cut {
    uint64_t offset;
    bool entryEnd;
  };
  std::vector<Cut> actualCuts_;
  // The bytes a parse starts again from (a chunk's history and on).
  std::vector<uint8_t> primeCopy_;
  // Parsing ahead: the decisions go here instead of to the coder.
  std::vector<LzDecision>* record_ = nullptr;
  bool recordOpen_ = false;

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
bool LzEncoder::ParsesInChunks(int level) { return kLevels[std::clamp(level, 1, 5) - 1].chunked; }
void LzEncoder::ParseChunk(LzParsedChunk& chunk) { impl_->ParseChunk(chunk); }

std::vector<uint8_t> LzEncoder::Encode(const uint8_t* data, size_t size, bool solid) {
  BeginEntry(solid);
  Write(data, size);
  EndEntry();
  return TakeOutput();
}

}  // namespace kiv::pack
