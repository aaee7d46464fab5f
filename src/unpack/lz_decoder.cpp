#include "unpack/lz_decoder.h"

#include <bit>
#include <cstring>

#include "support/memory.h"

namespace kiv {
namespace {

constexpr int32_t kInputSize = BitReader::kBufferSize;

static_assert(kMaxHuffSymbols >= uint32_t(lz::kMainSymbols));

inline uint64_t LoadBe64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// The input from an absolute bit position on, first bit in bit 63; at least
// the top 57 bits are stream bits. acc >> 48 is PeekBits16 there.
inline uint64_t BitsAt(const uint8_t* in, uint32_t bitIndex) {
  return LoadBe64(in + (bitIndex >> 3)) << (bitIndex & 7);
}

template <size_t N>
inline void CopyN(uint8_t* d, const uint8_t* s) {
  uint8_t t[N];
  std::memcpy(t, s, N);
  std::memcpy(d, t, N);
}

// Copies between runs that do not overlap, or where the destination lies
// before the source: the first and last chunks are loaded before either is
// stored, and longer runs go forward, so every byte gets its source's old
// value exactly as a forward byte loop gives it. Nothing outside the run is
// written.
[[gnu::always_inline]] inline void CopyShort(uint8_t* d, const uint8_t* s, uint32_t length) {
  if (length >= 8) {
    uint8_t a[8], b[8];
    std::memcpy(a, s, 8);
    std::memcpy(b, s + length - 8, 8);
    std::memcpy(d, a, 8);
    std::memcpy(d + length - 8, b, 8);
  } else if (length >= 4) {
    uint8_t a[4], b[4];
    std::memcpy(a, s, 4);
    std::memcpy(b, s + length - 4, 4);
    std::memcpy(d, a, 4);
    std::memcpy(d + length - 4, b, 4);
  } else {
    for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
  }
}

// A run copied in chunks of N from `gap` bytes back (gap >= N, run length
// >= N): each chunk reads bytes that are final before it stores, and the
// last chunk, aligned to the run's end, rewrites some bytes with the values
// they already have. Nothing beyond the run is written.
template <size_t N>
[[gnu::always_inline]] inline void CopyChunks(uint8_t* d, uint32_t gap, uint32_t length) {
  uint32_t i = 0;
  for (; i + N <= length; i += N) CopyN<N>(d + i, d + i - gap);
  if (i < length) CopyN<N>(d + length - N, d + length - N - gap);
}

// Copies `length` bytes from `distance` back with the result of a forward
// byte loop (a distance shorter than the length repeats the pattern; source
// and destination wrap at the window's end) and returns the new write
// position. Only the bytes of the match are written: the window ahead of the
// write position still holds the previous lap, which long matches reach.
[[gnu::always_inline]] inline uint32_t CopyMatchAt(uint8_t* win, uint32_t wp, uint32_t length,
                                                   uint32_t distance) {
  wp &= kWindowMask;
  const uint32_t src = (wp - distance) & kWindowMask;
  if (wp + length > kWindowSize || src + length > kWindowSize) [[unlikely]] {
    uint32_t from = src;
    for (uint32_t i = 0; i < length; ++i) {
      win[wp] = win[from];
      wp = (wp + 1) & kWindowMask;
      from = (from + 1) & kWindowMask;
    }
    return wp;
  }
  uint8_t* d = win + wp;
  const uint32_t gap = wp - src;  // the distance when the source lies behind
  if (src < wp && gap < length) {
    // Overlapping: the output repeats with period gap.
    if (gap >= 16) {
      CopyChunks<16>(d, gap, length);
    } else if (gap >= 8) {
      CopyChunks<8>(d, gap, length);
    } else if (gap == 1) {
      std::memset(d, d[-1], length);
    } else {
      // Any multiple m of the period is a period too: after the first
      // m - gap bytes the rest can be copied from distance m >= 8.
      uint32_t m = gap;
      while (m < 8) m += gap;
      uint32_t head = m - gap;
      const uint8_t* s = d - gap;
      if (length < head + 8) {
        for (uint32_t i = 0; i < length; ++i) d[i] = s[i];
      } else {
        for (uint32_t i = 0; i < head; ++i) d[i] = s[i];
        CopyChunks<8>(d + head, m, length - head);
      }
    }
  } else if (src > wp && src - wp < length) {
    // The source lies ahead and overlaps: a forward byte loop reads every
    // source byte before it is overwritten, as memmove does.
    std::memmove(d, win + src, length);
  } else if (src != wp) {
    const uint8_t* s = win + src;
    if (length <= 16) {
      CopyShort(d, s, length);
    } else {
      uint32_t i = 0;
      for (; i + 16 <= length; i += 16) CopyN<16>(d + i, s + i);
      if (i < length) CopyN<16>(d + length - 16, s + length - 16);
    }
  }
  // src == wp (distance 0 or a multiple of the window): every byte stays.
  return (wp + length) & kWindowMask;
}

}  // namespace

LzDecoder::LzDecoder(UnpackIo& io) : io_(io) { ResetState(false); }

LzDecoder::~LzDecoder() { FreePages(windowBuf, kWindowSize); }

void LzDecoder::Setup() {
  if (windowBuf == nullptr) {
    // A correct non-solid stream never reads bytes it has not written; zero
    // (fresh pages come zeroed) keeps damaged ones deterministic.
    windowBuf = static_cast<uint8_t*>(AllocatePages(kWindowSize));
    if (windowBuf == nullptr) FatalOutOfMemory();
  }
  ResetState(false);
}

void LzDecoder::ResetState(bool solid) {
  if (!solid) {
    tablesValid = false;
    std::memset(recentDistances, 0, sizeof recentDistances);
    repeatDistance = repeatLength = 0;
    std::memset(prevLengths, 0, sizeof prevLengths);
    for (HuffTable* t : {&mainCode, &distCode, &lowDistCode, &repLenCode, &preCode})
      std::memset(t, 0, sizeof *t);
    writePos = flushedPos = 0;
    ppmEscape = 2;
    blockMode = BlockMode::kLz;
    filters.ClearFilters();
  }
  input.bytePos = input.bitPos = 0;
  outputCount = 0;
  readEnd = readLimit = 0;
}

DecodeStop LzDecoder::Decode(int version, bool solid) {
  if (version != 29 && version != 36) return DecodeStop::kUnsupportedVersion;
  if (windowBuf == nullptr) return DecodeStop::kNoWindow;
  ResetState(solid);
  if (!RefillInput()) return stop_;
  if ((!solid || !tablesValid) && !ReadCodeTables()) return stop_;
  if (DecodeLoop()) FlushOutput();
  return stop_;
}

bool LzDecoder::RefillInput() {
  int32_t left = readEnd - input.bytePos;
  if (left < 0) {
    stop_ = DecodeStop::kEndOfInput;
    return false;
  }
  // Unread bytes move down only once half the buffer is consumed; the bytes
  // behind them stay as they were.
  if (input.bytePos > kInputSize / 2) {
    if (left > 0) std::memmove(input.buffer, input.buffer + input.bytePos, size_t(left));
    input.bytePos = 0;
    readEnd = left;
  }
  // Whole 16-byte units, so that decryption never needs more room than asked.
  int32_t n = io_.ReadPacked(input.buffer + readEnd, uint32_t(kInputSize - readEnd) & ~15u);
  if (n > 0) readEnd += n;
  readLimit = readEnd - 30;
  if (n == -1) {
    stop_ = DecodeStop::kInputStopped;
    return false;
  }
  return true;
}

bool LzDecoder::ReadCodeTables() {
  if (input.bytePos > readEnd - 25 && !RefillInput()) return false;
  input.AlignToByte();
  uint32_t v = input.PeekBits16();
  if (v & 0x8000) {
    blockMode = BlockMode::kPpm;
    if (ppmModel.BeginBlock(PpmSource(), ppmEscape)) return true;
    stop_ = DecodeStop::kBadData;
    return false;
  }
  blockMode = BlockMode::kLz;
  lowDistPrev = 0;
  lowDistRepeat = 0;
  if (!(v & 0x4000)) std::memset(prevLengths, 0, sizeof prevLengths);
  input.SkipBits(2);

  uint8_t preLengths[lz::kPreCodeSymbols];
  for (int i = 0; i < lz::kPreCodeSymbols;) {
    uint32_t length = input.PeekBits16() >> 12;
    input.SkipBits(4);
    if (length != 15) {
      preLengths[i++] = uint8_t(length);
      continue;
    }
    uint32_t zeros = input.PeekBits16() >> 12;
    input.SkipBits(4);
    if (zeros == 0) {
      preLengths[i++] = 15;
    } else {
      for (uint32_t k = zeros + 2; k > 0 && i < lz::kPreCodeSymbols; --k) preLengths[i++] = 0;
    }
  }
  BuildTable(preLengths, lz::kPreCodeSymbols, preCode);

  uint8_t lengths[lz::kTableSetSize];
  for (int i = 0; i < lz::kTableSetSize;) {
    if (input.bytePos > readEnd - 5 && !RefillInput()) return false;
    uint32_t s = DecodeSymbol(input, preCode);
    if (s < 16) {
      lengths[i] = uint8_t((s + prevLengths[i]) & 15);
      ++i;
      continue;
    }
    uint32_t n;
    if (s == 16 || s == 18) {
      n = 3 + (input.PeekBits16() >> 13);
      input.SkipBits(3);
    } else {
      n = 11 + (input.PeekBits16() >> 9);
      input.SkipBits(7);
    }
    // A repeat as the very first entry has nothing to repeat: it repeats 0.
    uint8_t value = (s < 18 && i > 0) ? lengths[i - 1] : 0;
    for (; n > 0 && i < lz::kTableSetSize; --n) lengths[i++] = value;
  }
  tablesValid = true;
  if (input.bytePos > readEnd) {
    stop_ = DecodeStop::kEndOfInput;
    return false;
  }
  BuildTable(lengths, lz::kMainSymbols, mainCode);
  BuildTable(lengths + lz::kDistOffset, lz::kDistSymbols, distCode);
  BuildTable(lengths + lz::kLowDistOffset, lz::kLowDistSymbols, lowDistCode);
  BuildTable(lengths + lz::kRepLenOffset, lz::kRepLenSymbols, repLenCode);
  std::memcpy(prevLengths, lengths, sizeof prevLengths);
  return true;
}

bool LzDecoder::ReadBlockEnd() {
  uint32_t v = input.PeekBits16();
  if (v & 0x8000) {
    input.SkipBits(1);
    tablesValid = false;
    return ReadCodeTables();
  }
  // End of the entry's data; bit 14 says whether the next solid entry starts
  // with a table set.
  input.SkipBits(2);
  tablesValid = (v & 0x4000) == 0;
  stop_ = DecodeStop::kEndOfEntry;
  return false;
}

// The window copy for matches decoded outside the LZ hot loop (PPM blocks).
void LzDecoder::CopyMatch(uint32_t length, uint32_t distance) {
  writePos = CopyMatchAt(windowBuf, writePos, length, distance);
}

// The hot loop keeps the write position, the input bit position and the
// match history in locals (stores into the window may alias any member) and
// writes them back around every call that uses the members.
bool LzDecoder::DecodeLoop() {
  uint8_t* const win = windowBuf;
  const uint8_t* const in = input.buffer;
  const uint64_t limit = uint64_t(outputLimit);
  uint32_t wp, bits, repDist, repLen, lowPrev, rd0, rd1, rd2, rd3, flushed;
  int32_t lowRepeat, limitPos;
  bool lzMode;

  // Members that only the calls below change (readLimit, flushedPos,
  // blockMode) are read into locals too.
  auto load = [&] {
    wp = writePos;
    bits = uint32_t(input.bytePos) * 8 + uint32_t(input.bitPos);
    rd0 = recentDistances[0];
    rd1 = recentDistances[1];
    rd2 = recentDistances[2];
    rd3 = recentDistances[3];
    repDist = repeatDistance;
    repLen = repeatLength;
    lowPrev = lowDistPrev;
    lowRepeat = lowDistRepeat;
    limitPos = readLimit;
    flushed = flushedPos;
    lzMode = blockMode == BlockMode::kLz;
  };
  auto store = [&] {
    writePos = wp;
    input.bytePos = int32_t(bits >> 3);
    input.bitPos = int32_t(bits & 7);
    recentDistances[0] = rd0;
    recentDistances[1] = rd1;
    recentDistances[2] = rd2;
    recentDistances[3] = rd3;
    repeatDistance = repDist;
    repeatLength = repLen;
    lowDistPrev = lowPrev;
    lowDistRepeat = lowRepeat;
  };
  auto push = [&](uint32_t distance) {
    rd3 = rd2;
    rd2 = rd1;
    rd1 = rd0;
    rd0 = distance;
  };
  // Bit accumulator: `acc` holds the input from bit position `bits` on,
  // first bit in bit 63, with `avail` stream bits valid at its top. It is
  // reloaded from the buffer whenever an item could need more bits than it
  // holds (a main symbol 15, then at most 5 + 15 + 14 for a match before its
  // low-distance symbol), and after every call that may move the input.
  uint64_t acc = 0;
  uint32_t avail = 0;
  auto reload = [&] {
    acc = BitsAt(in, bits);
    avail = 64 - (bits & 7);
  };
  auto need = [&](uint32_t n) {
    if (avail < n) reload();
  };
  auto consume = [&](uint32_t n) {  // only the low 6 bits of n count
    acc <<= (n & 63);
    bits += n & 63;
    avail -= n & 63;
  };
  auto take = [&](uint32_t n) {  // the next n (1..16) bits as a number
    uint32_t v = uint32_t(acc >> (64 - n));
    consume(n);
    return v;
  };
  auto mainSymbol = [&] {
    uint32_t length;
    uint32_t s = DecodeQuickTop<kQuickBitsMain>(mainCode, acc, length);
    consume(length);
    return s;
  };
  auto otherSymbol = [&](const HuffTable& table) {
    uint32_t length;
    uint32_t s = DecodeQuickTop<kQuickBitsOther>(table, acc, length);
    consume(length);
    return s;
  };

  load();
  for (;;) {
    wp &= kWindowMask;
    if (int32_t(bits >> 3) > limitPos) [[unlikely]] {
      store();
      if (!RefillInput()) return true;
      load();
      avail = 0;
    }
    // (room - 1) < margin - 1: fewer than kFlushMargin free bytes, and the
    // unflushed part is not empty (room 0 wraps to the largest value).
    if (((flushed - wp - 1) & kWindowMask) < kFlushMargin - 1) [[unlikely]] {
      store();
      FlushOutput();
      if (outputCount > limit) {
        stop_ = DecodeStop::kOutputFull;
        return false;
      }
      load();
      avail = 0;
    }
    if (!lzMode) [[unlikely]] {
      store();
      if (!DecodePpmItems()) return true;
      load();
      avail = 0;
      continue;
    }

    need(15);
    uint32_t sym = mainSymbol();
    if (sym < lz::kSymEndOfBlock) {
      win[wp++] = uint8_t(sym);
      continue;
    }
    if (sym >= lz::kSymMatch0) {
      need(5 + 15 + 14);
      uint32_t slot = sym - lz::kSymMatch0;
      uint32_t length = lz::kLengthBase[slot] + lz::kMinMatchLength;
      if (lz::kLengthExtra[slot]) length += take(lz::kLengthExtra[slot]);
      uint32_t ds = otherSymbol(distCode);
      uint32_t distance = lz::kDistBase[ds] + 1;
      uint32_t n = lz::kDistExtra[ds];
      if (n > 0) {
        if (ds <= lz::kLastPlainDistSlot) {
          distance += take(n);
        } else {
          if (n > lz::kLowDistBits) distance += take(n - lz::kLowDistBits) << lz::kLowDistBits;
          if (lowRepeat > 0) {
            --lowRepeat;
            distance += lowPrev;
          } else {
            need(15);
            uint32_t low = otherSymbol(lowDistCode);
            if (low == lz::kLowDistRepeat) {
              lowRepeat = lz::kLowDistRepeatCount - 1;
              distance += lowPrev;
            } else {
              distance += low;
              lowPrev = low;
            }
          }
        }
      }
      if (distance >= lz::kLongerMatchDistance1) {
        ++length;
        if (distance >= lz::kLongerMatchDistance2) ++length;
      }
      push(distance);
      repDist = distance;
      repLen = length;
      wp = CopyMatchAt(win, wp, length, distance);
      continue;
    }
    if (sym >= lz::kSymShort0) {
      need(6);
      uint32_t k = sym - lz::kSymShort0;
      uint32_t distance = lz::kShortDistBase[k] + 1u + take(lz::kShortDistExtra[k]);
      push(distance);
      repDist = distance;
      repLen = lz::kShortMatchLength;
      wp = CopyMatchAt(win, wp, lz::kShortMatchLength, distance);
      continue;
    }
    if (sym >= lz::kSymRecent0) {
      // The chosen distance moves to the front, the ones before it one down.
      uint32_t distance;
      switch (sym - lz::kSymRecent0) {
        case 0: distance = rd0; break;
        case 1: distance = rd1, rd1 = rd0; break;
        case 2: distance = rd2, rd2 = rd1, rd1 = rd0; break;
        default: distance = rd3, rd3 = rd2, rd2 = rd1, rd1 = rd0; break;
      }
      rd0 = distance;
      need(15 + 5);
      uint32_t ls = otherSymbol(repLenCode);
      uint32_t length = lz::kLengthBase[ls] + lz::kMinRecentLength;
      if (lz::kLengthExtra[ls]) length += take(lz::kLengthExtra[ls]);
      repDist = distance;
      repLen = length;
      wp = CopyMatchAt(win, wp, length, distance);
      continue;
    }
    if (sym == lz::kSymRepeatLast) {
      if (repLen != 0) wp = CopyMatchAt(win, wp, repLen, repDist);
      continue;
    }
    store();
    bool more = sym == lz::kSymEndOfBlock ? ReadBlockEnd() : ReadFilterRecord();
    if (!more) return true;
    load();
    avail = 0;
  }
}

void LzDecoder::WriteLimited(const uint8_t* data, uint32_t size) {
  const uint64_t limit = uint64_t(outputLimit);
  if (outputCount >= limit) return;
  uint64_t room = limit - outputCount;
  io_.WriteUnpacked(data, size < room ? size : uint32_t(room));
  outputCount += size;
}

void LzDecoder::WriteSpan(uint32_t start, uint32_t end) {
  if (end < start) {
    WriteLimited(windowBuf + start, kWindowSize - start);
    WriteLimited(windowBuf, end);
  } else {
    WriteLimited(windowBuf + start, end - start);
  }
}

void LzDecoder::FlushOutput() {
  // Pending filters run in record order before the plain rest is written
  // (lz_decoder_filters.cpp); without them the flush is one plain span.
  if (filters.HasPending()) return FlushFiltered();
  WriteSpan(flushedPos, writePos);
  flushedPos = writePos;
}

}  // namespace kiv
