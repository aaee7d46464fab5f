/*
 * Recognises seven filter programs by length and CRC-32 and runs native routines in their place.
 * StandardKind turns program bytes into a kind, and RunStandard passes that kind to its routine.
 * Every routine finds its block at the start of the memory and the block's length in regs[4]. The
 * x86 and Itanium ones change the block in place; the others write their result right behind it
 * and store that position in a global word. Blocks at or above the limits are not converted.
 */
#include "unpack/standard_filters.h"

#include <cstdlib>

#include "support/crc32.h"
#include "unpack/filter_vm.h"

namespace kiv {

const StandardProgramId kStandardPrograms[7] = {
    {53, 0xAD576887, kStdE8},     {57, 0x3CD7E57E, kStdE8E9}, {120, 0x3769893F, kStdItanium},
    {29, 0x0E06077D, kStdDelta},  {149, 0x1C2C5DC8, kStdRgb}, {216, 0xBC85E701, kStdAudio},
    {40, 0x46B9C560, kStdUpperCase},
};

uint32_t StandardKind(const uint8_t* code, uint32_t size) {
  uint32_t crc = 0;
  bool haveCrc = false;
  // The seven lengths all differ, so at most one checksum is computed, and a program of another
  // length is dismissed without reading it.
  for (const StandardProgramId& id : kStandardPrograms) {
    if (id.length != size) continue;
    if (!haveCrc) {
      crc = ~Crc32(0xFFFFFFFFu, code, size);
      haveCrc = true;
    }
    if (id.crc == crc) return id.kind;
  }
  return kStdNone;
}

namespace {

constexpr uint32_t kBlockLimit = 0x3C000;     // x86 and Itanium blocks
constexpr uint32_t kOutputBlockLimit = 0x1E000;  // blocks whose output goes behind them
constexpr uint8_t kItaniumMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

uint8_t* Global(uint8_t* m, uint32_t word) { return m + kVmGlobalAddress + word; }

void X86(uint8_t* m, const uint32_t* regs, bool jumpsToo) {
  const uint32_t n = regs[4];
  if (n >= kBlockLimit || n < 4) return;
  // Ending at n - 4 leaves room for the four operand bytes after the last opcode examined.
  for (uint32_t i = 0; i < n - 4;) {
    uint8_t b = m[i++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    const uint32_t pos = regs[6] + i;
    const int32_t a = int32_t(LoadLe32(m + i));
    // Turns absolute targets back into distances from pos. With regs[6] = 0x1000 and E8 at offset
    // 0, pos is 0x1001: 0x5000 becomes 0x3FFF, and -0x10 becomes 0xFFFFF0 because -0x10 + pos is
    // not negative. Other values stay unchanged.
    if (a < 0) {
      if (int32_t(uint32_t(a) + pos) >= 0) StoreLe32(m + i, uint32_t(a) + 0x1000000u);
    } else if (a < 0x1000000) {
      StoreLe32(m + i, uint32_t(a) - pos);
    }
    i += 4;
  }
}

// A field of `width` bits at bit position `bit` of the bundle at `p`.
uint32_t GetField(const uint8_t* p, uint32_t bit, uint32_t width) {
  return (LoadLe32(p + bit / 8) >> (bit % 8)) & ((1u << width) - 1);
}
void SetField(uint8_t* p, uint32_t bit, uint32_t width, uint32_t value) {
  uint32_t mask = ((1u << width) - 1) << (bit % 8);
  uint32_t w = LoadLe32(p + bit / 8);
  StoreLe32(p + bit / 8, (w & ~mask) | ((value << (bit % 8)) & mask));
}

void Itanium(uint8_t* m, const uint32_t* regs) {
  const uint32_t n = regs[4];
  if (n >= kBlockLimit || n <= 21) return;
  uint32_t fo = regs[6] >> 4;
  for (uint32_t p = 0; p < n - 21; p += 16, ++fo) {
    uint32_t t = m[p] & 0x1F;
    if (t < 16) continue;
    // Each mask bit selects one of three slots: t = 16 gives 4, slot 2 alone; t = 22 gives 7, all
    // three.
    uint32_t k = kItaniumMasks[t - 16];
    for (uint32_t s = 0; s < 3; ++s) {
      if (!(k & (1u << s))) continue;
      // Slot s starts at bit 5 + 41 * s. The 20-bit address lies 13 bits into it and the 4-bit
      // opcode 37 bits in, so bits 59 and 83 for s = 1.
      uint32_t q = 18 + 41 * s;
      if (GetField(m + p, q + 24, 4) == 5)
        SetField(m + p, q, 20, (GetField(m + p, q, 20) - fo) & 0xFFFFF);
    }
  }
}

void Delta(uint8_t* m, const uint32_t* regs) {
  const uint32_t n = regs[4];
  StoreLe32(Global(m, kVmOutputStartWord), n);
  if (n >= kOutputBlockLimit) return;
  const int32_t c = int32_t(regs[0]);
  uint32_t src = 0;
  // Channels at or beyond the block length write nothing; stopping there
  // gives the same result without looping over a huge channel count.
  for (uint32_t ch = 0; int32_t(ch) < c && ch < n; ++ch) {
    uint8_t prev = 0;
    // The source holds one channel after the other and is interleaved here: with n = 4 and c = 2,
    // bytes 0 and 1 go to 4 and 6, bytes 2 and 3 to 5 and 7.
    for (uint32_t d = n + ch; d < 2 * n; d += uint32_t(c)) {
      prev = uint8_t(prev - m[src++]);
      m[d] = prev;
    }
  }
}

void Rgb(uint8_t* m, const uint32_t* regs) {
  const uint32_t n = regs[4];
  StoreLe32(Global(m, kVmOutputStartWord), n);
  const int64_t width = int64_t(int32_t(regs[0] - 3));
  const int32_t r = int32_t(regs[1]);
  if (n >= kOutputBlockLimit || r < 0) return;
  // A width that points ahead of the current byte would reach past the
  // output area; every output index is therefore kept inside the memory.
  auto o = [&](int64_t i) -> uint8_t& { return m[uint32_t(int64_t(n) + i) & kVmMemoryMask]; };
  uint32_t src = 0;
  for (uint32_t ch = 0; ch < 3; ++ch) {
    int prev = 0;
    for (uint32_t i = ch; i < n; i += 3) {
      int64_t up = int64_t(i) - width;
      int pred = prev;
      if (up >= 3) {
        int u = o(up), l = o(up - 3);
        int p = prev + u - l;
        int pa = std::abs(p - prev), pb = std::abs(p - u), pc = std::abs(p - l);
        // Takes the neighbour closest to p, ties going to prev, then u. With prev 10, u 20 and l
        // 10, p is 20 and the distances are 10, 0 and 10, so u wins.
        pred = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? u : l);
      }
      prev = (pred - m[src++]) & 0xFF;
      o(i) = uint8_t(prev);
    }
  }
  // Has to wait until all three channels are done, because the prediction above works on values
  // without g added.
  for (int64_t i = r; i < int64_t(n) - 2; i += 3) {
    uint8_t g = o(i + 1);
    o(i) = uint8_t(o(i) + g);
    o(i + 2) = uint8_t(o(i + 2) + g);
  }
}

void Audio(uint8_t* m, const uint32_t* regs) {
  const uint32_t n = regs[4];
  StoreLe32(Global(m, kVmOutputStartWord), n);
  if (n >= kOutputBlockLimit) return;
  const int32_t c = int32_t(regs[0]);
  uint32_t src = 0;
  for (uint32_t ch = 0; int32_t(ch) < c && ch < n; ++ch) {
    uint32_t lastOut = 0;
    int32_t lastDelta = 0, q1 = 0, q2 = 0, q3 = 0, w1 = 0, w2 = 0, w3 = 0;
    uint32_t err[7] = {};
    uint32_t cnt = 0;
    for (uint32_t i = ch; i < n; i += uint32_t(c)) {
      q3 = q2;
      // Uses q1 before it is replaced: after deltas 5 and 8, q2 is 3 and q1 is 8.
      q2 = lastDelta - q1;
      q1 = lastDelta;
      uint32_t sum = 8 * lastOut + uint32_t(w1) * uint32_t(q1) + uint32_t(w2) * uint32_t(q2) +
                     uint32_t(w3) * uint32_t(q3);
      // sum counts in eighths: lastOut 100 with w1 = 2 and q1 = 8 gives 816, so pred is 102, and
      // cur 0xFF then makes val 103.
      uint32_t pred = uint32_t(int32_t(sum) >> 3) & 0xFF;
      uint32_t cur = m[src++];
      uint32_t val = (pred - cur) & 0xFF;
      m[n + i] = uint8_t(val);
      lastDelta = int8_t(uint8_t(val - lastOut));
      lastOut = val;
      int32_t e = int32_t(int8_t(uint8_t(cur))) * 8;
      err[0] += uint32_t(std::abs(e));
      err[1] += uint32_t(std::abs(e - q1));
      err[2] += uint32_t(std::abs(e + q1));
      err[3] += uint32_t(std::abs(e - q2));
      err[4] += uint32_t(std::abs(e + q2));
      err[5] += uint32_t(std::abs(e - q3));
      err[6] += uint32_t(std::abs(e + q3));
      // Adapts after the first sample and then every 32. The smallest error total moves one weight
      // by one step; if err[0] is smallest or ties, nothing moves. The bounds keep weights within
      // -17 to 16.
      if ((cnt & 31) == 0) {
        uint32_t j = 0;
        for (uint32_t k = 1; k < 7; ++k)
          if (err[k] < err[j]) j = k;
        for (uint32_t& x : err) x = 0;
        switch (j) {
          case 1: if (w1 >= -16) --w1; break;
          case 2: if (w1 < 16) ++w1; break;
          case 3: if (w2 >= -16) --w2; break;
          case 4: if (w2 < 16) ++w2; break;
          case 5: if (w3 >= -16) --w3; break;
          case 6: if (w3 < 16) ++w3; break;
          default: break;
        }
      }
      ++cnt;
    }
  }
}

void UpperCase(uint8_t* m, const uint32_t* regs) {
  const uint32_t n = regs[4];
  if (n >= kOutputBlockLimit) return;
  uint32_t src = 0, dst = n;
  while (src < n) {
    uint8_t b = m[src++];
    // 2 is an escape: 2, 0x61 gives 0x41, and 2, 2 gives a single 2. The output can therefore be
    // shorter than n, which is why its size is stored too.
    if (b == 2) {
      b = m[src++];
      if (b != 2) b = uint8_t(b - 32);
    }
    m[dst++] = b;
  }
  StoreLe32(Global(m, kVmOutputSizeWord), dst - n);
  StoreLe32(Global(m, kVmOutputStartWord), n);
}

}  // namespace

void RunStandard(uint32_t kind, uint8_t* memory, const uint32_t* regs) {
  switch (kind) {
    case kStdE8: X86(memory, regs, false); break;
    case kStdE8E9: X86(memory, regs, true); break;
    case kStdItanium: Itanium(memory, regs); break;
    case kStdDelta: Delta(memory, regs); break;
    case kStdRgb: Rgb(memory, regs); break;
    case kStdAudio: Audio(memory, regs); break;
    case kStdUpperCase: UpperCase(memory, regs); break;
    default: break;
  }
}

}  // namespace kiv
