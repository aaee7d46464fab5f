// End-to-end runs of the extraction driver over archives built in the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/extract_fixture.h"
#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "extract/output_file.h"
#include "kivpack/archive_writer.h"
#include "kivpack/block_writer.h"
#include "sfx/logic/string_table.h"
#include "support/crc32.h"
#include "support/error_state.h"
#include "support/fs.h"
#include "support/text.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::ArchiveWriter;
using pack::Bytes;
using pack::EntryInfo;
using pack::MemorySink;
using test::ScriptedFrontEnd;
using test::TempDir;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// All entries share one modification time. Its last field counts 100-ns units within the second,
// and the tests that compare times rely on these exact values.
EntryInfo Entry(const std::u16string& name, uint32_t attributes = 0x20) {
  EntryInfo e;
  e.name = name;
  e.attributes = attributes;
  e.mtime = {2021, 6, 15, 10, 20, 31, 1234567};
  return e;
}

class ExtractTest : public test::ExtractFixture {};

TEST_F(ExtractTest, StoredRoundTripKeepsContentTimesAndAttributes) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddDirectory(Entry(u"docs", 0x10)));
  ASSERT_TRUE(w.AddFile(Entry(u"docs\\readme.txt"), B("hello world\n")));
  // 0x21 is the archive bit 0x20 plus the read-only bit 0x01. The folder docs\sub has no entry of
  // its own, so the extraction has to create it for this file.
  ASSERT_TRUE(w.AddFile(Entry(u"docs\\sub\\data.bin", 0x21), Bytes(70000, 0xA5)));
  ASSERT_TRUE(w.AddFile(Entry(u"Ünïcödé-名前.txt"), B("wide")));
  ASSERT_TRUE(w.AddFile(Entry(u"empty"), Bytes{}));
  // Finish adds the end block, so the bytes are saved only after it.
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(test::ReadTestFile(Dest("docs/readme.txt")), "hello world\n");
  EXPECT_EQ(test::ReadTestFile(Dest("docs/sub/data.bin")), std::string(70000, char(0xA5)));
  EXPECT_EQ(test::ReadTestFile(Dest() / fs::path(u"Ünïcödé-名前.txt")), "wide");
  EXPECT_TRUE(fs::exists(Dest("empty")));
  EXPECT_EQ(fs::file_size(Dest("empty")), 0u);
  EXPECT_EQ(ui.countedErrors, 0);

  // Read-only maps to the owner write bit; the modification time is kept to
  // the 100-ns unit.
  ScanEntry found;
  // The name is relative, so the destination has to be the current directory here.
  ASSERT_TRUE(LookUpEntry(nullptr, u"docs\\sub\\data.bin", found));
  EXPECT_TRUE(found.attributes & kAttrReadOnly);
  EXPECT_EQ(found.mtime.year, 2021);
  EXPECT_EQ(found.mtime.second, 31);
  EXPECT_EQ(found.mtime.remainder, 1234567);
  // Windows refuses to delete a read-only file, so the write bit is given back before the test
  // ends.
  fs::permissions(Dest("docs/sub/data.bin"), fs::perms::owner_write, fs::perm_options::add);
}

// The archive is well formed and merely empty, which still gives the "no files" code rather than
// 0.
TEST_F(ExtractTest, ArchiveWithoutEntriesEndsWithNoFiles) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());
  EXPECT_EQ(Run(), kExitNoFiles);
}

TEST_F(ExtractTest, MissingArchiveIsAnOpenError) {
  // The open error (6) is recorded, then "no files" (10) replaces it.
  EXPECT_EQ(Run(dir.Root() / "nothing.kiv"), kExitNoFiles);
  // Both errors are counted although only the later one is left as the exit code.
  EXPECT_EQ(Errors().errorCount, 2u);
  EXPECT_EQ(ui.CountLines(ui.Formatted(109, test::CoreName(dir.Root() / "nothing.kiv"))), 1);
}

TEST_F(ExtractTest, NotAnArchiveWarnsOnlyForKivNames) {
  Save(B("this is no archive at all"), ArchivePath());
  EXPECT_EQ(Run(), kExitNoFiles);  // warning 1 recorded, then "no files" replaces it
  EXPECT_EQ(Errors().errorCount, 2u);

  // The same bytes under a .bin name give no warning, so only the "no files" error is counted. The
  // count of 1 also depends on the run starting from a cleared record, as the run before it ended
  // with 2.
  Save(B("this is no archive at all"), dir.Root() / "other.bin");
  EXPECT_EQ(Run(dir.Root() / "other.bin"), kExitNoFiles);
  EXPECT_EQ(Errors().errorCount, 1u);
}

TEST_F(ExtractTest, DataCrcMismatchDeletesTheOutput) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"good.txt"), B("fine")));
  ASSERT_TRUE(w.AddFile(Entry(u"bad.txt"), B("ABCDEFGHIJKLMNOP")));
  ASSERT_TRUE(w.Finish());
  // Damage the second entry's data (its header checksum stays right).
  std::string text(archive.begin(), archive.end());
  // The entry is stored unpacked, so its content can be found as plain text in the archive bytes.
  size_t at = text.find("ABCDEFGH");
  ASSERT_NE(at, std::string::npos);
  // Flipping the lowest bit of the fourth letter turns D (0x44) into E (0x45). The length stays
  // the same, so only the data checksum can reveal the damage.
  archive[at + 3] ^= 0x01;
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), kExitCrc);
  EXPECT_TRUE(HasLine(113, u"bad.txt"));
  // The entry before the damaged one keeps its output; the error costs only the file it belongs
  // to.
  EXPECT_TRUE(fs::exists(Dest("good.txt")));
  EXPECT_FALSE(fs::exists(Dest("bad.txt")));
}

TEST_F(ExtractTest, TruncatedArchiveLeavesNoHalfWrittenFile) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"whole.txt"), B("complete")));
  ASSERT_TRUE(w.AddFile(Entry(u"cut.bin"), Bytes(5000, 7)));
  ASSERT_TRUE(w.Finish());
  // The end block takes 7 bytes and another 2000 come off the data of cut.bin, which leaves 3000
  // of its 5000 bytes. The entry before it stays whole, so its file must survive while the partial
  // one is deleted and reported like a checksum error.
  archive.resize(archive.size() - 7 - 2000);  // end block and part of the data
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), kExitCrc);
  EXPECT_TRUE(fs::exists(Dest("whole.txt")));
  EXPECT_FALSE(fs::exists(Dest("cut.bin")));
  EXPECT_TRUE(HasLine(113, u"cut.bin"));
}

TEST_F(ExtractTest, HostileNamesStayInsideTheDestination) {
  // Each name tries another way out: parent steps, a drive, a leading separator of either kind, a
  // network share. What is left after the unsafe part is cut off must land inside the destination,
  // so ..\..\escape1.txt becomes escape1.txt and \\srv\share\escape5.txt becomes escape5.txt.
  const std::vector<std::u16string> names = {
      u"..\\..\\escape1.txt", u"x\\..\\..\\escape2.txt", u"c:\\escape3.txt", u"\\escape4.txt",
      u"\\\\srv\\share\\escape5.txt", u"..\\escape6\\deep.txt", u"/escape7.txt", u"d:..\\escape8.txt",
  };
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  for (const auto& n : names) ASSERT_TRUE(w.AddFile(Entry(n), B("x"))) << w.Error();
  // A wide name that is only a parent reference, and a reserved one.
  ASSERT_TRUE(w.AddDirectory(Entry(u"a\\..\\..", 0x10)));
  // The reserved name must be missing from the tree below. Here its prefix is in capitals, while
  // the solid archive test uses small letters, so both spellings count as reserved.
  ASSERT_TRUE(w.AddFile(Entry(u"__KIV_private.txt"), B("hidden")));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());

  Run();
  // The text after << is evaluated only when the check fails, so element 0 exists whenever it is
  // read.
  EXPECT_TRUE(Escaped().empty()) << Escaped()[0];
  // Colons in stored names become underscores before anything else looks at
  // them, so drive prefixes turn into plain folder names.
  std::vector<std::string> expected = {"c_/",         "c_/escape3.txt", "d_../",       "d_../escape8.txt",
                                       "escape1.txt", "escape2.txt",    "escape4.txt", "escape5.txt",
                                       "escape6/",    "escape6/deep.txt", "escape7.txt"};
#ifdef _WIN32
  // Windows drops trailing dots of a folder name: 'd_..' is made as 'd_', and
  // the file inside it cannot be created under the name with the dots.
  expected = {"c_/",         "c_/escape3.txt", "d_/",         "escape1.txt",
              "escape2.txt", "escape4.txt",    "escape5.txt", "escape6/", "escape6/deep.txt", "escape7.txt"};
#endif
  // The comparison covers the whole tree, so a leftover folder x from the second name or an
  // extracted reserved file would fail it too.
  EXPECT_EQ(DestTree(), expected);
  // The parent folder's attributes were not touched by the '..' entry.
  EXPECT_TRUE(fs::status(dir.Root()).permissions() != fs::perms::none);
}

TEST_F(ExtractTest, ReplacePromptAnswers) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"y.txt"), B("new-y")));
  ASSERT_TRUE(w.AddFile(Entry(u"n.txt"), B("new-n")));
  ASSERT_TRUE(w.AddFile(Entry(u"sub\\r.txt"), B("new-r")));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());
  fs::create_directory(Dest("sub"));
  // Each clashing file starts as "ooo", so its content afterwards tells whether it was replaced.
  test::WriteTestFile(Dest("y.txt"), 3, 'o');
  test::WriteTestFile(Dest("n.txt"), 3, 'o');
  test::WriteTestFile(Dest("sub/r.txt"), 3, 'o');
  fs::permissions(Dest("y.txt"), fs::perms::owner_write, fs::perm_options::remove);  // read-only is replaced too
  // Answers are used up in archive order: y.txt is replaced, n.txt is kept and r.txt goes to a new
  // name. The new name has no folder part and is placed beside the original, as sub/renamed.txt.
  ui.replaceAnswers = {{'Y', u""}, {'N', u""}, {'R', u"renamed.txt"}};

  // Declining a replacement is a choice and not an error, so the code stays 0.
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(ui.replacePrompts.size(), 3u);
  EXPECT_EQ(test::ReadTestFile(Dest("y.txt")), "new-y");
  EXPECT_EQ(test::ReadTestFile(Dest("n.txt")), "ooo");
  EXPECT_EQ(test::ReadTestFile(Dest("sub/r.txt")), "ooo");
  EXPECT_EQ(test::ReadTestFile(Dest("sub/renamed.txt")), "new-r");
}

TEST_F(ExtractTest, CancelInReplacePromptStopsWithUserBreak) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"first.txt"), B("1")));
  ASSERT_TRUE(w.AddFile(Entry(u"clash.txt"), B("2")));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());
  test::WriteTestFile(Dest("clash.txt"), 3, 'o');
  ui.replaceAnswers = {{'C', u""}};
  // Cancelling ends the process instead of returning from Run, so the run needs a child process.
  // The empty pattern accepts whatever is written to stderr.
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(255), "");
}

TEST_F(ExtractTest, FolderEntryReplacesAFileOfTheSameName) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddDirectory(Entry(u"thing", 0x10)));
  ASSERT_TRUE(w.AddDirectory(Entry(u"kept", 0x10)));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());
  test::WriteTestFile(Dest("thing"), 3);
  test::WriteTestFile(Dest("kept"), 3);
  // The first answer lets the folder take the place of the file "thing". The second keeps the file
  // "kept", so that folder cannot be made, and unlike a declined file this is reported as a create
  // error.
  ui.replaceAnswers = {{'Y', u""}, {'N', u""}};

  EXPECT_EQ(Run(), kExitCreate);
  EXPECT_TRUE(fs::is_directory(Dest("thing")));
  EXPECT_TRUE(fs::is_regular_file(Dest("kept")));
  EXPECT_TRUE(HasLine(111, u"kept"));
}

TEST_F(ExtractTest, UnknownMethodVersionIsSkippedWithAWarning) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"ok.txt"), B("ok")));
  // A packed entry of version 26, and a stored one of version 20 (stored
  // entries need no particular version).
  pack::FileHeaderFields packed;
  packed.name = B("old.bin");
  packed.method = '3';
  packed.unpVersion = 26;
  // This must equal the number of data bytes appended below, because the reader needs it to step
  // over the skipped entry to the next block.
  packed.packSize = 4;
  packed.unpSize = 10;
  Bytes block = pack::EncodeFileHeader(packed);
  block.insert(block.end(), {1, 2, 3, 4});
  ASSERT_TRUE(w.AddRawBlock(block));
  pack::FileHeaderFields stored;
  stored.name = B("v20.txt");
  stored.unpVersion = 20;
  stored.packSize = stored.unpSize = 3;
  // Crc32 is started with all bits set and its result is inverted here, which gives the checksum
  // form that the file header holds.
  stored.fileCrc = ~Crc32(0xFFFFFFFFu, "v20", 3);
  block = pack::EncodeFileHeader(stored);
  block.insert(block.end(), {'v', '2', '0'});
  ASSERT_TRUE(w.AddRawBlock(block));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), kExitWarning);
  EXPECT_TRUE(HasLine(108, u"old.bin"));
  EXPECT_FALSE(fs::exists(Dest("old.bin")));
  // This entry follows the skipped one, so its content also shows that reading went on at the
  // right position.
  EXPECT_EQ(test::ReadTestFile(Dest("v20.txt")), "v20");
}

TEST_F(ExtractTest, AuthenticityBlockEndsTheArchiveAndLabelsAreSkipped) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  // Attribute 0x08 marks a volume label, which must leave no file behind.
  ASSERT_TRUE(w.AddFile(Entry(u"label", 0x08), Bytes{}));
  ASSERT_TRUE(w.AddFile(Entry(u"before.txt"), B("b")));
  // Reading stops at this block as at a regular end: after.txt is never extracted, and the run
  // still returns 0.
  ASSERT_TRUE(w.AddRawBlock(pack::EncodeBlock({kBlockAuthInfo, 0, B("sig")})));
  ASSERT_TRUE(w.AddFile(Entry(u"after.txt"), B("a")));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(DestTree(), std::vector<std::string>{"before.txt"});
}

TEST_F(ExtractTest, BrokenFileHeaderIsReportedAndStillExtracted) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  pack::FileHeaderFields f;
  f.name = B("odd.txt");
  f.packSize = f.unpSize = 2;
  // The data checksum is right, so the header checksum set below is the only mismatch and the run
  // ends with a warning rather than a data error.
  f.fileCrc = ~Crc32(0xFFFFFFFFu, "hi", 2);
  f.crc = 0x1234;  // wrong on purpose
  Bytes block = pack::EncodeFileHeader(f);
  block.insert(block.end(), {'h', 'i'});
  ASSERT_TRUE(w.AddRawBlock(block));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), kExitWarning);
  EXPECT_TRUE(HasLine(104, u"odd.txt"));
  EXPECT_EQ(test::ReadTestFile(Dest("odd.txt")), "hi");
}

TEST_F(ExtractTest, UpdateModeKeepsAnOutputThatIsNotOlder) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"same.txt"), B("archived")));
  ASSERT_TRUE(w.AddFile(Entry(u"old.txt"), B("archived")));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());
  test::WriteTestFile(Dest("same.txt"), 3, 'o');
  test::WriteTestFile(Dest("old.txt"), 3, 'o');
  TimeFields same;
  same.year = 2021, same.month = 6, same.day = 15, same.hour = 10, same.minute = 20, same.second = 31;
  same.remainder = 1234567;
  TimeFields older = same;
  older.year = 2020;
  // The times are set after the files are written, since writing would move them to the present.
  // same.txt gets exactly the archived time, and equal counts as not older, so it is kept. old.txt
  // is a year older and is replaced.
  SetTimesByName(nullptr, u"same.txt", &same, nullptr, nullptr);
  SetTimesByName(nullptr, u"old.txt", &older, nullptr, nullptr);
  ui.flags.updateNewer = true;
  // One answer is enough: only old.txt gets as far as the replace prompt.
  ui.replaceAnswers = {{'Y', u""}};

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(test::ReadTestFile(Dest("same.txt")), "ooo");
  EXPECT_EQ(test::ReadTestFile(Dest("old.txt")), "archived");
}

#ifndef _WIN32
TEST_F(ExtractTest, OutputThatIsACharacterDeviceIsAFatalWriteError) {
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"device"), B("data")));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());
  // Writes to /dev/null succeed and drop the data, so without a check the run would report success
  // with nothing stored. A link is used because making a device node needs special rights.
  fs::create_symlink("/dev/null", Dest("device"));
  ui.replaceAnswers = {{'Y', u""}};
  EXPECT_EXIT(Run(), ::testing::ExitedWithCode(kExitWrite), "");
}
#endif

TEST_F(ExtractTest, SolidArchiveDecodesUnselectedEntriesWithoutWritingThem) {
  Bytes archive;
  MemorySink sink(archive);
  pack::WriterOptions options;
  // In a solid archive, later entries may depend on the decoder state left by earlier ones, so an
  // unselected entry still has to be decoded.
  options.mainFlags = kMainSolid;
  ArchiveWriter w(sink, options);
  ASSERT_TRUE(w.AddFile(Entry(u"__kiv_meta"), B("internal")));
  ASSERT_TRUE(w.AddFile(Entry(u"shown.txt"), B("visible")));
  ASSERT_TRUE(w.Finish());
  Save(archive, ArchivePath());

  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(DestTree(), std::vector<std::string>{"shown.txt"});
  // The unselected entry is announced as skipped (once when met, once more
  // when it is run through the decoder in test mode).
  ASSERT_EQ(ui.fileNotices.size(), 3u);
  EXPECT_EQ(ui.fileNotices[0].name, u"__kiv_meta");
  EXPECT_TRUE(ui.fileNotices[0].skipping);
  EXPECT_TRUE(ui.fileNotices[1].skipping);
  EXPECT_EQ(ui.fileNotices[2].name, u"shown.txt");
  EXPECT_FALSE(ui.fileNotices[2].skipping);
}

TEST_F(ExtractTest, ModuleWithAppendedArchiveIsExtracted) {
  // The filler puts the archive 60000 bytes into the file, so the run has to search for its start
  // instead of finding it at offset 0.
  Bytes module(60000, 0x90);
  Bytes archive;
  MemorySink sink(archive);
  ArchiveWriter w(sink);
  ASSERT_TRUE(w.AddFile(Entry(u"payload.txt"), B("from the module")));
  ASSERT_TRUE(w.Finish());
  module.insert(module.end(), archive.begin(), archive.end());
  Save(module, dir.Root() / "setup.exe");
  EXPECT_EQ(Run(dir.Root() / "setup.exe"), 0);
  EXPECT_EQ(test::ReadTestFile(Dest("payload.txt")), "from the module");
  fs::remove(dir.Root() / "setup.exe");
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// A new name that equals only the 8.3 alias of an unrelated file must not
// replace that file.
TEST(ShortNameClashTest, AliasOfAnotherFileIsReleased) {
  // The lookups and the release below use bare file names, so this folder has to be the current
  // directory.
  test::TempDir dir(true);
  test::WriteTestFile(dir.Root() / "longfilename.txt", 5, 'L');
  ScanEntry found;
  ASSERT_TRUE(LookUpEntry(nullptr, u"longfilename.txt", found));
  // An empty alias means that the file system made none for this file, so a clash cannot be
  // produced and the rest of the test is skipped.
  if (found.shortName[0] == 0) {
    // No short names here: there is nothing to release.
    wchar name[kNameCap] = u"LONGFI~1.TXT";
    EXPECT_FALSE(ReleaseShortNameClash(name));
    GTEST_SKIP() << "the file system has no short names";
  }
  wchar name[kNameCap];
  // The real alias is taken from the scan rather than assumed, since the file system chooses it.
  CopyBounded(name, found.shortName, kNameCap);
  wchar longName[kNameCap] = u"longfilename.txt";
  EXPECT_FALSE(ReleaseShortNameClash(longName));  // the long name itself is a real collision
  EXPECT_TRUE(ReleaseShortNameClash(name));
  // The file keeps its long name and content, and neither the temporary name
  // nor the placeholder stays behind. (Which alias it gets afterwards is the
  // file system's choice; some derive it from the long name alone.)
  EXPECT_EQ(test::ReadTestFile(dir.Root() / "longfilename.txt"), "LLLLL");
  // Exactly one entry under the long name must remain; a second would be a leftover of the
  // renaming.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Root())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), std::filesystem::path("longfilename.txt"));
  }
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace kiv
