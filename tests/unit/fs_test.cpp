/*
 * Tests the file-system layer against a real temporary folder: creating folders singly and in
 * chains, attributes, removal, time stamps, single look-ups and mask scans. Functions that take a
 * narrow and a wide name get a usable value in one of them, or in neither to check the refusal.
 * Results are cross-checked with std::filesystem or by reading back through the same layer. Steps
 * inside a test build on what earlier steps left on disk, so their order matters.
 */
#include "support/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "support/platform/last_error.h"
#include "support/text.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Works in its own current folder, so that names can be relative.
class FsTest : public ::testing::Test {
 protected:
  // Resolves the name inside the temporary folder, so the check does not rely on the current
  // folder as the relative names passed to the tested functions do.
  bool IsDir(const std::u16string& name) const { return fs::is_directory(dir.Native(name)); }
  bool Exists(const std::u16string& name) const { return fs::exists(dir.Native(name)); }

  TempDir dir{true};
};

// Order matters: the first call creates "a", so the same call then fails because the name is
// taken. That must differ from "x\y", where "x" does not exist. With no name at all the result is
// also the missing-parent one.
TEST_F(FsTest, MakeFolderTellsAMissingParentFromOtherFailures) {
  EXPECT_EQ(MakeFolder(nullptr, u"a", false, 0), kFolderCreated);
  EXPECT_EQ(MakeFolder(nullptr, u"a", false, 0), kFolderFailed);
  EXPECT_EQ(MakeFolder(nullptr, u"x\\y", false, 0), kFolderParentMissing);
  EXPECT_EQ(MakeFolder(nullptr, nullptr, false, 0), kFolderParentMissing);
  EXPECT_EQ(MakeFolder("n", nullptr, true, kAttrArchive), kFolderCreated);
  EXPECT_TRUE(IsDirectoryAttribute(ReadAttributes("n", nullptr)));
}

// One call of MakeFolderChain and the disk state expected after it. The rows share one folder, so
// a row can depend on folders made by earlier ones.
struct ChainCase {
  const char16_t* path;
  // Leaves the last component uncreated: "d\e\f" makes "d" and "d\e" but not "d\e\f".
  bool skipLast;
  bool result;
  std::vector<std::u16string> made;
  std::vector<std::u16string> absent;
};

TEST_F(FsTest, MakeFolderChainIsTrueOnlyWhenEveryFolderIsNew) {
  const ChainCase cases[] = {
      {u"a\\b\\c", false, true, {u"a", u"a\\b", u"a\\b\\c"}, {}},
      {u"a\\b\\c", false, false, {}, {}},  // all exist already
      {u"d\\e\\f", true, true, {u"d", u"d\\e"}, {u"d\\e\\f"}},
      {u"g\\h\\", false, true, {u"g", u"g\\h"}, {}},
      {u"a\\b\\new", false, false, {u"a\\b\\new"}, {}},  // created, but its parents were not
      // Forward slashes do not split: only the whole name is tried.
      {u"p/q/r", false, false, {}, {u"p"}},
      {u"a/b/slash", false, true, {u"a\\b\\slash"}, {}},
  };
  for (const ChainCase& c : cases) {
    // Narrows each UTF-16 unit to one char, which is readable only while the paths in the table
    // are ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(MakeFolderChain(nullptr, c.path, c.skipLast), c.result);
    for (const std::u16string& name : c.made) EXPECT_TRUE(IsDir(name));
    for (const std::u16string& name : c.absent) EXPECT_FALSE(Exists(name));
  }
  // Repeats a chain that exists in full, so that the error code read next comes from a folder that
  // was already there.
  EXPECT_FALSE(MakeFolderChain(nullptr, u"a\\b\\c", false));
  EXPECT_EQ(platform::GetLastErrorCode(), platform::kErrorAlreadyExists);
}

TEST_F(FsTest, MakeFolderChainWalksNarrowAndAbsoluteNames) {
  EXPECT_TRUE(MakeFolderChain("n1\\n2", nullptr, false));
  EXPECT_TRUE(IsDir(u"n1\\n2"));
  EXPECT_TRUE(MakeFolderChain("m1\\m2", u"", false));  // an empty wide name does not count
  EXPECT_TRUE(IsDir(u"m1\\m2"));
  EXPECT_FALSE(MakeFolderChain(nullptr, nullptr, false));
  // The folders above the temporary folder exist, so the result is false,
  // but the new ones are made all the same.
  EXPECT_FALSE(MakeFolderChain(nullptr, dir.Path(u"abs\\sub").c_str(), false));
  EXPECT_TRUE(IsDir(u"abs\\sub"));
}

TEST_F(FsTest, AttributesExistenceAndRemoval) {
  test::WriteTestFile(dir.Native(u"f.txt"), 4);
  EXPECT_TRUE(PathExists(nullptr, u"f.txt"));
  EXPECT_TRUE(PathExists("f.txt", nullptr));
  uint32_t attributes = ReadAttributes(nullptr, u"f.txt");
  EXPECT_FALSE(IsDirectoryAttribute(attributes));
  EXPECT_EQ(attributes & kAttrReadOnly, 0u);
  EXPECT_TRUE(IsDirectoryAttribute(ReadAttributes(nullptr, dir.Path(u"").c_str())));
  // ReadAttributes returns this value for a missing name, so it must not pass for a folder.
  EXPECT_FALSE(IsDirectoryAttribute(kInvalidAttributes));

  EXPECT_TRUE(WriteAttributes(nullptr, u"f.txt", kAttrReadOnly));
  EXPECT_NE(ReadAttributes(nullptr, u"f.txt") & kAttrReadOnly, 0u);
  EXPECT_FALSE(RemoveFile(nullptr, u"f.txt"));  // read-only files stay
  EXPECT_TRUE(PathExists(nullptr, u"f.txt"));
  // The removal below succeeds only because this drops the read-only attribute that blocked the
  // first attempt.
  EXPECT_TRUE(ClearAttributes(nullptr, u"f.txt"));
  EXPECT_TRUE(RemoveFile(nullptr, u"f.txt"));
  EXPECT_FALSE(PathExists(nullptr, u"f.txt"));
  EXPECT_EQ(ReadAttributes(nullptr, u"f.txt"), kInvalidAttributes);
  EXPECT_EQ(platform::GetLastErrorCode(), platform::kErrorFileNotFound);
  // Here the parent folder is missing too, which gives a different error code from a missing file
  // in an existing folder.
  ReadAttributes(nullptr, u"nowhere\\f.txt");
  EXPECT_EQ(platform::GetLastErrorCode(), platform::kErrorPathNotFound);

  EXPECT_FALSE(PathExists(nullptr, nullptr));
  EXPECT_FALSE(WriteAttributes(nullptr, nullptr, 0));
  EXPECT_FALSE(RemoveFile(nullptr, nullptr));
}

TEST_F(FsTest, SetTimesByNameWorksOnReadOnlyFilesAndFolders) {
  const TimeFields modified{2010, 11, 11, 11, 33, 2, 1234567};
  TimeFields unset{2021, 5, 6, 7, 8, 9, 0};
  // The other fields stay plausible, so year 0 alone must make the second SetTimesByName call
  // leave the stored time as it was.
  unset.year = 0;
  test::WriteTestFile(dir.Native(u"ro.txt"), 4);
  ASSERT_TRUE(WriteAttributes(nullptr, u"ro.txt", kAttrReadOnly | kAttrArchive));
  ASSERT_EQ(MakeFolder(nullptr, u"folder", false, 0), kFolderCreated);

  for (const char16_t* name : {u"ro.txt", u"folder"}) {
    SetTimesByName(nullptr, name, &modified, nullptr, nullptr);
    SetTimesByName(nullptr, name, &unset, nullptr, nullptr);
    ScanEntry entry;
    ASSERT_TRUE(LookUpEntry(nullptr, name, entry));
    EXPECT_EQ(entry.writeTime, modified.ToFileTime());
    EXPECT_TRUE(entry.mtime.SameFields(modified));
  }
  // Setting the times must not cost the file its read-only attribute.
  EXPECT_NE(ReadAttributes(nullptr, u"ro.txt") & kAttrReadOnly, 0u);
}

TEST_F(FsTest, LookUpEntryFindsOneNameAndRefusesWildcards) {
  fs::create_directory(dir.Native(u"sub"));
  test::WriteTestFile(dir.Native(u"sub\\a.txt"), 5);
  ScanEntry entry;
  ASSERT_TRUE(LookUpEntry(nullptr, u"sub\\a.txt", entry));
  EXPECT_EQ(std::u16string(entry.wideName), u"sub\\a.txt");
  EXPECT_STREQ(entry.narrowName, "sub\\a.txt");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_FALSE(entry.isDirectory);
  EXPECT_NE(entry.mtime.year, 0);

  // Reuses the entry filled for a file, so isDirectory has to change from false to true.
  ASSERT_TRUE(LookUpEntry("sub", nullptr, entry));
  EXPECT_TRUE(entry.isDirectory);

  // Both this mask and "a?txt" would match the existing a.txt, so a false result shows that
  // wildcards are refused, not that nothing matched.
  EXPECT_FALSE(LookUpEntry(nullptr, u"sub\\*.txt", entry));
  EXPECT_FALSE(LookUpEntry("sub\\a?txt", nullptr, entry));
  EXPECT_FALSE(LookUpEntry(nullptr, u"sub\\b.txt", entry));
}

// Runs a whole scan and returns the names sorted, since the order a folder lists its entries in is
// not fixed. The optional entries receive copies in scan order.
std::vector<std::u16string> ScanAll(const std::u16string& mask, std::vector<ScanEntry>* entries = nullptr) {
  DirScanner scanner;
  scanner.StartScan(mask.c_str());
  std::vector<std::u16string> names;
  ScanEntry entry;
  while (scanner.NextEntry(entry)) {
    names.push_back(entry.wideName);
    if (entries) entries->push_back(entry);
  }
  EXPECT_FALSE(scanner.NextEntry(entry));  // stays at the end
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FsTest, DirScannerKeepsTheMaskFolderAndSkipsDotEntries) {
  fs::create_directories(dir.Native(u"d\\sub"));
  test::WriteTestFile(dir.Native(u"d\\a.txt"), 3);
  test::WriteTestFile(dir.Native(u"d\\b.txt"), 7);
  test::WriteTestFile(dir.Native(u"d\\c.dat"), 1);

  std::vector<ScanEntry> entries;
  EXPECT_EQ(ScanAll(u"d\\*", &entries),
            (std::vector<std::u16string>{u"d\\a.txt", u"d\\b.txt", u"d\\c.dat", u"d\\sub"}));
  for (const ScanEntry& entry : entries) {
    std::u16string name = entry.wideName;
    char narrow[kNameCap];
    // The narrow name must be the converted wide name, mask folder included.
    ASSERT_TRUE(ToNarrow(entry.wideName, narrow, kNameCap));
    EXPECT_STREQ(entry.narrowName, narrow);
    EXPECT_EQ(entry.isDirectory, name == u"d\\sub");
    if (name == u"d\\b.txt") EXPECT_EQ(entry.size, 7u);
  }
  EXPECT_EQ(ScanAll(u"d\\*.txt"), (std::vector<std::u16string>{u"d\\a.txt", u"d\\b.txt"}));
  EXPECT_EQ(ScanAll(dir.Path(u"d\\*.dat")), (std::vector<std::u16string>{dir.Path(u"d\\c.dat")}));
  // An empty folder yields nothing because the dot entries are skipped; a missing folder ends the
  // scan the same way.
  EXPECT_EQ(ScanAll(u"d\\sub\\*"), std::vector<std::u16string>{});
  EXPECT_EQ(ScanAll(u"missing\\*"), std::vector<std::u16string>{});

  DirScanner scanner;  // a scanner can be started again
  ScanEntry entry;
  scanner.StartScan(u"d\\c.*");
  ASSERT_TRUE(scanner.NextEntry(entry));
  // The mask has one match, already returned, so getting c.dat again proves that the scan
  // restarted instead of continuing.
  scanner.StartScan(u"d\\c.*");
  ASSERT_TRUE(scanner.NextEntry(entry));
  EXPECT_EQ(std::u16string(entry.wideName), u"d\\c.dat");
}

}  // namespace
}  // namespace kiv
