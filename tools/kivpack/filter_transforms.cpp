/*
 * Turns one block of data into the form from which the decoder's routine gets the original bytes
 * back, so each step mirrors the decoder's arithmetic. The x86 and Itanium transforms rewrite
 * branch fields in place and need the block's position in the file, while the others return a new
 * buffer. Delta, RGB and audio write the channels one after another and store prediction minus
 * value, modulo 256. No state survives a call.
 */
#include "kivpack/filter_transforms.h"

#include <cstdlib>

namespace kiv::pack {
namespace {

uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Store32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// What the decoder makes of a stored operand at file position pos.
uint32_t X86Decode(uint32_t stored, uint32_t pos) {
  const int32_t a = int32_t(stored);
  if (a < 0) return int32_t(stored + pos) >= 0 ? stored + 0x1000000u : stored;
  return a < 0x1000000 ? stored - pos : stored;
}

}  // namespace

bool ForwardX86(uint8_t* data, uint32_t size, uint32_t position, bool jumpsToo) {
  if (size > kMaxX86Block || size < 4) return true;
  // The size check above keeps size - 4 from wrapping. After i++ the index is at most size - 4, so
  // the four operand bytes read below lie inside the block.
  for (uint32_t i = 0; i < size - 4;) {
    const uint8_t b = data[i++];
    if (b != 0xE8 && !(jumpsToo && b == 0xE9)) continue;
    const uint32_t pos = position + i;
    const uint32_t x = Load32(data + i);
    // Relative targets inside the first 16 MiB become absolute; the other
    // candidates keep the rest of the values reversible.
    const uint32_t candidates[3] = {x + pos, x, x - 0x1000000u};
    bool found = false;
    // With pos 0x1000, operand 0x20 goes out as 0x1020. Operand 0xFFF800 fails with the first two
    // candidates and goes out as 0xFFFFF800, which X86Decode turns back by adding 0x1000000.
    for (uint32_t y : candidates) {
      if (X86Decode(y, pos) == x) {
        Store32(data + i, y);
        found = true;
        break;
      }
    }
    // Operands before this one have already been rewritten, so on false the caller must use its
    // own untouched copy.
    if (!found) return false;
    i += 4;
  }
  return true;
}

void ForwardItanium(uint8_t* data, uint32_t size, uint32_t position) {
  static const uint8_t kMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  if (size > kMaxX86Block || size <= 21) return;
  uint32_t fo = position >> 4;
  for (uint32_t p = 0; p < size - 21; p += 16, ++fo) {
    const uint32_t t = data[p] & 0x1F;
    if (t < 16) continue;
    const uint32_t k = kMasks[t - 16];
    for (uint32_t s = 0; s < 3; ++s) {
      if (!(k & (1u << s))) continue;
      const uint32_t q = 18 + 41 * s;
      // A bundle is 16 bytes; slot s starts at bit 5 + 41 * s, its opcode 37 bits later. For slot
      // 2 this is bit 124, so the read covers bytes 15 to 18 of the bundle, past its end; the size
      // - 21 bound leaves room for that.
      uint8_t* w = data + p + (q + 24) / 8;
      if (((Load32(w) >> ((q + 24) % 8)) & 15) != 5) continue;
      uint8_t* f = data + p + q / 8;
      const uint32_t shift = q % 8, mask = 0xFFFFFu << shift;
      const uint32_t word = Load32(f);
      const uint32_t field = ((word >> shift) + fo) & 0xFFFFF;
      Store32(f, (word & ~mask) | (field << shift));
    }
  }
}

std::vector<uint8_t> ForwardDelta(const uint8_t* data, uint32_t size, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (uint32_t ch = 0; ch < channels && ch < size; ++ch) {
    uint8_t prev = 0;
    for (uint32_t d = ch; d < size; d += channels) {
      out.push_back(uint8_t(prev - data[d]));
      prev = data[d];
    }
  }
  return out;
}

std::vector<uint8_t> ForwardRgb(const uint8_t* data, uint32_t size, uint32_t stride,
                                uint32_t red) {
  // The decoder adds green back to red and blue last; remove it first.
  std::vector<uint8_t> t(data, data + size);
  for (uint64_t i = red; i + 2 < size; i += 3) {
    t[i] = uint8_t(t[i] - data[i + 1]);
    t[i + 2] = uint8_t(t[i + 2] - data[i + 1]);
  }
  std::vector<uint8_t> out;
  out.reserve(size);
  for (uint32_t ch = 0; ch < 3; ++ch) {
    int prev = 0;
    for (uint32_t i = ch; i < size; i += 3) {
      int pred = prev;
      // The pixel above and the one to its left exist from this offset on. With prev 10, u 20 and
      // l 12, p is 18 and the distances are 8, 2 and 6, so u is the prediction.
      if (i >= stride + 3) {
        const uint32_t up = i - stride;
        const int u = t[up], l = t[up - 3];
        const int p = prev + u - l;
        const int pa = std::abs(p - prev), pb = std::abs(p - u), pc = std::abs(p - l);
        pred = (pa <= pb && pa <= pc) ? prev : (pb <= pc ? u : l);
      }
      out.push_back(uint8_t(pred - t[i]));
      prev = t[i];
    }
  }
  return out;
}

std::vector<uint8_t> ForwardAudio(const uint8_t* data, uint32_t size, uint32_t channels) {
  std::vector<uint8_t> out;
  out.reserve(size);
  for (uint32_t ch = 0; ch < channels && ch < size; ++ch) {
    uint32_t lastOut = 0;
    int32_t lastDelta = 0, q1 = 0, q2 = 0, q3 = 0, w1 = 0, w2 = 0, w3 = 0;
    uint32_t err[7] = {};
    uint32_t cnt = 0;
    for (uint32_t i = ch; i < size; i += channels) {
      q3 = q2;
      q2 = lastDelta - q1;
      q1 = lastDelta;
      const uint32_t sum = 8 * lastOut + uint32_t(w1) * uint32_t(q1) +
                           uint32_t(w2) * uint32_t(q2) + uint32_t(w3) * uint32_t(q3);
      const uint32_t pred = uint32_t(int32_t(sum) >> 3) & 0xFF;
      const uint32_t val = data[i];
      const uint32_t cur = (pred - val) & 0xFF;
      out.push_back(uint8_t(cur));
      lastDelta = int8_t(uint8_t(val - lastOut));
      lastOut = val;
      const int32_t e = int32_t(int8_t(uint8_t(cur))) * 8;
      // err[1] to err[6] estimate the error had one weight been a step lower or higher: lowering
      // w1 by one takes q1 off the eightfold prediction, hence off e.
      err[0] += uint32_t(std::abs(e));
      err[1] += uint32_t(std::abs(e - q1));
      err[2] += uint32_t(std::abs(e + q1));
      err[3] += uint32_t(std::abs(e - q2));
      err[4] += uint32_t(std::abs(e + q2));
      err[5] += uint32_t(std::abs(e - q3));
      err[6] += uint32_t(std::abs(e + q3));
      // Runs on the first sample and then on each 32nd. On a tie the lower index wins, and index 0
      // leaves the weights as they are.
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
  return out;
}

std::vector<uint8_t> ForwardUpperCase(const uint8_t* data, uint32_t size, uint32_t maxOut,
                                      uint32_t& used) {
  std::vector<uint8_t> out;
  uint32_t i = 0;
  for (; i < size; ++i) {
    const uint8_t b = data[i];
    const bool pair = b == 2 || (b >= 'A' && b <= 'Z');
    if (out.size() + (pair ? 2 : 1) > maxOut) break;
    if (b == 2) {
      out.push_back(2);
      out.push_back(2);
    } else if (pair) {
      out.push_back(2);
      out.push_back(uint8_t(b + 32));
    } else {
      out.push_back(b);
    }
  }
  used = i;
  return out;
}

}  // namespace kiv::pack
