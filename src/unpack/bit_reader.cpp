/*
 * Owns the zero-filled input buffer and decodes variable-length numbers, where the top two bits of
 * a 16-bit peek pick the width of the value that follows.
 */
#include "unpack/bit_reader.h"

#include <cstring>

#include "support/memory.h"

namespace kiv {

BitReader::BitReader() {
  buffer = static_cast<uint8_t*>(Allocate(kBufferSize + kSpareBytes));
  if (buffer == nullptr) FatalOutOfMemory();
  std::memset(buffer, 0, kBufferSize + kSpareBytes);
}

BitReader::~BitReader() { Free(buffer); }

uint32_t BitReader::ReadNumber() {
  uint32_t v = PeekBits16();
  switch (v >> 14) {
    case 0:
      SkipBits(6);
      return (v >> 10) & 0x0F;
    case 1:
      // Four zero bits after the tag mark a small negative number: 01 0000 11111110 gives
      // 0xFFFFFFFE, or -2 when taken as signed.
      if ((v & 0x3C00) == 0) {
        SkipBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      SkipBits(10);
      return (v >> 6) & 0xFF;
    case 2: {
      SkipBits(2);
      uint32_t value = PeekBits16();
      SkipBits(16);
      return value;
    }
    default: {
      SkipBits(2);
      uint32_t high = PeekBits16();
      SkipBits(16);
      uint32_t low = PeekBits16();
      SkipBits(16);
      return high << 16 | low;
    }
  }
}

}  // namespace kiv
