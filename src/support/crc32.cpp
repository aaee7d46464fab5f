#include "support/crc32.h"

#include <cstring>

namespace kiv {
namespace {

// Slice-by-8 tables: row 0 is the classic byte table, row k advances a byte
// that sits k positions further back. Built once, on first use.
uint32_t gTables[8][256];

void BuildTables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    gTables[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = gTables[0][i];
    for (int t = 1; t < 8; ++t) {
      c = gTables[0][c & 0xFF] ^ (c >> 8);
      gTables[t][i] = c;
    }
  }
}

inline void EnsureTables() {
  if (gTables[0][1] == 0) BuildTables();
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

const uint32_t* Crc32Table() {
  EnsureTables();
  return gTables[0];
}

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
  EnsureTables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --length, ++p)
    crc = gTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  // Eight bytes per step: the same result as the byte loop, one table look-up
  // per byte but no serial dependency between them.
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo = crc ^ LoadLe32(p);
    uint32_t hi = LoadLe32(p + 4);
    crc = gTables[7][lo & 0xFF] ^ gTables[6][(lo >> 8) & 0xFF] ^ gTables[5][(lo >> 16) & 0xFF] ^
          gTables[4][lo >> 24] ^ gTables[3][hi & 0xFF] ^ gTables[2][(hi >> 8) & 0xFF] ^
          gTables[1][(hi >> 16) & 0xFF] ^ gTables[0][hi >> 24];
  }
  for (; length > 0; --length, ++p) crc = gTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

}  // namespace kiv
