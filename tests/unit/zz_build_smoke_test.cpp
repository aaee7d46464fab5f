// Keeps the test binary alive on every toolchain: the check value of the
// reflected CRC-32 over "123456789" is 0xCBF43926.
#include <gtest/gtest.h>

#include <cstring>

#include "support/crc32.h"

TEST(BuildSmoke, Crc32CheckValue) {
  const char* text = "123456789";
  EXPECT_EQ(~kiv::Crc32(0xFFFFFFFFu, text, std::strlen(text)), 0xCBF43926u);
}
