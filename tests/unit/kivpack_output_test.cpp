// kivpack's own output: the English texts of test and extract, the progress
// line, the summary line, and the modules and catalogues found by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/temp_dir.h"
#include "kivpack/english_texts.h"
#include "kivpack/extract_command.h"
#include "kivpack/file_scan.h"
#include "kivpack/shipped_files.h"
#include "sfx/console/console_front_end.h"
#include "sfx/console/progress_line.h"
#include "sfx/logic/string_table.h"
#include "support/message_ids.h"
#include "support/text_format.h"

namespace kiv::pack {
namespace {
namespace fs = std::filesystem;

// Every English text takes the built-in text's arguments (or a leading part
// of them), so the front end never drops one, and every shown id has one.
TEST(KivpackTexts, EveryMessageHasAnEnglishTextThatFitsItsArguments) {
  for (int id = 100; id < 1200; ++id) {
    for (auto texts : {EnglishExtractText, EnglishTestText}) {
      const wchar* english = texts(id);
      if (english == nullptr) continue;
      EXPECT_TRUE(FormatArgumentsFit(english, BuiltInString(id))) << id;
      for (const wchar* c = english; *c; ++c) EXPECT_LT(unsigned(*c), 0x80u) << id;
    }
  }
  for (int id : {kMsgExtracting, kMsgSkipping, kMsgUnexpectedEnd, kMsgHeaderBroken, kMsgOpenError, kMsgCreateError,
                 kMsgEncryptedCrcFailed, kMsgCrcFailed, kMsgPackedCrcFailed, kMsgWrongPassword, kMsgWriteError,
                 kMsgReadError, kMsgVolumeMissing, kMsgUnknownFormat, kMsgMainHeaderBroken, kMsgNoFilesHidden})
    EXPECT_NE(EnglishExtractText(id), nullptr) << id;
  EXPECT_EQ(std::u16string(EnglishTestText(kMsgExtracting)), u"Testing %s");
}

// A text that would take other arguments than the built-in one is not used.
TEST(KivpackTexts, TheFrontEndFallsBackWhenATextDoesNotFit) {
  ConsoleFrontEnd console;
  console.SetTexts([](int id) -> const wchar* { return id == kMsgCrcFailed ? u"%d broken" : u"text %s"; });
  EXPECT_EQ(std::u16string(console.LoadText(kMsgCrcFailed)), BuiltInString(kMsgCrcFailed));
  EXPECT_EQ(std::u16string(console.LoadText(kMsgOpenError)), u"text %s");
}

TEST(KivpackProgress, TheLineShowsPercentRateAndTimeLeft) {
  struct Case {
    uint64_t done, total;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 1000, 0.0, "  0%"},
      {500, 1000, 0.1, " 50%"},  // too early for a rate
      {5'000'000, 10'000'000, 2.0, " 50%  2.5 MB/s  0:02 left"},
      {1'000, 1'000'000, 1.0, "  0%  1.0 kB/s  16:39 left"},
      {3'000'000'000, 4'000'000'000, 1.0, " 75%  3.0 GB/s  0:00 left"},
      {1'000, 10'000'000, 1.0, "  0%  1.0 kB/s  2:46:39 left"},
      {2000, 1000, 1.0, "100%  1.0 kB/s  0:00 left"},  // a file that grew stays at 100
      {0, 0, 1.0, "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressLine::Format(c.done, c.total, c.seconds), c.line) << c.done;
}

TEST(KivpackSummary, FilesBytesTimeAndErrors) {
  EXPECT_EQ(ExtractSummary(false, 1234, 11'734'112, 0.8, 0), "Extracted 1,234 files, 11,734,112 bytes, in 0.80 s");
  EXPECT_EQ(ExtractSummary(true, 1, 1, 0.0, 0), "Tested 1 file, 1 byte, in 0.00 s; all OK");
  EXPECT_EQ(ExtractSummary(true, 2, 100, 1.5, 3), "Tested 2 files, 100 bytes, in 1.50 s; 3 errors");
  EXPECT_EQ(ExtractSummary(false, 0, 0, 0.01, 1), "Extracted 0 files, 0 bytes, in 0.01 s; 1 error");
}

// Names are looked up in every folder in turn; paths are taken as they are;
// a name not found is reported with every place looked at.
TEST(KivpackShipped, NamesAreFoundInTheFoldersInTurnAndPathsStayPaths) {
  test::TempDir dir;
  const fs::path beside = dir.Root() / "bin", data = dir.Root() / "share" / "kivpack";
  fs::create_directories(beside);
  fs::create_directories(data);
  std::ofstream(data / "kivsfx") << "linux module";
  std::ofstream(beside / "kivsfx-win64.exe") << "beside";
  std::ofstream(data / "kivsfx-win64.exe") << "installed";
  std::ofstream(data / "kivsfx-english.msg") << "x=\"y\"";
  const std::vector<fs::path> folders = {beside, data};

  fs::path found;
  std::string error;
  ASSERT_TRUE(ResolveShipped(ShippedKind::kModule, "linux", folders, found, error)) << error;
  EXPECT_EQ(found, data / "kivsfx");
  ASSERT_TRUE(ResolveShipped(ShippedKind::kModule, "win64", folders, found, error)) << error;
  EXPECT_EQ(found, beside / "kivsfx-win64.exe");
  ASSERT_TRUE(ResolveShipped(ShippedKind::kCatalogue, "english", folders, found, error)) << error;
  EXPECT_EQ(found, data / "kivsfx-english.msg");

  EXPECT_FALSE(ResolveShipped(ShippedKind::kModule, "win32", folders, found, error));
  EXPECT_NE(error.find(PathToUtf8(beside / "kivsfx-win32.exe")), std::string::npos) << error;
  EXPECT_NE(error.find(PathToUtf8(data / "kivsfx-win32.exe")), std::string::npos) << error;
  EXPECT_FALSE(ResolveShipped(ShippedKind::kCatalogue, "german", folders, found, error));
  EXPECT_NE(error.find("kivsfx-german.msg"), std::string::npos) << error;
  EXPECT_FALSE(ResolveShipped(ShippedKind::kModule, "macos", folders, found, error));
  EXPECT_NE(error.find("linux, win32 and win64"), std::string::npos) << error;

  // A file of that name in the current folder, or anything with a
  // separator, is a path (reading it reports what is wrong).
  const fs::path own = dir.Root() / "linux";
  std::ofstream(own) << "own module";
  ASSERT_TRUE(ResolveShipped(ShippedKind::kModule, PathToUtf8(own), folders, found, error));
  EXPECT_EQ(found, own);
  ASSERT_TRUE(ResolveShipped(ShippedKind::kModule, "missing/kivsfx", folders, found, error));
  EXPECT_EQ(found, fs::path("missing/kivsfx"));
}

}  // namespace
}  // namespace kiv::pack
