/*
 * Exercises DiskFile on real files in a temporary folder and makes chosen system calls fail
 * through a fault plan. The plan counts calls by kind, so a test names the failing one by its
 * number and then checks how many were made. Messages and retry questions land in a scripted front
 * end, which also supplies the answers. The error state and the registry of open files outlive a
 * single DiskFile, so the fixture resets the one and closes what the other still holds. Failures
 * that would end the process run in child processes, judged by exit code and a line on stderr.
 */
#include "support/disk_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "support/error_state.h"
#include "support/fs.h"
#include "support/platform/file_api.h"
#include "support/text.h"

#include "common/armed_faults.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using test::ScriptedFrontEnd;
using test::TempDir;

using test::ArmedFaults;

class DiskFileTest : public ::testing::Test {
 protected:
  DiskFileTest() {
    // Children re-run the test from the start, so each has its own folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code is shared state, and several tests expect it to be 0 or one exact value, so a
    // code left by an earlier test must not remain.
    ResetErrors();
  }
  // A destructor's body runs before the members are destroyed, so this close happens while the
  // front end and the folder still exist.
  ~DiskFileTest() override { CloseAllOpen(); }

  std::u16string Path(const std::u16string& name) const { return dir.Path(name); }
  bool Exists(const std::u16string& name) const { return fs::exists(dir.Native(name)); }

  TempDir dir;
  ScriptedFrontEnd ui;
};

// Byte i is (i * 13 + seed) mod 256, so seed 1 gives 1, 14, 27. As 13 is odd, the sequence repeats
// only after 256 bytes, and data written 100 bytes off its place cannot compare equal.
std::string Pattern(size_t size, int seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return data;
}

// Each DiskFile has a block of its own because the deletion under test happens in the destructor,
// and the check has to follow it. Closing marks an output as finished; a file that was merely
// opened is kept even without a close.
TEST_F(DiskFileTest, OnlyUnfinishedNewOutputsAreDeletedOnDestruction) {
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(nullptr, Path(u"abandoned.bin").c_str(), false));
    file.Write("abc", 3);
    EXPECT_TRUE(Exists(u"abandoned.bin"));
  }
  EXPECT_FALSE(Exists(u"abandoned.bin"));
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(nullptr, Path(u"finished.bin").c_str(), false));
    file.Write("abc", 3);
    EXPECT_TRUE(file.Close());
  }
  EXPECT_EQ(test::ReadTestFile(dir.Native(u"finished.bin")), "abc");
  {
    DiskFile file;
    ASSERT_TRUE(file.Open(nullptr, Path(u"finished.bin").c_str(), false, true));
    EXPECT_FALSE(file.IsNewOutput());
  }
  EXPECT_TRUE(Exists(u"finished.bin"));
  EXPECT_EQ(RegisteredFileCount(), 0);
}

TEST_F(DiskFileTest, SeeksFromEveryOriginAndLengthKeepsThePosition) {
  test::WriteTestFile(dir.Native(u"k.bin"), 1000);
  DiskFile file;
  ASSERT_TRUE(file.Open(nullptr, Path(u"k.bin").c_str(), false, false));
  file.SeekOrFail(100, SeekOrigin::kBegin);
  EXPECT_EQ(file.Length(), 1000);
  EXPECT_EQ(file.Tell(), 100);

  EXPECT_TRUE(file.Seek(-16, SeekOrigin::kEnd));
  EXPECT_EQ(file.Tell(), 984);
  // WriteTestFile puts i * 7 + 1, cut to a byte, at offset i: here 6889 mod 256 = 233. The read
  // moves the position to 985, which is why going back 5 lands on 980 below.
  EXPECT_EQ(file.ReadByte(), static_cast<uint8_t>(984 * 7 + 1));
  EXPECT_TRUE(file.Seek(-5, SeekOrigin::kCurrent));
  EXPECT_EQ(file.Tell(), 980);
  EXPECT_TRUE(file.Seek(20, SeekOrigin::kCurrent));
  EXPECT_EQ(file.Tell(), 1000);
  EXPECT_EQ(file.ReadByte(), 0);  // nothing left to read

  // Beyond 4 GiB: the high half goes to the system and comes back.
  EXPECT_TRUE(file.Seek(5000000123LL, SeekOrigin::kBegin));
  // 5000000123 is 1 * 2^32 + 705032827, so losing the high half would show up as 705032827. The
  // file has only 1000 bytes: seeking past its end is allowed.
  EXPECT_EQ(file.Tell(), 5000000123LL);

  DiskFile closed;
  // Seeking on a file that was never opened counts as success and needs no handle.
  EXPECT_TRUE(closed.Seek(5, SeekOrigin::kBegin));
}

TEST_F(DiskFileTest, ReserveSizeThenTruncateHereLeavesWhatWasWritten) {
  DiskFile file;
  ASSERT_TRUE(file.Create(nullptr, Path(u"r.bin").c_str(), false));
  file.ReserveSize(5000);
  EXPECT_EQ(file.Length(), 5000);
  EXPECT_EQ(file.Tell(), 0);
  std::string data = Pattern(123, 1);
  file.Write(data.data(), 123);
  // Cuts the file at the current position, 123, and so drops the other 4877 reserved bytes.
  // Without it the closed file would keep its length of 5000.
  EXPECT_TRUE(file.TruncateHere());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(test::ReadTestFile(dir.Native(u"r.bin")), data);
}

TEST_F(DiskFileTest, WriteOfNothingMakesNoSystemCall) {
  ArmedFaults faults;
  DiskFile file;
  ASSERT_TRUE(file.Create(nullptr, Path(u"w.bin").c_str(), false));
  EXPECT_TRUE(file.Write("x", 0));
  EXPECT_EQ(faults.plan.writeCalls, 0u);
  EXPECT_TRUE(file.Write("x", 1));
  EXPECT_EQ(faults.plan.writeCalls, 1u);
}

TEST_F(DiskFileTest, RetriedPartialWriteIsWrittenAgainFromItsStart) {
  DiskFile file;
  ASSERT_TRUE(file.Create(nullptr, Path(u"p.bin").c_str(), false));
  file.Write("HEAD", 4);
  // Armed only after the header is written, so that "HEAD" is not counted and the block's first
  // attempt is write call 1.
  ArmedFaults faults;
  faults.plan.failWriteAt = 1;
  faults.plan.writeBytesBeforeFail = 100;
  ui.retryAnswers = {true};
  std::string block = Pattern(4096, 5);
  EXPECT_TRUE(file.Write(block.data(), 4096));
  EXPECT_EQ(faults.plan.writeCalls, 2u);
  // 4 + 4096. The failed attempt left 100 bytes behind, so the retry has to return to offset 4
  // first; continuing from 104 would end at 4200 with those 100 bytes doubled.
  EXPECT_EQ(file.Tell(), 4100);
  ASSERT_EQ(ui.retryTexts.size(), 1u);
  EXPECT_EQ(ui.retryTexts[0], ui.Formatted(kMsgWriteError, Path(u"p.bin")));
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(test::ReadTestFile(dir.Native(u"p.bin")), "HEAD" + block);
}

TEST_F(DiskFileTest, WithoutErrorReportingFailuresOnlyGiveResults) {
  test::WriteTestFile(dir.Native(u"q.bin"), 100);
  DiskFile file;
  ASSERT_TRUE(file.Open(nullptr, Path(u"q.bin").c_str(), false, true));
  // With reporting on, a failed read or SeekOrFail ends the process, as kFatalCases shows. With it
  // off, both must return here, and the failed write must not ask for a retry.
  file.SetReportErrors(false);
  ArmedFaults faults;
  faults.plan.failWriteAt = 1;
  faults.plan.failReadAt = 1;
  char buffer[10];
  EXPECT_FALSE(file.Write("abc", 3));
  EXPECT_EQ(file.Read(buffer, 10), -1);
  EXPECT_FALSE(file.Seek(-5, SeekOrigin::kBegin));
  file.SeekOrFail(-5, SeekOrigin::kBegin);
  EXPECT_TRUE(ui.retryTexts.empty());
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(Errors().exitCode, 0);
}

// Failures that end the process. Each runs in a child, whose report on stderr
// tells what it showed and what was left on disk.
struct FatalCase {
  const char* name;
  int exitCode;
  int messageId;  // 0: nothing shown
  bool created;   // a new output (deleted by the stop) or an opened file (kept)
  // A plain function pointer, so the lambdas in the table can capture nothing and reach the file
  // and the front end only through their parameters.
  void (*act)(DiskFile& file, ScriptedFrontEnd& ui);
};

const FatalCase kFatalCases[] = {
    {"write cancelled", kExitWrite, kMsgWriteError, true,
     [](DiskFile& file, ScriptedFrontEnd& ui) {
       platform::Faults().failWriteAt = 1;
       ui.retryAnswers = {false};
       file.Write("data", 4);
     }},
    {"read error", kExitFatal, kMsgReadError, false,
     [](DiskFile& file, ScriptedFrontEnd&) {
       platform::Faults().failReadAt = 1;
       char buffer[4];
       file.Read(buffer, 4);
     }},
    {"close error", kExitFatal, kMsgCloseError, false,
     [](DiskFile& file, ScriptedFrontEnd&) {
       platform::Faults().failCloseAt = 1;
       file.Close();
     }},
    {"seek error", kExitFatal, 0, true,
     [](DiskFile& file, ScriptedFrontEnd&) { file.SeekOrFail(-5, SeekOrigin::kBegin); }},
};

// Setup failures abort, which cannot be mistaken for the expected exit code. The report callback
// is registered before the fault strikes and refers to locals by reference; they are still alive
// because the process stops inside act. If act returned, the death test would fail.
TEST_F(DiskFileTest, FatalFailuresShowTheirMessageAndStop) {
  for (const FatalCase& c : kFatalCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          test::WriteTestFile(dir.Native(u"f.bin"), 64);
          std::u16string name = Path(u"f.bin");
          DiskFile file;
          bool ok = c.created ? file.Create(nullptr, name.c_str(), false) : file.Open(nullptr, name.c_str(), false, true);
          if (!ok) std::abort();
          test::ReportOnFatalExit([&] {
            std::u16string expected = c.messageId ? ui.Formatted(c.messageId, name) : u"";
            // Exactly one line with the exact text is required, so an extra message fails too. For
            // messageId 0 the screen must have stayed empty.
            bool shown = c.messageId ? ui.lines.size() == 1 && ui.lines[0].text == expected : ui.lines.empty();
            // This text must match the pattern given to EXPECT_EXIT. A cancelled write, for
            // example, yields "shown=right file=gone retried=1": one question asked, the answer
            // no, the new output deleted.
            std::string report = std::string("shown=") + (shown ? "right" : "wrong") +
                                 " file=" + (Exists(u"f.bin") ? "kept" : "gone") +
                                 " retried=" + std::to_string(ui.retryTexts.size());
            return report;
          });
          ArmedFaults faults;
          c.act(file, ui);
        },
        ::testing::ExitedWithCode(c.exitCode),
        std::string("shown=right file=") + (c.created ? "gone" : "kept") +
            " retried=" + (c.exitCode == kExitWrite ? "1" : "0"));
  }
}

TEST_F(DiskFileTest, OpenAndCreateFailuresAreReported) {
  DiskFile opened;
  EXPECT_FALSE(opened.OpenOrReport(nullptr, Path(u"missing.bin").c_str()));
  // Checked before the failing create, because both share one exit code: a failed open leaves it
  // at 0, a failed create sets it.
  EXPECT_EQ(Errors().exitCode, 0);

  ArmedFaults faults;
  faults.plan.failCreateAt = 1;
  DiskFile created;
  EXPECT_FALSE(created.CreateOrReport(nullptr, Path(u"c.bin").c_str(), false));
  EXPECT_EQ(Errors().exitCode, kExitCreate);
  EXPECT_EQ(created.WideName(), Path(u"c.bin"));  // the names stay for later messages
  EXPECT_FALSE(Exists(u"c.bin"));

  ASSERT_EQ(ui.lines.size(), 2u);
  EXPECT_EQ(ui.lines[0].text, ui.Formatted(kMsgOpenError, Path(u"missing.bin")));
  EXPECT_EQ(ui.lines[1].text, ui.Formatted(kMsgCreateError, Path(u"c.bin")));
}

TEST_F(DiskFileTest, KeepsTheNameInBothWidths) {
  std::u16string wide = Path(u"n.bin");
  char narrow[kNameCap];
  ASSERT_TRUE(ToNarrow(wide.c_str(), narrow, kNameCap));

  DiskFile byWide;
  ASSERT_TRUE(byWide.Create(nullptr, wide.c_str(), false));
  EXPECT_STREQ(byWide.NarrowName(), narrow);
  EXPECT_TRUE(byWide.Close());

  DiskFile byNarrow;
  ASSERT_TRUE(byNarrow.Open(narrow, nullptr, false, false));
  EXPECT_STREQ(byNarrow.NarrowName(), narrow);
  // The narrow name is filled in from a wide one, but not the reverse: a file opened by its narrow
  // name alone has an empty wide name.
  EXPECT_EQ(byNarrow.WideName()[0], 0);
}

// The failed close of the first file must not stop the loop: the second is still closed and
// deleted, and the failure shows only in the result. A second call then clears the slot that was
// kept and succeeds.
TEST_F(DiskFileTest, CloseAllOpenDeletesNewOutputsAndSurvivesCloseFailures) {
  test::WriteTestFile(dir.Native(u"kept.bin"), 8);
  DiskFile opened, created;
  ASSERT_TRUE(opened.Open(nullptr, Path(u"kept.bin").c_str(), false, false));
  ASSERT_TRUE(created.Create(nullptr, Path(u"new.bin").c_str(), false));
  created.Write("abc", 3);
  ASSERT_EQ(RegisteredFileCount(), 2);

  ArmedFaults faults;
  faults.plan.failCloseAt = 1;  // the first registered file: `opened`
  EXPECT_FALSE(CloseAllOpen());
  EXPECT_TRUE(ui.lines.empty());
  EXPECT_EQ(Errors().exitCode, 0);
  EXPECT_FALSE(opened.IsOpen());
  EXPECT_FALSE(created.IsOpen());
  EXPECT_TRUE(Exists(u"kept.bin"));
  EXPECT_FALSE(Exists(u"new.bin"));
  EXPECT_EQ(RegisteredFileCount(), 1);  // the failed close keeps its slot

  EXPECT_TRUE(CloseAllOpen());
  EXPECT_EQ(RegisteredFileCount(), 0);

  // Outside CloseAllOpen a failed close (not reported here) leaves the registry.
  DiskFile quiet;
  ASSERT_TRUE(quiet.Open(nullptr, Path(u"kept.bin").c_str(), false, false));
  quiet.SetReportErrors(false);
  // Fault numbers count from the arming of the plan, so the next close is the number made so far
  // plus one.
  faults.plan.failCloseAt = faults.plan.closeCalls + 1;
  EXPECT_FALSE(quiet.Close());
  EXPECT_EQ(RegisteredFileCount(), 0);
}

TEST_F(DiskFileTest, FilesBeyondTheRegistryEscapeCloseAllOpen) {
  // The 256 slots must all be free, or the file left out would not be the one at index 256.
  ASSERT_EQ(RegisteredFileCount(), 0);
  test::WriteTestFile(dir.Native(u"many.bin"), 16);
  std::vector<std::unique_ptr<DiskFile>> files;
  for (int i = 0; i < 257; ++i) {
    files.push_back(std::make_unique<DiskFile>());
    ASSERT_TRUE(files.back()->Open(nullptr, Path(u"many.bin").c_str(), false, false)) << i;
  }
  EXPECT_EQ(RegisteredFileCount(), 256);
  EXPECT_TRUE(CloseAllOpen());
  for (int i = 0; i < 256; ++i) EXPECT_FALSE(files[i]->IsOpen()) << i;
  EXPECT_TRUE(files[256]->IsOpen());
  EXPECT_EQ(RegisteredFileCount(), 0);
}

TEST_F(DiskFileTest, FailedLargeReadFromAPipeIsRetriedWith20000Bytes) {
  test::WriteTestFile(dir.Native(u"pipe.bin"), 30000);
  DiskFile file;
  ASSERT_TRUE(file.Open(nullptr, Path(u"pipe.bin").c_str(), false, false));
  ArmedFaults faults;
  EXPECT_FALSE(file.IsCharDeviceOrPipe());
  faults.plan.pipeHandle = file.Handle();
  EXPECT_TRUE(file.IsCharDeviceOrPipe());

  std::vector<char> buffer(30000);
  // The request for 30000 fails and the one for 20000 succeeds, hence two calls. The next read
  // asks for 20000 at once and gets the remaining 10000 in a single call.
  EXPECT_EQ(file.Read(buffer.data(), 30000), 20000);
  EXPECT_EQ(faults.plan.readCalls, 2u);
  EXPECT_EQ(file.Read(buffer.data(), 20000), 10000);
  EXPECT_EQ(faults.plan.readCalls, 3u);

  // A disk file is not retried.
  faults.plan.pipeHandle = platform::kInvalidFile;
  faults.plan.failReadAt = 4;
  file.SeekOrFail(0, SeekOrigin::kBegin);
  // ReadOnce hands back -1, where Read would report the error and end the process. The count going
  // from 3 to 4 proves that no smaller read followed.
  EXPECT_EQ(file.ReadOnce(buffer.data(), 30000), -1);
  EXPECT_EQ(faults.plan.readCalls, 4u);
}

TEST_F(DiskFileTest, SetTimesLeavesTimesWithoutAYearUnchanged) {
  const TimeFields modified{2010, 11, 11, 11, 33, 2, 1234567};
  const TimeFields accessed{2011, 3, 4, 5, 6, 7, 0};
  const TimeFields later{2020, 1, 2, 3, 4, 5, 0};
  TimeFields unset = later;
  // Everything but the year still equals `later`, so the zero year alone must keep the stored
  // write time from changing.
  unset.year = 0;
  std::u16string name = Path(u"t.bin");
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(nullptr, name.c_str(), false));
    file.Write("abc", 3);
    // Set after the write, since writing data updates the modification time by itself.
    file.SetTimes(&modified, nullptr, &accessed);
    ASSERT_TRUE(file.Close());
  }
  ScanEntry entry;
  ASSERT_TRUE(LookUpEntry(nullptr, name.c_str(), entry));
  EXPECT_EQ(entry.writeTime, modified.ToFileTime());
  EXPECT_EQ(entry.accessTime, accessed.ToFileTime());
  {
    DiskFile file;
    ASSERT_TRUE(file.Open(nullptr, name.c_str(), false, true));
    file.SetTimes(&unset, nullptr, &later);
  }
  ASSERT_TRUE(LookUpEntry(nullptr, name.c_str(), entry));
  EXPECT_EQ(entry.writeTime, modified.ToFileTime());
  EXPECT_EQ(entry.accessTime, later.ToFileTime());
}

TEST_F(DiskFileTest, PositionGuardRestoresUnlessTheFileWasClosed) {
  test::WriteTestFile(dir.Native(u"g.bin"), 1000);
  DiskFile file;
  ASSERT_TRUE(file.Open(nullptr, Path(u"g.bin").c_str(), false, false));
  file.SeekOrFail(100, SeekOrigin::kBegin);
  {
    PositionGuard guard(file);
    file.SeekOrFail(500, SeekOrigin::kBegin);
  }
  EXPECT_EQ(file.Tell(), 100);
  {
    // The guard remembers 100, but the file is closed and opened again within its scope. Being
    // open at the end is therefore not enough to restore: the position 7 belongs to the new
    // opening and has to stay.
    PositionGuard guard(file);
    file.Close();
    ASSERT_TRUE(file.Open(nullptr, Path(u"g.bin").c_str(), false, false));
    file.SeekOrFail(7, SeekOrigin::kBegin);
  }
  EXPECT_EQ(file.Tell(), 7);
}

}  // namespace
}  // namespace kiv
