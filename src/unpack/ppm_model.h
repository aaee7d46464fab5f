// The PPM model of PPM blocks: contexts of order up to 64 over a
// context-suffix tree, secondary escape estimation, and a carry-less range
// decoder. Every constant, ordering and update rule here is part of the
// packed format: the encoder in kivpack runs this same model (it derives
// from the class), so that both restart and adapt at the same symbols.
//
// Memory layout inside the allocator's block (offsets, 0 = none):
//   context, 12 bytes: stateCount u16 | totalFreq u16 | stateArray u32 | shorter u32
//            with one state, bytes 2..7 hold that state inline
//   state, 6 bytes:    byteValue u8 | weight u8 | link u32
#pragma once
#include <cstdint>
#include <cstring>

#include "unpack/bit_reader.h"
#include "unpack/ppm_allocator.h"

namespace kiv {

// Where the model takes its bytes from: the LZ decoder's input buffer,
// refilled through the decoder.
struct PpmInput {
  BitReader* reader = nullptr;
  void* owner = nullptr;
  bool (*refill)(void* owner) = nullptr;
};

struct SeeCell {
  uint16_t acc;
  uint8_t rate;
  uint8_t ticks;
};

class PpmModel {
 public:
  PpmModel() = default;
  PpmModel(const PpmModel&) = delete;
  PpmModel& operator=(const PpmModel&) = delete;

  // The order a block header's order code (its low five bits) selects.
  static int OrderOfCode(int code) {
    int o = (code & 0x1F) + 1;
    return o > 16 ? 16 + (o - 16) * 3 : o;
  }

  // Reads a block header at the input's byte position and starts or
  // continues the model.
  bool BeginBlock(const PpmInput& in, uint32_t& ppmEscape);
  // The next byte, or -1 when the data is inconsistent.
  int DecodeByte();
  // A small valid model after a failure.
  void ResetMinimal();

  // Starts a fresh model of the given order in the reserved memory.
  void OpenModel(int order);

  // Restarts since the last OpenModel (the model ran out of memory).
  uint64_t restarts = 0;
  PpmAllocator alloc;

 protected:
  // ---- raw access to contexts and states ----
  uint8_t* H(uint32_t off) const { return heap_ + off; }
  uint16_t Get16(uint32_t off) const {
    uint16_t v;
    std::memcpy(&v, heap_ + off, 2);
    return v;
  }
  uint32_t Get32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, heap_ + off, 4);
    return v;
  }
  void Set16(uint32_t off, uint32_t v) {
    uint16_t w = uint16_t(v);
    std::memcpy(heap_ + off, &w, 2);
  }
  void Set32(uint32_t off, uint32_t v) { std::memcpy(heap_ + off, &v, 4); }

  uint32_t StateCount(uint32_t c) const { return Get16(c); }
  void SetStateCount(uint32_t c, uint32_t n) { Set16(c, n); }
  uint32_t TotalFreq(uint32_t c) const { return Get16(c + 2); }
  void SetTotalFreq(uint32_t c, uint32_t v) { Set16(c + 2, v); }
  uint32_t StateArray(uint32_t c) const { return Get32(c + 4); }
  void SetStateArray(uint32_t c, uint32_t v) { Set32(c + 4, v); }
  uint32_t Shorter(uint32_t c) const { return Get32(c + 8); }
  static uint32_t InlineState(uint32_t c) { return c + 2; }

  uint32_t Sym(uint32_t s) const { return heap_[s]; }
  uint32_t Weight(uint32_t s) const { return heap_[s + 1]; }
  void SetWeight(uint32_t s, uint32_t w) { heap_[s + 1] = uint8_t(w); }
  uint32_t Link(uint32_t s) const { return Get32(s + 2); }
  void SetLink(uint32_t s, uint32_t v) { Set32(s + 2, v); }
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[6];
    std::memcpy(t, heap_ + a, 6);
    std::memcpy(heap_ + a, heap_ + b, 6);
    std::memcpy(heap_ + b, t, 6);
  }
  // The state of context c (several states) holding symbol sym; 0 when it
  // has none (never in a consistent model).
  uint32_t FindState(uint32_t c, uint32_t sym) const {
    uint32_t s = StateArray(c);
    for (uint32_t n = StateCount(c); n > 0; --n, s += 6)
      if (heap_[s] == sym) return s;
    return 0;
  }
  bool InUnits(uint32_t off) const { return off > alloc.textPos && off <= alloc.areaEnd; }

  // ---- model steps shared by decoder and encoder ----
  void ResetModel();
  uint16_t& BinEntry(uint32_t c);  // binProb entry of a single-state context
  void SingleHit(uint32_t c, uint16_t& entry);
  void SingleMiss(uint32_t c, uint16_t& entry);
  // Hit on state 0 of a context with several states (p = its weight).
  void FirstHit(uint32_t c, uint32_t total);
  void FirstEscape(uint32_t c);
  void RaiseAfterFirst(uint32_t c, uint32_t s);
  SeeCell* EscapeEstimate(uint32_t c, uint32_t diff, uint32_t& escFreq);
  static uint32_t SeeMean(SeeCell* see) {
    uint32_t r = uint32_t(see->acc >> see->rate);
    see->acc = uint16_t(see->acc - r);
    return r + (r == 0);
  }
  static void SeeUpdate(SeeCell* see) {
    if (see->rate < 7 && --see->ticks == 0) {
      see->acc = uint16_t(see->acc * 2);
      see->ticks = uint8_t(3 << see->rate);
      ++see->rate;
    }
  }
  void RaiseAfterMasked(uint32_t c, uint32_t s);
  void HalveFreqs(uint32_t c);
  void LearnSymbol();
  uint32_t BuildChain(bool skip, uint32_t p1);
  void Restart();
  // After a symbol was found: the next context is the found state's
  // successor when it already exists, else the model learns the symbol.
  void AfterSymbol() {
    if (orderDrop == 0 && Link(found) > alloc.textPos) {
      curCtx = topCtx = Link(found);
    } else {
      LearnSymbol();
      if (maskEpoch == 0) {
        std::memset(maskStamp, 0, sizeof maskStamp);
        maskEpoch = 1;
      }
    }
  }

  // ---- range decoder ----
  uint32_t NextByte() {
    BitReader& r = *in_.reader;
    if (r.bytePos > 32738) in_.refill(in_.owner);
    // A damaged stream may read past its end; bytes beyond the buffer read
    // as zero instead of leaving it.
    const int32_t pos = r.bytePos++;
    return pos < BitReader::kBufferSize ? r.buffer[pos] : 0;
  }
  uint32_t CountFor(uint32_t t) {
    rangeWidth /= t;
    // A range narrower than the total (normalising leaves at least 0x8000,
    // a context's total can be larger) cannot be split: only a hostile
    // stream gets here, and a count at the total makes the caller fail.
    if (rangeWidth == 0) return t;
    return (rangeCode - rangeLow) / rangeWidth;
  }
  void Narrow() {
    rangeLow += cumLow * rangeWidth;
    rangeWidth *= cumHigh - cumLow;
  }
  void Normalise() {
    for (;;) {
      if ((rangeLow ^ (rangeLow + rangeWidth)) >= 0x1000000) {
        if (rangeWidth >= 0x8000) break;
        rangeWidth = (0 - rangeLow) & 0x7FFF;
      }
      rangeCode = (rangeCode << 8) | NextByte();
      rangeWidth <<= 8;
      rangeLow <<= 8;
    }
  }
  bool DecodeFirst(uint32_t c);
  bool DecodeFirstRest(uint32_t c, uint32_t t, uint32_t s);
  void DecodeSingle(uint32_t c);
  bool DecodeEscapes();
  bool DecodeMasked(uint32_t c);

  SeeCell seeCells[25][16] = {};
  SeeCell seeDummy = {};
  uint32_t curCtx = 0, topCtx = 0;
  uint32_t found = 0;
  uint32_t maskedCount = 0;
  uint16_t newEscape = 0;
  int32_t orderDrop = 0;
  int32_t orderLimit = 0;
  int32_t runCount = 0, runInit = 0;
  uint8_t maskStamp[256] = {};
  uint8_t maskEpoch = 0;
  uint8_t lastHit = 0;
  uint8_t prevHighBit = 0;
  uint8_t countToSeeRow[256] = {};
  uint8_t countToBinCol[256] = {};
  uint8_t highBit[256] = {};
  uint16_t binProb[128][64] = {};
  uint32_t rangeLow = 0, rangeCode = 0, rangeWidth = 0;
  uint32_t cumLow = 0, cumHigh = 0, total = 0;

  uint8_t* heap_ = nullptr;  // alloc.Base(), cached
  PpmInput in_;
};

}  // namespace kiv
