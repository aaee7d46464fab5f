// Bit input over a byte buffer: bits are taken most significant bit first
// from each byte, bytes in increasing address order. The reader never refills
// itself; its owner fills `buffer` and moves `bytePos`/`bitPos`.
#pragma once
#include <cstdint>

namespace kiv {

class BitReader {
 public:
  // Usable bytes of the buffer.
  static constexpr int32_t kBufferSize = 32768;
  // Bytes allocated behind the usable part. Two would let a 16-bit peek at the
  // last usable byte stay inside the array; the decoder's wide loads read up
  // to eight bytes at once, so a few more are kept (always zero).
  static constexpr int32_t kSpareBytes = 32;

  // Allocates a zero-filled buffer; failure is the fatal out-of-memory stop.
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  // The next 16 bits, first bit in bit 15; consumes nothing.
  uint32_t PeekBits16() const {
    const uint8_t* p = buffer + bytePos;
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v >> (8 - bitPos)) & 0xFFFF;
  }
  void SkipBits(uint32_t n) {
    bitPos += int32_t(n);
    bytePos += bitPos >> 3;
    bitPos &= 7;
  }
  void AlignToByte() { SkipBits((8 - bitPos) & 7); }
  // One variable-length number (2 to 34 bits).
  uint32_t ReadNumber();

  uint8_t* buffer = nullptr;
  int32_t bytePos = 0;  // byte holding the next unread bit
  int32_t bitPos = 0;   // bits of that byte already consumed, 0..7
};

}  // namespace kiv
