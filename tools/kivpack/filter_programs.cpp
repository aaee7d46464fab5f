#include "kivpack/filter_programs.h"

#include <array>

#include "support/crc32.h"
#include "unpack/standard_filters.h"

namespace kiv::pack {
namespace {

uint32_t Crc(const std::vector<uint8_t>& v) { return ~Crc32(0xFFFFFFFFu, v.data(), v.size()); }

// The check byte: the XOR of every byte after it.
void FixCheckByte(std::vector<uint8_t>& v) {
  uint8_t x = 0;
  for (size_t i = 1; i < v.size(); ++i) x ^= v[i];
  v[0] = x;
}

// The message as a function of 64 free bits in bytes 1..8, with the check
// byte kept right. Both the CRC and the check byte are affine in those bits,
// so the CRC target is one linear system over GF(2).
std::vector<uint8_t> WithFree(std::vector<uint8_t> base, uint64_t bits) {
  for (int i = 0; i < 8; ++i) base[1 + i] = uint8_t(bits >> (8 * i));
  FixCheckByte(base);
  return base;
}

std::vector<uint8_t> Forge(uint32_t length, uint32_t crc) {
  std::vector<uint8_t> base(length);
  // Filler: a fixed pattern, so the bytes differ from one routine to the next.
  for (uint32_t i = 9; i < length; ++i) base[i] = uint8_t(i * 29 + length);
  const uint32_t c0 = Crc(WithFree(base, 0));
  // Gaussian elimination: rows are (crc delta, combination of free bits).
  std::array<uint32_t, 32> pivotCrc{};
  std::array<uint64_t, 32> pivotBits{};
  for (int j = 0; j < 64; ++j) {
    uint32_t c = Crc(WithFree(base, uint64_t(1) << j)) ^ c0;
    uint64_t b = uint64_t(1) << j;
    for (int k = 31; k >= 0; --k) {
      if (!(c >> k & 1)) continue;
      if (pivotCrc[k] == 0) {
        pivotCrc[k] = c;
        pivotBits[k] = b;
        break;
      }
      c ^= pivotCrc[k];
      b ^= pivotBits[k];
    }
  }
  uint32_t want = crc ^ c0;
  uint64_t bits = 0;
  for (int k = 31; k >= 0; --k) {
    if (!(want >> k & 1)) continue;
    want ^= pivotCrc[k];
    bits ^= pivotBits[k];
  }
  // want is 0 here whenever the 64 bits reach every CRC value, which 64
  // consecutive message bits always do.
  return WithFree(base, bits);
}

}  // namespace

const std::vector<uint8_t>& StandardProgramBytes(uint32_t kind) {
  // Made once, whichever packing thread asks first.
  static const std::array<std::vector<uint8_t>, 8> cache = [] {
    std::array<std::vector<uint8_t>, 8> made;
    for (const StandardProgramId& id : kStandardPrograms) made[id.kind & 7] = Forge(id.length, id.crc);
    return made;
  }();
  return cache[kind & 7];
}

void WriteNumber(BitWriter& w, uint32_t value) {
  if (value < 16) {
    w.Write(value, 6);
  } else if (value < 256) {
    w.Write(1, 2);
    w.Write(value, 8);
  } else if (value >= 0xFFFFFF00u) {
    w.Write(1, 2);
    w.Write(0, 4);
    w.Write(value & 0xFF, 8);
  } else if (value < 0x10000) {
    w.Write(2, 2);
    w.Write(value, 16);
  } else {
    w.Write(3, 2);
    w.Write(value, 32);
  }
}

std::vector<uint8_t> FrameFilterRecord(uint32_t flags, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  const size_t n = body.size();
  flags &= 0xF8;
  if (n >= 1 && n <= 6) {
    out.push_back(uint8_t(flags | (n - 1)));
  } else if (n >= 7 && n <= 262) {
    out.push_back(uint8_t(flags | 6));
    out.push_back(uint8_t(n - 7));
  } else {
    out.push_back(uint8_t(flags | 7));
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> MakeFilterRecord(const FilterRecordFields& f) {
  std::vector<uint8_t> body;
  uint32_t flags = 0;
  {
    BitWriter w(body);
    if (f.hasNumber) {
      flags |= 0x80;
      WriteNumber(w, f.numberItem);
    }
    uint32_t start = f.startOffset;
    if (start >= 258 && start - 258 < 16 && start >= 16) {
      flags |= 0x40;
      start -= 258;
    }
    WriteNumber(w, start);
    if (f.hasLength) {
      flags |= 0x20;
      WriteNumber(w, f.length);
    }
    if (f.regMask & 0x7F) {
      flags |= 0x10;
      w.Write(f.regMask & 0x7F, 7);
      for (int i = 0; i < 7; ++i)
        if (f.regMask & (1u << i)) WriteNumber(w, f.regs[i]);
    }
    if (f.program) {
      WriteNumber(w, uint32_t(f.program->size()));
      for (uint8_t b : *f.program) w.Write(b, 8);
    }
    if (f.globalData) {
      flags |= 0x08;
      WriteNumber(w, uint32_t(f.globalData->size()));
      for (uint8_t b : *f.globalData) w.Write(b, 8);
    }
    w.AlignToByte();
  }
  return FrameFilterRecord(flags, body);
}

}  // namespace kiv::pack
