// Reading the script comment of a module file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "extract/comment_text.h"
#include "kivpack/archive_writer.h"
#include "kivpack/block_writer.h"
#include "support/error_state.h"
#include "support/memory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::Bytes;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Each unit goes out low byte first, so 'P' (0x0050) becomes 50 00 and '\r' becomes 0D 00. No byte
// order mark or terminator is added.
Bytes Utf16(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  return out;
}

// Only a header, with no data bytes behind it, so the next block can follow directly.
Bytes OtherSubBlock(const std::string& name) {
  pack::FileHeaderFields f;
  f.type = kBlockSub;
  f.name = B(name);
  return pack::EncodeFileHeader(f);
}

class CommentTest : public ::testing::Test {
 protected:
  // An archive: marker, main header, the given blocks, one file, the end.
  std::u16string Module(const Bytes& afterMain, uint16_t mainFlags = 0, const Bytes& embedded = {},
                        const Bytes& prefix = {}) {
    // Order matters here: prefix stands before the marker, embedded travels inside the main
    // header, and afterMain is copied unchanged between the main and end headers. A test that
    // needs a file header must pass it in afterMain.
    Bytes out = prefix;
    const Bytes marker = pack::ArchiveMarker();
    out.insert(out.end(), marker.begin(), marker.end());
    pack::MainHeaderFields main;
    main.flags = mainFlags;
    main.embedded = embedded;
    Bytes m = pack::EncodeMainHeader(main);
    out.insert(out.end(), m.begin(), m.end());
    out.insert(out.end(), afterMain.begin(), afterMain.end());
    Bytes end = pack::EncodeEndHeader();
    out.insert(out.end(), end.begin(), end.end());
    fs::path path = dir.Root() / "module.exe";
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    // The stream is flushed and closed when this function returns, so the file is complete before
    // Read opens it. A second call in the same test overwrites module.exe.
    return test::CoreName(path);
  }
  // The comment text, or "<none>".
  std::string Read(const std::u16string& module) {
    char* text = nullptr;
    // An arbitrary start value: a failed read has to leave both outputs untouched, which the
    // checks below confirm.
    size_t length = 12345;
    if (!ReadScriptComment(module.c_str(), text, length)) {
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(length, 12345u);
      return "<none>";
    }
    std::string out(text, length);
    // The length excludes the terminating zero, so the buffer holds at least length + 1 bytes.
    EXPECT_EQ(text[length], 0);
    // The caller owns the returned text and releases it with Free.
    Free(text);
    return out;
  }

  test::TempDir dir;
  test::ScriptedFrontEnd ui;
};

TEST_F(CommentTest, NarrowAndUtf16CommentsGiveTheSameText) {
  const std::string script = "Path=App\r\nSetup=setup.exe\r\n";
  EXPECT_EQ(Read(Module(pack::EncodeCommentBlock(B(script), false))), script);
  EXPECT_EQ(Read(Module(pack::EncodeCommentBlock(Utf16(u"Path=App\r\nSetup=setup.exe\r\n"), true))), script);
  EXPECT_EQ(Errors().exitCode, 0);
}

TEST_F(CommentTest, CommentIsFoundBehindOtherSubBlocksAndAfterAModule) {
  Bytes blocks = OtherSubBlock("ACL");
  Bytes second = OtherSubBlock("XYZ");
  blocks.insert(blocks.end(), second.begin(), second.end());
  Bytes cmt = pack::EncodeCommentBlock(B("Title=Third"), false);
  blocks.insert(blocks.end(), cmt.begin(), cmt.end());
  // The 30000 filler bytes put the marker far from offset 0, so the reader has to search for it.
  EXPECT_EQ(Read(Module(blocks, 0, {}, Bytes(30000, 0xCC))), "Title=Third");
}

TEST_F(CommentTest, CommentAfterTheFirstFileIsNotTheScript) {
  pack::FileHeaderFields file;
  file.name = B("a.txt");
  Bytes blocks = pack::EncodeFileHeader(file);
  Bytes cmt = pack::EncodeCommentBlock(B("Title=Late"), false);
  blocks.insert(blocks.end(), cmt.begin(), cmt.end());
  EXPECT_EQ(Read(Module(blocks)), "<none>");
}

TEST_F(CommentTest, OldStyleAndEmptyCommentsGiveNoText) {
  // An old-style comment block embedded in the main header.
  Bytes old = pack::EncodeBlock({kBlockOldComment, 0, Bytes{4, 0, 0, 0, 0x30, 0, 'a', 'b', 'c', 'd'}});
  EXPECT_EQ(Read(Module({}, kMainOldComment, old)), "<none>");
  // An empty comment counts as no comment: the call returns false, yet no error is recorded.
  EXPECT_EQ(Read(Module(pack::EncodeCommentBlock({}, false))), "<none>");
  EXPECT_EQ(Errors().exitCode, 0);
}

TEST_F(CommentTest, DamagedCommentGivesNoTextAndACrcError) {
  Bytes cmt = pack::EncodeCommentBlock(B("Title=Good"), false);
  // The last byte lies outside the header, so the header checksum still matches and only the data
  // check fails.
  cmt.back() ^= 0x20;  // the data, not the header
  EXPECT_EQ(Read(Module(cmt)), "<none>");
  EXPECT_EQ(Errors().exitCode, kExitCrc);

  pack::FileHeaderFields fields = pack::CommentHeaderFields(B("Title=Good"), false);
  fields.crc = 0x5555;  // the header checksum: the block is renamed and only warned about
  Bytes broken = pack::EncodeFileHeader(fields);
  Bytes data = B("Title=Good");
  // EncodeFileHeader yields the header alone, so the data is appended by hand.
  broken.insert(broken.end(), data.begin(), data.end());
  EXPECT_EQ(Read(Module(broken)), "<none>");
  // The first read ended with kExitCrc, so this also requires that the earlier code does not
  // stick.
  EXPECT_EQ(Errors().exitCode, kExitWarning);
}

TEST_F(CommentTest, ModuleThatIsNoArchiveShowsTheFormatMessage) {
  fs::path path = dir.Root() / "plain.exe";
  // The temporary stream closes at the end of this statement, before the file is read.
  std::ofstream(path) << "no archive here";
  ui.texts[120] = u"unknown format";
  EXPECT_EQ(Read(test::CoreName(path)), "<none>");
  EXPECT_EQ(ui.CountLines(u"unknown format"), 1);
}

}  // namespace
}  // namespace kiv
