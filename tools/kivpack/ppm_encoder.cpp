#include "kivpack/ppm_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>

#include "unpack/ppm_model.h"

namespace kiv::pack {

bool PpmOrderEncodable(int order) {
  return (order >= 2 && order <= 16) || (order > 16 && order <= 64 && (order - 16) % 3 == 0);
}

int PpmOrderCode(int order) { return order <= 16 ? order - 1 : (order - 16) / 3 + 15; }

int PpmModelMemoryFor(uint64_t bytes, int order, int limitMb) {
  const int limit = std::clamp(limitMb, 1, 256);
  // What a model takes before it fills, measured on text: order 6 about
  // 6 MiB for 1 MiB of input, order 8 10 MiB, order 16 22 MiB; it grows
  // more slowly than the input (order 16: 7, 22 and 59 MiB for a quarter,
  // one and four MiB), about as its 0.7th power. A fifth more and the 0.75th
  // power leave room for data that repeats less.
  const double perMiB = std::max(2.0, 1.6 * std::min(order, 16) - 3.6) + 0.5 * std::max(0, order - 16);
  const double mib = double(bytes) / (1 << 20);
  const double need = 1.2 * perMiB * std::pow(mib, 0.75) + 1;
  return need >= limit ? limit : std::max(1, int(need));
}

namespace {

// Escape codes after the escape byte.
constexpr uint8_t kCodeEndOfBlock = 0;
constexpr uint8_t kCodeLiteralEscape = 1;
constexpr uint8_t kCodeEndOfData = 2;
constexpr uint8_t kCodeFilterRecord = 3;
constexpr uint8_t kCodeMatch = 4;
constexpr uint8_t kCodeRun = 5;

// A match item costs the escape byte and five coded bytes, and the model
// learns nothing from the copied bytes and goes on after them from the
// context before them; in a well predicted stretch PPM codes a byte in well
// under a bit. So only long repeats pay, and the longer the model's order
// the longer they must be (tuned on text: shorter minimums lose).
constexpr uint32_t kMinMatchLowOrder = 96;
constexpr uint32_t kMinMatchHighOrder = 240;
constexpr int kHighOrder = 12;
constexpr uint32_t kMaxMatch = 255 + 32;
// The item's length byte holds the length less 32.
static_assert(kMinMatchLowOrder >= 32 && kMinMatchHighOrder >= 32);
// A run costs three items.
constexpr uint32_t kMinRun = 96;
constexpr uint32_t kMaxRun = 255 + 4;
// Furthest distance a match may reach back: inside the decoder's window.
constexpr uint32_t kMaxDistance = 0x3FFFFF;
constexpr int kHashBits = 22;
// Bytes hashed to find match candidates: only long matches are wanted.
constexpr size_t kHashBytes = 16;
// Candidates per position on the chain of earlier positions with the same
// hash; the chain covers the decoder's window.
constexpr uint32_t kChainDepth = 16;
constexpr uint64_t kSearchEvery = 8;
constexpr size_t kPrefetchAhead = 16;
constexpr uint32_t kChainMask = (1u << 23) - 1;
// Bytes of lookahead kept before coding a position, so matches find their
// full length.
constexpr size_t kLookahead = kMaxMatch + 8;

// The decoder's model, driven by known symbols: each step computes the same
// interval the decoder's step finds by its count, then codes it.
class EncoderModel : public PpmModel {
 public:
  void Begin() { heap_ = alloc.Base(); }

  void EncodeByte(PpmRangeEncoder& rc, uint32_t sym) {
    const uint32_t c = curCtx;
    if (StateCount(c) != 1) {
      EncodeFirst(c, sym);
      rc.Encode(cumLow, cumHigh, total);
    } else {
      uint16_t& entry = BinEntry(c);
      if (Sym(InlineState(c)) == sym) SingleHit(c, entry);
      else SingleMiss(c, entry);
      rc.EncodeShift14(cumLow, cumHigh);
    }
    while (found == 0) {
      rc.Normalise();
      do {
        ++orderDrop;
        curCtx = Shorter(curCtx);
      } while (StateCount(curCtx) == maskedCount);
      EncodeMasked(curCtx, sym);
      rc.Encode(cumLow, cumHigh, total);
    }
    AfterSymbol();
    rc.Normalise();
  }

 private:
  void EncodeFirst(uint32_t c, uint32_t sym) {
    const uint32_t t = TotalFreq(c);
    total = t;
    uint32_t s = StateArray(c);
    if (Sym(s) == sym) {
      FirstHit(c, t);
      return;
    }
    lastHit = 0;
    uint32_t hi = Weight(s);
    for (uint32_t i = StateCount(c) - 1; i > 0; --i) {
      s += 6;
      hi += Weight(s);
      if (Sym(s) == sym) {
        cumLow = hi - Weight(s);
        cumHigh = hi;
        RaiseAfterFirst(c, s);
        return;
      }
    }
    cumLow = hi;
    cumHigh = t;
    FirstEscape(c);
  }

  void EncodeMasked(uint32_t c, uint32_t sym) {
    const uint32_t n = StateCount(c);
    const uint32_t diff = n - maskedCount;
    uint32_t t;
    SeeCell* see = EscapeEstimate(c, diff, t);
    uint32_t list[256];
    uint32_t k = 0, hi = 0, hit = 0, hitLow = 0;
    uint32_t s = StateArray(c);
    for (uint32_t i = 0; i < n && k < diff; ++i, s += 6) {
      if (maskStamp[Sym(s)] != maskEpoch) {
        if (Sym(s) == sym) {
          hit = s;
          hitLow = hi;
        }
        list[k++] = s;
        hi += Weight(s);
      }
    }
    t += hi;
    total = t;
    if (hit != 0) {
      cumLow = hitLow;
      cumHigh = hitLow + Weight(hit);
      SeeUpdate(see);
      RaiseAfterMasked(c, hit);
      return;
    }
    cumLow = hi;
    cumHigh = t;
    for (uint32_t j = 0; j < k; ++j) maskStamp[Sym(list[j])] = maskEpoch;
    see->acc = uint16_t(see->acc + t);
    maskedCount = n;
  }
};

}  // namespace

class PpmEncoder::Impl {
 public:
  explicit Impl(const PpmEncoderOptions& options)
      : options_(options), rc_(out_),
        head_(options.matches ? size_t(1) << kHashBits : 0, 0),
        chain_(options.matches ? size_t(kChainMask) + 1 : 0, 0),
        minMatch_(options.order >= kHighOrder ? kMinMatchHighOrder : kMinMatchLowOrder) {}

  void BeginEntry(bool solid) {
    newModel_ = !solid || !modelOpen_;
    // In a solid group the history is the decoder's window even when the
    // model is new (the bytes came from LZ blocks).
    if (!solid) {
      escape_ = 2;  // the decoder's escape byte after a reset
      buf_.clear();
      base_ = 0;
      pos_ = 0;
      afterMatch_ = false;
      std::fill(head_.begin(), head_.end(), 0);
    }
    headerDone_ = false;
  }

  void Skip(const uint8_t* data, size_t size) {
    buf_.insert(buf_.end(), data, data + size);
    for (; pos_ < buf_.size(); ++pos_)
      if (options_.matches && buf_.size() - pos_ >= kHashBytes) Insert(pos_);
    Trim();
  }

  void MarkUnknown(size_t size) {
    const uint64_t end = base_ + buf_.size();
    unknown_.push_back({end - std::min<uint64_t>(size, end), end});
  }

  void ForgetHistory() {
    base_ += buf_.size();
    buf_.clear();
    pos_ = 0;
    afterMatch_ = false;
    std::fill(head_.begin(), head_.end(), 0);
  }

  void Write(const uint8_t* data, size_t size) {
    buf_.insert(buf_.end(), data, data + size);
    if (buf_.size() - pos_ > 2 * kLookahead) Process(buf_.size() - kLookahead);
  }

  void WriteFilterRecord(const std::vector<uint8_t>& record) {
    Process(buf_.size());
    CodeControl(kCodeFilterRecord);
    for (uint8_t b : record) CodeByte(b);
  }

  void EndEntry() { EndWith(kCodeEndOfData); }

  void EndBlock() {
    EndWith(kCodeEndOfBlock);
    // The entry's next PPM block goes on with this model.
    headerDone_ = false;
    newModel_ = false;
  }

  void WriteHeader(bool newModel, int escape) {
    uint8_t flags = 0x80;
    if (newModel) flags |= uint8_t(0x20 | PpmOrderCode(options_.order));
    if (escape >= 0) flags |= 0x40;
    out_.push_back(flags);
    if (newModel) out_.push_back(uint8_t(modelMb_ - 1));
    if (escape >= 0) {
      out_.push_back(uint8_t(escape));
      escape_ = uint8_t(escape);
    }
    if (newModel) {
      model_.alloc.Reserve(uint32_t(modelMb_));
      namedMb_ = modelMb_;
      model_.OpenModel(options_.order);
      model_.Begin();
      modelOpen_ = true;
    }
    rc_.Start();
    ++stats_.blocks;
  }

  void CodeByte(uint8_t value) {
    const uint64_t before = model_.restarts;
    model_.EncodeByte(rc_, value);
    stats_.restarts += model_.restarts - before;
  }
  void CodeControl(uint8_t code) {
    CodeByte(escape_);
    CodeByte(code);
  }
  void FlushCoder() { rc_.Flush(); }
  void SizeModel(uint64_t bytes) { modelMb_ = PpmModelMemoryFor(bytes, options_.order, options_.memoryMb); }

  std::vector<uint8_t> out_;
  int namedMb_ = 0;
  PpmStats stats_;

 private:
  // Codes what is left, then the escape byte and `code`, and ends the range
  // coder.
  void EndWith(uint8_t code) {
    Process(buf_.size());
    if (!headerDone_) StartBlock();
    CodeControl(code);
    FlushCoder();
    Trim();
  }

  // The header goes out once the first data is known, so that the escape
  // byte can be one the data rarely uses.
  void StartBlock() {
    uint32_t counts[256] = {};
    for (size_t i = pos_; i < buf_.size(); ++i) ++counts[buf_[i]];
    int best = escape_;
    for (int b = 0; b < 256; ++b)
      if (counts[b] < counts[best]) best = b;
    // The decoder keeps its escape byte from block to block: sending it
    // again costs a byte.
    WriteHeader(newModel_, best == escape_ ? -1 : best);
    headerDone_ = true;
  }

  static uint32_t Hash(const uint8_t* p) {
    uint64_t v, w;
    std::memcpy(&v, p, 8);
    std::memcpy(&w, p + 8, 8);
    return uint32_t(((v * 0x9E3779B97F4A7C15ull) ^ (w * 0xC2B2AE3D27D4EB4Full)) >> (64 - kHashBits));
  }

  void Process(size_t end) {
    if (!headerDone_) StartBlock();
    const uint8_t* b = buf_.data();
    while (pos_ < end) {
      const size_t avail = buf_.size() - pos_;
      if (options_.matches) {
        if (pos_ > 0 && b[pos_] == b[pos_ - 1]) {
          uint32_t run = 0;
          const uint32_t cap = uint32_t(std::min<size_t>(avail, kMaxRun));
          while (run < cap && b[pos_ + run] == b[pos_ - 1]) ++run;
          if (run >= kMinRun) {
            CodeControl(kCodeRun);
            CodeByte(uint8_t(run - 4));
            ++stats_.runs;
            for (uint32_t i = 0; i < run && avail - i >= kHashBytes; ++i) Insert(pos_ + i);
            pos_ += run;
            continue;
          }
        }
        if (avail >= kHashBytes && TryMatch(avail)) continue;
      }
      const uint8_t v = b[pos_++];
      if (v == escape_) {
        CodeControl(kCodeLiteralEscape);
        ++stats_.escapedBytes;
      } else {
        CodeByte(v);
      }
    }
  }

  // Enters position p of buf_ into the match finder.
  void Insert(size_t p) { Link(Hash(buf_.data() + p), uint32_t(base_ + p + 1)); }
  // Makes position id the newest of hash h.
  void Link(uint32_t h, uint32_t id) {
    chain_[id & kChainMask] = head_[h];
    head_[h] = id;
  }

  // Looks for the longest earlier copy of the bytes at pos_ (entering pos_
  // on the way) and codes it as a match item when it is long enough.
  bool TryMatch(size_t avail) {
    const uint8_t* b = buf_.data();
    const uint32_t h = Hash(b + pos_);
    const uint32_t id = uint32_t(base_ + pos_ + 1);
    // The hash slot of a position a little ahead is fetched early: the
    // table is far larger than the caches.
    if (avail >= kHashBytes + kPrefetchAhead) __builtin_prefetch(&head_[Hash(b + pos_ + kPrefetchAhead)], 1);
    if ((base_ + pos_) % kSearchEvery != 0 && !afterMatch_) {
      Link(h, id);
      return false;
    }
    const uint32_t cap = uint32_t(std::min<size_t>(avail, kMaxMatch));
    uint32_t bestLen = 0, bestDist = 0;
    uint32_t cand = head_[h];
    const uint64_t here = base_ + pos_;
    while (!unknown_.empty() && unknown_.front().second + kMaxDistance < here) unknown_.pop_front();
    for (uint32_t depth = 0; cand != 0 && depth < kChainDepth; ++depth) {
      const uint32_t distance = id - cand;
      if (distance == 0 || distance > kMaxDistance || distance > pos_) break;
      // Bytes of the window this encoder does not know are never copied.
      uint32_t limit = cap;
      for (const auto& [from, to] : unknown_) {
        const uint64_t start = here - distance;
        if (to <= start || from >= start + limit) continue;
        limit = from <= start ? 0 : uint32_t(from - start);
      }
      if (distance >= 2 && limit > bestLen) {
        const uint8_t* from = b + pos_ - distance;
        if (from[bestLen] == b[pos_ + bestLen] || bestLen == 0) {
          uint32_t len = 0;
          while (len < limit && from[len] == b[pos_ + len]) ++len;
          if (len > bestLen) {
            bestLen = len;
            bestDist = distance;
            if (len == cap) break;
          }
        }
      }
      cand = chain_[cand & kChainMask];
    }
    Link(h, id);
    afterMatch_ = bestLen >= minMatch_;
    if (bestLen < minMatch_) return false;
    const uint32_t d = bestDist - 2;
    CodeControl(kCodeMatch);
    CodeByte(uint8_t(d >> 16));
    CodeByte(uint8_t(d >> 8));
    CodeByte(uint8_t(d));
    CodeByte(uint8_t(bestLen - 32));
    ++stats_.matches;
    for (uint32_t i = 1; i < bestLen && avail - i >= kHashBytes; ++i) Insert(pos_ + i);
    pos_ += bestLen;
    return true;
  }

  // Keeps the last window of history for matches of a solid successor.
  void Trim() {
    if (buf_.size() <= 2 * size_t(kMaxDistance + 1)) return;
    const size_t drop = pos_ - (kMaxDistance + 1);
    buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(drop));
    base_ += drop;
    pos_ -= drop;
  }

  // A match just ended: the next one is looked for at once.
  bool afterMatch_ = false;
  const PpmEncoderOptions options_;
  int modelMb_ = std::clamp(options_.memoryMb, 1, 256);
  PpmRangeEncoder rc_;
  EncoderModel model_;
  bool modelOpen_ = false;
  bool newModel_ = true;
  bool headerDone_ = false;
  uint8_t escape_ = 2;
  std::vector<uint8_t> buf_;  // history and data not coded yet
  uint64_t base_ = 0;         // stream position of buf_[0]
  size_t pos_ = 0;            // next byte of buf_ to code
  // Match finder: the newest position of each hash, and for every position
  // (modulo the chain size) the previous one with the same hash; positions
  // are stream positions + 1, truncated to 32 bits, 0 for none.
  std::vector<uint32_t> head_;
  std::vector<uint32_t> chain_;
  // Stream ranges [first, second) of the history that matches must not copy.
  std::deque<std::pair<uint64_t, uint64_t>> unknown_;
  const uint32_t minMatch_;
};

PpmEncoder::PpmEncoder(const PpmEncoderOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}
PpmEncoder::~PpmEncoder() = default;

void PpmEncoder::BeginEntry(bool solid) { impl_->BeginEntry(solid); }
void PpmEncoder::SizeModel(uint64_t bytes) { impl_->SizeModel(bytes); }
int PpmEncoder::ModelMemoryMb() const { return impl_->namedMb_; }
void PpmEncoder::Write(const uint8_t* data, size_t size) { impl_->Write(data, size); }
void PpmEncoder::EndEntry() { impl_->EndEntry(); }
void PpmEncoder::EndBlock() { impl_->EndBlock(); }
void PpmEncoder::WriteFilterRecord(const std::vector<uint8_t>& record) {
  impl_->WriteFilterRecord(record);
}
void PpmEncoder::Skip(const uint8_t* data, size_t size) { impl_->Skip(data, size); }
void PpmEncoder::MarkUnknown(size_t size) { impl_->MarkUnknown(size); }
void PpmEncoder::ForgetHistory() { impl_->ForgetHistory(); }
std::vector<uint8_t> PpmEncoder::TakeOutput() {
  std::vector<uint8_t> out;
  out.swap(impl_->out_);
  return out;
}
std::vector<uint8_t> PpmEncoder::Encode(const uint8_t* data, size_t size, bool solid) {
  BeginEntry(solid);
  Write(data, size);
  EndEntry();
  return TakeOutput();
}
void PpmEncoder::WriteHeader(bool newModel, int escape) { impl_->WriteHeader(newModel, escape); }
void PpmEncoder::CodeByte(uint8_t value) { impl_->CodeByte(value); }
void PpmEncoder::CodeControl(uint8_t code) { impl_->CodeControl(code); }
void PpmEncoder::FlushCoder() { impl_->FlushCoder(); }
std::vector<uint8_t>& PpmEncoder::Output() { return impl_->out_; }
const PpmStats& PpmEncoder::Stats() const { return impl_->stats_; }

}  // namespace kiv::pack
