// Bit input: peeking, skipping and the variable-length numbers of filter
// records.
#include <gtest/gtest.h>

#include "common/bit_strings.h"

#include <cstring>
#include <string>

#include "unpack/bit_reader.h"

namespace kiv {
namespace {

using test::LoadBits;
using test::Position;

TEST(BitReaderTest, PeekTakesThreeBytesFromTheBitPositionAndSkipCarriesIntoBytes) {
  BitReader r;
  r.buffer[0] = 0xA5;
  r.buffer[1] = 0x3C;
  r.buffer[2] = 0xF0;
  EXPECT_EQ(r.PeekBits16(), 0xA53Cu);
  r.SkipBits(3);
  // 10100101 00111100 11110000 without its first three bits.
  EXPECT_EQ(r.PeekBits16(), 0x29E7u);
  EXPECT_EQ(r.PeekBits16(), 0x29E7u) << "peeking consumes nothing";

  r.bytePos = 5;
  r.bitPos = 7;
  r.SkipBits(0);
  EXPECT_EQ(r.bytePos, 5);
  EXPECT_EQ(r.bitPos, 7);
  r.SkipBits(16);
  EXPECT_EQ(r.bytePos, 7);
  EXPECT_EQ(r.bitPos, 7);
  r.AlignToByte();
  EXPECT_EQ(r.bytePos, 8);
  EXPECT_EQ(r.bitPos, 0);
  r.AlignToByte();
  EXPECT_EQ(r.bytePos, 8) << "already aligned";
}

TEST(BitReaderTest, ReadNumberForms) {
  struct Case {
    std::string bits;
    uint32_t value;
    int consumed;
  };
  const Case cases[] = {
      {"00 1010", 10, 6},
      {"00 0000", 0, 6},
      {"01 0001 0000", 16, 10},
      {"01 1111 1111", 255, 10},
      {"01 0000 1111 1110", 0xFFFFFFFEu, 14},
      {"01 0000 0000 0000", 0xFFFFFF00u, 14},
      {"10 1011 1110 1110 1111", 0xBEEF, 18},
      {"11 0001 0010 0011 0100 0101 0110 0111 1000", 0x12345678, 34},
  };
  BitReader r;
  for (const Case& c : cases) {
    for (int offset : {0, 3, 7}) {
      // A filler of `offset` ones, the number, then ones again: the result
      // must not depend on the bits around it.
      LoadBits(r, std::string(size_t(offset), '1') + c.bits + std::string(40, '1'));
      r.SkipBits(uint32_t(offset));
      EXPECT_EQ(r.ReadNumber(), c.value) << c.bits << " at offset " << offset;
      EXPECT_EQ(Position(r), offset + c.consumed) << c.bits;
    }
  }
}

}  // namespace
}  // namespace kiv
