#include "unpack/ppm_model.h"

namespace kiv {
namespace {

constexpr uint8_t kEscapeInit[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr uint16_t kBinInit[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr uint32_t kMaxWeight = 124;
// Longest chain BuildChain can meet: one state per order of a 64-order model.
constexpr int kMaxChain = 64;

}  // namespace

bool PpmModel::BeginBlock(const PpmInput& in, uint32_t& ppmEscape) {
  in_ = in;
  const uint32_t flags = NextByte();
  uint32_t megabytes = 0;
  if (flags & 0x20) {
    megabytes = NextByte() + 1;
  } else if (!alloc.Held()) {
    return false;
  }
  if (flags & 0x40) ppmEscape = NextByte();
  rangeLow = 0;
  rangeWidth = 0xFFFFFFFF;
  rangeCode = 0;
  for (int i = 0; i < 4; ++i) rangeCode = (rangeCode << 8) | NextByte();
  if (flags & 0x20) {
    const int order = OrderOfCode(int(flags));
    if (order == 1) {
      alloc.Release();
      curCtx = 0;
      return false;
    }
    alloc.Reserve(megabytes);
    OpenModel(order);
  }
  return curCtx != 0;
}

void PpmModel::ResetMinimal() {
  alloc.Release();
  alloc.Reserve(1);
  OpenModel(2);
}

void PpmModel::OpenModel(int order) {
  maskEpoch = 1;
  orderLimit = order;
  restarts = 0;
  ResetModel();
  countToBinCol[0] = 0;
  countToBinCol[1] = 2;
  for (int i = 2; i < 11; ++i) countToBinCol[i] = 4;
  for (int i = 11; i < 256; ++i) countToBinCol[i] = 6;
  for (int i = 0; i < 3; ++i) countToSeeRow[i] = uint8_t(i);
  for (int i = 3, value = 3, run = 1, left = 1; i < 256; ++i) {
    countToSeeRow[i] = uint8_t(value);
    if (--left == 0) {
      left = ++run;
      ++value;
    }
  }
  for (int i = 0; i < 256; ++i) highBit[i] = i < 0x40 ? 0 : 8;
  seeDummy.rate = 7;
}

void PpmModel::ResetModel() {
  heap_ = alloc.Base();
  std::memset(maskStamp, 0, sizeof maskStamp);
  alloc.ResetAreas();
  runInit = -(orderLimit < 12 ? orderLimit : 12) - 1;
  // Even a 1 MiB block has room for the root; this cannot fail.
  curCtx = topCtx = alloc.TakeContextUnit();
  Set32(curCtx + 8, 0);
  orderDrop = orderLimit;
  SetStateCount(curCtx, 256);
  SetTotalFreq(curCtx, 257);
  const uint32_t states = alloc.TakeUnits(128);
  SetStateArray(curCtx, states);
  for (uint32_t i = 0; i < 256; ++i) {
    uint8_t* s = H(states + 6 * i);
    s[0] = uint8_t(i);
    s[1] = 1;
    std::memset(s + 2, 0, 4);
  }
  found = states;
  runCount = runInit;
  lastHit = 0;
  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 8; ++k)
      for (int m = 0; m < 64; m += 8) binProb[i][k + m] = uint16_t(0x4000 - kBinInit[k] / (i + 2));
  for (int i = 0; i < 25; ++i)
    for (int k = 0; k < 16; ++k) seeCells[i][k] = SeeCell{uint16_t(40 * i + 80), 3, 4};
}

void PpmModel::Restart() {
  ResetModel();
  maskEpoch = 0;
  ++restarts;
}

uint16_t& PpmModel::BinEntry(uint32_t c) {
  const uint32_t s = InlineState(c);
  prevHighBit = highBit[Sym(found)];
  const uint32_t col = lastHit + countToBinCol[StateCount(Shorter(c)) - 1] + prevHighBit +
                       2 * highBit[Sym(s)] + ((uint32_t(runCount) >> 26) & 0x20);
  return binProb[Weight(s) - 1][col];
}

void PpmModel::SingleHit(uint32_t c, uint16_t& entry) {
  const uint32_t s = InlineState(c);
  found = s;
  if (Weight(s) < 128) SetWeight(s, Weight(s) + 1);
  cumLow = 0;
  cumHigh = entry;
  entry = uint16_t(entry - ((entry + 32) >> 7) + 128);
  ++runCount;
  lastHit = 1;
}

void PpmModel::SingleMiss(uint32_t c, uint16_t& entry) {
  const uint32_t s = InlineState(c);
  cumLow = entry;
  entry = uint16_t(entry - ((entry + 32) >> 7));
  cumHigh = 0x4000;
  newEscape = kEscapeInit[entry >> 10];
  maskedCount = 1;
  maskStamp[Sym(s)] = maskEpoch;
  found = 0;
  lastHit = 0;
}


void PpmModel::FirstHit(uint32_t c, uint32_t t) {
  const uint32_t s = StateArray(c);
  const uint32_t hi = Weight(s);
  lastHit = 2 * hi > t;
  runCount += lastHit;
  cumHigh = hi;
  found = s;
  SetWeight(s, hi + 4);
  SetTotalFreq(c, TotalFreq(c) + 4);
  if (hi + 4 > kMaxWeight) HalveFreqs(c);
  cumLow = 0;
}

void PpmModel::FirstEscape(uint32_t c) {
  prevHighBit = highBit[Sym(found)];
  const uint32_t n = StateCount(c);
  uint32_t s = StateArray(c);
  for (uint32_t i = 0; i < n; ++i, s += 6) maskStamp[heap_[s]] = maskEpoch;
  maskedCount = n;
  found = 0;
}

[[gnu::always_inline]] inline bool PpmModel::DecodeFirst(uint32_t c) {
  const uint32_t t = TotalFreq(c);
  total = t;
  rangeWidth /= t;
  const uint32_t s = StateArray(c);
  // The suffix is needed when this context escapes.
  __builtin_prefetch(H(Shorter(c)));
  const uint32_t hi = Weight(s);
  // The next context is one of the likely states' successors; the states
  // after the first mostly share its cache line.
  __builtin_prefetch(H(Link(s)));
  const uint32_t n = StateCount(c);
  __builtin_prefetch(H(Link(s + 6)));
  if (n > 2) __builtin_prefetch(H(Link(s + 12)));
  // hi <= t keeps hi x width within the range, and the count below t.
  if (hi <= t && rangeCode - rangeLow < hi * rangeWidth) {
    FirstHit(c, t);
    return true;
  }
  return DecodeFirstRest(c, t, s);
}

bool PpmModel::DecodeFirstRest(uint32_t c, uint32_t t, uint32_t s) {
  // A range narrower than the total (only a hostile stream gets here)
  // cannot be split.
  if (rangeWidth == 0) return false;
  const int32_t count = int32_t((rangeCode - rangeLow) / rangeWidth);
  if (count >= int32_t(t)) return false;
  int32_t hi = int32_t(Weight(s));
  if (count < hi) {
    FirstHit(c, t);
    return true;
  }
  if (found == 0) return false;
  lastHit = 0;
  for (uint32_t i = StateCount(c) - 1; i > 0; --i) {
    s += 6;
    const int32_t w = int32_t(heap_[s + 1]);
    hi += w;
    if (hi > count) {
      cumLow = uint32_t(hi - w);
      cumHigh = uint32_t(hi);
      RaiseAfterFirst(c, s);
      return true;
    }
  }
  cumLow = uint32_t(hi);
  cumHigh = t;
  FirstEscape(c);
  return true;
}

[[gnu::always_inline]] inline void PpmModel::DecodeSingle(uint32_t c) {
  __builtin_prefetch(H(Link(InlineState(c))));
  uint16_t& entry = BinEntry(c);
  rangeWidth >>= 14;
  // 64 bits: an entry times the width may pass 2^32 in a damaged model.
  if (rangeCode - rangeLow < uint64_t(entry) * rangeWidth) SingleHit(c, entry);
  else SingleMiss(c, entry);
}

// The decoder's hot path. Contexts and state arrays lie scattered over a
// block of tens of megabytes, so a symbol costs mostly cache misses: the
// context, then its states or its suffix. The successor of the symbol most
// likely to come is fetched early, while this one is still being decoded.
// Comparing the code with count x width instead of dividing by the width
// gives the same answers (count < k exactly when code - low < k x width)
// and leaves one division per symbol.
int PpmModel::DecodeByte() {
  const uint32_t c = curCtx;
  if (!InUnits(c)) return -1;
  if (StateCount(c) != 1) {
    if (!InUnits(StateArray(c))) return -1;
    if (!DecodeFirst(c)) return -1;
  } else {
    DecodeSingle(c);
  }
  Narrow();
  if (found == 0 && !DecodeEscapes()) return -1;
  const int sym = int(Sym(found));
  // The next context (fetched while this symbol was decoded) is most often
  // there by now: start on what the next symbol reads from it.
  const uint32_t next = Link(found);
  if (InUnits(next)) __builtin_prefetch(H(StateCount(next) != 1 ? StateArray(next) : Shorter(next)));
  AfterSymbol();
  Normalise();
  return sym;
}

bool PpmModel::DecodeEscapes() {
  do {
    Normalise();
    do {
      ++orderDrop;
      curCtx = Shorter(curCtx);
      if (!InUnits(curCtx)) return false;
    } while (StateCount(curCtx) == maskedCount);
    if (!DecodeMasked(curCtx)) return false;
    Narrow();
  } while (found == 0);
  return true;
}

void PpmModel::RaiseAfterFirst(uint32_t c, uint32_t s) {
  found = s;
  const uint32_t w = Weight(s) + 4;
  SetWeight(s, w);
  SetTotalFreq(c, TotalFreq(c) + 4);
  if (w > Weight(s - 6)) {
    SwapStates(s, s - 6);
    found = s - 6;
    if (w > kMaxWeight) HalveFreqs(c);
  }
}

SeeCell* PpmModel::EscapeEstimate(uint32_t c, uint32_t diff, uint32_t& escFreq) {
  const uint32_t n = StateCount(c);
  if (n == 256) {
    escFreq = 1;
    return &seeDummy;
  }
  const int32_t suffixExtra = int32_t(StateCount(Shorter(c))) - int32_t(n);
  SeeCell* see = &seeCells[countToSeeRow[diff - 1]]
                          [(int32_t(diff) < suffixExtra) + 2 * (TotalFreq(c) < 11 * n) +
                           4 * (maskedCount > diff) + prevHighBit];
  escFreq = SeeMean(see);
  return see;
}

bool PpmModel::DecodeMasked(uint32_t c) {
  // Either the next escape or learning the symbol visits the suffix.
  __builtin_prefetch(H(Shorter(c)));
  const uint32_t n = StateCount(c);
  const uint32_t diff = n - maskedCount;
  // A consistent model has at most 256 states and masks at least one of
  // them here; anything else would overrun the list below.
  if (n > 256 || diff - 1 > 254) return false;
  uint32_t t;
  SeeCell* see = EscapeEstimate(c, diff, t);
  uint32_t list[256];
  uint32_t k = 0, hi = 0;
  uint32_t s = StateArray(c);
  // Without a branch on the stamp: which states are masked follows no
  // pattern a predictor could learn. k < diff keeps the store inside the
  // list.
  const uint8_t* const heap = heap_;
  const uint8_t epoch = maskEpoch;
  for (uint32_t i = 0; i < n && k < diff; ++i, s += 6) {
    const uint32_t keep = maskStamp[heap[s]] != epoch;
    list[k] = s;
    k += keep;
    hi += heap[s + 1] & (0 - keep);
  }
  t += hi;
  total = t;
  const int32_t count = int32_t(CountFor(t));
  if (count >= int32_t(t)) return false;
  if (count < int32_t(hi)) {
    int32_t sum = 0;
    uint32_t j = 0;
    while ((sum += int32_t(heap_[list[j] + 1])) <= count) ++j;
    cumHigh = uint32_t(sum);
    cumLow = uint32_t(sum) - heap_[list[j] + 1];
    SeeUpdate(see);
    RaiseAfterMasked(c, list[j]);
    return true;
  }
  cumLow = hi;
  cumHigh = t;
  for (uint32_t j = 0; j < k; ++j) maskStamp[heap_[list[j]]] = maskEpoch;
  see->acc = uint16_t(see->acc + t);
  maskedCount = n;
  return true;
}

void PpmModel::RaiseAfterMasked(uint32_t c, uint32_t s) {
  found = s;
  const uint32_t w = Weight(s) + 4;
  SetWeight(s, w);
  SetTotalFreq(c, TotalFreq(c) + 4);
  if (w > kMaxWeight) HalveFreqs(c);
  ++maskEpoch;
  runCount = runInit;
}

void PpmModel::HalveFreqs(uint32_t c) {
  const uint32_t oldCount = StateCount(c);
  const uint32_t base = StateArray(c);
  for (uint32_t p = found; p != base; p -= 6) SwapStates(p, p - 6);
  SetWeight(base, Weight(base) + 4);
  uint32_t tf = TotalFreq(c) + 4;
  int32_t esc = int32_t(tf) - int32_t(Weight(base));
  const uint32_t add = orderDrop != 0;
  SetWeight(base, (Weight(base) + add) >> 1);
  tf = Weight(base);
  uint32_t p = base;
  for (uint32_t i = 1; i < oldCount; ++i) {
    p += 6;
    esc -= int32_t(Weight(p));
    const uint32_t w = (Weight(p) + add) >> 1;
    SetWeight(p, w);
    tf += w;
    if (w > Weight(p - 6)) {
      uint8_t moved[6];
      std::memcpy(moved, H(p), 6);
      uint32_t q = p;
      do {
        std::memcpy(H(q), H(q - 6), 6);
        q -= 6;
      } while (q != base && w > Weight(q - 6));
      std::memcpy(H(q), moved, 6);
    }
  }
  uint32_t count = oldCount;
  if (Weight(p) == 0) {
    uint32_t zeros = 0;
    do {
      ++zeros;
      p -= 6;
    } while (zeros < oldCount && Weight(p) == 0);
    esc += int32_t(zeros);
    count -= zeros;
    SetStateCount(c, count);
    if (count == 1) {
      uint8_t one[6];
      std::memcpy(one, H(base), 6);
      do {
        one[1] = uint8_t(one[1] - (one[1] >> 1));
        esc >>= 1;
      } while (esc > 1);
      alloc.FreeBlock(base, (oldCount + 1) / 2);
      std::memcpy(H(InlineState(c)), one, 6);
      found = InlineState(c);
      return;
    }
  }
  esc -= esc >> 1;
  SetTotalFreq(c, tf + uint32_t(esc));
  const uint32_t n0 = (oldCount + 1) / 2, n1 = (count + 1) / 2;
  if (n0 != n1) SetStateArray(c, alloc.ShrinkBlock(base, n0, n1));
  found = StateArray(c);
}

uint32_t PpmModel::BuildChain(bool skip, uint32_t p1) {
  uint32_t c = curCtx;
  const uint32_t up = Link(found);
  const uint32_t sym = Sym(found);
  uint32_t chain[kMaxChain];
  int n = 0;
  bool walk = true;
  if (!skip) {
    chain[n++] = found;
    if (Shorter(c) == 0) walk = false;
  }
  if (walk) {
    uint32_t p = p1;
    bool first = p1 != 0;
    for (;;) {
      if (first) {
        c = Shorter(c);
        first = false;
      } else {
        c = Shorter(c);
        if (StateCount(c) != 1) {
          p = StateArray(c);
          if (Sym(p) != sym) p = FindState(c, sym);
          if (p == 0) return 0;
        } else {
          p = InlineState(c);
        }
      }
      if (Link(p) != up) {
        c = Link(p);
        break;
      }
      // More than one state per order cannot occur; refuse rather than overrun.
      if (n == kMaxChain) return 0;
      chain[n++] = p;
      if (Shorter(c) == 0) break;
    }
  }
  if (n == 0) return c;
  uint8_t u[6];
  u[0] = heap_[up];
  const uint32_t upNext = up + 1;
  std::memcpy(u + 2, &upNext, 4);
  if (StateCount(c) != 1) {
    if (c <= alloc.textPos) return 0;
    uint32_t s = StateArray(c);
    if (Sym(s) != u[0]) s = FindState(c, u[0]);
    if (s == 0) return 0;
    const uint32_t cf = Weight(s) - 1;
    const uint32_t s0 = TotalFreq(c) - StateCount(c) - cf;
    uint32_t w;
    if (2 * cf <= s0) {
      w = 5 * cf > s0;
    } else {
      // s0 is 0 only in a context whose symbols all carry weight 1 beside
      // this one; dividing by 2 would be the nearest meaningful value.
      w = (2 * cf + 3 * s0 - 1) / (s0 != 0 ? 2 * s0 : 2);
    }
    u[1] = uint8_t(1 + w);
  } else {
    u[1] = uint8_t(Weight(InlineState(c)));
  }
  while (n > 0) {
    const uint32_t nc = alloc.TakeContextUnit();
    if (nc == 0) return 0;
    SetStateCount(nc, 1);
    std::memcpy(H(nc + 2), u, 6);
    Set32(nc + 8, c);
    SetLink(chain[--n], nc);
    c = nc;
  }
  return c;
}

void PpmModel::LearnSymbol() {
  const uint32_t fsSym = Sym(found), fsWeight = Weight(found);
  uint32_t fsLink = Link(found);
  uint32_t p = 0;
  const uint32_t shorter = Shorter(curCtx);
  if (fsWeight < 31 && shorter != 0) {
    if (StateCount(shorter) != 1) {
      p = StateArray(shorter);
      if (Sym(p) != fsSym) {
        p = FindState(shorter, fsSym);
        if (p == 0) return Restart();
        if (Weight(p) >= Weight(p - 6)) {
          SwapStates(p, p - 6);
          p -= 6;
        }
      }
      if (Weight(p) < 115) {
        SetWeight(p, Weight(p) + 2);
        SetTotalFreq(shorter, TotalFreq(shorter) + 2);
      }
    } else {
      p = InlineState(shorter);
      if (Weight(p) < 32) SetWeight(p, Weight(p) + 1);
    }
  }
  if (orderDrop == 0) {
    const uint32_t next = BuildChain(true, p);
    if (next == 0) return Restart();
    SetLink(found, next);
    curCtx = topCtx = next;
    return;
  }
  heap_[alloc.textPos++] = uint8_t(fsSym);
  uint32_t succ = alloc.textPos;
  if (alloc.textPos >= alloc.textLimit) return Restart();
  if (fsLink != 0) {
    if (fsLink <= alloc.textPos) {
      fsLink = BuildChain(false, p);
      if (fsLink == 0) return Restart();
    }
    if (--orderDrop == 0) {
      succ = fsLink;
      if (topCtx != curCtx) --alloc.textPos;
    }
  } else {
    SetLink(found, succ);
    fsLink = curCtx;
  }
  const uint32_t ns = StateCount(curCtx);
  const uint32_t s0 = TotalFreq(curCtx) - ns - (fsWeight - 1);
  for (uint32_t c = topCtx; c != curCtx; c = Shorter(c)) {
    const uint32_t count = StateCount(c);
    uint32_t tf;
    if (count != 1) {
      if ((count & 1) == 0) {
        const uint32_t a = alloc.GrowBlock(StateArray(c), count / 2);
        if (a == 0) return Restart();
        SetStateArray(c, a);
      }
      tf = TotalFreq(c);
      tf += (2 * count < ns) + 2 * ((4 * count <= ns) & (tf <= 8 * count));
    } else {
      const uint32_t a = alloc.TakeUnits(1);
      if (a == 0) return Restart();
      std::memcpy(H(a), H(InlineState(c)), 6);
      SetStateArray(c, a);
      const uint32_t w = Weight(a) < 30 ? 2 * Weight(a) : 120;
      SetWeight(a, w);
      tf = w + newEscape + (ns > 3);
    }
    uint32_t cf = 2 * fsWeight * (tf + 6);
    const uint32_t sf = s0 + tf;
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      tf += 3;
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      tf += cf;
    }
    SetTotalFreq(c, tf);
    uint8_t* s = H(StateArray(c) + 6 * count);
    s[0] = uint8_t(fsSym);
    s[1] = uint8_t(cf);
    std::memcpy(s + 2, &succ, 4);
    SetStateCount(c, count + 1);
  }
  topCtx = curCtx = fsLink;
}

}  // namespace kiv
