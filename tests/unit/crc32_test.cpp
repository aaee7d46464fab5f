#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "support/cpu_features.h"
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

// Every path this processor can run, through the one switch of
// cpu_features.h: the portable table code, and the folding code where the
// processor has carry-less multiplication.
std::vector<std::pair<const char*, bool>> Paths() {
  std::vector<std::pair<const char*, bool>> all = {{"portable", true}};
  if (DetectedCpuFeatures().clmul) all.push_back({"accelerated", false});
  return all;
}

class Crc32Paths : public ::testing::Test {
 protected:
  void TearDown() override { ForcePortableCode(false); }
};

TEST_F(Crc32Paths, EveryPathEqualsTheBitLoopAtEveryLengthAndAlignment) {
  std::vector<uint8_t> data(70000 + 16);
  uint32_t x = 12345;
  for (uint8_t& b : data) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  // Every length up to 300 crosses each threshold of the wide paths (8-byte
  // steps, 16-byte folds, 64-byte lanes) with every tail; the long ones run
  // the four-lane loop many times.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {1023, 1024, 4096 + 48, 65536 + 15, 70000}) lengths.push_back(n);
  const auto paths = Paths();
  for (size_t start = 0; start < 16; ++start) {
    for (size_t length : lengths) {
      // The long runs at a few alignments only: the bit loop is slow.
      if (length > 300 && start % 5 != 0) continue;
      const uint8_t* p = data.data() + start;
      for (uint32_t seed : {0xFFFFFFFFu, 0u, 0x12345678u}) {
        uint32_t want = PlainCrc(seed, p, length);
        for (auto [name, portable] : paths) {
          ForcePortableCode(portable);
          ASSERT_EQ(Crc32(seed, p, length), want) << name << " " << start << " " << length;
        }
      }
    }
  }
}

TEST_F(Crc32Paths, AcceleratedPathOnAllZeroAndAllOneBytes) {
  if (!DetectedCpuFeatures().clmul) GTEST_SKIP() << "no carry-less multiply on this processor";
  ForcePortableCode(false);
  for (uint8_t fill : {0x00, 0xFF}) {
    std::vector<uint8_t> data(1000, fill);
    for (uint32_t seed : {0xFFFFFFFFu, 0u})
      EXPECT_EQ(Crc32(seed, data.data(), data.size()), PlainCrc(seed, data.data(), data.size()));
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
