#include "archive/unicode_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv {
namespace {

struct CompactCase {
  const char* what;
  std::vector<uint8_t> narrow;
  std::vector<uint8_t> encoded;
  std::u16string expected;
};

std::u16string DecodeCompact(const std::vector<uint8_t>& narrowBytes, const std::vector<uint8_t>& encoded,
                             size_t outUnits = 1024) {
  // The decoder may index the narrow name up to the output limit, as the
  // header reader's scratch buffer allows.
  std::vector<uint8_t> narrow(4096, 0);
  std::copy(narrowBytes.begin(), narrowBytes.end(), narrow.begin());
  std::vector<wchar> out(outUnits + 1, 0xAAAA);
  size_t n = DecodeCompactName(narrow.data(), narrow.size(), encoded.data(), encoded.size(), out.data(), outUnits);
  EXPECT_EQ(out[n], 0) << "terminator";
  return std::u16string(out.data(), n);
}

TEST(CompactNameTest, DecodesEachCode) {
  const CompactCase cases[] = {
      {"code 1 twice with the high byte", {0x3F, 0x3F}, {0x04, 0x50, 0x30, 0x31}, u"\u0430\u0431"},
      {"code 3 copies four narrow bytes, then code 1",
       {0x61, 0x62, 0x63, 0x64, 0x3F},
       {0x04, 0xD0, 0x02, 0x16},
       u"abcd\u0416"},
      {"code 3 with a correction", {0xC0, 0xC1}, {0x04, 0xC0, 0x80, 0x50}, u"\u0410\u0411"},
      {"code 0 and code 2", {}, {0x99, 0x20, 0x41, 0x34, 0x12}, u"A\u1234"},
      {"operand beyond the end reads as 0", {}, {0x04, 0x40}, u"\u0400"},
      {"only the high byte gives nothing", {0x61}, {0x04}, u""},
      {"nothing at all gives nothing", {0x61}, {}, u""},
  };
  for (const CompactCase& c : cases) EXPECT_EQ(DecodeCompact(c.narrow, c.encoded), c.expected) << c.what;
}

TEST(CompactNameTest, UnsignedRunWidensNarrowBytesAsSigned) {
  std::u16string out = DecodeCompact({0xE9, 0x41}, {0x00, 0xC0, 0x00});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 0xFFE9);
  EXPECT_EQ(out[1], u'A');
}

TEST(CompactNameTest, StopsAtTheOutputLimit) {
  // 300 flag bytes each followed by four code-0 operands: 1200 units asked.
  std::vector<uint8_t> encoded = {0x00};
  for (int k = 0; k < 300; ++k) encoded.insert(encoded.end(), {0x00, 'a', 'b', 'c', 'd'});
  EXPECT_EQ(DecodeCompact({}, encoded).size(), 1023u);
  // A long code-3 run is cut by the limit as well.
  // Units beyond the narrow name copy its zero bytes.
  EXPECT_EQ(DecodeCompact({'x', 'y', 'z'}, {0x00, 0xC0, 0x7F}, 8), std::u16string(u"xyz\0\0\0\0", 7));
}

struct Utf8Case {
  const char* what;
  std::string utf8;
  std::u16string expected;
};

std::u16string Utf8(const std::string& text, size_t outUnits = 1023) {
  std::vector<wchar> out(outUnits + 1, 0xAAAA);
  size_t n = DecodeUtf8(text.c_str(), out.data(), outUnits);
  EXPECT_EQ(out[n], 0) << "terminator";
  return std::u16string(out.data(), n);
}

TEST(Utf8NameTest, DecodesAndStopsAtTheFirstBadByte) {
  const Utf8Case cases[] = {
      {"two bytes", "\xD0\x96", u"\u0416"},
      {"three bytes", "a\xE2\x82\xAC", u"a\u20AC"},
      {"four bytes give a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"0xFF in the middle", "ab\xFF" "cd", u"ab"},
      {"stray continuation byte", "x\x80y", u"x"},
      {"continuation missing", "\xC3" "A", u""},
      {"lead cut by the end", "z\xE2\x82", u"z"},
      {"above U+10FFFF", "q\xF4\x90\x80\x80r", u"q"},
      {"lead 0xF8", "\xF8\x88\x80\x80\x80", u""},
  };
  for (const Utf8Case& c : cases) EXPECT_EQ(Utf8(c.utf8), c.expected) << c.what;
}

TEST(Utf8NameTest, KeepsRoomForTheTerminator) {
  // A name buffer of 1023 units holds 1022 units and the terminator.
  EXPECT_EQ(Utf8(std::string(1500, 'a')).size(), 1022u);
  // A pair that does not fit whole is left out.
  EXPECT_EQ(Utf8("ab\xF0\x9F\x98\x80", 4), u"ab");
  EXPECT_EQ(Utf8("ab\xF0\x9F\x98\x80", 5), u"ab\xD83D\xDE00");
}

}  // namespace
}  // namespace kiv
