/*
 * Checks the shared error record and the ways a run stops early: which exit code survives when
 * several are recorded, how a failed write is put to the user, and what a fatal stop does before
 * the process ends. The record outlives a single test, so it is reset before each precedence case
 * and in the fixture's constructor. Fatal stops run inside EXPECT_EXIT: PrepareFiles leaves one
 * output half written and one input open, and its exit callback builds the report that the parent
 * matches along with the exit code.
 */
#include "support/error_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "support/disk_file.h"
#include "support/platform/last_error.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::ScriptedFrontEnd;
using test::TempDir;

// The codes are recorded from left to right onto a cleared record, and exitCode is what must
// remain at the end.
struct PrecedenceCase {
  std::vector<int32_t> codes;
  int32_t exitCode;
};

TEST(ErrorStateTest, RecordedCodesFollowTheirPrecedence) {
  // In {2, 255, 10}, the 2 is taken first, 255 cannot displace it, and 10 then replaces it, so 10
  // remains.
  const PrecedenceCase cases[] = {
      {{1, 3, 1}, 3},       // a warning hides nothing
      {{9, 3}, 3},          // among the others the last one wins
      {{3, 9}, 9},
      {{3, 2}, 3},          // a fatal error replaces only a warning
      {{1, 2}, 2},
      {{2, 1}, 2},
      {{1, 255}, 1},        // a user break shows only when nothing else went wrong
      {{255, 1}, 255},
      {{255, 2}, 255},      // ... not a user break
      {{2, 255, 10}, 10},
      {{1}, 1},
  };
  for (const PrecedenceCase& c : cases) {
    ResetErrors();
    std::string trace;
    for (int32_t code : c.codes) {
      RecordExitCode(code);
      trace += std::to_string(code) + " ";
    }
    SCOPED_TRACE(trace);
    EXPECT_EQ(Errors().exitCode, c.exitCode);
    // Every call counts, even one that leaves the exit code alone: {1, 3, 1} ends with code 3 and
    // a count of 3.
    EXPECT_EQ(Errors().errorCount, c.codes.size());
  }
  ResetErrors();
  EXPECT_EQ(Errors().exitCode, 0);
  EXPECT_EQ(Errors().errorCount, 0u);
}

TEST(ErrorStateTest, AskRetryWriteShowsTheWriteErrorAndKeepsTheLastError) {
  ScriptedFrontEnd ui;
  ui.retryAnswers = {true, false};
  // Set before the questions are asked, so the check after them shows that asking leaves the code
  // unchanged.
  platform::SetLastErrorCode(platform::kErrorDiskFull);
  EXPECT_TRUE(AskRetryWrite(nullptr, u"out.bin"));
  // With no wide name, the message has to be built from the narrow one.
  EXPECT_FALSE(AskRetryWrite("narrow.bin", nullptr));
  EXPECT_EQ(platform::GetLastErrorCode(), platform::kErrorDiskFull);
  EXPECT_EQ(ui.retryTexts,
            (std::vector<std::u16string>{u"文件 out.bin 写入错误。磁盘可能已满", u"文件 narrow.bin 写入错误。磁盘可能已满"}));
  EXPECT_TRUE(ui.lines.empty());
}

// The fatal stop runs in a child process; its report on stderr tells what the
// stop did before the process ended.
class FatalStopTest : public ::testing::Test {
 protected:
  FatalStopTest() {
    // In this style the child runs the test binary again, so it builds its own fixture, folder and
    // files.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ResetErrors();
  }

  // Creates a half-written output and opens an existing file, then makes the
  // fatal stop report on them.
  void PrepareFiles(DiskFile& output, DiskFile& input) {
    test::WriteTestFile(dir.Native(u"in.bin"), 10);
    // Aborting keeps a failed setup from passing as a fatal stop, because it does not end with the
    // expected exit code.
    if (!output.Create(nullptr, dir.Path(u"out.bin").c_str(), false) || !output.Write("half", 4) ||
        !input.Open(nullptr, dir.Path(u"in.bin").c_str(), false, false))
      std::abort();
    // The callback captures the fixture, so dir and ui must still exist when the stop calls it.
    test::ReportOnFatalExit([this] {
      std::string report = "recorded=" + std::to_string(Errors().exitCode) +
                           " out=" + (fs::exists(dir.Native(u"out.bin")) ? "kept" : "gone") +
                           " in=" + (fs::exists(dir.Native(u"in.bin")) ? "kept" : "gone") +
                           " registered=" + std::to_string(RegisteredFileCount()) +
                           " finished=" + std::to_string(ui.finishCalls) +
                           " lines=" + std::to_string(ui.lines.size());
      if (!ui.lines.empty()) report += " first=" + std::string(ui.lines[0].text == ui.LoadText(107) ? "107" : "?");
      return report;
    });
  }

  TempDir dir;
  ScriptedFrontEnd ui;
};

// The process ends with the code given to the stop, 2, while the record keeps the earlier 3, since
// a fatal error replaces only a warning.
TEST_F(FatalStopTest, ExitsWithItsOwnCodeAfterCleaningUp) {
  EXPECT_EXIT(
      {
        DiskFile output;
        DiskFile input;
        PrepareFiles(output, input);
        RecordExitCode(kExitCrc);
        FatalStop(kExitFatal);
      },
      ::testing::ExitedWithCode(2), "recorded=3 out=gone in=kept registered=0 finished=1 lines=0");
}

TEST_F(FatalStopTest, OnlyAWarningMeansExitCodeOne) {
  EXPECT_EXIT(
      {
        DiskFile output;
        DiskFile input;
        PrepareFiles(output, input);
        FatalStop(kExitWarning);
      },
      ::testing::ExitedWithCode(1), "recorded=1 out=gone in=kept");
}

TEST_F(FatalStopTest, OutOfMemoryShowsItsMessage) {
  EXPECT_EXIT(
      {
        DiskFile output;
        DiskFile input;
        PrepareFiles(output, input);
        FatalOutOfMemory();
      },
      ::testing::ExitedWithCode(8), "recorded=8 out=gone in=kept registered=0 finished=1 lines=1 first=107");
}

// The second poll is skipped if the first already saw the stop request. The record stays at 1
// because a user break does not replace a warning, yet the process ends with 255.
TEST_F(FatalStopTest, CancelAtAPollIsAUserBreak) {
  EXPECT_EXIT(
      {
        DiskFile output;
        DiskFile input;
        PrepareFiles(output, input);
        RecordExitCode(kExitWarning);
        ui.cancelAtPoll = 2;
        ui.PollUserInterface();
        if (!ui.flags.stopRequested) ui.PollUserInterface();
      },
      ::testing::ExitedWithCode(255), "recorded=1 out=gone in=kept registered=0 finished=1");
}

}  // namespace
}  // namespace kiv
