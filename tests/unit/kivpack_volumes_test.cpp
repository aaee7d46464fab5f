// kivpack's multi-volume output: volume names, sizes, and create, list, test
// and extract on a set.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/test_data.h"
#include "kivpack/archive_lister.h"
#include "kivpack/file_scan.h"
#include "kivpack/kivpack_cli.h"
#include "kivpack/volume_files.h"

namespace kiv::pack {
namespace {
namespace fs = std::filesystem;

// Runs the command line inside the test process with both streams captured; a caller that passes
// null for one simply drops that text.
int Kivpack(std::vector<std::string> args, std::string* outText = nullptr, std::string* errText = nullptr) {
  std::ostringstream out, err;
  const int rc = RunKivpack(args, out, err);
  if (outText) *outText = out.str();
  if (errText) *errText = err.str();
  return rc;
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so a kivpack run that follows reads complete contents.
void WriteBytes(const fs::path& path, const Bytes& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// A file that cannot be opened reads as empty, so a comparison with non-empty expected bytes then
// fails.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Directory iteration has no defined order, hence the sort; callers compare the result with lists
// that must be sorted too. Subdirectories are left out and not entered.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(PathToUtf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KivpackVolumes, FirstVolumeNames) {
  struct Case {
    const char* out;
    VolumeNaming naming;
    bool module;
    bool windows;
    const char* first;
  };
  // New naming puts ".part1" before the extension; old naming gives the first volume the plain
  // archive name. A module replaces the extension with .exe for Windows and .sfx otherwise, while
  // an extension that is not an archive's, such as .tar, is kept and gets .kiv behind it.
  const Case cases[] = {
      {"set.kiv", VolumeNaming::kNew, false, false, "set.part1.kiv"},
      {"set", VolumeNaming::kNew, false, false, "set.part1.kiv"},
      {"set.EXE", VolumeNaming::kNew, true, true, "set.part1.exe"},
      {"set.kiv", VolumeNaming::kNew, true, false, "set.part1.sfx"},
      {"set.kiv", VolumeNaming::kOld, false, false, "set.kiv"},
      {"set.sfx", VolumeNaming::kOld, true, true, "set.exe"},
      {"set.kiv", VolumeNaming::kOld, true, false, "set.sfx"},
      {"set.tar", VolumeNaming::kOld, false, false, "set.tar.kiv"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PathToUtf8(FirstVolumeName(fs::path("dir") / c.out, c.naming, c.module, c.windows)),
              PathToUtf8(fs::path("dir") / c.first))
        << c.out;
}

TEST(KivpackVolumes, VolumeSizes) {
  const std::pair<const char*, uint64_t> good[] = {
      {"65536", 65536}, {"64k", 65536}, {"64K", 65536}, {"3M", 3u << 20}, {"2g", uint64_t(2) << 30}};
  // Suffixes count in powers of 1024 and in either case: "3M" is 3 << 20 = 3145728. The 2g value
  // is shifted as a 64-bit number because 2 << 30 does not fit a signed int.
  for (const auto& [text, expected] : good) {
    uint64_t size = 0;
    EXPECT_TRUE(ParseVolumeSize(text, size)) << text;
    EXPECT_EQ(size, expected) << text;
  }
  // The last two overflow in different places: twenty nines exceed 64 bits while the digits are
  // read, but 17179869184 is 2^34 and fits, and only the multiplication by 2^30 reaches 2^64,
  // which would wrap to 0.
  for (const char* text : {"", "0", "0k", "k", "12x", "1.5M", "-4", "1 M", "99999999999999999999", "17179869184G"}) {
    uint64_t size = 0;
    EXPECT_FALSE(ParseVolumeSize(text, size)) << text;
  }
}

// create writes the set under the expected names, and list, test and extract
// read the whole set from its first volume.
TEST(KivpackVolumes, CreateListTestAndExtractASet) {
  struct Case {
    std::vector<std::string> options;
    Bytes module;
    std::vector<std::string> names;  // sorted
    // Sorting puts "set.k00" and "set.k01" before "set.kiv" and "set.sfx", so with old names the
    // first volume is at index 2 and the last at index 1.
    size_t first, last;              // indexes into names
  };
  // The leading bytes are the signatures of Windows and ELF executables. The output argument below
  // is set.kiv in each case, so the .exe or .sfx of the first volume has to come from the module's
  // content.
  const Bytes windowsModule = {'M', 'Z', 1, 2, 3, 4, 5, 6};
  const Bytes otherModule = {0x7F, 'E', 'L', 'F', 1, 2, 3, 4};
  const Case cases[] = {
      {{}, {}, {"set.part1.kiv", "set.part2.kiv", "set.part3.kiv"}, 0, 2},
      {{"--volume-names", "old", "--store"}, {}, {"set.k00", "set.k01", "set.kiv"}, 2, 1},
      {{"--solid"}, windowsModule, {"set.part1.exe", "set.part2.kiv", "set.part3.kiv"}, 0, 2},
      {{"--volume-names=old"}, otherModule, {"set.k00", "set.k01", "set.sfx"}, 2, 1},
  };
  test::TempDir dir;
  const fs::path src = dir.Root() / "src";
  // Random data hardly compresses, so the 90000 bytes need three volumes of 40960: a.bin fills the
  // first and about 9000 bytes of the second, and b.bin takes the rest of the second and ends in
  // the third. That gives b.bin the two rows expected below.
  const Bytes a = test::RandomBytes(50000, 1), b = test::RandomBytes(40000, 2);
  WriteBytes(src / "a.bin", a);
  WriteBytes(src / "sub" / "b.bin", b);
  WriteBytes(dir.Root() / "module", windowsModule);

  for (const Case& c : cases) {
    std::string trace;
    for (const auto& o : c.options) trace += o + " ";
    SCOPED_TRACE(trace + (c.module.empty() ? "" : "with a module"));
    const fs::path outDir = dir.Root() / "out";
    // The directory is emptied for each case, otherwise FilesIn would also return the volumes of
    // the case before.
    fs::remove_all(outDir);
    fs::create_directories(outDir);
    std::vector<std::string> args = {"create", PathToUtf8(outDir / "set.kiv"), PathToUtf8(src), "--volume-size", "40k"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (!c.module.empty()) {
      WriteBytes(dir.Root() / "module", c.module);
      args.insert(args.end(), {"--sfx", PathToUtf8(dir.Root() / "module")});
    }
    std::string out, err;
    ASSERT_EQ(Kivpack(args, &out, &err), 0) << err;
    ASSERT_EQ(FilesIn(outDir), c.names) << out;
    // The limit of 40k = 40960 bytes holds for the whole file, so in the first volume a module
    // counts towards it.
    for (const std::string& name : c.names) EXPECT_LE(fs::file_size(outDir / name), 40960u) << name;

    const fs::path first = outDir / c.names[c.first];
    if (!c.module.empty()) {
      const Bytes firstBytes = ReadBytes(first);
      EXPECT_TRUE(std::equal(c.module.begin(), c.module.end(), firstBytes.begin()));
    }

    ArchiveListing listing;
    std::string error;
    ASSERT_TRUE(ReadListing(first, listing, error)) << error;
    EXPECT_TRUE(listing.problems.empty());
    EXPECT_TRUE(listing.endFound);
    // The list holds one item fewer than the three files of the set.
    EXPECT_EQ(listing.volumes.size(), 2u);
    // Each part of a split entry is a row; the parts' sizes add up.
    uint64_t bParts = 0;
    size_t bRows = 0;
    for (const ListedEntry& e : listing.entries) {
      if (e.name != u"src\\sub\\b.bin") continue;
      // The row count doubles as the position: the first row of b.bin must not be marked as
      // continued, and the second must be.
      EXPECT_EQ((e.flags & kFileFromPrevVolume) != 0, bRows > 0);
      bParts += e.packSize;
      ++bRows;
    }
    EXPECT_EQ(bRows, 2u);
    // Packed and original sizes can only be equated when the data is stored; then the two parts
    // add up to exactly 40000 bytes.
    if (trace.find("--store") != std::string::npos) {
      EXPECT_EQ(bParts, b.size());
    }

    EXPECT_EQ(Kivpack({"test", "--quiet", PathToUtf8(first)}), 0);
    const fs::path dest = dir.Root() / "dest";
    // Files extracted by an earlier case would have the same contents and could hide a failed
    // extraction.
    fs::remove_all(dest);
    ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(first), "-C", PathToUtf8(dest)}), 0);
    EXPECT_EQ(ReadBytes(dest / "src" / "a.bin"), a);
    EXPECT_EQ(ReadBytes(dest / "src" / "sub" / "b.bin"), b);

    // Without its last volume the set lists with a problem (extracting it is
    // tested end to end: the volume prompt reads the terminal).
    fs::remove(outDir / c.names[c.last]);
    // A missing volume does not make ReadListing fail: it still returns true with what it could
    // read and records the gap as a problem.
    ASSERT_TRUE(ReadListing(first, listing, error)) << error;
    ASSERT_EQ(listing.problems.size(), 1u);
    EXPECT_NE(listing.problems[0].find("missing"), std::string::npos);
  }
}

TEST(KivpackVolumes, FailedCreateLeavesNoFiles) {
  test::TempDir dir;
  WriteBytes(dir.Root() / "src" / "f.bin", test::RandomBytes(5000, 3));
  // A volume too small for the headers is met while writing; bad option
  // values are usage errors.
  struct Case {
    std::vector<std::string> options;
    const char* message;
    int code;
  };
  // The size 60 is a valid number, so it passes option parsing and fails later with kExitError;
  // the other cases are refused as usage errors before that.
  const Case cases[] = {
      {{"--volume-size", "60"}, "too small", kExitError},
      {{"--volume-size", "0"}, "--volume-size", kExitUsage},
      {{"--volume-size", "10q"}, "--volume-size", kExitUsage},
      {{"--volume-names", "old"}, "needs --volume-size", kExitUsage},
      {{"--volume-size", "1M", "--volume-names", "odd"}, "--volume-names", kExitUsage},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"create", PathToUtf8(dir.Root() / "out" / "set.kiv"),
                                     PathToUtf8(dir.Root() / "src")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The test makes the output directory itself because FilesIn throws on a directory that does
    // not exist.
    fs::create_directories(dir.Root() / "out");
    std::string err;
    EXPECT_EQ(Kivpack(args, nullptr, &err), c.code) << c.options[0];
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Temporary files count here as well, so a failed run has to remove whatever it had begun to
    // write.
    EXPECT_TRUE(FilesIn(dir.Root() / "out").empty());
  }
}

}  // namespace
}  // namespace kiv::pack
