// kivpack list's line about the module in front of an archive: the program's
// kind from hand-made PE and ELF headers, the message block, and the
// certificate table that signing appends behind the archive.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kivpack/archive_lister.h"
#include "kivpack/file_scan.h"
#include "kivpack/kivpack_cli.h"
#include "kivpack/module_info.h"

namespace kiv::pack {
namespace {
namespace fs = std::filesystem;

void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// A 512-byte PE head: DOS header, PE signature at 0x80, file header, optional
// header (PE32 for magic 0x10B, PE32+ for 0x20B) with `directories` data
// directories, the certificate table's entry among them.
Bytes MakePe(uint32_t machine, uint32_t magic, uint32_t subsystem, uint32_t certOffset = 0,
             uint32_t certSize = 0, uint32_t directories = 16) {
  Bytes b(512, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, 0x80);
  Put32(b, 0x80, 0x00004550);
  Put16(b, 0x84, machine);
  const size_t optional = 0x98;
  const size_t countAt = magic == 0x10B ? 92 : 108;
  Put16(b, 0x94, uint32_t(countAt + 4 + 16 * 8));
  Put16(b, optional, magic);
  Put16(b, optional + 68, subsystem);
  Put32(b, optional + countAt, directories);
  Put32(b, optional + countAt + 4 + 4 * 8, certOffset);
  Put32(b, optional + countAt + 4 + 4 * 8 + 4, certSize);
  return b;
}

Bytes MakeElf(bool bigEndian, uint32_t machine) {
  Bytes b(64, 0);
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  b[4] = 2;
  b[5] = bigEndian ? 2 : 1;
  b[18] = uint8_t(bigEndian ? machine >> 8 : machine);
  b[19] = uint8_t(bigEndian ? machine : machine >> 8);
  return b;
}

Bytes Cat(Bytes a, const std::string& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

std::string Utf16(const std::string& ascii) {
  std::string s;
  for (char c : ascii) s += {c, '\0'};
  return s;
}

TEST(KivpackModuleInfo, KindSizeMessageBlockAndSignature) {
  const std::string block = "***messages**\r\nx=\"y\"\r\n";
  // The module's search (64 chunks of 8 KiB overlapping by 16 bytes) sees a
  // marker that starts at 523264 at the latest.
  auto markerAt = [&](size_t at) {
    Bytes b(523300, 0);
    std::copy(block.begin(), block.begin() + 13, b.begin() + at);
    return b;
  };
  struct Case {
    const char* what;
    Bytes head;
    uint64_t fileLength;  // 0: the head's size plus 1000
    const char* line;
  } cases[] = {
      {"x86 GUI", MakePe(0x14C, 0x10B, 2), 0, "Windows x86 GUI, 512 bytes, no message block, not signed"},
      {"x86-64 console, signed", MakePe(0x8664, 0x20B, 3, 1000, 100), 1100,
       "Windows x86-64 console, 512 bytes, no message block, signed"},
      {"certificate table before the archive", MakePe(0x8664, 0x20B, 2, 256, 100), 0,
       "Windows x86-64 GUI, 512 bytes, no message block, signed before the archive was added (not covered)"},
      {"certificate table past the end", MakePe(0x14C, 0x10B, 2, 1000, 200), 1100,
       "Windows x86 GUI, 512 bytes, no message block, certificate table outside the file"},
      {"no certificate directory", MakePe(0x14C, 0x10B, 2, 1000, 100, 4), 1100,
       "Windows x86 GUI, 512 bytes, no message block, not signed"},
      {"other machine", MakePe(0x1C4, 0x10B, 2), 0, "Windows machine 0x01C4 GUI, 512 bytes, no message block, not signed"},
      {"x86-64 with a message block", Cat(MakePe(0x8664, 0x20B, 2), block), 0,
       "Windows x86-64 GUI, 512 bytes, message block of 22 bytes, not signed"},
      {"UTF-16 message block", Cat(MakePe(0x14C, 0x10B, 2), Utf16(block)), 0,
       "Windows x86 GUI, 512 bytes, message block of 44 bytes, not signed"},
      {"ELF x86-64", MakeElf(false, 62), 0, "Linux x86-64 (ELF), 64 bytes, no message block, not signed"},
      {"ELF big-endian AArch64", MakeElf(true, 183), 0, "Linux AArch64 (ELF), 64 bytes, no message block, not signed"},
      {"unknown with a block", Cat(Bytes(100, 0), block), 0, "unknown, 100 bytes, message block of 22 bytes, not signed"},
      {"marker at the end of the searched part", markerAt(523264), 0,
       "unknown, 523264 bytes, message block of 36 bytes, not signed"},
      {"marker past the searched part", markerAt(523265), 0, "unknown, 523300 bytes, no message block, not signed"},
      {"MZ without a PE header", Bytes{'M', 'Z', 0, 0}, 0, "unknown, 4 bytes, no message block, not signed"},
  };
  for (const Case& c : cases) {
    const uint64_t length = c.fileLength ? c.fileLength : c.head.size() + 1000;
    EXPECT_EQ(DescribeModule(InspectModule(c.head, length)), c.line) << c.what;
  }
}

class KivpackModuleListing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kivpack_module_info_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  Bytes Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  int Run(std::vector<std::string> args, std::string* outText = nullptr) {
    std::ostringstream out, err;
    const int rc = RunKivpack(args, out, err);
    if (outText) *outText = out.str() + err.str();
    return rc;
  }
  std::string P(const fs::path& p) { return PathToUtf8(p); }
  fs::path dir_;
};

// What signing does to a file: zero padding to a multiple of eight bytes, the
// certificate table (length, revision, type, then the signature's bytes), and
// the PE32+ header's certificate directory pointing at it.
Bytes Signed(Bytes file, uint32_t directoryOffset = 0) {
  while (file.size() % 8 != 0) file.push_back(0);
  const uint32_t tableAt = uint32_t(file.size());
  Bytes table(600, 0x30);
  Put32(table, 0, uint32_t(table.size()));
  Put16(table, 4, 0x0200);
  Put16(table, 6, 0x0002);
  file.insert(file.end(), table.begin(), table.end());
  Put32(file, 0x98 + 108 + 4 + 4 * 8, directoryOffset ? directoryOffset : tableAt);
  Put32(file, 0x98 + 108 + 4 + 4 * 8 + 4, uint32_t(table.size()));
  return file;
}

// The listing names the module and the signature, and neither list nor test
// takes the certificate table behind the archive for damage.
TEST_F(KivpackModuleListing, SignedSelfExtractingFileListsAndTestsClean) {
  Write(dir_ / "module.exe", MakePe(0x8664, 0x20B, 2));
  Write(dir_ / "payload.txt", Bytes(3001, 'p'));
  Write(dir_ / "messages.txt", Cat({}, "x=\"y\"\r\n"));
  const fs::path sfx = dir_ / "setup.exe";
  std::string text;
  ASSERT_EQ(Run({"create", P(sfx), P(dir_ / "payload.txt"), "--sfx", P(dir_ / "module.exe"), "--messages",
                 P(dir_ / "messages.txt")},
                &text),
            kExitOk)
      << text;
  const Bytes unsigned_ = Read(sfx);
  Write(sfx, Signed(unsigned_));

  ArchiveListing listing;
  std::string error;
  ASSERT_TRUE(ReadListing(sfx, listing, error)) << error;
  EXPECT_TRUE(listing.endFound);
  EXPECT_TRUE(listing.problems.empty());
  ASSERT_EQ(listing.entries.size(), 1u);
  std::ostringstream shown;
  PrintListing(listing, "setup.exe", shown);
  EXPECT_NE(shown.str().find("\nSelf-extracting module: Windows x86-64 GUI, 512 bytes, message block of 22 "
                             "bytes, signed\n"),
            std::string::npos)
      << shown.str();
  EXPECT_EQ(shown.str().find("Warning"), std::string::npos) << shown.str();
  EXPECT_EQ(Run({"test", "--quiet", P(sfx)}, &text), kExitOk) << text;

  // An archive without an end block ends at the padding in front of the
  // table; the reader would otherwise take the padding for a broken header.
  const Bytes noEnd(unsigned_.begin(), unsigned_.end() - 7);
  Write(sfx, Signed(noEnd));
  ASSERT_TRUE(ReadListing(sfx, listing, error)) << error;
  EXPECT_FALSE(listing.endFound);
  EXPECT_TRUE(listing.problems.empty()) << listing.problems[0];
  EXPECT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(Run({"test", "--quiet", P(sfx)}, &text), kExitOk) << text;
  // Only a table that ends the file counts: one named elsewhere leaves the
  // padding and the table to be read as headers.
  Write(sfx, Signed(noEnd, 520));
  ASSERT_TRUE(ReadListing(sfx, listing, error)) << error;
  EXPECT_FALSE(listing.problems.empty());
  EXPECT_NE(Run({"test", "--quiet", P(sfx)}, &text), kExitOk);

  // The same archive on its own names no module.
  ASSERT_EQ(Run({"create", P(dir_ / "plain.kiv"), P(dir_ / "payload.txt")}, &text), kExitOk) << text;
  ASSERT_EQ(Run({"list", P(dir_ / "plain.kiv")}, &text), kExitOk) << text;
  EXPECT_EQ(text.find("Self-extracting module"), std::string::npos) << text;
}

// A module signed before the archive was appended: the signature cannot
// cover the archive, so kivpack warns, and the listing says so.
TEST_F(KivpackModuleListing, ModuleSignedBeforehandIsReported) {
  Write(dir_ / "module.exe", MakePe(0x14C, 0x10B, 2, 400, 100));
  Write(dir_ / "payload.txt", Bytes(100, 'p'));
  const fs::path sfx = dir_ / "setup.exe";
  std::string text;
  EXPECT_EQ(Run({"create", P(sfx), P(dir_ / "payload.txt"), "--sfx", P(dir_ / "module.exe")}, &text), kExitWarning);
  EXPECT_NE(text.find("module.exe is signed, and its signature does not cover the archive"), std::string::npos)
      << text;
  ASSERT_EQ(Run({"list", P(sfx)}, &text), kExitOk) << text;
  EXPECT_NE(text.find("Self-extracting module: Windows x86 GUI, 512 bytes, no message block, signed before the "
                      "archive was added (not covered)\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace kiv::pack
