// Failures of the system under a running extraction, injected through the
// platform layer's fault plan and the scripted front end: a write that fails
// and is retried or given up, a read that fails inside an entry, and the
// user's Cancel at every point where the run polls the front end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "kivpack/archive_writer.h"
#include "sfx/logic/string_table.h"
#include "support/disk_file.h"
#include "support/error_state.h"
#include "support/platform/file_api.h"

#include "common/armed_faults.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::Bytes;
using test::ScriptedFrontEnd;

using test::ArmedFaults;

// Remembers how many reads were made when each entry was announced.
class CountingFrontEnd : public ScriptedFrontEnd {
 public:
  bool ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) override {
    readsAtNotice.push_back(platform::Faults().readCalls);
    return ScriptedFrontEnd::ShowFileNotice(narrowName, wideName, skipping);
  }
  std::vector<uint32_t> readsAtNotice;
};

class FaultInjectionTest : public ::testing::Test {
 protected:
  FaultInjectionTest() {
    // Children re-run the test from its start, each in a folder of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int id = 100; id <= 170; ++id)
      if (BuiltInString(id)[0] != 0) ui.texts[id] = BuiltInString(id);
    // A stored entry of three 64 KiB steps (noise does not pack), a packed
    // one, and two small ones.
    std::string big(150000, 0);
    uint32_t noise = 12345;
    for (char& c : big) {
      noise = noise * 1103515245u + 12345u;
      c = char(noise >> 24);
    }
    std::string text;
    for (int i = 0; i < 200; ++i) text += "packed line " + std::to_string(i) + "\n";
    sources = {{"a.bin", big}, {"b.txt", text}, {"c.txt", "small"}, {"d/e.txt", "in a folder"}};

    Bytes archive;
    pack::MemorySink sink(archive);
    pack::WriterOptions options;
    options.level = 3;
    pack::ArchiveWriter w(sink, options);
    for (const auto& [name, data] : sources) {
      pack::EntryInfo e;
      e.name = std::u16string(name.begin(), name.end());
      std::replace(e.name.begin(), e.name.end(), u'/', u'\\');
      e.attributes = 0x20;
      if (!w.AddFile(e, Bytes(data.begin(), data.end()))) std::abort();
    }
    if (!w.Finish()) std::abort();
    std::ofstream f(dir.Root() / "archive.kiv", std::ios::binary);
    f.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
    fs::create_directory(dir.Root() / "dest");
    previous = fs::current_path();
    fs::current_path(dir.Root() / "dest");
  }
  ~FaultInjectionTest() override { fs::current_path(previous); }

  // Empties the destination after a run; it stays the current folder.
  void ClearDest() {
    fs::current_path(dir.Root());
    fs::remove_all(dir.Root() / "dest");
    fs::create_directory(dir.Root() / "dest");
    fs::current_path(dir.Root() / "dest");
  }

  int Run() {
    ExtractSettings settings;
    ExtractModule(test::CoreName(dir.Root() / "archive.kiv").c_str(), settings);
    return Errors().exitCode;
  }

  // "consistent" when every output is either absent or whole and right, else
  // the first output that is not; plus anything that left the destination.
  std::string Check() const {
    for (const auto& [name, data] : sources) {
      fs::path path = dir.Root() / "dest" / name;
      if (!fs::exists(path)) continue;
      if (test::ReadTestFile(path) != data) return "partial " + name;
    }
    for (const auto& e : fs::directory_iterator(dir.Root()))
      if (e.path().filename() != "dest" && e.path().filename() != "archive.kiv")
        return "escaped " + e.path().filename().string();
    return "consistent";
  }
  std::string Present() const {
    std::string out;
    for (const auto& [name, data] : sources)
      if (fs::exists(dir.Root() / "dest" / name)) out += name + " ";
    return out;
  }

  test::TempDir dir;
  CountingFrontEnd ui;
  std::map<std::string, std::string> sources;
  fs::path previous;
};

TEST_F(FaultInjectionTest, FailedWriteRetriedWritesTheWholeEntry) {
  {
    ArmedFaults faults;
    faults.plan.failWriteAt = 2;  // a.bin's second 64 KiB step, 100 bytes of it stored
    faults.plan.writeBytesBeforeFail = 100;
    ui.retryAnswers = {true};
    EXPECT_EQ(Run(), kExitSuccess);
  }
  EXPECT_EQ(ui.retryTexts, std::vector<std::u16string>{ui.Formatted(116, u"a.bin")});
  EXPECT_EQ(Check(), "consistent");
  EXPECT_EQ(Present(), "a.bin b.txt c.txt d/e.txt ");
}

TEST_F(FaultInjectionTest, FailedWriteGivenUpStopsWithWriteErrorAndRemovesTheOutput) {
  EXPECT_EXIT(
      {
        test::ReportOnFatalExit([&] {
          return Check() + "; present: " + Present() +
                 "; message: " + std::to_string(ui.CountLines(ui.Formatted(116, u"a.bin")));
        });
        ArmedFaults faults;
        faults.plan.failWriteAt = 2;
        ui.retryAnswers = {false};
        Run();
      },
      ::testing::ExitedWithCode(kExitWrite), "consistent; present: ; message: 1");
}

TEST_F(FaultInjectionTest, FailedReadInsideAnEntryIsFatalAndRemovesTheOutput) {
  // Reads made before a.bin's data starts, counted on a run without faults.
  uint32_t readsBefore;
  {
    ArmedFaults faults;
    ASSERT_EQ(Run(), kExitSuccess);
    ASSERT_EQ(ui.readsAtNotice.size(), 4u);
    readsBefore = ui.readsAtNotice[0];
  }
  ClearDest();
  const std::u16string archiveName = test::CoreName(dir.Root() / "archive.kiv");
  EXPECT_EXIT(
      {
        test::ReportOnFatalExit([&] {
          return Check() + "; present: " + Present() +
                 "; message: " + std::to_string(ui.CountLines(ui.Formatted(117, archiveName)));
        });
        ArmedFaults faults;
        faults.plan.failReadAt = readsBefore + 2;  // after the first 64 KiB were written
        Run();
      },
      ::testing::ExitedWithCode(kExitFatal), "consistent; present: ; message: 1");
}

TEST_F(FaultInjectionTest, CancelAtEveryPollLeavesEachFileWholeOrAbsent) {
#ifndef _WIN32
  // A forked child goes on from here; re-running the test for each of the
  // children would repeat the counting run every time.
  GTEST_FLAG_SET(death_test_style, "fast");
#endif
  ASSERT_EQ(Run(), kExitSuccess);
  const int polls = ui.pollCalls;
  ASSERT_GT(polls, 8);
  RecordProperty("polls", polls);
  ClearDest();
#ifdef _WIN32
  // Every child starts the program afresh there (and under wine that takes
  // seconds): every fifth poll, and the last.
  const int step = 5;
#else
  const int step = 1;
#endif
  for (int k = 1; k <= polls; k = (k + step > polls && k != polls) ? polls : k + step) {
    SCOPED_TRACE("cancel at poll " + std::to_string(k));
    EXPECT_EXIT(
        {
          ClearDest();  // earlier children may have left whole files
          test::ReportOnFatalExit([&] { return Check(); });
          ui.pollCalls = 0;
          ui.cancelAtPoll = k;
          Run();
        },
        ::testing::ExitedWithCode(kExitUserBreak), "^consistent");
  }
}

}  // namespace
}  // namespace kiv
