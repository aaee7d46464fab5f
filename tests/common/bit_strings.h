// Loading bit readers from readable bit strings in tests.
#pragma once
#include <cstring>
#include <string>

#include "unpack/bit_reader.h"

namespace kiv::test {

// Fills the reader's buffer from a string of '0'/'1' (blanks ignored) and
// rewinds it.
inline void LoadBits(BitReader& r, const std::string& bits) {
  std::memset(r.buffer, 0, BitReader::kBufferSize);
  size_t n = 0;
  for (char c : bits) {
    if (c == ' ') continue;
    if (c == '1') r.buffer[n / 8] |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  r.bytePos = r.bitPos = 0;
}

inline int Position(const BitReader& r) { return r.bytePos * 8 + r.bitPos; }

}  // namespace kiv::test
