// kivpack's archive writer, pinned byte by byte to the block layouts. The
// CRC-32, the compact-name decoder and the extended-time decoder used for
// checking are separate minimal implementations kept in this file, so that a
// misreading shared with the code under test cannot hide.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivpack/archive_lister.h"
#include "kivpack/archive_writer.h"
#include "kivpack/block_writer.h"
#include "kivpack/file_scan.h"
#include "kivpack/kivpack_cli.h"
#include "kivpack/name_encoding.h"

namespace kiv::pack {
namespace {
namespace fs = std::filesystem;

// Bitwise reflected CRC-32 (polynomial 0xEDB88320), standard form.
uint32_t TestCrc32(const uint8_t* p, size_t n) {
  // Starting from all ones makes leading zero bytes count; from zero they would leave the value
  // unchanged. The final inversion belongs to the same standard form.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // Each round shifts out the lowest bit and applies the polynomial if that bit was set, which
    // takes one byte through in eight rounds without a table.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

// Both readers take the low byte first and do no range check, so a test must establish the size of
// the bytes before it reads a field.
uint16_t U16(const Bytes& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t U32(const Bytes& b, size_t at) {
  // The bytes are widened before the shift; as a signed int, a top byte of 0x80 or more shifted by
  // 24 would not fit.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
// Taking ints lets the expected layouts mix character literals, computed bytes and values above
// 0x7F without casts; each is narrowed to one byte.
Bytes B(std::initializer_list<int> v) { return Bytes(v.begin(), v.end()); }
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The stored checksum: low 16 bits of the CRC-32 of header[2 .. end).
uint16_t ExpectedChecksum(const Bytes& h, size_t end) {
  // The end offset counts from the start of the header, so the length is two less: the checksum
  // cannot cover the two bytes that hold it. An end below 2 would wrap around.
  return uint16_t(TestCrc32(h.data() + 2, end - 2));
}

// The compact name decoding, step by step as a reader does it. scratch holds
// the narrow name, a zero byte and the encoded part; code 3 reads the
// scratch at the output position.
std::u16string RefDecodeCompact(const Bytes& narrow, const Bytes& encoded) {
  Bytes scratch = narrow;
  scratch.push_back(0);
  scratch.insert(scratch.end(), encoded.begin(), encoded.end());
  scratch.push_back(0);
  // Reads past the end give zero in both helpers, so an encoding that stops in the middle of a
  // code still decodes to something comparable.
  auto in = [&](size_t i) -> unsigned { return i < encoded.size() ? encoded[i] : 0; };
  auto src = [&](size_t d) -> unsigned { return d < scratch.size() ? scratch[d] : 0; };
  const size_t outUnits = 1024;
  std::u16string out;
  // The first byte is the high byte shared by codes 1 and 3. An empty encoding makes at() throw.
  const unsigned highByte = encoded.at(0);
  size_t i = 1;
  unsigned flags = 0, flagBits = 0;
  while (i < encoded.size()) {
    if (out.size() >= outUnits) break;
    // One flag byte serves four codes, read from the top bit pair down. In 04 50 30 31 the flags
    // 0x50 are 01 01 00 00: two codes of kind 1 give 0x0430 and 0x0431, then the input ends and
    // the remaining pairs are ignored.
    if (flagBits == 0) {
      flags = encoded[i++];
      flagBits = 8;
    }
    flagBits -= 2;
    switch ((flags >> flagBits) & 3) {
      case 0:
        out += char16_t(in(i++));
        break;
      case 1:
        out += char16_t(highByte * 256 + in(i++));
        break;
      case 2:
        // A complete unit, low byte first, for characters outside both the Latin-1 range and the
        // shared high byte.
        out += char16_t(in(i) + 256 * in(i + 1));
        i += 2;
        break;
      case 3: {
        const unsigned l = in(i++);
        if (l & 0x80) {
          const unsigned c = in(i++);
          // A corrected run adds one offset to the narrow bytes and sets the high byte. For C0 C1
          // with length byte 0x80 and offset 0x50 it makes two units: 0xC0 + 0x50 keeps 0x10,
          // giving 0x0410, and the next is 0x0411.
          for (unsigned n = (l & 0x7F) + 2; n > 0 && out.size() < outUnits; --n)
            out += char16_t(highByte * 256 + ((src(out.size()) + c) & 0xFF));
        } else {
          // A plain run copies narrow bytes with sign extension, so 'a' stays 'a' but 0xE9 becomes
          // 0xFFE9. Only bytes below 0x80 therefore survive this form unchanged.
          for (unsigned n = l + 2; n > 0 && out.size() < outUnits; --n)
            out += char16_t(uint16_t(int16_t(int8_t(src(out.size())))));
        }
        break;
      }
    }
  }
  // A name that fills all 1024 units loses the last one, so 1023 is the most that comes back; the
  // length limit for compact names tested below is the same number.
  if (out.size() >= outUnits) out.resize(outUnits - 1);
  return out;
}

// Extended times as a reader takes them: group g, then (not for
// mtime) a DOS word, then g & 3 bytes of the 24-bit remainder's top.
struct DecodedTime {
  bool present = false;
  // Stays 0 for mtime, whose DOS word is not part of this record.
  uint32_t dos = 0;
  // DOS times count in steps of two seconds; this bit restores the odd second.
  bool plusOne = false;
  uint32_t remainder = 0;
};
std::vector<DecodedTime> RefDecodeTimes(const Bytes& rec) {
  std::vector<DecodedTime> times(4);
  const unsigned word = U16(rec, 0);
  size_t pos = 2;
  for (int t = 0; t < 4; ++t) {
    // The word holds four groups of four bits, mtime in the top one. In a group, 8 means present,
    // 4 means one second more, and the low two bits count the remainder bytes. An absent time
    // takes up nothing in the record.
    const unsigned g = (word >> (12 - 4 * t)) & 0xF;
    if (!(g & 8)) continue;
    times[t].present = true;
    if (t != 0) times[t].dos = U32(rec, pos), pos += 4;
    times[t].plusOne = (g & 4) != 0;
    const unsigned c = g & 3;
    // The stored bytes are the upper ones of the 24 bits, lowest first. With two bytes 0x34 0x12
    // the shifts are 8 and 16, which gives 0x123400; with three they are 0, 8 and 16.
    for (unsigned j = 0; j < c; ++j) times[t].remainder |= uint32_t(rec.at(pos++)) << (8 * (3 - c + j));
  }
  EXPECT_EQ(pos, rec.size()) << "record has trailing bytes";
  return times;
}

TEST(KivpackBlocks, ChecksumCoversBytesFromOffsetTwoToTheCheckedEnd) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // This is the well-known check value for the digits 1 to 9. It is asserted first because the
  // checksum comparisons in these tests rest on TestCrc32.
  ASSERT_EQ(TestCrc32(check, 9), 0xCBF43926u);  // the test CRC itself

  // A 7-byte header: bytes 2..6 only.
  const Bytes end = EncodeEndHeader();
  // The two checksum bytes are taken from the result itself, so this line pins the rest of the
  // layout and the next one checks the checksum separately. The other layout tests do the same.
  ASSERT_EQ(end, (B({end[0], end[1], 0x7B, 0x00, 0x00, 0x07, 0x00})));
  EXPECT_EQ(U16(end, 0), ExpectedChecksum(end, 7));

  // A main header with an old-style comment is checked over 13 bytes only.
  MainHeaderFields main;
  main.flags = kMainOldComment;
  main.embedded = B({1, 2, 3, 4, 5, 6, 7});
  Bytes h = EncodeMainHeader(main);
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(U16(h, 5), 20);
  EXPECT_EQ(U16(h, 0), ExpectedChecksum(h, 13));
  // This byte lies at offset 13 + 3 = 16, inside the header size of 20 but behind the checked 13
  // bytes, so changing it must leave the checksum as it was.
  main.embedded[3] = 99;
  EXPECT_EQ(U16(EncodeMainHeader(main), 0), U16(h, 0));

  // An explicit checksum is stored as given, to build broken headers.
  EndHeaderFields broken;
  broken.crc = 0x1234;
  EXPECT_EQ(U16(EncodeEndHeader(broken), 0), 0x1234);
}

TEST(KivpackBlocks, MainEndAndUnknownBlockLayouts) {
  MainHeaderFields main;
  main.flags = kMainSolid;
  main.encryptVersion = 36;
  const Bytes m = EncodeMainHeader(main);
  // The version byte makes the header 14 bytes instead of 13. The flags word 0x0208 must announce
  // it although the test sets only kMainSolid, so the encoder adds that flag itself.
  EXPECT_EQ(m, (B({m[0], m[1], 0x73, 0x08, 0x02, 14, 0, 0, 0, 0, 0, 0, 0, 36})));
  EXPECT_EQ(U16(m, 0), ExpectedChecksum(m, 14));

  EndHeaderFields end;
  end.flags = kEndNextVolume;
  end.dataCrc = 0xA1B2C3D4;
  end.volumeNumber = 3;
  const Bytes e = EncodeEndHeader(end);
  // The size 13 is the 7 common bytes, 4 for the data CRC and 2 for the volume number. The test
  // sets only kEndNextVolume; the encoder has to flag the two optional fields, which gives 0x000B.
  EXPECT_EQ(e, (B({e[0], e[1], 0x7B, 0x0B, 0x00, 13, 0, 0xD4, 0xC3, 0xB2, 0xA1, 3, 0})));

  const Bytes u = EncodeUnknownBlock(0x77, 0x01020304, B({9}));
  // The header size 12 is made of the 7 common bytes, a 4-byte number stored low byte first, and
  // the one body byte.
  EXPECT_EQ(u, (B({u[0], u[1], 0x77, 0x00, 0x80, 12, 0, 4, 3, 2, 1, 9})));
  EXPECT_EQ(U16(u, 0), ExpectedChecksum(u, 12));
}

TEST(KivpackBlocks, SmallStoredEntryLayout) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter writer(sink);
  EntryInfo entry;
  entry.name = u"dir\\a.txt";
  entry.attributes = kAttrArchive;
  entry.mtime = {2010, 11, 11, 11, 33, 3, 0};  // odd second: DOS keeps 11:33:02
  ASSERT_TRUE(writer.AddFile(entry, B(std::string("hello"))));
  ASSERT_TRUE(writer.Finish());

  ASSERT_EQ(Bytes(archive.begin(), archive.begin() + 7), B({'K', 'i', 'v', '!', 0x1A, 0x07, 0x00}));
  const Bytes main(archive.begin() + 7, archive.begin() + 20);
  EXPECT_EQ(main, (B({main[0], main[1], 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0})));
  EXPECT_EQ(U16(main, 0), ExpectedChecksum(main, 13));

  // The marker takes 7 bytes and the main header 13, so the first block after them starts at
  // offset 20; later tests use the same offset.
  const size_t f = 20;
  const Bytes h(archive.begin() + f, archive.begin() + f + 32 + 9 + 2);
  EXPECT_EQ(h[2], 0x74);
  EXPECT_EQ(U16(h, 3), kFileExtendedTime);
  EXPECT_EQ(U16(h, 5), 43);                // 32 fixed + 9 name + 2 time groups
  EXPECT_EQ(U32(h, 7), 5u);                // packSize
  EXPECT_EQ(U32(h, 11), 5u);               // unpSize
  EXPECT_EQ(h[15], 2);                     // hostOS
  EXPECT_EQ(U32(h, 16), 0x3610A686u);      // CRC-32 of "hello"
  // The date half is 30 << 9 | 11 << 5 | 11 = 0x3D6B, with years counted from 1980. The time half
  // is 11 << 11 | 33 << 5 | 1 = 0x5C21, with seconds halved; the lost second is in the time group
  // at offset 41.
  EXPECT_EQ(U32(h, 20), 0x3D6B5C21u);      // 2010-11-11 11:33:02
  EXPECT_EQ(h[24], 29);                    // unpVersion
  EXPECT_EQ(h[25], '0');                   // stored
  EXPECT_EQ(U16(h, 26), 9);                // nameSize
  EXPECT_EQ(U32(h, 28), kAttrArchive);
  EXPECT_EQ(Bytes(h.begin() + 32, h.begin() + 41), B(std::string("dir\\a.txt")));
  EXPECT_EQ(U16(h, 41), 0xC000);           // mtime: present, +1 s, no remainder bytes
  EXPECT_EQ(U16(h, 0), ExpectedChecksum(h, 43));
  EXPECT_EQ(Bytes(archive.begin() + f + 43, archive.begin() + f + 48), B(std::string("hello")));

  const Bytes end(archive.begin() + f + 48, archive.end());
  // The comparison runs to the end of the archive, so it also shows that nothing follows the end
  // block.
  EXPECT_EQ(end, EncodeEndHeader());
}

TEST(KivpackBlocks, DirectoryEntryAndHighSizes) {
  FileHeaderFields f;
  std::string error;
  EntryInfo dir;
  dir.name = u"d";
  ASSERT_TRUE(MakeEntryHeader(dir, WriterOptions{}, true, f, error));
  Bytes h = EncodeFileHeader(f);
  // The result is compared with the full mask, since a test for non-zero would pass with just one
  // of its bits set.
  EXPECT_EQ(U16(h, 3) & kFileDirectoryMask, kFileDirectoryMask);
  EXPECT_EQ(U32(h, 28) & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(U32(h, 7), 0u);

  // The fields are reset because they still carry the flags and attributes of the directory entry.
  f = FileHeaderFields{};
  f.name = B(std::string("big"));
  f.extendedTime = false;
  f.packSize = 0x123456789ull;
  f.unpSize = 0x223456789ull;
  h = EncodeFileHeader(f);
  // The two high words add 8 bytes between the 32 fixed ones and the name, which moves from offset
  // 32 to 40: 32 + 8 + 3 = 43. For the packed size 0x123456789 the low word is 0x23456789 and the
  // high word 1.
  ASSERT_EQ(h.size(), 43u);
  EXPECT_EQ(U16(h, 3), kFileHighSizes);
  EXPECT_EQ(U32(h, 7), 0x23456789u);
  EXPECT_EQ(U32(h, 11), 0x23456789u);
  EXPECT_EQ(U32(h, 32), 1u);
  EXPECT_EQ(U32(h, 36), 2u);
  EXPECT_EQ(Bytes(h.begin() + 40, h.end()), B(std::string("big")));

  // 0xFFFFFFFF in the low word alone means "unknown size" to readers.
  struct Case {
    uint64_t pack, unp;
    bool high;
  } cases[] = {{0xFFFFFFFEull, 0xFFFFFFFEull, false},
               {0xFFFFFFFFull, 0xFFFFFFFFull, true},
               {5, 0x100000000ull, true},
               {0x100000000ull, 5, true}};
  // If either size reaches 0xFFFFFFFF, both high words are written, so the header grows from 35 to
  // 43 bytes even when the other size is only 5.
  for (const Case& c : cases) {
    f.packSize = c.pack;
    f.unpSize = c.unp;
    h = EncodeFileHeader(f);
    EXPECT_EQ((U16(h, 3) & kFileHighSizes) != 0, c.high) << std::hex << c.unp;
    EXPECT_EQ(h.size(), c.high ? 43u : 35u);
  }
}

TEST(KivpackBlocks, ExtendedTimeEncodings) {
  // Known groups: 0xE with 0x34 0x12 is +1 s and 0x123400;
  // 0xB with 0x01 0x02 0x03 is 0x030201; 0x8 reads no byte.
  EXPECT_EQ(EncodeExtendedTimes({0, true, 0x123400}, {}, {}, {}), B({0x00, 0xE0, 0x34, 0x12}));
  EXPECT_EQ(EncodeExtendedTimes({0, false, 0x030201}, {}, {}, {}), B({0x00, 0xB0, 1, 2, 3}));
  EXPECT_EQ(EncodeExtendedTimes({0, false, 0}, {}, {}, {}), B({0x00, 0x80}));
  // Just the top byte of this remainder is non-zero, so one byte is enough and the group is 8 + 1
  // = 9. Zero bytes at the low end are left out because a reader fills them in.
  EXPECT_EQ(EncodeExtendedTimes({0, false, 0x120000}, {}, {}, {}), B({0x00, 0x90, 0x12}));

  // ctime and atime carry their own DOS words; minimal remainder bytes.
  const TimeValue m{0, false, 1234567}, c{0x3D6B5C21, true, 0}, a{0x11223344, false, 0x560000};
  const Bytes rec = EncodeExtendedTimes(m, c, a, {});
  const std::vector<DecodedTime> t = RefDecodeTimes(rec);
  // The groups in turn: B is present with three bytes, as 1234567 is 0x12D687 and has no zero byte
  // to drop; C is present plus one second with no bytes; 9 is present with the single byte 0x56; 0
  // is the absent fourth time.
  EXPECT_EQ(U16(rec, 0), 0xBC90);
  EXPECT_EQ(t[0].remainder, 1234567u);
  EXPECT_TRUE(t[1].present && t[1].plusOne);
  EXPECT_EQ(t[1].dos, 0x3D6B5C21u);
  EXPECT_EQ(t[2].dos, 0x11223344u);
  EXPECT_EQ(t[2].remainder, 0x560000u);
  EXPECT_FALSE(t[3].present);

  // From local time: odd seconds survive as the +1 bit; out-of-range years clamp.
  TimeValue v = ToTimeValue({2010, 11, 11, 11, 33, 3, 9999999});
  EXPECT_EQ(v.dosTime, 0x3D6B5C21u);
  EXPECT_TRUE(v.oddSecond);
  EXPECT_EQ(v.remainder, 9999999u);
  // A year before 1980 does not fit a DOS time. Clamping also clears the odd second and the
  // remainder, so the result is exactly the earliest time and not a little after it.
  v = ToTimeValue({1975, 6, 1, 12, 0, 1, 5});
  EXPECT_EQ(v.dosTime, 0x00210000u);  // 1980-01-01 00:00:00
  EXPECT_FALSE(v.oddSecond);
  EXPECT_EQ(v.remainder, 0u);
}

TEST(KivpackNames, CompactWorkedExamplesAndEncoderRoundTrip) {
  // Known encodings, through the reference decoder.
  EXPECT_EQ(RefDecodeCompact(B({0x3F, 0x3F}), B({0x04, 0x50, 0x30, 0x31})), u"\u0430\u0431");
  EXPECT_EQ(RefDecodeCompact(B({'a', 'b', 'c', 'd', 0x3F}), B({0x04, 0xD0, 0x02, 0x16})),
            u"abcd\u0416");
  EXPECT_EQ(RefDecodeCompact(B({0xC0, 0xC1}), B({0x04, 0xC0, 0x80, 0x50})), u"\u0410\u0411");
  // Two copied bytes come back as 0xFFE9 and not as 0x00E9. An encoder that used a plain run for
  // accented letters would therefore change the name.
  EXPECT_EQ(RefDecodeCompact(B({0xE9, 0xE9}), B({0x00, 0xC0, 0x00})), u"\uFFE9\uFFE9");

  // Our encoder on the same inputs: decodes to the same units and is no
  // longer than the known encodings.
  struct Example {
    Bytes narrow;
    std::u16string name;
    size_t knownSize;
  } examples[] = {{B({0x3F, 0x3F}), u"\u0430\u0431", 4},
                  {B({'a', 'b', 'c', 'd', 0x3F}), u"abcd\u0416", 4},
                  {B({0xC0, 0xC1}), u"\u0410\u0411", 4}};
  for (const Example& e : examples) {
    const Bytes encoded = EncodeCompactName(e.narrow, e.name);
    EXPECT_EQ(RefDecodeCompact(e.narrow, encoded), e.name);
    EXPECT_LE(encoded.size(), e.knownSize);
  }

  // Whole name fields from the OEM conversion: narrow, zero, encoding.
  const std::u16string names[] = {
      u"\u041F\u0440\u0438\u0432\u0435\u0442.txt",  // Cyrillic, one high byte
      u"docs\\\u4E2D\u6587\\r\u00E9sum\u00E9.doc",  // CJK and Latin-1 mixed
      u"\U0001F600 smile",                          // a surrogate pair
      u"\uFF21\uFF22 \u0100\u0101\u0102",           // several high bytes
      std::u16string(300, u'x') + u"\u00FF",        // runs longer than one code allows
  };
  // For the last name, one run covers at most 0x7F + 2 = 129 units, so 300 equal letters need at
  // least three run codes.
  for (const std::u16string& name : names) {
    const NameField field = EncodeNameField(name, NameEncoding::kCompact);
    ASSERT_TRUE(field.unicode);
    // The first zero byte separates the two halves, so the narrow form itself must not contain
    // one. The second half can contain zeros, which is why the search goes from the front.
    const auto zero = std::find(field.bytes.begin(), field.bytes.end(), 0);
    ASSERT_NE(zero, field.bytes.end());
    const Bytes narrow(field.bytes.begin(), zero);
    EXPECT_EQ(narrow, ToOemName(name));
    EXPECT_EQ(RefDecodeCompact(narrow, Bytes(zero + 1, field.bytes.end())), name)
        << Utf16ToUtf8(name);
  }
}

#ifndef _WIN32  // on Windows the narrow form follows the system's OEM code page
TEST(KivpackNames, NarrowFormIsCp437WithQuestionMarks) {
  // In CP437 the capital U with diaeresis is 0x9A and the e with acute is 0x82; both differ from
  // their Latin-1 values.
  EXPECT_EQ(ToOemName(u"\u00DCber caf\u00E9"), B({0x9A, 'b', 'e', 'r', ' ', 'c', 'a', 'f', 0x82}));
  // The surrogate pair is two units but becomes one question mark, so the narrow name can be
  // shorter than the UTF-16 one.
  EXPECT_EQ(ToOemName(u"\u4E2D\U0001F600.txt"), B(std::string("??.txt")));
}
#endif

TEST(KivpackNames, Utf8AndAsciiNameFields) {
  NameField f = EncodeNameField(u"\u0416.txt", NameEncoding::kUtf8);
  EXPECT_TRUE(f.unicode);
  EXPECT_EQ(f.bytes, B({0xD0, 0x96, '.', 't', 'x', 't'}));  // no zero byte: the whole field is UTF-8
  // The pair is joined into one code point before encoding: a single four-byte sequence and not
  // two of three bytes.
  f = EncodeNameField(u"\U0001F600", NameEncoding::kUtf8);
  EXPECT_EQ(f.bytes, B({0xF0, 0x9F, 0x98, 0x80}));
  // An ASCII name comes out the same under both encodings, with no flag and no second half.
  for (NameEncoding enc : {NameEncoding::kUtf8, NameEncoding::kCompact}) {
    f = EncodeNameField(u"plain\\name.txt", enc);
    EXPECT_FALSE(f.unicode);
    EXPECT_EQ(f.bytes, B(std::string("plain\\name.txt")));
  }

  // The header flag follows the field; limits keep names intact for readers.
  WriterOptions utf8;
  utf8.names = NameEncoding::kUtf8;
  EntryInfo entry;
  entry.name = u"\u0416.txt";
  FileHeaderFields h;
  std::string error;
  ASSERT_TRUE(MakeEntryHeader(entry, utf8, false, h, error));
  const Bytes bytes = EncodeFileHeader(h);
  EXPECT_EQ(U16(bytes, 3) & kFileUnicodeName, kFileUnicodeName);
  // The size field counts bytes, not characters: this name has five units but takes six bytes.
  EXPECT_EQ(U16(bytes, 26), 6);

  entry.name = u"\u0416" + std::u16string(1021, u'a');  // 1022 units: the most a UTF-8 name keeps
  EXPECT_TRUE(MakeEntryHeader(entry, utf8, false, h, error));
  // The same string grows by one unit at a time: 1023 units are refused as UTF-8 and accepted in
  // compact form, and 1024 are too many for that form as well.
  entry.name += u'a';
  EXPECT_FALSE(MakeEntryHeader(entry, utf8, false, h, error));
  EXPECT_TRUE(MakeEntryHeader(entry, WriterOptions{}, false, h, error));  // compact keeps 1023
  entry.name += u'a';
  EXPECT_FALSE(MakeEntryHeader(entry, WriterOptions{}, false, h, error));
}

TEST(KivpackBlocks, CommentSubBlockLayout) {
  const Bytes text = B(std::string("Path=DemoApp\r\n"));
  const Bytes block = EncodeCommentBlock(text, false);
  // The header is 32 fixed bytes and the 3-byte name "CMT"; the text follows as data, so it counts
  // in the sizes and not in the header size of 35.
  ASSERT_EQ(block.size(), 35u + text.size());
  EXPECT_EQ(block[2], 0x7A);
  EXPECT_EQ(U16(block, 3), 0);
  EXPECT_EQ(U16(block, 5), 35);
  EXPECT_EQ(U32(block, 7), text.size());
  EXPECT_EQ(U32(block, 11), text.size());
  // Two different sums protect the block: this CRC-32 covers the text alone, and the 16-bit
  // checksum at the start covers the 35 header bytes.
  EXPECT_EQ(U32(block, 16), TestCrc32(text.data(), text.size()));
  EXPECT_EQ(block[24], 29);
  EXPECT_EQ(block[25], '0');
  EXPECT_EQ(U16(block, 26), 3);
  // The field that holds the attributes of a file entry tells here whether the text is narrow (0)
  // or UTF-16LE (1).
  EXPECT_EQ(U32(block, 28), 0u);  // narrow text
  EXPECT_EQ(Bytes(block.begin() + 32, block.begin() + 35), B(std::string("CMT")));
  EXPECT_EQ(U16(block, 0), ExpectedChecksum(block, 35));
  EXPECT_EQ(Bytes(block.begin() + 35, block.end()), text);

  const Bytes wide = B({'P', 0, '=', 0, 0x16, 0x04});
  const Bytes wideBlock = EncodeCommentBlock(wide, true);
  EXPECT_EQ(U32(wideBlock, 28), 1u);  // UTF-16LE text

  // The comment must precede the entries, where readers look for it.
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter writer(sink);
  ASSERT_TRUE(writer.AddComment(text, false));
  EntryInfo e;
  e.name = u"f";
  ASSERT_TRUE(writer.AddFile(e, Bytes{}));
  // Once an entry has been added, the call returns false. The check after it finds the first
  // comment at offset 20, directly behind the main header.
  EXPECT_FALSE(writer.AddComment(text, false));
  EXPECT_EQ(Bytes(archive.begin() + 20, archive.begin() + 20 + block.size()), block);
}

// Delivers a fixed number of bytes whatever size the writer was promised.
class CountingSource : public DataSource {
 public:
  explicit CountingSource(size_t n) : left_(n) {}
  // Each call succeeds and the end shows only as a count of zero, so a writer can notice a wrong
  // size just by counting what it receives.
  bool Read(uint8_t* buffer, size_t capacity, size_t& got) override {
    got = std::min(capacity, left_);
    std::fill(buffer, buffer + got, uint8_t('z'));
    left_ -= got;
    return true;
  }

 private:
  size_t left_;
};

TEST(KivpackWriter, StreamedEntryGetsItsCrcAndSizeMismatchFails) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter writer(sink);
  EntryInfo e;
  e.name = u"z";
  CountingSource exact(3);
  ASSERT_TRUE(writer.AddFile(e, exact, 3));
  // The header precedes the data in the archive, yet its CRC field at offset 16 must hold the sum
  // of the streamed bytes. The header checksum covers that field, so it has to be computed with
  // the final CRC in place.
  EXPECT_EQ(U32(archive, 20 + 16), TestCrc32(reinterpret_cast<const uint8_t*>("zzz"), 3));
  EXPECT_EQ(U16(archive, 20), ExpectedChecksum(Bytes(archive.begin() + 20, archive.begin() + 20 + 35), 35));

  // One source ends a byte early and the other has a byte too many for the promised size of 3;
  // both must be refused. A source that grew cannot just be cut off.
  for (size_t delivered : {2u, 4u}) {
    Bytes out;
    MemorySink s(out);
    ArchiveWriter w(s);
    CountingSource changed(delivered);
    EXPECT_FALSE(w.AddFile(e, changed, 3)) << delivered;
    EXPECT_FALSE(w.Finish());  // the archive is incomplete and stays so
  }
}

// Gives each test its own directory, created before the test and removed after it, together with
// helpers that run kivpack in this process.
class KivpackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock value in the name keeps a run from reusing files that an earlier one left behind.
    dir_ = fs::temp_directory_path() /
           ("kivpack_writer_test_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error-code form does not throw, so a failed cleanup does not fail a test that has
    // passed.
    fs::remove_all(dir_, ec);
  }
  void WriteFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  Bytes ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  int Run(std::vector<std::string> args, std::string* errText = nullptr) {
    std::ostringstream out, err;
    const int rc = RunKivpack(args, out, err);
    if (errText) *errText = err.str();
    return rc;
  }
  std::string P(const fs::path& p) { return PathToUtf8(p); }
  fs::path dir_;
};

TEST_F(KivpackFiles, ListReadsWhatTheWriterWrote) {
  const fs::path path = dir_ / "crafted.sfx";
  Bytes archive(100, 0xCC);  // a stand-in module before the archive
  // The sink appends to the 100 bytes already there, so the marker lands at offset 100, the value
  // that sfxOffset must report.
  MemorySink sink(archive);
  ArchiveWriter writer(sink, WriterOptions{kMainSolid, {}, NameEncoding::kCompact});
  ASSERT_TRUE(writer.AddComment(B(std::string("Title=x")), false));
  EntryInfo d;
  d.name = u"\u0416";
  // The odd second is stored as 58 plus the extra-second bit, so the 59 and the remainder read
  // back below show that the lister joins the parts again.
  d.mtime = {2020, 2, 29, 23, 59, 59, 1234500};
  ASSERT_TRUE(writer.AddDirectory(d));
  EntryInfo f;
  f.name = u"\u0416\\f.bin";
  f.attributes = kAttrReadOnly | kAttrArchive;
  ASSERT_TRUE(writer.AddFile(f, B(std::string("12345"))));
  // A third entry with a broken checksum.
  FileHeaderFields bad;
  std::string error;
  EntryInfo g;
  g.name = u"g";
  ASSERT_TRUE(MakeEntryHeader(g, WriterOptions{}, false, bad, error));
  bad.crc = 0;
  // The raw block goes in as encoded, with its wrong checksum of 0, which MakeEntryHeader would
  // not produce by itself.
  ASSERT_TRUE(writer.AddRawBlock(EncodeFileHeader(bad)));
  ASSERT_TRUE(writer.Finish());
  WriteFile(path, std::string(archive.begin(), archive.end()));

  ArchiveListing listing;
  ASSERT_TRUE(ReadListing(path, listing, error)) << error;
  EXPECT_EQ(listing.sfxOffset, 100u);
  EXPECT_EQ(listing.mainFlags, kMainSolid);
  EXPECT_TRUE(listing.hasComment);
  EXPECT_EQ(listing.commentSize, 7u);
  EXPECT_TRUE(listing.endFound);
  ASSERT_EQ(listing.entries.size(), 3u);
  const ListedEntry& e0 = listing.entries[0];
  EXPECT_EQ(e0.name, u"\u0416");
  EXPECT_TRUE(e0.directory);
  EXPECT_EQ(e0.mtime.second, 59);
  EXPECT_EQ(e0.mtime.remainder, 1234500u);
  const ListedEntry& e1 = listing.entries[1];
  EXPECT_EQ(e1.name, u"\u0416\\f.bin");
  EXPECT_EQ(e1.unpSize, 5u);
  EXPECT_EQ(e1.fileCrc, TestCrc32(reinterpret_cast<const uint8_t*>("12345"), 5));
  EXPECT_EQ(e1.attributes, kAttrReadOnly | kAttrArchive);
  EXPECT_TRUE(e1.checksumOk);
  EXPECT_FALSE(listing.entries[2].checksumOk);
  // The broken entry is listed and counts as one problem, but it does not stop the walk: the end
  // block after it was found.
  EXPECT_EQ(listing.problems.size(), 1u);
}

// Where the walk stops on damage and what it says, once for each kind of
// cut or broken header; names are shown as stored, colon included.
TEST_F(KivpackFiles, ListReportsWhereTheWalkStops) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter writer(sink);
  EntryInfo e;
  e.name = u"a:b.txt";
  ASSERT_TRUE(writer.AddFile(e, Bytes(100, 'x')));
  ASSERT_TRUE(writer.Finish());
  const size_t header = 7 + 13;             // marker and main header
  const size_t data = archive.size() - 7 - 100;  // before the end block and the stored data
  auto cut = [&](size_t size) { return Bytes(archive.begin(), archive.begin() + size); };
  Bytes tinyHeader = archive;
  // The size field at offsets 5 and 6 now says 3. A header shorter than its own 7 common bytes
  // cannot be stepped over, so the walk must stop there and give its offset, 20.
  tinyHeader[header + 5] = 3;  // headerSize below the common fields
  tinyHeader[header + 6] = 0;
  struct Case {
    const char* what;
    Bytes file;
    const char* problem;  // null: none
    bool end;
  } cases[] = {
      {"whole", archive, nullptr, true},
      {"no end block", cut(archive.size() - 7), nullptr, false},
      {"end block cut", cut(archive.size() - 3), "unexpected end of archive", false},
      {"data cut", cut(data + 50), "unexpected end of archive", false},
      {"header cut", cut(header + 10), "unexpected end of archive", false},
      {"header size below 7", tinyHeader, "broken header at offset 20", false},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / "damaged.kiv";
    WriteFile(path, std::string(c.file.begin(), c.file.end()));
    ArchiveListing listing;
    std::string error;
    // Damage is reported through the listing, so the call succeeds even for a cut archive. A
    // missing end block alone is no problem; it shows only in endFound.
    ASSERT_TRUE(ReadListing(path, listing, error)) << c.what << ": " << error;
    EXPECT_EQ(listing.endFound, c.end) << c.what;
    if (c.problem) {
      EXPECT_EQ(listing.problems, std::vector<std::string>{c.problem}) << c.what;
    } else {
      EXPECT_TRUE(listing.problems.empty()) << c.what;
      ASSERT_EQ(listing.entries.size(), 1u) << c.what;
      EXPECT_EQ(listing.entries[0].name, u"a:b.txt");
    }
  }
}

TEST_F(KivpackFiles, CreateStoresRelativeNamesAndBuildsSfx) {
  WriteFile(dir_ / "in" / "top" / "a.txt", "alpha");
  WriteFile(dir_ / "in" / "top" / "sub" / "b.txt", "beta");
  WriteFile(dir_ / "in" / "single.txt", "one");
  WriteFile(dir_ / "module.bin", std::string(64, 'M'));
  WriteFile(dir_ / "script.txt", "Path=\xD0\x96\n");
  const fs::path out = dir_ / "out.sfx";
  std::string err;
  ASSERT_EQ(Run({"create", P(out), P(dir_ / "in" / "top"), P(dir_ / "in" / "single.txt"), "--sfx",
                 P(dir_ / "module.bin"), "--comment", P(dir_ / "script.txt"), "--comment-utf16",
                 "--names=utf8"},
                &err),
            kExitOk)
      << err;

  const Bytes file = ReadFile(out);
  // The file must reach past the 64 module bytes and the 7-byte marker before the ranges below are
  // taken from it.
  ASSERT_GT(file.size(), 64u + 7u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 64), Bytes(64, 'M'));
  EXPECT_EQ(Bytes(file.begin() + 64, file.begin() + 71), ArchiveMarker());
#ifndef _WIN32
  // An archive with a module is meant to be run as a program, so the owner's execute bit must be
  // set on systems that have one.
  EXPECT_NE(fs::status(out).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif

  ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(ReadListing(out, listing, error)) << error;
  EXPECT_EQ(listing.sfxOffset, 64u);
  EXPECT_TRUE(listing.commentUtf16);
  EXPECT_EQ(listing.commentSize, 14u);  // "Path=Ж\n" as UTF-16LE
  std::vector<std::u16string> names;
  for (const ListedEntry& e : listing.entries) names.push_back(e.name);
  // Names start at the last component of each argument, so "in" does not appear. A directory comes
  // before its contents, and the arguments keep their order: single.txt stays last although it
  // sorts before top.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"top", u"top\\a.txt", u"top\\sub",
                                                u"top\\sub\\b.txt", u"single.txt"}));
  EXPECT_TRUE(listing.problems.empty());
  // The temporary name beside the output must be gone after a successful run.
  EXPECT_FALSE(fs::exists(dir_ / "out.sfx.kivpack-tmp"));
}

TEST_F(KivpackFiles, RejectedCommandLines) {
  WriteFile(dir_ / "f.txt", "x");
  const Bytes marker = ArchiveMarker();
  // ReadListing is given no offset for the archive, so a marker inside the module could pass for
  // the archive's start. Such a module is refused.
  WriteFile(dir_ / "marked.bin", std::string("prefix") + std::string(marker.begin(), marker.end()) + "tail");
  const std::string out = P(dir_ / "o.kiv"), in = P(dir_ / "f.txt");
  // Mistakes on the command line are usage errors (a code no module uses);
  // files that cannot be used are errors.
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int code;
  } cases[] = {
      {{"create", out, in, "--ppm-order", "17"}, "--ppm-order", kExitUsage},
      {{"create", out, in, "--ppm-order", "1"}, "--ppm-order", kExitUsage},
      {{"create", out, in, "--ppm-memory", "257"}, "--ppm-memory", kExitUsage},
      {{"create", out, in, "--store", "--ppm-memory", "8"}, "storing", kExitUsage},
      {{"create", out, in, "--level", "9"}, "--level", kExitUsage},
      {{"create", out, in, "--password-file", P(dir_ / "none.txt")}, "cannot read the password file", kExitError},
      {{"create", out, in, "--password-file", in, "--crypt-version", "30"}, "29 or 36", kExitUsage},
      {{"create", out, in, "--encrypt-headers"}, "need --password-file", kExitUsage},
      {{"list", out, "--password-file", in, "--password"}, "either", kExitUsage},
      {{"create", out, in, "--names", "latin1"}, "--names", kExitUsage},
      {{"create", out, in, "--bogus"}, "unknown option", kExitUsage},
      {{"create", out}, "PATH", kExitUsage},
      {{"create", out, in, "--sfx", P(dir_ / "marked.bin")}, "marker", kExitError},
      {{"create", out, in, "--sfx", "win128"}, "linux, win32 and win64", kExitError},
      {{"test", out, "--sfx", in}, "takes no option", kExitUsage},
      {{"extract", "-C", P(dir_)}, "exactly one archive", kExitUsage},
      {{"extract", out, "--yes", "--no"}, "exclude each other", kExitUsage},
      {{"frobnicate", out}, "unknown command", kExitUsage},
  };
  for (const Case& c : cases) {
    std::string err;
    // The archive o.kiv does not exist while these cases run, so the list, test and extract cases
    // also show that options are checked before the archive is opened.
    EXPECT_EQ(Run(c.args, &err), c.code) << c.args[0] << " " << c.args[1];
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // The create cases share this output path, so one check after the loop shows that none of them
  // left a file there.
  EXPECT_FALSE(fs::exists(dir_ / "o.kiv"));
  // auto stores for now.
  EXPECT_EQ(Run({"create", out, in, "--method", "auto"}), kExitOk);
}

}  // namespace
}  // namespace kiv::pack
