#include "unpack/lz_decoder.h"

#include <bit>
#include <cstring>

#include "extract/data_pipe.h"
#include "support/memory.h"

namespace kiv {
namespace {

// Bytes allocated behind the window: wide match copies may store up to 15
// bytes past a match's end and put them back afterwards.
constexpr uint32_t kWindowSlack = 32;
constexpr int32_t kInputSize = BitReader::kBufferSize;

// Length slots of main symbols 271-298 and of repLenCode.
constexpr uint8_t kLengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                                     24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t kLengthExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short distances of main symbols 263-270.
constexpr uint8_t kShortDistBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t kShortDistExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Distance slots: 0 extra bits for slots 0-3, then two slots each with 1 to 15
// bits, fourteen with 16 and twelve with 18.
struct DistanceSlots {
  uint32_t base[60];
  uint8_t extra[60];
};

constexpr DistanceSlots MakeDistanceSlots() {
  DistanceSlots t{};
  for (int s = 0; s < 60; ++s) {
    if (s < 4) t.extra[s] = 0;
    else if (s < 34) t.extra[s] = uint8_t((s - 2) / 2);
    else if (s < 48) t.extra[s] = 16;
    else t.extra[s] = 18;
  }
  t.base[0] = 0;
  for (int s = 0; s + 1 < 60; ++s) t.base[s + 1] = t.base[s] + (1u << t.extra[s]);
  return t;
}

constexpr DistanceSlots kDist = MakeDistanceSlots();
static_assert(kDist.base[4] == 4 && kDist.extra[4] == 1 && kDist.base[10] == 32 && kDist.extra[10] == 4);
static_assert(kDist.base[33] == 98304 && kDist.extra[33] == 15 && kDist.base[34] == 131072);
static_assert(kDist.base[47] == 983040 && kDist.base[48] == 1048576 && kDist.base[59] == 3932160);
static_assert(kDist.base[59] + (1u << kDist.extra[59]) == kWindowSize);

inline uint32_t LoadBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// PeekBits16 at an absolute bit position of the input buffer, with one load.
inline uint32_t PeekAt(const uint8_t* in, uint32_t bitIndex) {
  return (LoadBe32(in + (bitIndex >> 3)) << (bitIndex & 7)) >> 16;
}

inline void Copy16(uint8_t* d, const uint8_t* s) {
  uint8_t t[16];
  std::memcpy(t, s, 16);
  std::memcpy(d, t, 16);
}

inline void Copy8(uint8_t* d, const uint8_t* s) {
  uint8_t t[8];
  std::memcpy(t, s, 8);
  std::memcpy(d, t, 8);
}

// Copies `length` bytes from `distance` back, byte by byte in increasing
// order as far as the result goes (a distance shorter than the length repeats
// the pattern; source and destination wrap at the window's end). Returns the
// new write position. Runs that wrap nowhere use wide copies: they may store
// past the match's end, and those bytes are put back, because the window
// ahead of the write position still holds data that long matches can reach.
inline uint32_t CopyMatchAt(uint8_t* win, uint32_t wp, uint32_t length, uint32_t distance) {
  wp &= kWindowMask;
  uint32_t src = (wp - distance) & kWindowMask;
  if (wp + length > kWindowSize || src + length > kWindowSize) {
    for (uint32_t i = 0; i < length; ++i) {
      win[wp] = win[src];
      wp = (wp + 1) & kWindowMask;
      src = (src + 1) & kWindowMask;
    }
    return wp;
  }
  uint8_t* d = win + wp;
  const uint8_t* s = win + src;
  const uint32_t gap = wp - src;  // the distance, when the source lies behind
  if (src >= wp || gap >= 16) {
    // Every chunk reads bytes that are final before it stores.
    uint8_t saved[16];
    std::memcpy(saved, d + length, 16);
    for (uint32_t i = 0; i < length; i += 16) Copy16(d + i, s + i);
    std::memcpy(d + length, saved, 16);
  } else if (gap == 1) {
    std::memset(d, d[-1], length);
  } else if (gap >= 8) {
    uint8_t saved[16];
    std::memcpy(saved, d + length, 16);
    for (uint32_t i = 0; i < length; i += 8) Copy8(d + i, s + i);
    std::memcpy(d + length, saved, 16);
  } else {
    // The output repeats with period gap, so also with any multiple m of it:
    // after the first m - gap bytes, copy from distance m >= 8.
    uint32_t m = gap;
    while (m < 8) m += gap;
    uint32_t i = 0;
    for (; i < length && i < m - gap; ++i) d[i] = s[i];
    if (i < length) {
      uint8_t saved[16];
      std::memcpy(saved, d + length, 16);
      for (; i < length; i += 8) Copy8(d + i, d + i - m);
      std::memcpy(d + length, saved, 16);
    }
  }
  return (wp + length) & kWindowMask;
}

}  // namespace

LzDecoder::LzDecoder(DataPipe& pipe) : pipe_(pipe) { ResetState(false); }

LzDecoder::~LzDecoder() { Free(windowBuf); }

void LzDecoder::Setup() {
  if (windowBuf == nullptr) {
    windowBuf = static_cast<uint8_t*>(Allocate(kWindowSize + kWindowSlack));
    if (windowBuf == nullptr) FatalOutOfMemory();
    // A correct non-solid stream never reads bytes it has not written; zero
    // keeps damaged ones deterministic.
    std::memset(windowBuf, 0, kWindowSize + kWindowSlack);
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
    // Stored filter programs and pending filters are discarded here once
    // filter records are decoded.
  }
  input.bytePos = input.bitPos = 0;
  outputCount = 0;
  readEnd = readLimit = 0;
}

void LzDecoder::Decode(int version, bool solid) {
  if (version != 29 && version != 36) return;
  if (windowBuf == nullptr) return;
  ResetState(solid);
  if (!RefillInput()) return;
  if ((!solid || !tablesValid) && !ReadCodeTables()) return;
  if (DecodeLoop()) FlushOutput();
}

bool LzDecoder::RefillInput() {
  int32_t left = readEnd - input.bytePos;
  if (left < 0) return false;
  // Unread bytes move down only once half the buffer is consumed; the bytes
  // behind them stay as they were.
  if (input.bytePos > kInputSize / 2) {
    if (left > 0) std::memmove(input.buffer, input.buffer + input.bytePos, size_t(left));
    input.bytePos = 0;
    readEnd = left;
  }
  // Whole 16-byte units, so that decryption never needs more room than asked.
  int32_t n = pipe_.ReadPacked(input.buffer + readEnd, uint32_t(kInputSize - readEnd) & ~15u);
  if (n > 0) readEnd += n;
  readLimit = readEnd - 30;
  return n != -1;
}

bool LzDecoder::ReadCodeTables() {
  if (input.bytePos > readEnd - 25 && !RefillInput()) return false;
  input.AlignToByte();
  uint32_t v = input.PeekBits16();
  if (v & 0x8000) {
    blockMode = BlockMode::kPpm;
    // A PPM block: the PPM model reads its header from this byte on. Without
    // the model the block ends the entry's data like a damaged stream.
    return false;
  }
  blockMode = BlockMode::kLz;
  lowDistPrev = 0;
  lowDistRepeat = 0;
  if (!(v & 0x4000)) std::memset(prevLengths, 0, sizeof prevLengths);
  input.SkipBits(2);

  uint8_t preLengths[20];
  for (uint32_t i = 0; i < 20;) {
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
      for (uint32_t k = zeros + 2; k > 0 && i < 20; --k) preLengths[i++] = 0;
    }
  }
  BuildTable(preLengths, 20, preCode);

  uint8_t lengths[kTableLengthCount];
  for (uint32_t i = 0; i < kTableLengthCount;) {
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
    for (; n > 0 && i < kTableLengthCount; --n) lengths[i++] = value;
  }
  tablesValid = true;
  if (input.bytePos > readEnd) return false;
  BuildTable(lengths, 299, mainCode);
  BuildTable(lengths + 299, 60, distCode);
  BuildTable(lengths + 359, 17, lowDistCode);
  BuildTable(lengths + 376, 28, repLenCode);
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
  return false;
}

bool LzDecoder::ReadFilterRecord() {
  // The filter record is read and scheduled here. Without filter support a
  // record ends the entry's data like a damaged stream.
  return false;
}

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
  uint32_t wp, bits, repDist, repLen, lowPrev;
  int32_t lowRepeat;
  uint32_t rd[4];

  auto load = [&] {
    wp = writePos;
    bits = uint32_t(input.bytePos) * 8 + uint32_t(input.bitPos);
    std::memcpy(rd, recentDistances, sizeof rd);
    repDist = repeatDistance;
    repLen = repeatLength;
    lowPrev = lowDistPrev;
    lowRepeat = lowDistRepeat;
  };
  auto store = [&] {
    writePos = wp;
    input.bytePos = int32_t(bits >> 3);
    input.bitPos = int32_t(bits & 7);
    std::memcpy(recentDistances, rd, sizeof rd);
    repeatDistance = repDist;
    repeatLength = repLen;
    lowDistPrev = lowPrev;
    lowDistRepeat = lowRepeat;
  };
  auto symbol = [&](const HuffTable& table) {
    uint32_t length;
    uint32_t s = DecodeQuick(table, PeekAt(in, bits), length);
    bits += length;
    return s;
  };
  auto take = [&](uint32_t n) {  // the next n (1..16) bits as a number
    uint32_t v = PeekAt(in, bits) >> (16 - n);
    bits += n;
    return v;
  };

  load();
  for (;;) {
    wp &= kWindowMask;
    if (int32_t(bits >> 3) > readLimit) {
      store();
      if (!RefillInput()) return true;
      load();
    }
    // (room - 1) < margin - 1: fewer than kFlushMargin free bytes, and the
    // unflushed part is not empty (room 0 wraps to the largest value).
    if (((flushedPos - wp - 1) & kWindowMask) < kFlushMargin - 1) {
      store();
      FlushOutput();
      if (outputCount > limit) return false;
      load();
    }
    if (blockMode != BlockMode::kLz) {
      // PPM items are decoded here once the PPM model exists; until then a
      // PPM block ends the entry's data.
      store();
      return true;
    }

    uint32_t sym = symbol(mainCode);
    if (sym < 256) {
      win[wp++] = uint8_t(sym);
      continue;
    }
    if (sym >= 271) {
      uint32_t slot = sym - 271;
      uint32_t length = kLengthBase[slot] + 3u;
      if (kLengthExtra[slot]) length += take(kLengthExtra[slot]);
      uint32_t ds = symbol(distCode);
      uint32_t distance = kDist.base[ds] + 1;
      uint32_t n = kDist.extra[ds];
      if (n > 0) {
        if (ds <= 9) {
          distance += take(n);
        } else {
          if (n > 4) {
            distance += (PeekAt(in, bits) >> (20 - n)) << 4;
            bits += n - 4;
          }
          if (lowRepeat > 0) {
            --lowRepeat;
            distance += lowPrev;
          } else {
            uint32_t low = symbol(lowDistCode);
            if (low == 16) {
              lowRepeat = 15;
              distance += lowPrev;
            } else {
              distance += low;
              lowPrev = low;
            }
          }
        }
      }
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      rd[3] = rd[2];
      rd[2] = rd[1];
      rd[1] = rd[0];
      rd[0] = distance;
      repDist = distance;
      repLen = length;
      wp = CopyMatchAt(win, wp, length, distance);
      continue;
    }
    if (sym >= 263) {
      uint32_t k = sym - 263;
      uint32_t distance = kShortDistBase[k] + 1u + take(kShortDistExtra[k]);
      rd[3] = rd[2];
      rd[2] = rd[1];
      rd[1] = rd[0];
      rd[0] = distance;
      repDist = distance;
      repLen = 2;
      wp = CopyMatchAt(win, wp, 2, distance);
      continue;
    }
    if (sym >= 259) {
      uint32_t k = sym - 259;
      uint32_t distance = rd[k];
      for (; k > 0; --k) rd[k] = rd[k - 1];
      rd[0] = distance;
      uint32_t ls = symbol(repLenCode);
      uint32_t length = kLengthBase[ls] + 2u;
      if (kLengthExtra[ls]) length += take(kLengthExtra[ls]);
      repDist = distance;
      repLen = length;
      wp = CopyMatchAt(win, wp, length, distance);
      continue;
    }
    if (sym == 258) {
      if (repLen != 0) wp = CopyMatchAt(win, wp, repLen, repDist);
      continue;
    }
    store();
    bool more = sym == 256 ? ReadBlockEnd() : ReadFilterRecord();
    if (!more) return true;
    load();
  }
}

void LzDecoder::WriteLimited(const uint8_t* data, uint32_t size) {
  const uint64_t limit = uint64_t(outputLimit);
  if (outputCount >= limit) return;
  uint64_t room = limit - outputCount;
  pipe_.WriteUnpacked(data, size < room ? size : uint32_t(room));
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
  // Pending filters run here, in record order, before the plain rest is
  // written; without filter records the flush is one plain span.
  WriteSpan(flushedPos, writePos);
  flushedPos = writePos;
}

}  // namespace kiv
