/*
 * Checks how ArchiveReader finds, opens and walks archives, using small files built byte by byte.
 * MakeHeader gives a block its size and checksum, the helpers above the fixture supply the bodies,
 * and Cat joins the blocks behind kMarker; the fixture writes the result to a temporary folder and
 * opens it. The tests then compare the reader's fields and file positions, the lines caught by the
 * scripted front end, and the exit code. FetchHeader reads a header and GoToNextBlock moves past
 * its block, so a walk alternates the two. Outcomes that end the process run as death tests.
 */
#include "archive/archive_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "support/error_state.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// Bitwise CRC-32 without the final inversion; MakeHeader inverts the result and keeps its low 16
// bits.
uint32_t ReferenceCrcRegister(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

// Low byte first: 0x1234 is appended as 34 12.
void Put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kMarker = {'K', 'i', 'v', '!', 0x1A, 0x07, 0x00};

// A header with its size and checksum filled in.
Bytes MakeHeader(uint8_t type, uint16_t flags, const Bytes& body) {
  // The two leading zeros hold the place of the checksum, which can only be computed once type,
  // flags, size and body are in place.
  Bytes h = {0, 0, type};
  Put16(h, flags);
  // The size counts the 7 common bytes (checksum 2, type 1, flags 2, size 2) as well as the body.
  Put16(h, uint32_t(7 + body.size()));
  h.insert(h.end(), body.begin(), body.end());
  // The checksum covers everything from the type byte on, but not itself.
  uint16_t crc = uint16_t(~ReferenceCrcRegister(h.data() + 2, h.size() - 2));
  h[0] = uint8_t(crc);
  h[1] = uint8_t(crc >> 8);
  return h;
}

// Six body bytes make a 13-byte header, so the first block after marker and main header starts at
// 7 + 13 = 20. A non-negative encryptVersion sets its flag and adds one byte, which moves that
// block to 21.
Bytes Main(uint16_t flags = 0, int encryptVersion = -1) {
  Bytes body = {0, 0, 0, 0, 0, 0};
  if (encryptVersion >= 0) {
    flags |= kMainHasEncryptVersion;
    body.push_back(uint8_t(encryptVersion));
  }
  return MakeHeader(kBlockMain, flags, body);
}

// A file header (or sub-block) followed by its data.
Bytes Entry(const std::string& name, const Bytes& data, uint8_t type = kBlockFile, uint32_t packSize = UINT32_MAX,
            uint16_t flags = 0, uint32_t packHigh = 0) {
  // The fixed part of the body is 25 bytes, so with the 7 common ones a header takes 32 bytes plus
  // the name, and 8 more with kFileHighSizes.
  Bytes body;
  // UINT32_MAX stands for the real data size; another value lets the header claim a size that
  // differs from the data appended.
  Put32(body, packSize == UINT32_MAX ? uint32_t(data.size()) : packSize);
  Put32(body, uint32_t(data.size()));
  body.push_back(2);
  Put32(body, 0);
  Put32(body, 0x5ACF5000);
  body.push_back(29);
  body.push_back('0');
  Put16(body, uint32_t(name.size()));
  Put32(body, 0x20);
  // The high halves go between the fixed part and the name, and only when the flag announces them.
  if (flags & kFileHighSizes) {
    Put32(body, packHigh);
    Put32(body, 0);
  }
  body.insert(body.end(), name.begin(), name.end());
  Bytes h = MakeHeader(type, flags, body);
  // The data follows the finished header, so neither the header size nor the checksum includes it.
  h.insert(h.end(), data.begin(), data.end());
  return h;
}

// A header of just the 7 common bytes, with no body and no data.
Bytes Unknown() { return MakeHeader(0x7C, 0, {}); }
Bytes End() { return MakeHeader(kBlockEnd, 0, {}); }

// Each test gets a fresh front end and folder. The front end is declared first, so it is still
// installed while the folder is being removed.
class ArchiveReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error state is not part of the fixture, so codes left by an earlier test have to be
    // cleared here.
    ResetErrors();
    ui.texts[103] = u"不可预料的压缩文件末端";
    ui.texts[104] = u"文件 \"%s\" 头损坏";
    ui.texts[112] = u"加密文件 %s CRC 失败 (密码错误?)";
    ui.texts[120] = u"压缩文件格式未知或已经损坏";
    ui.texts[124] = u"压缩文件头损坏。";
  }

  // Writes the archive file and returns its core name.
  std::u16string Write(const Bytes& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before a
    // reader opens the file. A second call replaces the earlier contents.
    std::ofstream(dir.Native(u"a.kiv"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return dir.Path(u"a.kiv");
  }
  // Opens the archive with `reader` and recognises it.
  bool Open(ArchiveReader& reader, const Bytes& bytes, bool tolerate = true) {
    std::u16string name = Write(bytes);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(reader.OpenOrReport(nullptr, name.c_str()));
    return reader.RecogniseArchive(tolerate);
  }
  std::vector<std::u16string> Lines() const {
    std::vector<std::u16string> texts;
    for (const auto& line : ui.lines) texts.push_back(line.text);
    return texts;
  }
  // Expected lines come from the same text table the front end answers from, so comparisons do not
  // depend on the wording.
  std::u16string Text(int id, const std::u16string& argument = u"") { return ui.Formatted(id, argument); }

  test::ScriptedFrontEnd ui;
  test::TempDir dir;
};

TEST_F(ArchiveReaderTest, MarkerSearchRange) {
  struct Case {
    size_t prefix;
    bool found;
  } cases[] = {
      {0, true},
      {60000, true},
      {1048560, true},   // the last position searched
      {1048561, false},  // beyond the search block
      {1, false},        // offsets 1 to 6 are never examined
  };
  for (const Case& c : cases) {
    // Prefix of 'K' bytes, so that the first-byte test keeps matching.
    Bytes file = Cat({Bytes(c.prefix, 'K'), kMarker, Main(kMainSolid), End()});
    ArchiveReader reader;
    EXPECT_EQ(Open(reader, file), c.found) << c.prefix;
    if (c.found) {
      EXPECT_EQ(reader.sfxOffset, c.prefix);
      // 20 is the 7-byte marker plus the 13-byte main header, counted from the end of the prefix.
      EXPECT_EQ(reader.Tell(), int64_t(c.prefix + 20)) << "at the first block after the main header";
      EXPECT_TRUE(reader.isSolid);
      EXPECT_EQ(reader.FetchHeader(), 7u);
      EXPECT_EQ(reader.headerType, kBlockEnd);
    }
  }
  // A search without a result is silent too: no line and no exit code, in the found and the
  // not-found cases alike.
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(Errors().exitCode, 0);

  // Six bytes, one short of a whole marker.
  ArchiveReader tiny;
  EXPECT_FALSE(Open(tiny, {'K', 'i', 'v', '!', 0x1A, 0x07}));
}

TEST_F(ArchiveReaderTest, BuiltMarkerIsTheArchiveMarker) {
  uint8_t marker[kMarkerSize];
  BuildArchiveMarker(marker);
  EXPECT_EQ(Bytes(marker, marker + kMarkerSize), kMarker);
}

TEST_F(ArchiveReaderTest, BrokenMainHeader) {
  Bytes file = Cat({kMarker, Main(kMainIsVolume), End()});
  // Byte 7 is the first after the marker, the low byte of the main header's checksum. The header's
  // contents stay intact, which is why isVolume can still be expected below.
  file[7] ^= 0xFF;  // stored checksum
  {
    ArchiveReader reader;
    // OpenAndCheck refuses the archive: the damaged header is reported first, then the unknown
    // format, and the file is closed.
    EXPECT_FALSE(reader.OpenAndCheck(nullptr, Write(file).c_str()));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(124), Text(120)}));
  }
  ui.lines.clear();
  {
    ArchiveReader reader;
    // With tolerance on, the same file is accepted and only the header line appears.
    EXPECT_TRUE(Open(reader, file, true));
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(124)}));
    EXPECT_TRUE(reader.isVolume);
  }
  // Both paths show lines yet leave the exit code at zero.
  EXPECT_EQ(Errors().exitCode, 0);
}

TEST_F(ArchiveReaderTest, MissingOrWrongFirstHeaderIsNotAnArchive) {
  {
    ArchiveReader markerOnly;
    EXPECT_FALSE(Open(markerOnly, kMarker));
  }
  ArchiveReader fileFirst;
  EXPECT_FALSE(Open(fileFirst, Cat({kMarker, Entry("x", {1}), End()}), false));
  // The front end collects lines from both archives, so this one line is the total for the two.
  EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(124)}));
}

TEST_F(ArchiveReaderTest, EncryptionVersionLimit) {
  {
    ArchiveReader reader;
    // 36 is the highest version accepted; 37 is refused below with a warning code but without a
    // message line.
    EXPECT_TRUE(Open(reader, Cat({kMarker, Main(0, 36), End()})));
    EXPECT_EQ(reader.mainHeader.encryptVersion, 36);
    EXPECT_EQ(Errors().exitCode, 0);
  }
  {
    ArchiveReader reader;
    EXPECT_FALSE(Open(reader, Cat({kMarker, Main(0, 37), End()})));
    EXPECT_EQ(Errors().exitCode, kExitWarning);
  }
  EXPECT_TRUE(ui.lines.empty());
}

TEST_F(ArchiveReaderTest, RequireArchiveStopsOnAFileThatIsNotAnArchive) {
  std::u16string name = Write(Bytes(100, 'x'));
  // The statement runs in a child process, so the fatal exit does not end the test run. The empty
  // pattern accepts whatever the child prints.
  EXPECT_EXIT(
      {
        ArchiveReader reader;
        reader.OpenOrReport(nullptr, name.c_str());
        reader.RequireArchive();
      },
      ::testing::ExitedWithCode(kExitFatal), "");
}

TEST_F(ArchiveReaderTest, CommentLookAhead) {
  struct Case {
    const char* what;
    Bytes file;
    bool hasComment;
  } cases[] = {
      {"CMT first", Cat({kMarker, Main(), Entry("CMT", {'h', 'i'}, kBlockSub), Entry("f", {1, 2}), End()}), true},
      {"CMT after another sub-block",
       Cat({kMarker, Main(), Entry("AV", {}, kBlockSub), Entry("CMT", {'h'}, kBlockSub), End()}),
       true},
      {"CMT after a file", Cat({kMarker, Main(), Entry("f", {1, 2}), Entry("CMT", {'h'}, kBlockSub), End()}), false},
      {"name is case-sensitive", Cat({kMarker, Main(), Entry("cmt", {'h'}, kBlockSub), End()}), false},
      {"old comment flag", Cat({kMarker, Main(kMainOldComment), End()}), true},
  };
  for (const Case& c : cases) {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, c.file)) << c.what;
    EXPECT_EQ(reader.hasComment, c.hasComment) << c.what;
    // The look-ahead leaves the reader where the main header left it.
    EXPECT_EQ(reader.Tell(), 20) << c.what;
    // The main header starts right behind the 7-byte marker.
    EXPECT_EQ(reader.blockStartPos, 7) << c.what;
    EXPECT_EQ(reader.nextHeaderPos, 20) << c.what;
  }
  EXPECT_TRUE(ui.lines.empty());
}

TEST_F(ArchiveReaderTest, WalkReadsEachBlockAndItsPositions) {
  Bytes file = Cat({kMarker, Main(), Entry("dir/f", {1, 2, 3}), Unknown(), End()});
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, file));
  uint32_t size = reader.FetchHeader();
  // 32 bytes of header and 5 for the name "dir/f".
  EXPECT_EQ(size, 32u + 5u);
  EXPECT_EQ(reader.headerType, kBlockFile);
  // The stored '/' comes back as the core's '\\' separator.
  EXPECT_STREQ(reader.fileHeader.name, "dir\\f");
  EXPECT_EQ(reader.Tell(), 20 + 37) << "at the packed data";
  // The 3 data bytes end at 60, where the next header starts.
  EXPECT_EQ(reader.nextHeaderPos, 20 + 37 + 3);
  reader.GoToNextBlock();
  EXPECT_EQ(reader.FetchHeader(), 7u);
  EXPECT_EQ(reader.headerType, BlockType(0x7C));
  reader.GoToNextBlock();
  EXPECT_EQ(reader.FetchHeader(), 7u);
  EXPECT_EQ(reader.headerType, kBlockEnd);
  EXPECT_EQ(reader.lastHeaderCrc, reader.endHeader.crc);
  EXPECT_FALSE(reader.brokenHeader);
  EXPECT_TRUE(ui.lines.empty());
}

TEST_F(ArchiveReaderTest, HeaderSizeBelowSevenIsBroken) {
  struct Case {
    uint16_t headerSize;
    uint32_t expected;
  } cases[] = {{0, 0}, {6, 0}, {7, 7}};
  for (const Case& c : cases) {
    ResetErrors();
    ui.lines.clear();
    // A bare header whose size field is the value under test. Its checksum is made to match, so
    // that the size alone decides the outcome.
    Bytes h = {0, 0, kBlockFile, 0, 0, uint8_t(c.headerSize), 0};
    uint16_t crc = uint16_t(~ReferenceCrcRegister(h.data() + 2, 5));
    h[0] = uint8_t(crc);
    h[1] = uint8_t(crc >> 8);
    ArchiveReader reader;
    // The look-ahead during Open already reads past the main header. An intact entry stands there
    // so that the doctored header is first met by the explicit walk.
    ASSERT_TRUE(Open(reader, Cat({kMarker, Main(), Entry("ok", {}), h, End()})));
    EXPECT_GT(reader.FetchHeader(), 0u);
    reader.GoToNextBlock();
    EXPECT_EQ(reader.FetchHeader(), c.expected) << c.headerSize;
    if (c.expected == 0) {
      EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(104, u"???")}));
      EXPECT_EQ(Errors().exitCode, kExitCrc);
      EXPECT_TRUE(reader.brokenHeader);
    } else {
      // A 7-byte file header with no packed data: the next block follows it.
      EXPECT_EQ(reader.nextHeaderPos, reader.blockStartPos + 7);
      EXPECT_TRUE(ui.lines.empty());
      EXPECT_EQ(Errors().exitCode, 0);
    }
  }
}

TEST_F(ArchiveReaderTest, EntryChecksumMismatchIsReportedAndTheHeaderKept) {
  Bytes entry = Entry("bad.txt", {9, 9});
  // Only stored checksum bytes are altered, the low one here and the high one in the sub-block, so
  // names and sizes remain readable.
  entry[0] ^= 1;
  Bytes sub = Entry("STM", {}, kBlockSub);
  sub[1] ^= 1;
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, Cat({kMarker, Main(), Entry("ok", {}), entry, sub, End()})));
  EXPECT_GT(reader.FetchHeader(), 0u);
  reader.GoToNextBlock();
  EXPECT_GT(reader.FetchHeader(), 0u);
  EXPECT_STREQ(reader.fileHeader.name, "bad.txt");
  EXPECT_TRUE(reader.brokenHeader);
  // A checksum mismatch counts as a warning, whereas a header with an impossible size gives
  // kExitCrc.
  EXPECT_EQ(Errors().exitCode, kExitWarning);
  reader.GoToNextBlock();
  EXPECT_GT(reader.FetchHeader(), 0u);
  EXPECT_STREQ(reader.subHeader.name, "STM- ???");
  EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(104, u"bad.txt"), Text(104, u"STM- ???")}));
  reader.GoToNextBlock();
  // The sizes were still usable, so the walk gets through both damaged blocks to the end block.
  EXPECT_EQ(reader.FetchHeader(), 7u);
}

TEST_F(ArchiveReaderTest, NextBlockMustLieBeyondTheHeader) {
  // A packed size that goes below zero as a signed 64-bit value.
  Bytes entry = Entry("f", {}, kBlockFile, 0xFFFFFF00u, kFileHighSizes, 0xFFFFFFFFu);
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, Cat({kMarker, Main(), Entry("ok", {}), entry, End()})));
  EXPECT_GT(reader.FetchHeader(), 0u);
  reader.GoToNextBlock();
  // The two halves form -256. The entry starts at 20 + 34 = 54 and its header is 41 bytes long, so
  // the next block would lie at 95 - 256 = -161, before the header itself.
  EXPECT_EQ(reader.FetchHeader(), 0u);
  EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(104, u"???")}));
  EXPECT_EQ(Errors().exitCode, kExitCrc);
  EXPECT_TRUE(reader.brokenHeader);
}

TEST_F(ArchiveReaderTest, EndOfFileWithoutEndBlock) {
  {
    // The walk ends exactly at the end of the file: silently.
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, Cat({kMarker, Main(), Entry("f", {1, 2, 3})})));
    EXPECT_GT(reader.FetchHeader(), 0u);
    reader.GoToNextBlock();
    // The entry's 33 header bytes and 3 data bytes end at 56, exactly the file's length.
    EXPECT_EQ(reader.FetchHeader(), 0u);
    EXPECT_TRUE(ui.lines.empty());
    EXPECT_EQ(Errors().exitCode, 0);
  }
  {
    // The packed data is cut off: the next header would start beyond the end.
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, Cat({kMarker, Main(), Entry("f", {1, 2, 3}, kBlockFile, 1000)})));
    EXPECT_GT(reader.FetchHeader(), 0u);
    reader.GoToNextBlock();
    // The header claims 1000 bytes, so the next block would start at 20 + 33 + 1000 = 1053 in a
    // file of 56.
    EXPECT_EQ(reader.FetchHeader(), 0u);
    EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(103)}));
    EXPECT_EQ(Errors().exitCode, kExitWarning);
  }
}

TEST_F(ArchiveReaderTest, SeekBlockOfTypePollsEvery128Headers) {
  Bytes file = Cat({kMarker, Main()});
  for (int i = 0; i < 300; ++i) file = Cat({file, Unknown()});
  file = Cat({file, Entry("f", {1}), End()});
  {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, file));
    EXPECT_EQ(reader.SeekBlockOfType(kBlockEnd), 7u);
    EXPECT_EQ(reader.headerType, kBlockEnd);
    // Two whole groups of 128 fit into 302. The count is checked before the second reader runs,
    // since its search would add to the same counter.
    EXPECT_EQ(ui.pollCalls, 2);  // 302 headers read
  }
  {
    ArchiveReader reader;
    ASSERT_TRUE(Open(reader, file));
    EXPECT_GT(reader.SeekBlockOfType(kBlockFile), 0u);
    EXPECT_STREQ(reader.fileHeader.name, "f");
    // The search begins with the block at the current position, so the entry just found has to be
    // left behind first.
    reader.GoToNextBlock();
    // The end block ends a search for anything else.
    EXPECT_EQ(reader.SeekBlockOfType(kBlockSub), 0u);
    EXPECT_EQ(reader.headerType, kBlockEnd);
  }
}

TEST_F(ArchiveReaderTest, CancelDuringHeaderSearchEndsTheRun) {
  // 200 plain blocks and the end block make 201 headers, enough to reach the poll at the 128th,
  // where the cancel takes effect.
  Bytes file = Cat({kMarker, Main()});
  for (int i = 0; i < 200; ++i) file = Cat({file, Unknown()});
  file = Cat({file, End()});
  EXPECT_EXIT(
      {
        ArchiveReader reader;
        Open(reader, file);
        ui.cancelAtPoll = 1;
        reader.SeekBlockOfType(kBlockEnd);
      },
      ::testing::ExitedWithCode(kExitUserBreak), "");
}

TEST_F(ArchiveReaderTest, SeekNamedSubBlock) {
  // The CMT block sits behind the end block on purpose, to show that a search by name stops there
  // as well.
  Bytes file = Cat({kMarker, Main(), Entry("f", {1}), Entry("ACL", {}, kBlockSub), Entry("STM", {}, kBlockSub),
                    End(), Entry("CMT", {}, kBlockSub)});
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, file));
  EXPECT_GT(reader.SeekNamedSubBlock("STM"), 0u);
  EXPECT_STREQ(reader.subHeader.name, "STM");
  reader.GoToNextBlock();
  EXPECT_EQ(reader.SeekNamedSubBlock("CMT"), 0u) << "nothing after the end block is read";
}

// Headers after the main header are encrypted. The bytes here are not a valid
// encryption under any password, so the first encrypted header fails.
TEST_F(ArchiveReaderTest, EncryptedHeadersThatDoNotDecrypt) {
  // The first 8 bytes serve as the salt, which the last check compares; the other 32 take the
  // place of an encrypted header.
  Bytes junk(8 + 32);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = uint8_t(i * 37 + 11);
  Bytes file = Cat({kMarker, Main(kMainEncryptedHeaders, 36), junk});
  wchar password[kPasswordCap] = {};
  ArchiveReader reader(password);
  // Queued before recognition, because the look-ahead already needs the password.
  ui.passwords.push_back(u"secret");
  std::u16string name = Write(file);
  // Opened by hand instead of through Open, since the expected message contains the file's name.
  ASSERT_TRUE(reader.OpenOrReport(nullptr, name.c_str()));
  // Recognition succeeds although the first encrypted header fails: the main header was fine. The
  // failure shows in the closed file, the broken flag and the exit code.
  EXPECT_TRUE(reader.RecogniseArchive(true));
  EXPECT_TRUE(reader.encryptedHeaders);
  EXPECT_EQ(ui.passwordModes, (std::vector<int>{2}));
  // The answer to the prompt ends up in the buffer handed to the constructor.
  EXPECT_EQ(std::u16string(password), u"secret");
  EXPECT_EQ(Lines(), (std::vector<std::u16string>{Text(112, name)}));
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_TRUE(reader.brokenHeader);
  EXPECT_EQ(Errors().exitCode, kExitCrc);
  EXPECT_EQ(std::memcmp(reader.headerSalt, junk.data(), 8), 0);
}

TEST_F(ArchiveReaderTest, EncryptedHeadersAskOnlyWithoutAPassword) {
  Bytes file = Cat({kMarker, Main(kMainEncryptedHeaders, 29), Bytes(40, 0x33)});
  wchar password[kPasswordCap] = {};
  std::u16string given = u"given";
  // The buffer starts zero-filled, so the copied text stays terminated.
  std::copy(given.begin(), given.end(), password);
  ArchiveReader reader(password);
  ASSERT_TRUE(Open(reader, file));
  // Only the absence of a prompt matters here; whether the filler bytes decrypt is not checked.
  EXPECT_TRUE(ui.passwordModes.empty());
}

TEST_F(ArchiveReaderTest, EncryptedSaltCutOff) {
  // Three bytes cannot hold the 8-byte salt. No password is asked for, and the file stays open,
  // unlike after a failed decryption.
  Bytes file = Cat({kMarker, Main(kMainEncryptedHeaders, 36), Bytes(3, 0x33)});
  ArchiveReader reader;
  ASSERT_TRUE(Open(reader, file));
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_TRUE(ui.passwordModes.empty());
  EXPECT_TRUE(ui.lines.empty());  // no position lies beyond the end
}

TEST_F(ArchiveReaderTest, CancelledHeaderPasswordEndsTheRun) {
  // Forty bytes hold a complete salt, so this time the prompt is reached.
  Bytes file = Cat({kMarker, Main(kMainEncryptedHeaders, 36), Bytes(40, 0x33)});
  EXPECT_EXIT(
      {
        ArchiveReader reader;
        Open(reader, file);  // the look-ahead asks; the queue is empty
      },
      ::testing::ExitedWithCode(kExitUserBreak), "");
}

}  // namespace
}  // namespace kiv
