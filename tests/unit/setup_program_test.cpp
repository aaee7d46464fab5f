// Setup command splitting, the start attempts, waits and pauses, the
// temporary folder's name and the checks before it is removed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/fake_system.h"
#include "common/scripted_front_end.h"
#include "sfx/logic/setup_program.h"
#include "sfx/logic/string_table.h"
#include "support/error_state.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

// Names that exist as files in the splitting tests.
bool KnownFile(const wchar* name, void*) {
  // The set is built on the first call and kept, and the match is exact, letter case included. The
  // context pointer goes unused, so the tests pass null for it.
  static const std::set<std::u16string> kFiles = {u"setup.exe", u"/bin/sh", u"C:/App/x.exe", u"x.exe"};
  return kFiles.count(name) != 0;
}

// Parameters keep whatever follows the character that ended the file. In "my setup.exe" -a b the
// closing mark is that character, so the blank after it stays and the parameters begin with a
// blank; in setup.exe /q the blank itself ends the file and the parameters are just /q.
TEST(SetupProgram, SplitsFileAndParameters) {
  struct Case {
    const char16_t* command;
    bool presetup;
    // Empty stands for no -sp, and the command's own parameters stay.
    const char16_t* switchParameters;  // -sp
    const char16_t* file;
    const char16_t* parameters;
    // Expected for the .inf extension in any letter case: driver.INF sets it here, and drv.inf
    // leads to the Install verb in the step test below.
    bool installVerb;
  } cases[] = {
      {u"setup.exe /q", false, u"", u"setup.exe", u"/q", false},
      // -sp replaces the parameters of Setup only.
      {u"setup.exe /q", false, u"/s", u"setup.exe", u"/s", false},
      {u"setup.exe /q", true, u"/s", u"setup.exe", u"/q", false},
      {u"setup.exe", false, u"/s", u"setup.exe", u"/s", false},
      // A quoted file with blanks, followed by parameters.
      // The closing mark becomes the blank that ends the file.
      {u"\"my setup.exe\" -a b", false, u"", u"my setup.exe", u" -a b", false},
      // An opening mark without a closing one: everything is the file.
      {u"\"setup.exe /q", false, u"", u"setup.exe /q", u"", false},
      // A slash right after an existing file ends it and starts the
      // parameters; after a folder, or a name that is no file, the scan goes on.
      {u"setup.exe/q", false, u"", u"setup.exe", u"/q", false},
      {u"setup.exe/q /r", false, u"", u"setup.exe", u"/q /r", false},
      {u"other.exe/q", false, u"", u"other.exe/q", u"", false},
      {u"./install.sh", false, u"", u"./install.sh", u"", false},
      {u"bin/setup.exe -x", false, u"", u"bin/setup.exe", u"-x", false},
      {u"/bin/sh x.sh", false, u"", u"/bin/sh", u"x.sh", false},
      {u"C:/App/x.exe", false, u"", u"C:/App/x.exe", u"", false},
      {u"\"x.exe\"/s", false, u"", u"x.exe", u"/s", false},
      {u"driver.INF", false, u"", u"driver.INF", u"", true},
      {u"run\tnow", false, u"", u"run", u"now", false},
  };
  for (const Case& c : cases) {
    std::u16string command = c.command;
    SCOPED_TRACE(std::string(command.begin(), command.end()));
    // A new result for each row, so a field the call failed to set cannot pass with the value of
    // the row before.
    SetupCommand out;
    // A refusal leaves nothing worth comparing; ASSERT then ends the whole test, so the rows after
    // it do not run.
    ASSERT_TRUE(SplitSetupCommand(c.command, c.presetup, c.switchParameters, KnownFile, nullptr, out));
    EXPECT_EQ(std::u16string(c.file), std::u16string(out.file));
    EXPECT_EQ(std::u16string(c.parameters), std::u16string(out.parameters));
    EXPECT_EQ(c.installVerb, out.installVerb);
  }
}

// 1013 characters are the longest command taken. One more makes 1014, and the call returns false
// instead of cutting the text, as it does for an empty command.
TEST(SetupProgram, IgnoresEmptyAndOverlongCommands) {
  SetupCommand out;
  EXPECT_FALSE(SplitSetupCommand(u"", false, u"", KnownFile, nullptr, out));
  std::u16string limit(1013, u'a');
  EXPECT_TRUE(SplitSetupCommand(limit.c_str(), false, u"", KnownFile, nullptr, out));
  limit += u'a';
  EXPECT_FALSE(SplitSetupCommand(limit.c_str(), false, u"", KnownFile, nullptr, out));
}

// Writes into the log that the fake system fills, so that one list shows the order of dialog and
// system calls together, for example hide before wait.
class RecordingDialog : public ScriptDialog {
 public:
  explicit RecordingDialog(std::vector<std::u16string>& log) : log_(log) {}
  void SetStartDialogCaption(const wchar*) override {}
  void SetLicenseDialogCaption(const wchar*) override {}
  void SetDestination(const wchar*) override {}
  void AddDestinationChoice(const wchar*) override {}
  void EndStartDialog(int) override {}
  bool AskYesNo(const wchar*, const wchar*) override { return true; }
  bool HideWhileWaiting() override {
    log_.push_back(u"hide");
    return visible;
  }
  void ShowAgain() override { log_.push_back(u"show"); }
  bool visible = true;

 private:
  // Held by reference: the log must outlive the dialog, so the tests declare the FakeSystem that
  // owns it first.
  std::vector<std::u16string>& log_;
};

// Takes the expected path from FullPathOf instead of a literal, so the expectation does not depend
// on the folder the test runs in.
std::u16string Full(const std::u16string& name) {
  wchar full[kNameCap];
  FullPathOf(name.c_str(), full);
  return full;
}

TEST(SetupProgram, RunsTheStepsOfEachKind) {
  struct Case {
    const char* what;
    std::u16string command;
    bool presetup, tempMode;
    std::u16string switchParameters;
    std::vector<std::u16string> log;
  };
  const std::u16string setup = Full(u"setup.exe"), doc = Full(u"readme.txt"), inf = Full(u"drv.inf");
  const Case cases[] = {
      {"an existing program: full path, no wait, no pause", u"setup.exe /q", false, false, u"",
       {u"start:" + setup + u"|/q", u"close"}},
      {"-sp replaces Setup's parameters", u"setup.exe /q", false, false, u"/s", {u"start:" + setup + u"|/s", u"close"}},
      {"a document pauses a second", u"readme.txt", false, false, u"", {u"start:" + doc + u"|", u"close", u"sleep:1000"}},
      {".inf: the Install verb", u"drv.inf", false, false, u"", {u"start:" + inf + u"||Install", u"close", u"sleep:1000"}},
      {"temporary mode: hidden, waited for, seven seconds after a document", u"readme.txt", false, true, u"",
       {u"start:" + doc + u"|", u"hide", u"idle:2s", u"wait", u"close", u"sleep:7000"}},
      {"Presetup keeps its parameters, waits and shows the dialog again", u"setup.exe /q", true, false, u"/s",
       {u"start:" + setup + u"|/q", u"hide", u"idle:2s", u"wait", u"close", u"show"}},
      {"a missing Presetup starts nothing", u"missing.exe /q", true, false, u"", {}},
      {"Presetup finds name.exe", u"setup /q", true, false, u"",
       {u"start:setup|/q", u"hide", u"idle:2s", u"wait", u"close", u"sleep:200", u"show"}},
      {"a missing Setup program is still tried", u"missing.exe", false, false, u"", {u"start:missing.exe|", u"close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeSystem system;
    // Only these names exist for the run. missing.exe is absent: as Presetup it leaves the log
    // empty, as Setup it is started as written, without a full path.
    system.files = {u"setup.exe", u"readme.txt", u"drv.inf"};
    RecordingDialog dialog(system.log);
    // The state is built over these flags, so they are declared first and live longer.
    FrontEndFlags flags;
    FrontEndState state(flags);
    state.tempMode = c.tempMode;
    CopyBounded(state.setupParameters, c.switchParameters.c_str(), kNameCap);
    RunSetupProgram(dialog, system, state, c.command.c_str(), c.presetup);
    // Compares the complete list, so an extra, lost or reordered step fails the row.
    EXPECT_EQ(c.log, system.log);
  }
}

// failingStarts decides which starts fail: 1 fails just the first, and -1 fails both attempts of a
// run. A line is reported only when the second attempt fails too.
TEST(SetupProgram, SecondAttemptAndReportWhenNothingStarts) {
  // Not passed to RunSetupProgram, yet it collects the reported lines, so it has to exist before
  // the runs and through them.
  test::ScriptedFrontEnd ui;
  ui.texts[kMsgOpenError] = BuiltInString(kMsgOpenError);
  // The error record is shared by the process; without a reset, an exit code from an earlier test
  // could decide the check at the end.
  ResetErrors();
  test::FakeSystem system;
  RecordingDialog dialog(system.log);
  FrontEndFlags flags;
  FrontEndState state(flags);

  // The second attempt lets the system show its own error and takes the file
  // part as written, with its opening quotation mark.
  system.failingStarts = 1;
  RunSetupProgram(dialog, system, state, u"\"my app.exe\" -x", false);
  // my app.exe is not among the fake system's files, so it is started without a full path. The
  // close entry belongs to the second attempt, the one that worked.
  EXPECT_EQ((std::vector<std::u16string>{u"start:my app.exe| -x", u"start:\"my app.exe| -x|loud", u"close"}),
            system.log);
  EXPECT_TRUE(ui.lines.empty());

  // Emptied so that the count below covers the second run alone.
  system.log.clear();
  system.failingStarts = -1;
  RunSetupProgram(dialog, system, state, u"sub\\gone.exe", false);
  // Just the two attempts: with nothing started, there is no close entry to make a third.
  EXPECT_EQ(2u, system.log.size());
  wchar expected[kNameCap];
  wchar shown[kNameCap];
  CopyBounded(shown, u"sub\\gone.exe", kNameCap);
  // Changes the copy in place: the message has to name the file in the form ShownPath gives it,
  // not as typed.
  ShownPath(shown);
  FormatText(expected, kNameCap, BuiltInString(kMsgOpenError), shown);
  ASSERT_EQ(1u, ui.lines.size());
  EXPECT_EQ(std::u16string(expected), ui.lines[0].text);
  EXPECT_TRUE(ui.lines[0].counted);
  EXPECT_EQ(kExitWarning, Errors().exitCode);
  ResetErrors();
}

// The arguments stand for an .exe file, Presetup and temporary mode, in that order. The first
// rules out a pause whatever the others say; after it Presetup comes before temporary mode, so
// (false, true, true) gives 200 and not 7000.
TEST(SetupProgram, PausesOnlyAfterDocuments) {
  EXPECT_EQ(0u, SetupPauseMs(true, false, true));
  EXPECT_EQ(0u, SetupPauseMs(true, true, false));
  EXPECT_EQ(7000u, SetupPauseMs(false, false, true));
  EXPECT_EQ(1000u, SetupPauseMs(false, false, false));
  EXPECT_EQ(200u, SetupPauseMs(false, true, true));
  // The ending is read from the last path part, in any letter case: the dot in dir.x does not
  // count, and neither does the .exe of a folder.
  EXPECT_TRUE(HasExeExtension(u"dir.x\\Setup.EXE"));
  EXPECT_FALSE(HasExeExtension(u"setup.exe\\readme"));
  EXPECT_FALSE(HasExeExtension(u"setup.sh"));
}

// The lowest free number wins: 0 and 1 are taken, so the answer is 2, and the taken 3 does not
// matter.
TEST(SetupProgram, TempFolderNameTakesTheFirstFreeNumber) {
  std::set<std::u16string> taken = {u"\\tmp\\KivSFX0", u"\\tmp\\KivSFX1", u"\\tmp\\KivSFX3"};
  // Captures nothing and gets the set through the context argument, the form a plain function
  // pointer needs.
  auto exists = [](const wchar* name, void* context) {
    return static_cast<std::set<std::u16string>*>(context)->count(name) != 0;
  };
  wchar out[kNameCap];
  ASSERT_TRUE(TempFolderName(u"\\tmp", exists, &taken, out, kNameCap));
  EXPECT_EQ(u"\\tmp\\KivSFX2", std::u16string(out));
  // A base that already ends in a backslash gets no second one. The number is 2 again because
  // picking a name does not mark it as taken.
  ASSERT_TRUE(TempFolderName(u"\\tmp\\", exists, &taken, out, kNameCap));
  EXPECT_EQ(u"\\tmp\\KivSFX2", std::u16string(out));
  // A base that leaves no room for the name gives no name at all.
  std::u16string deep(1015, u'd');
  EXPECT_FALSE(TempFolderName(deep.c_str(), exists, &taken, out, kNameCap));
}

// The last path part must begin with KivSFX, in any letter case. A closing backslash is ignored
// and digits need not follow, so KIVSFXother passes. A true second argument forbids the removal
// even for a matching name.
TEST(SetupProgram, DeletesOnlyKivSfxFoldersNotDeclined) {
  EXPECT_TRUE(MayDeleteTempFolder(u"\\tmp\\KivSFX3", false));
  EXPECT_TRUE(MayDeleteTempFolder(u"\\tmp\\kivsfx12\\", false));
  EXPECT_TRUE(MayDeleteTempFolder(u"\\tmp\\KIVSFXother", false));
  EXPECT_FALSE(MayDeleteTempFolder(u"\\tmp\\KivSFX3", true));
  EXPECT_FALSE(MayDeleteTempFolder(u"\\home\\user\\Data", false));
  // One letter short of the prefix.
  EXPECT_FALSE(MayDeleteTempFolder(u"\\KivSF", false));
  // A match in a parent folder does not count for the folder inside it.
  EXPECT_FALSE(MayDeleteTempFolder(u"\\KivSFX3\\sub", false));
}

}  // namespace
}  // namespace kiv
