#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/crc32.h"

namespace kiv {
namespace {

// Bit by bit, independent of any table.
uint32_t PlainCrc(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

TEST(Crc32, CheckValueAndTable) {
  const char text[] = "123456789";
  EXPECT_EQ(~Crc32(0xFFFFFFFFu, text, 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(0xFFFFFFFFu, text, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Crc32Table()[0], 0u);
  EXPECT_EQ(Crc32Table()[1], 0x77073096u);
  EXPECT_EQ(Crc32Table()[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table()[255], 0x2D02EF8Du);
}

TEST(Crc32, FastLoopEqualsByteLoopAtEveryAlignment) {
  std::vector<uint8_t> data(4096 + 16);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  for (size_t start = 0; start < 16; ++start) {
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 31, 63, 64, 65, 200, 4096}) {
      const uint8_t* p = data.data() + start;
      for (uint32_t seed : {0xFFFFFFFFu, 0u, 0x12345678u})
        ASSERT_EQ(Crc32(seed, p, length), PlainCrc(seed, p, length)) << start << " " << length;
    }
  }
}

TEST(Crc32, RegisterCarriesAcrossCalls) {
  const char text[] = "The register goes in and out without the final inversion.";
  size_t n = std::strlen(text);
  uint32_t whole = Crc32(0xFFFFFFFFu, text, n);
  for (size_t split = 0; split <= n; split += 5)
    EXPECT_EQ(Crc32(Crc32(0xFFFFFFFFu, text, split), text + split, n - split), whole);
}

}  // namespace
}  // namespace kiv
