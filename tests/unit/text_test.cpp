/*
 * Checks the text helpers of the support layer: walking double-byte strings, bounded copies,
 * conversions between ANSI, OEM, UTF-8 and UTF-16, case folding, comparison, number parsing and
 * formatted output. Most checks pass literals and compare the result with a fixed value, often
 * running the narrow and the wide overload on the same data. Capacities count the terminator, so a
 * limit of 4 leaves three characters. The lead-byte table is shared state that outlives a single
 * call, so tests that install one hand back null at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

// A null pointer becomes visible text, because building a std::u16string from null is undefined; a
// failed check then prints <null> instead of crashing.
std::u16string W(const wchar* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

// A double-byte code page in which 0x81..0x9F are lead bytes.
class DoubleByteCodePage : public ::testing::Test {
 protected:
  // The first 256 entries are indexed by byte value and flag the lead bytes. Entry 256 is a switch
  // for the whole table: unless it is set, the flags are ignored, as the
  // SingleByteTableFindsEveryOccurrence test shows.
  void SetUp() override {
    uint8_t table[257] = {};
    for (int b = 0x81; b <= 0x9F; ++b) table[b] = 1;
    table[256] = 1;
    SetLeadByteTableForTest(table);
  }
  void TearDown() override { SetLeadByteTableForTest(nullptr); }
};

TEST_F(DoubleByteCodePage, WalkingNeverStopsAtATrailByte) {
  // 0x81 followed by the byte of a backslash is one character.
  const char s[] = "\x81\\a\\b";
  // The string is 0x81 and backslash at 0 and 1, a at 2, backslash at 3, b at 4. A plain byte
  // search would answer s + 1, the second half of the first character.
  EXPECT_EQ(FindCharMb(s, '\\'), s + 3);
  EXPECT_EQ(FindLastCharMb(s, '\\'), s + 3);
  EXPECT_EQ(FindCharMb(s, 'a'), s + 2);
  EXPECT_EQ(NextChar(s), s + 2);
  // A lead byte just before the terminator counts as one byte.
  const char tail[] = "a\x81";
  EXPECT_EQ(NextChar(tail + 1), tail + 2);
  EXPECT_EQ(FindCharMb(tail, 'x'), nullptr);
  const char onlyTrail[] = "\x81\\";
  EXPECT_EQ(FindCharMb(onlyTrail, '\\'), nullptr);
}

TEST(LeadBytes, SingleByteTableFindsEveryOccurrence) {
  uint8_t table[257] = {};
  table[0x81] = 1;  // ignored while entry 256 says single-byte
  SetLeadByteTableForTest(table);
  const char s[] = "\x81\\a\\b";
  EXPECT_EQ(FindCharMb(s, '\\'), s + 1);
  EXPECT_EQ(FindLastCharMb(s, '\\'), s + 3);
  // Reached even when a check above fails, since EXPECT macros carry on; an ASSERT would return
  // early and leave this table installed for later tests.
  SetLeadByteTableForTest(nullptr);
}

TEST(Version, WideCallsAreAvailable) {
  EXPECT_GE(WindowsNtVersion(), 0x400);
  EXPECT_EQ(WindowsNtVersion(), WindowsNtVersion());
}

TEST(Copies, CopyBoundedCutsAndTerminates) {
  char n[4];
  CopyBounded(n, "abcdef", sizeof(n));
  EXPECT_STREQ(n, "abc");
  CopyBounded(n, nullptr, sizeof(n));
  EXPECT_STREQ(n, "");
  // Filled with x so that the terminator after "ab" has to come from the call and not from the
  // array's initial contents.
  wchar w[4] = {u'x', u'x', u'x', u'x'};
  CopyBounded(w, u"ab", 4);
  EXPECT_EQ(W(w), u"ab");
  CopyBounded(w, u"abcdef", 4);
  EXPECT_EQ(W(w), u"abc");
  EXPECT_EQ(WideLength(u"abc"), 3u);
  EXPECT_EQ(WideLength(nullptr), 0u);
  EXPECT_EQ(CompareWideExact(u"a", u"a"), 0);
  // Read as a signed 16-bit number, 0xFF00 would be -256 and sort before u'a'.
  EXPECT_EQ(CompareWideExact(u"a", u"\xFF00"), -1);  // unsigned unit order
  EXPECT_EQ(CompareWideExact(u"ab", u"a"), 1);
}

TEST(Conversions, RoundTripAndNoOverrun) {
  wchar w[16];
  char n[16];
  EXPECT_TRUE(ToWide("abc", w, 16));
  EXPECT_EQ(W(w), u"abc");
  EXPECT_TRUE(ToNarrow(u"\u00e9t\u00e9", n, 16));  // representable in UTF-8 and cp1252
  // The narrow bytes differ between code pages, so the text is checked after converting it back.
  EXPECT_TRUE(ToWide(n, w, 16));
  EXPECT_EQ(W(w), u"\u00e9t\u00e9");

  // Too small: false, terminated inside the capacity, nothing written past it.
  wchar cut[8];
  // The filler marks units 4 to 7, which lie beyond the capacity of 4 passed below and must keep
  // this value.
  for (wchar& c : cut) c = 0x7777;
  EXPECT_FALSE(ToWide("abcdef", cut, 4));
  // rfind at position 0 is a prefix test. It accepts anything from an empty string to "abc", so
  // how much text survives a failed conversion is left open.
  EXPECT_EQ(std::u16string(u"abc").rfind(W(cut), 0), 0u);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(cut[i], 0x7777);
  char ncut[8];
  std::memset(ncut, 0x55, sizeof(ncut));
  EXPECT_FALSE(ToNarrow(u"abcdef", ncut, 4));
  EXPECT_EQ(std::string("abc").rfind(ncut, 0), 0u);
  for (int i = 4; i < 8; ++i) EXPECT_EQ(ncut[i], 0x55);

  // A unit without an ANSI form becomes the default character.
  const wchar lone[] = {0xD800, u'a', 0};
  EXPECT_TRUE(ToNarrow(lone, n, 16));
  EXPECT_STREQ(n, "?a");
}

TEST(Conversions, BoundedFormsAndDisplayName) {
  wchar w[8];
  w[0] = u'x';
  ToWideBounded("abc", w, 0);  // n == 0 writes nothing
  EXPECT_EQ(w[0], u'x');
  ToWideBounded("abcdef", w, 3);
  EXPECT_EQ(W(w), u"ab");
  char n[8];
  ToNarrowBounded(u"abcdef", n, 3);
  EXPECT_STREQ(n, "ab");

  // The wide name wins unless it is null or empty; then the narrow one is converted, and two nulls
  // give an empty string. With n = 5, "widewide" is cut to "wide".
  struct Case {
    const char* narrow;
    const wchar* wide;
    size_t n;
    std::u16string expected;
  };
  const Case cases[] = {
      {"narrow", u"wide", 16, u"wide"},
      {"narrow", u"", 16, u"narrow"},
      {"narrow", nullptr, 16, u"narrow"},
      {nullptr, nullptr, 16, u""},
      {"narrow", u"widewide", 5, u"wide"},
      {"narrow", nullptr, 4, u"nar"},
  };
  for (const Case& c : cases) {
    wchar out[16];
    DisplayName(c.narrow, c.wide, out, c.n);
    EXPECT_EQ(W(out), c.expected) << (c.narrow ? c.narrow : "null");
  }
}

TEST(Conversions, RingReusesItsBuffersAfterFourCalls) {
  // Results come from four buffers used in turn, so a pointer stays valid only until the fourth
  // call after it. Here the fifth call overwrites "one", while "two" and "four" are still intact.
  const wchar* first = RingToWide("one");
  const wchar* second = RingToWide("two");
  const wchar* third = RingToWide("three");
  const wchar* fourth = RingToWide("four");
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_NE(third, fourth);
  EXPECT_NE(first, fourth);
  const wchar* fifth = RingToWide("five");
  EXPECT_EQ(fifth, first);
  EXPECT_EQ(W(second), u"two");
  EXPECT_EQ(W(fourth), u"four");
  EXPECT_EQ(W(fifth), u"five");
}

TEST(Conversions, OemNamesBecomeAnsi) {
  // 0x82 is e-acute and 0x9C the pound sign in the OEM code page 437.
  wchar w[16];
  ToWide(OemToAnsi("caf\x82 \x9C"), w, 16);
  EXPECT_EQ(W(w), u"caf\u00e9 \u00a3");
  EXPECT_STREQ(OemToAnsi("plain.txt"), "plain.txt");
  // Over-long input is cut, not refused: the result must be non-empty and at most 1023 bytes long.
  std::string longOem(3000, '\x82');
  const char* ansi = OemToAnsi(longOem.c_str());
  EXPECT_LE(std::strlen(ansi), 1023u);
  EXPECT_GT(std::strlen(ansi), 0u);
  char small[4];
  OemToAnsiBuffer("abcdef", small, sizeof(small));
  EXPECT_STREQ(small, "abc");
}

TEST(Conversions, RawUtf16LittleEndian) {
  const wchar text[] = {u'A', 0x1234, 0};
  uint8_t raw[8];
  std::memset(raw, 0xEE, sizeof(raw));
  EXPECT_EQ(WideToRawBytes(text, raw, 10), 6u);
  // Each unit is stored low byte first, so 0x1234 becomes 34 12. The count of 6 includes the zero
  // unit, and the closing 0xEE proves that nothing was written after it.
  const uint8_t expected[] = {0x41, 0x00, 0x34, 0x12, 0x00, 0x00, 0xEE};
  EXPECT_EQ(std::memcmp(raw, expected, sizeof(expected)), 0);
  EXPECT_EQ(WideToRawBytes(text, raw, 1), 2u);

  const uint8_t bytes[] = {0x41, 0x00, 0x34, 0x12, 0x00, 0x00, 0x42, 0x00};
  wchar out[8];
  EXPECT_EQ(RawBytesToWide(bytes, sizeof(bytes), out, 8), 3u);  // stops after the zero unit
  EXPECT_EQ(out[1], 0x1234);
  EXPECT_EQ(out[2], 0);
  // Here the output limit ends the copy before the zero unit is reached.
  EXPECT_EQ(RawBytesToWide(bytes, sizeof(bytes), out, 2), 2u);
  EXPECT_EQ(RawBytesToWide(bytes, 3, out, 8), 1u);  // an odd last byte is not a unit
}

TEST(Conversions, Utf8AndUtf16) {
  // Malformed input still returns true, and in these rows each bad byte yields its own U+FFFD: the
  // two bytes of the cut sequence give two, the encoded surrogate three.
  struct Case {
    const char* utf8;
    std::u16string wide;
  };
  const Case cases[] = {
      {"a\xC3\xA9", u"a\u00e9"},
      {"\xE4\xB8\xAD", u"\u4e2d"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF" "a", u"\uFFFDa"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},          // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE4\xB8", u"\uFFFD\uFFFD"},           // cut sequence
  };
  for (const Case& c : cases) {
    wchar w[16];
    EXPECT_TRUE(Utf8ToWide(c.utf8, w, 16));
    EXPECT_EQ(W(w), c.wide) << c.utf8;
  }
  char n[16];
  EXPECT_TRUE(WideToUtf8(u"a\u00e9\U0001F600", n, 16));
  EXPECT_STREQ(n, "a\xC3\xA9\xF0\x9F\x98\x80");
  const wchar lone[] = {0xDC00, 0};
  EXPECT_TRUE(WideToUtf8(lone, n, 16));
  EXPECT_STREQ(n, "\xEF\xBF\xBD");
  // A character that does not fit whole is left out.
  EXPECT_FALSE(WideToUtf8(u"ab\u4e2d", n, 4));
  // After "ab" only one byte is left besides the terminator, and U+4E2D needs three.
  EXPECT_STREQ(n, "ab");
  wchar w[3];
  EXPECT_FALSE(Utf8ToWide("a\xF0\x9F\x98\x80", w, 3));
  EXPECT_EQ(W(w), u"a");
}

TEST(Case, UpperCaseForms) {
  EXPECT_EQ(UpperWideChar(u'i'), u'I');
  EXPECT_EQ(UpperWideChar(u'a'), u'A');
  EXPECT_EQ(UpperWideChar(u'\u00e9'), u'\u00c9');
  EXPECT_EQ(UpperWideChar(u'1'), u'1');
  EXPECT_EQ(UpperWideChar(u'Z'), u'Z');

  EXPECT_EQ(UpperOemChar('a'), 'A');
  EXPECT_EQ(UpperOemChar('\x82'), '\x90');  // e-acute to E-acute in code page 437
  EXPECT_EQ(UpperOemChar('5'), '5');
  EXPECT_EQ(UpperOemCharFixedI('i'), 'I');
  EXPECT_EQ(UpperOemCharFixedI('q'), 'Q');

  EXPECT_EQ(FoldNarrowForMatch('a'), 'A');
  EXPECT_EQ(FoldNarrowForMatch('Q'), 'Q');
  EXPECT_EQ(FoldNarrowForMatch('.'), '.');
  // The capital of 0xFF does not fit in a byte; it must not become 'x'.
  EXPECT_EQ(FoldNarrowForMatch(0xFF), 0xFF);
}

TEST(Compare, NoCaseWholeAndPrefix) {
  // Results are exactly -1, 0 or 1, not merely a sign, and a string that is a prefix of the other
  // sorts first.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case whole[] = {
      {"ABC", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"", "", 0},
      {"ab", "abc", -1}, {"abc", "ab", 1},   {"File.TXT", "file.txt", 0},
  };
  for (const Case& c : whole) {
    EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << c.a << " " << c.b;
    wchar wa[16], wb[16];
    ToWide(c.a, wa, 16);
    ToWide(c.b, wb, 16);
    EXPECT_EQ(CompareNoCase(wa, wb), c.expected) << c.a << " " << c.b;
  }
  EXPECT_EQ(CompareNoCase(u"\u00e9T\u00c9", u"\u00c9t\u00e9"), 0);
  char na[8], nb[8];
  ToNarrow(u"\u00e9", na, 8);
  ToNarrow(u"\u00c9", nb, 8);
  EXPECT_EQ(CompareNoCase(na, nb), 0);

  EXPECT_EQ(CompareNoCasePrefix("abcdef", "ABCxyz", 3), 0);
  EXPECT_NE(CompareNoCasePrefix("abcdef", "ABDxyz", 3), 0);
  // Both strings must supply all n characters, so even "ab" against "ab" differs for n = 3.
  // CompareNoCaseBounded below instead accepts strings that end together before n.
  EXPECT_NE(CompareNoCasePrefix("ab", "abc", 3), 0);
  EXPECT_NE(CompareNoCasePrefix("abc", "ab", 3), 0);
  EXPECT_NE(CompareNoCasePrefix("ab", "ab", 3), 0);  // shorter than n: never equal
  EXPECT_EQ(CompareNoCasePrefix("abc", "ABC", 3), 0);
  EXPECT_EQ(CompareNoCasePrefix("x", "y", 0), 0);

  EXPECT_EQ(CompareNoCaseBounded(u"abcd", u"ABCE", 3), 0);
  EXPECT_NE(CompareNoCaseBounded(u"abcd", u"ABDE", 3), 0);
  EXPECT_NE(CompareNoCaseBounded(u"ab", u"abc", 3), 0);
  EXPECT_EQ(CompareNoCaseBounded(u"ab", u"AB", 5), 0);
}

TEST(Numbers, ParseDecimal) {
  // Parsing stops at the first non-digit and skips neither sign nor blank, so "12a3" gives 12
  // while "-5" and " 1" give 0.
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {{"12a3", 12}, {"-5", 0}, {"", 0}, {"007", 7}, {" 1", 0}, {"4294967", 4294967}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseDecimal(c.text), c.expected) << c.text;
    wchar w[16];
    ToWide(c.text, w, 16);
    EXPECT_EQ(ParseDecimal(w), c.expected) << c.text;
  }
  // The cast selects the narrow overload; a bare nullptr would fit the wide one equally well.
  EXPECT_EQ(ParseDecimal(static_cast<const char*>(nullptr)), 0);
}

TEST(Numbers, Uint64ToDecimal) {
  struct Case {
    uint64_t value;
    std::u16string expected;
  };
  const Case cases[] = {{0, u"0"}, {7, u"7"}, {1000, u"1000"}, {18446744073709551615ull, u"18446744073709551615"}};
  for (const Case& c : cases) {
    // The largest value has 20 digits, so 21 units are needed with the terminator.
    wchar out[24];
    Uint64ToDecimal(c.value, out);
    EXPECT_EQ(W(out), c.expected);
  }
}

TEST(Format, DirectivesWide) {
  wchar out[256];
  // The directive %.*s takes two arguments, the count 3 and then the text, and prints "abc".
  int len = FormatText(out, 256, u"%s|%d|%u|%c|%08x|%.*s|%%", u"name", -42, 4000000000u, u'Z', 0xBEEFu, 3,
                       u"abcdef");
  EXPECT_EQ(W(out), u"name|-42|4000000000|Z|0000beef|abc|%");
  EXPECT_EQ(len, int(WideLength(out)));
  FormatText(out, 256, u"[%5d][%-3d][%x][%X][%ld][%lu][%08x]", 12, 7, 255u, 255u, 123456L, 4294967295UL, 0x12345678u);
  EXPECT_EQ(W(out), u"[   12][7  ][ff][FF][123456][4294967295][12345678]");
  FormatText(out, 256, u"%d%s", 0, u"");
  EXPECT_EQ(W(out), u"0");
  FormatText(out, 256, u"%s", u"\u4e2d\u6587");
  EXPECT_EQ(W(out), u"\u4e2d\u6587");
}

TEST(Format, DirectivesNarrow) {
  char out[256];
  int len = FormatText(out, 256, "%s|%d|%u|%c|%08x|%.*s", "name", -7, 12u, 'q', 0x1Fu, 2, "xyz");
  EXPECT_STREQ(out, "name|-7|12|q|0000001f|xy");
  EXPECT_EQ(len, int(std::strlen(out)));
}

TEST(Format, ResultIsCutToTheLimitAndCapacity) {
  std::u16string longText(1500, u'x');
  wchar big[2048];
  // The output stops at 1023 units although the buffer has room for 2048, so the exclamation mark
  // is lost.
  int len = FormatText(big, 2048, u"%s!", longText.c_str());
  EXPECT_EQ(len, 1023);
  EXPECT_EQ(WideLength(big), 1023u);

  wchar small[8];
  for (wchar& c : small) c = 0x7777;
  // The full text "12-abcdef" has 9 units. Capacity 5 keeps four and the terminator, and the
  // return value is the stored length 4, unlike snprintf, which reports the untruncated length.
  len = FormatText(small, 5, u"%d-%s", 12, u"abcdef");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(W(small), u"12-a");
  for (int i = 5; i < 8; ++i) EXPECT_EQ(small[i], 0x7777);

  std::string longNarrow(1500, 'y');
  char nbig[2048];
  EXPECT_EQ(FormatText(nbig, 2048, "%s", longNarrow.c_str()), 1023);
  char nsmall[3];
  EXPECT_EQ(FormatText(nsmall, 3, "%u", 12345u), 2);
  EXPECT_STREQ(nsmall, "12");
  // With capacity 0 there is no room even for a terminator, and the reported length is 0.
  EXPECT_EQ(FormatText(nsmall, 0, "%u", 1u), 0);
}

}  // namespace
}  // namespace kiv
