#include "archive/block_headers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "crypt/aes_decryptor.h"
#include "support/disk_file.h"
#include "support/text.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// Plain bitwise CRC-32, independent of the library's table-driven one.
uint32_t ReferenceCrcRegister(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

// A header with its size and checksum filled in.
Bytes MakeHeader(uint8_t type, uint16_t flags, const Bytes& body) {
  Bytes h = {0, 0, type};
  Put16(h, flags);
  Put16(h, uint32_t(7 + body.size()));
  h.insert(h.end(), body.begin(), body.end());
  uint16_t crc = uint16_t(~ReferenceCrcRegister(h.data() + 2, h.size() - 2));
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  return h;
}

constexpr uint32_t DosTime(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 | uint32_t(hour) << 11 |
         uint32_t(minute) << 5 | uint32_t(second / 2);
}

struct Entry {
  uint8_t type = kBlockFile;
  uint16_t flags = 0;
  uint32_t packSize = 0, unpSize = 0;
  uint8_t hostOS = 2;
  uint32_t fileTime = DosTime(2025, 6, 15, 10, 30, 20);
  uint8_t unpVersion = 29;
  uint32_t attributes = 0x20;
  uint32_t packHigh = 0, unpHigh = 0;
  Bytes name = {'f'};
  Bytes tail;  // extra data, salt and extended times, as stored
};

Bytes EntryBytes(const Entry& e) {
  Bytes body;
  Put32(body, e.packSize);
  Put32(body, e.unpSize);
  body.push_back(e.hostOS);
  Put32(body, 0x12345678);  // file CRC
  Put32(body, e.fileTime);
  body.push_back(e.unpVersion);
  body.push_back('0');
  Put16(body, uint32_t(e.name.size()));
  Put32(body, e.attributes);
  if (e.flags & kFileHighSizes) {
    Put32(body, e.packHigh);
    Put32(body, e.unpHigh);
  }
  body.insert(body.end(), e.name.begin(), e.name.end());
  body.insert(body.end(), e.tail.begin(), e.tail.end());
  return MakeHeader(e.type, e.flags, body);
}

// Header bytes in a file, opened for reading at offset 0.
class HeaderFile {
 public:
  explicit HeaderFile(const Bytes& bytes) {
    std::ofstream(dir_.Native(u"h.bin"), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                                   std::streamsize(bytes.size()));
    std::u16string name = dir_.Path(u"h.bin");
    EXPECT_TRUE(file.Open(nullptr, name.c_str(), false, false));
  }
  test::TempDir dir_;
  DiskFile file;
};

// Reads a whole file header the way the archive reader does.
void DecodeEntry(const Entry& e, FileHeader& header) {
  HeaderFile f(EntryBytes(e));
  HeaderBuffer buffer(f.file);
  buffer.Fill(7);
  BlockHeader common = ReadBlockHeader(buffer);
  buffer.Fill(RestOfHeaderSize(common));
  DecodeFileHeader(buffer, common, header);
  EXPECT_EQ(HeaderCheckValue(buffer.Checksum(ChecksumIsPartial(common))), common.crc);
}

TEST(HeaderBufferTest, ChecksumOfASevenByteHeaderCoversBytesTwoToSix) {
  Bytes h = MakeHeader(0x7C, 0x0000, {});
  HeaderFile f(h);
  HeaderBuffer buffer(f.file);
  buffer.Fill(7);
  BlockHeader common = ReadBlockHeader(buffer);
  EXPECT_EQ(common.headerSize, 7);
  EXPECT_EQ(buffer.Checksum(false), ReferenceCrcRegister(h.data() + 2, 5));
  EXPECT_EQ(buffer.Checksum(true), ReferenceCrcRegister(h.data() + 2, 5));
  EXPECT_EQ(HeaderCheckValue(buffer.Checksum(false)), common.crc);
}

TEST(HeaderBufferTest, FieldsBeyondTheHeaderReadAsZeroWithoutMoving) {
  HeaderFile f({1, 2, 3, 4, 5, 6, 7});
  HeaderBuffer buffer(f.file);
  buffer.Fill(20);  // short read at the end of the file
  EXPECT_EQ(buffer.Size(), 7u);
  EXPECT_EQ(buffer.ReadU32(), 0x04030201u);
  EXPECT_EQ(buffer.ReadU32(), 0u);  // 3 bytes left
  EXPECT_EQ(buffer.Pos(), 4u);
  uint8_t four[4] = {9, 9, 9, 9};
  buffer.ReadBytes(four, 4);  // all or nothing
  EXPECT_EQ(std::memcmp(four, "\0\0\0\0", 4), 0);
  EXPECT_EQ(buffer.Pos(), 4u);
  EXPECT_EQ(buffer.ReadU8(), 5);
  EXPECT_EQ(buffer.ReadU16(), 0x0706);
  EXPECT_EQ(buffer.ReadU8(), 0);
  EXPECT_EQ(buffer.Pos(), 7u);
  // Checksums of tiny headers.
  HeaderFile two({1, 2});
  HeaderBuffer tiny(two.file);
  tiny.Fill(7);
  EXPECT_EQ(tiny.Checksum(false), 0xFFFFFFFFu);
}

// With a decryptor the bytes come in whole 16-byte blocks. Only sizes and file
// positions are checked here: they do not depend on the plaintext.
TEST(HeaderBufferTest, EncryptedFillsReadWholeBlocks) {
  HeaderFile f(Bytes(64, 0x5A));
  AesDecryptor decryptor;
  {
    // An end block of 13 bytes: the second fill finds its bytes already
    // decrypted, so nothing is read and the size stays at 7.
    HeaderBuffer buffer(f.file);
    buffer.SetDecryptor(&decryptor);
    buffer.Fill(7);
    EXPECT_EQ(buffer.Size(), 7u);
    EXPECT_EQ(buffer.Fetched(), 16u);
    EXPECT_EQ(f.file.Tell(), 16);
    buffer.Fill(6);
    EXPECT_EQ(buffer.Size(), 7u);
    EXPECT_EQ(f.file.Tell(), 16);
  }
  {
    HeaderBuffer buffer(f.file);
    buffer.SetDecryptor(&decryptor);
    buffer.Fill(7);
    buffer.Fill(9);  // exactly the block: nothing more to read
    EXPECT_EQ(buffer.Size(), 16u);
    EXPECT_EQ(f.file.Tell(), 32);
    buffer.Fill(17);  // 17 missing bytes round up to 32
    EXPECT_EQ(buffer.Size(), 33u);
    EXPECT_EQ(buffer.Fetched(), 48u);
    EXPECT_EQ(f.file.Tell(), 64);
    buffer.Fill(20);  // at the end of the file: size does not grow
    EXPECT_EQ(buffer.Size(), 33u);
    EXPECT_EQ(buffer.Fetched(), 64u);
  }
}

TEST(FileHeaderTest, SizesAndUnknownUnpackedSize) {
  FileHeader header;
  Entry e;
  e.packSize = 100;
  e.unpSize = 0xFFFFFFFFu;
  DecodeEntry(e, header);
  EXPECT_EQ(header.packedSize64, 100);
  EXPECT_EQ(header.unpSize, 0x7FFFFFFFu);
  EXPECT_EQ(header.unpackedSize64, 0x7FFFFFFF7FFFFFFFll);

  e.flags = kFileHighSizes;
  e.packSize = 5;
  e.packHigh = 2;
  e.unpHigh = 3;
  DecodeEntry(e, header);
  EXPECT_EQ(header.packedSize64, (2ll << 32) + 5);
  EXPECT_EQ(header.unpackedSize64, (3ll << 32) + 0xFFFFFFFFll);  // a known size when the high part is there
}

TEST(FileHeaderTest, LongNameFieldKeepsTheFirst1023Bytes) {
  Entry e;
  e.name.resize(5000);
  for (size_t i = 0; i < e.name.size(); ++i) e.name[i] = uint8_t('a' + i % 26);
  FileHeader header;
  DecodeEntry(e, header);
  ASSERT_EQ(std::strlen(header.name), 1023u);
  EXPECT_EQ(std::memcmp(header.name, e.name.data(), 1023), 0);
}

struct TimeCase {
  const char* what;
  uint16_t timeFlags;
  Bytes stored;
  bool creation;  // the group is the creation time's (a DOS time precedes it)
  int addedSeconds;
  int32_t remainder;
};

TEST(FileHeaderTest, ExtendedTimes) {
  const uint32_t creationDos = DosTime(2020, 1, 2, 3, 4, 6);
  const TimeCase cases[] = {
      {"mtime 0xE", 0xE000, {0x34, 0x12}, false, 1, 0x123400},
      {"mtime 0xB", 0xB000, {0x01, 0x02, 0x03}, false, 0, 0x030201},
      {"mtime 0x8", 0x8000, {}, false, 0, 0},
      {"ctime 0xE", 0x0E00, {0x34, 0x12}, true, 1, 0x123400},
      {"ctime 0xB", 0x0B00, {0x01, 0x02, 0x03}, true, 0, 0x030201},
      {"ctime 0x8", 0x0800, {}, true, 0, 0},
  };
  for (const TimeCase& c : cases) {
    Entry e;
    e.flags = kFileExtendedTime;
    Put16(e.tail, c.timeFlags);
    if (c.creation) Put32(e.tail, creationDos);
    e.tail.insert(e.tail.end(), c.stored.begin(), c.stored.end());
    FileHeader header;
    DecodeEntry(e, header);
    TimeFields base;
    base.FromDosTime(c.creation ? creationDos : e.fileTime);
    const TimeFields& t = c.creation ? header.ctime : header.mtime;
    EXPECT_EQ(t.year, base.year) << c.what;
    EXPECT_EQ(t.minute, base.minute) << c.what;
    EXPECT_EQ(t.second, base.second + c.addedSeconds) << c.what;
    EXPECT_EQ(t.remainder, c.remainder) << c.what;
    EXPECT_FALSE(header.atime.IsSet()) << c.what;
    EXPECT_FALSE(header.arcTime.IsSet()) << c.what;
    if (!c.creation) {
      EXPECT_FALSE(header.ctime.IsSet()) << c.what;
    }
  }
}

TEST(FileHeaderTest, DirectoriesAndAttributes) {
  struct Case {
    uint8_t version, hostOS;
    uint16_t flags;
    uint32_t attributes;
    bool directory;
    uint32_t expectedAttributes;
  } cases[] = {
      {15, 2, 0, 0x10, true, 0x10},      // old versions mark directories by attribute only
      {29, 2, 0, 0x10, false, 0x10},     // newer ones need the dictionary bits
      {29, 2, 0x00E0, 0x10, true, 0x10},
      {29, 3, 0x00E0, 0x41ED, true, 0x41ED},  // kept for the extraction to rebuild
      {29, 6, 0x00E0, 0x41ED, true, 0x10},    // rebuilt at once
      {29, 7, 0, 0x81A4, false, 0x20},
  };
  for (const Case& c : cases) {
    Entry e;
    e.unpVersion = c.version;
    e.hostOS = c.hostOS;
    e.flags = c.flags;
    e.attributes = c.attributes;
    FileHeader header;
    DecodeEntry(e, header);
    EXPECT_EQ(header.IsDirectory(), c.directory) << int(c.version) << "/" << int(c.hostOS);
    EXPECT_EQ(header.attributes, c.expectedAttributes) << int(c.version) << "/" << int(c.hostOS);
  }
}

TEST(FileHeaderTest, SeparatorsAndColonsInBothNames) {
  Entry e;
  e.flags = kFileUnicodeName;
  // Narrow "a/b:c", then a compact encoding copying all five narrow bytes.
  e.name = {'a', '/', 'b', ':', 'c', 0, 0x00, 0xC0, 0x03};
  FileHeader header;
  DecodeEntry(e, header);
  EXPECT_STREQ(header.name, "a\\b_c");
  EXPECT_EQ(std::u16string(header.nameW), u"a\\b_c");
  EXPECT_TRUE(header.flags & kFileUnicodeName);
}

TEST(FileHeaderTest, SeparatorWalkSkipsTrailBytes) {
  uint8_t table[257] = {};
  table[0x81] = 1;
  table[256] = 1;
  SetLeadByteTableForTest(table);
  Entry e;
  e.name = {0x81, '\\', '/', 0x81, ':', ':'};  // two double-byte characters, then separators
  FileHeader header;
  DecodeEntry(e, header);
  InitLeadByteTable();
  EXPECT_STREQ(header.name, "\x81\\\\\x81:_");
}

TEST(FileHeaderTest, UnicodeNameForms) {
  {
    // A field without a zero byte is a UTF-8 name.
    Entry e;
    e.flags = kFileUnicodeName;
    e.name = {0xD0, 0x96};
    FileHeader header;
    DecodeEntry(e, header);
    EXPECT_EQ(std::u16string(header.nameW), u"\u0416");
    EXPECT_NE(header.name[0], 0);
    EXPECT_TRUE(header.flags & kFileUnicodeName);
#ifndef _WIN32
    // The narrow form is rebuilt in the OEM code page (CP437 here), which has
    // no Cyrillic letters; an accented Latin letter does exist there.
    EXPECT_STREQ(header.name, "?");
    e.name = {'a', 0xC3, 0xA9};
    e.name.push_back('b');
    FileHeader latin;
    DecodeEntry(e, latin);
    EXPECT_STREQ(latin.name, "a\x82" "b");
#endif
  }
  {
    // A compact part with only its high byte produces nothing.
    Entry e;
    e.flags = kFileUnicodeName;
    e.name = {'x', 0, 0x04};
    FileHeader header;
    DecodeEntry(e, header);
    EXPECT_STREQ(header.name, "x");
    EXPECT_EQ(header.nameW[0], 0);
    EXPECT_FALSE(header.flags & kFileUnicodeName);
  }
  {
    // Without the flag any Unicode part is ignored.
    Entry e;
    e.name = {'y', 0, 0x04, 0x50, 0x30};
    FileHeader header;
    header.nameW[0] = u'!';
    DecodeEntry(e, header);
    EXPECT_STREQ(header.name, "y");
    EXPECT_EQ(header.nameW[0], 0);
  }
}

TEST(SubBlockTest, ExtraDataSaltAndPartialChecksum) {
  Entry e;
  e.type = kBlockSub;
  e.flags = kFileHasSalt;
  e.name = {'C', 'M', 'T'};
  e.tail = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 1, 2, 3, 4, 5, 6, 7, 8};
  FileHeader header;
  DecodeEntry(e, header);
  EXPECT_STREQ(header.name, "CMT");
  ASSERT_EQ(header.extraData.Count(), 5u);
  EXPECT_EQ(std::memcmp(header.extraData.Data(), e.tail.data(), 5), 0);
  EXPECT_EQ(std::memcmp(header.salt, e.tail.data() + 5, 8), 0);

  // A following sub-block without extra data does not keep the old bytes.
  Entry bare;
  bare.type = kBlockSub;
  bare.name = {'A', 'V'};
  DecodeEntry(bare, header);
  EXPECT_EQ(header.extraData.Count(), 0u);

  BlockHeader inlineComment{0, kBlockSub, kFileInlineComment, 40};
  EXPECT_TRUE(ChecksumIsPartial(inlineComment));
  BlockHeader endBlock{0, kBlockEnd, kFileInlineComment, 40};
  EXPECT_FALSE(ChecksumIsPartial(endBlock));
}

TEST(MainAndEndHeaderTest, Fields) {
  struct Case {
    uint16_t flags;
    uint8_t expectedVersion;
  } cases[] = {
      {kMainHasEncryptVersion, 36},
      {kMainHasEncryptVersion | kMainOldComment, 0},  // the old comment hides the version byte
      {0, 0},
  };
  for (const Case& c : cases) {
    Bytes body = {0, 0, 0, 0, 0, 0, 36, 0x75, 0x75};
    HeaderFile f(MakeHeader(kBlockMain, c.flags, body));
    HeaderBuffer buffer(f.file);
    buffer.Fill(7);
    BlockHeader common = ReadBlockHeader(buffer);
    EXPECT_EQ(RestOfHeaderSize(common), (c.flags & kMainOldComment) ? 6u : 9u);
    buffer.Fill(RestOfHeaderSize(common));
    MainHeader main;
    DecodeMainHeader(buffer, common, main);
    EXPECT_EQ(main.encryptVersion, c.expectedVersion) << c.flags;
    EXPECT_EQ(main.flags, c.flags);
  }

  Bytes body;
  Put32(body, 0xCAFEBABE);
  Put16(body, 7);
  HeaderFile f(MakeHeader(kBlockEnd, kEndHasDataCrc | kEndHasVolumeNumber | kEndNextVolume, body));
  HeaderBuffer buffer(f.file);
  buffer.Fill(7);
  BlockHeader common = ReadBlockHeader(buffer);
  buffer.Fill(RestOfHeaderSize(common));
  EndHeader end;
  DecodeEndHeader(buffer, common, end);
  EXPECT_EQ(end.dataCrc, 0xCAFEBABEu);
  EXPECT_EQ(end.volumeNumber, 7);
  EXPECT_EQ(HeaderCheckValue(buffer.Checksum(false)), end.crc);
}

TEST(UnknownBlockTest, DataSizeOnlyWithTheFlag) {
  Bytes body;
  Put32(body, 1234);
  for (uint16_t flags : {uint16_t(0), kBlockHasDataSize}) {
    HeaderFile f(MakeHeader(0x7C, flags, body));
    HeaderBuffer buffer(f.file);
    buffer.Fill(7);
    BlockHeader common = ReadBlockHeader(buffer);
    buffer.Fill(RestOfHeaderSize(common));
    EXPECT_EQ(DecodeUnknownBlock(buffer, common), flags ? 1234u : 0u);
  }
  // The old comment block reads its six fixed bytes whatever its size says.
  EXPECT_EQ(RestOfHeaderSize({0, kBlockOldComment, 0, 200}), 6u);
}

}  // namespace
}  // namespace kiv
