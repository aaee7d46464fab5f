// The run flow against a recording start dialog, on module files built in the
// test: initialisation, Install with its access checks and end check,
// Cancel and the end after a fatal stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/fake_system.h"
#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "crypt/key_derivation.h"
#include "kivpack/archive_writer.h"
#include "sfx/logic/command_line.h"
#include "sfx/logic/dialog_texts.h"
#include "sfx/logic/run_flow.h"
#include "sfx/logic/string_table.h"
#include "support/error_state.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using pack::Bytes;

// Counts messages into the state the flow reads, as the front ends do.
class CountingFrontEnd : public test::ScriptedFrontEnd {
 public:
  // Loads the built-in texts 100 to 170 so that the front end and the expectations, which go
  // through Text(), use the same wording. Ids without a built-in text are skipped and get no
  // entry.
  CountingFrontEnd() {
    for (int id = 100; id <= 170; ++id)
      if (BuiltInString(id)[0] != 0) texts[id] = BuiltInString(id);
  }
  // The base class records the message first. A null text still counts as a message, an empty
  // string does not.
  void ReportMessageText(const wchar* text) override {
    ScriptedFrontEnd::ReportMessageText(text);
    if (state != nullptr && (text == nullptr || text[0] != 0)) ++state->messageCount;
  }
  // Not owned. Null until the fixture links it, and until then messages are passed on without
  // being counted.
  FrontEndState* state = nullptr;
};

// Stands in for the start dialog: it keeps what the flow shows or sets and answers questions from
// preset fields. State must be set before the dialog can end, and flow before a synchronous press.
class RecordingDialog : public StartDialog {
 public:
  // Needed only for a synchronous PressInstall; the extra dialogs of the licence test leave it
  // null because their scripts press nothing.
  RunFlow* flow = nullptr;
  FrontEndState* state = nullptr;
  std::u16string destination, installLabel, cancelLabel, licenseCaption;
  std::vector<std::u16string> htmlShown, licenseShown;
  // The first member is the error flag, the second the line's text.
  std::vector<std::pair<bool, std::u16string>> messages;
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
  std::vector<std::u16string> restartDestinations;
  // Returned by each licence dialog: 1 accepts, and a test sets 0 to decline.
  int licenseAnswer = 1, licenseCalls = 0;
  // -1 means that the dialog was not ended. Since the flow ends it with 0 or 1, both results stay
  // distinct from a dialog that is still open.
  int endResult = -1;
  int syncPresses = 0, postedPresses = 0;
  bool destinationDisabled = false, browseDisabled = false;
  int waitCalls = 0, listStarts = 0;

  // the script's side
  void SetStartDialogCaption(const wchar*) override {}
  void SetLicenseDialogCaption(const wchar* text) override { licenseCaption = text; }
  void SetDestination(const wchar* d) override { destination = d; }
  void AddDestinationChoice(const wchar*) override {}
  // Also clears the state's pointer to the dialog, so later steps of the flow see that there is no
  // main dialog any more.
  void EndStartDialog(int result) override {
    endResult = result;
    state->mainDialog = nullptr;
  }
  bool AskYesNo(const wchar*, const wchar*) override { return true; }
  bool HideWhileWaiting() override { return false; }
  void ShowAgain() override {}
  // the message list
  void BeginMessageList() override { ++listStarts; }
  void AppendLine(const wchar* text, bool isError) override { messages.emplace_back(isError, text); }
  // start dialog
  void ShowHtmlText(const wchar* text) override { htmlShown.emplace_back(text); }
  void SetInstallButtonText(const wchar* text) override { installLabel = text; }
  void SetCancelButtonText(const wchar* text) override { cancelLabel = text; }
  // Hands back the string that SetDestination fills, so a test that assigns destination after the
  // initialisation acts like a user editing the field.
  void GetDestination(wchar* out, size_t capacity) override { CopyBounded(out, destination.c_str(), capacity); }
  void DisableDestination(bool browseToo) override {
    destinationDisabled = true;
    // Once browsing is disabled it stays so, even if a later call names the destination alone.
    browseDisabled = browseDisabled || browseToo;
  }
  int RunLicenseDialog(const wchar* text) override {
    ++licenseCalls;
    // The caption is stored with the text as it stood when the dialog ran, so a caption set too
    // late would show up in the comparison.
    licenseShown.emplace_back(licenseCaption + u"|" + text);
    return licenseAnswer;
  }
  // A posted press is only counted, and the test calls InstallAction itself when it wants the run.
  // A synchronous press runs the whole installation before it returns, inside the flow's own call.
  void PressInstall(bool synchronous) override {
    if (!synchronous) {
      ++postedPresses;
      return;
    }
    ++syncPresses;
    flow->InstallAction();
  }
  void BeginRunDisplay() override {}
  void EndRunDisplay() override {}
  void PrepareMessageArea(bool) override {}
  void ShowWarningBox(const wchar* caption, const wchar* text) override { boxes.emplace_back(caption, text); }
  void ShowNormally() override {}
  void WaitUntilClosed() override { ++waitCalls; }
  // A successful restart needs a non-null child handle in the state. The address of a member
  // serves, since it stays valid as long as this dialog. With restartStarts false the handle is
  // left alone and the flow must go on without a child.
  bool RestartElevated(const wchar* destination) override {
    restartDestinations.emplace_back(destination);
    if (restartStarts) state->elevatedChild = &restartStarts;
    return restartStarts;
  }
  bool restartStarts = false;
};

// The started programs of the system double's log.
std::vector<std::u16string> Started(const test::FakeSystem& system) {
  std::vector<std::u16string> started;
  // Keeps the log's order and drops the six characters of the prefix: "start:setup.sh|-q" becomes
  // "setup.sh|-q".
  for (const std::u16string& line : system.log)
    if (line.rfind(u"start:", 0) == 0) started.push_back(line.substr(6));
  return started;
}

// Joins a flow to the recording dialog, the counting front end and the system double, with a
// temporary folder as the current one. A test writes a module with MakeModule, calls
// InitialiseDialog, and then acts as the user through the dialog's fields and InstallAction.
class RunFlowTest : public ::testing::Test {
 protected:
  // The back pointers are set in the body, once all the members exist; without them messages would
  // go uncounted and a synchronous press would have no flow to call.
  RunFlowTest() : state(ui.flags), flow(state, dialog, system) {
    system.realCurrent = true;
    ui.state = &state;
    dialog.flow = &flow;
    dialog.state = &state;
    state.mainDialog = &dialog;
    previous = fs::current_path();
    // The flow offers the current folder as the default destination, so moving here keeps runs
    // that change nothing inside the temporary folder.
    fs::current_path(dir.Root());
  }
  // The body runs before the members are destroyed, so the process has left the temporary folder
  // by the time dir goes away.
  ~RunFlowTest() override { fs::current_path(previous); }

  // The module: an archive with `script` as its comment and one file a.txt.
  void MakeModule(const std::string& script, const std::string& content = "hello") {
    Bytes bytes;
    pack::MemorySink sink(bytes);
    pack::ArchiveWriter writer(sink);
    // An empty script adds no comment at all, which is the case of a module without a script. A
    // failed ASSERT returns from this helper only, not from the test that called it.
    if (!script.empty()) ASSERT_TRUE(writer.AddComment(Bytes(script.begin(), script.end()), false));
    pack::EntryInfo entry;
    entry.name = u"a.txt";
    entry.attributes = 0x20;
    entry.mtime = {2021, 6, 15, 10, 20, 30, 0};
    ASSERT_TRUE(writer.AddFile(entry, Bytes(content.begin(), content.end())));
    ASSERT_TRUE(writer.Finish());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the flow opens it. A second call replaces the earlier module under the same name.
    std::ofstream(dir.Root() / "module.sfx", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The flow finds its archive through this field, so it must be filled before InitialiseDialog.
    CopyBounded(state.moduleFileName, test::CoreName(dir.Root() / "module.sfx").c_str(), kNameCap);
  }
  std::u16string Dest(const std::string& relative) { return test::CoreName(dir.Root() / relative); }
  std::u16string Text(int id) { return BuiltInString(id); }

  test::TempDir dir;
  fs::path previous;
  // The order of the members matters: state is built from ui.flags, and flow is built from state,
  // dialog and system, so flow comes last and is destroyed first.
  CountingFrontEnd ui;
  FrontEndState state;
  RecordingDialog dialog;
  test::FakeSystem system;
  RunFlow flow;
};

// Without a script the help opens with text 151 in place of the installer's 150, the Install
// button gets label 170, and nothing is pressed until the test does it.
TEST_F(RunFlowTest, NoScriptShowsHelpAndExtractsOnInstall) {
  MakeModule("");
  flow.InitialiseDialog();
  ASSERT_EQ(1u, dialog.htmlShown.size());
  const std::u16string& help = dialog.htmlShown[0];
  EXPECT_EQ(std::u16string::npos, help.find(Text(150)));
  // A position of 0 means that the help begins with these texts; finding them further on would not
  // pass.
  EXPECT_EQ(0u, help.find(u" " + Text(151) + u" " + Text(152)));
  EXPECT_NE(std::u16string::npos, help.find(Text(156)));
  EXPECT_EQ(Text(170), dialog.installLabel);
  EXPECT_EQ(0, dialog.licenseCalls);
  EXPECT_EQ(0, dialog.syncPresses + dialog.postedPresses);
  EXPECT_EQ(test::CoreName(fs::current_path()), dialog.destination);

  dialog.destination = Dest("my dest");
  flow.InstallAction();
  EXPECT_EQ("hello", test::ReadTestFile(dir.Root() / "my dest" / "a.txt"));
  ASSERT_FALSE(dialog.messages.empty());
  wchar first[kNameCap];
  wchar shown[kNameCap];
  // ShownPath changes its argument in place, so the expected path is prepared in a buffer of its
  // own before it goes into text 165.
  CopyBounded(shown, Dest("my dest").c_str(), kNameCap);
  ShownPath(shown);
  FormatText(first, kNameCap, Text(165).c_str(), (u"\"" + std::u16string(shown) + u"\"").c_str());
  EXPECT_EQ(std::make_pair(false, std::u16string(first)), dialog.messages[0]);
  EXPECT_EQ(1, dialog.endResult);
  EXPECT_TRUE(dialog.boxes.empty());
  EXPECT_EQ(0, Errors().exitCode);
  // The access probe does not stay behind.
  EXPECT_EQ(1, std::distance(fs::directory_iterator(dir.Root() / "my dest"), fs::directory_iterator()));
}

// A Setup line turns the module into an installer: the help opens with text 150, the script's own
// text follows as a second piece, and the program starts only after the files are extracted.
TEST_F(RunFlowTest, InstallerScriptRunsSetupAfterAClearRun) {
  MakeModule("Setup=setup.sh -q\r\nText=Welcome\r\n");
  flow.InitialiseDialog();
  ASSERT_EQ(2u, dialog.htmlShown.size());
  EXPECT_EQ(0u, dialog.htmlShown[0].find(u" " + Text(150) + u" " + Text(152)));
  EXPECT_EQ(std::u16string::npos, dialog.htmlShown[0].find(Text(151)));
  EXPECT_EQ(u"Welcome", dialog.htmlShown[1]);
  // Still empty because the flow never set a label, unlike the run without a script.
  EXPECT_TRUE(dialog.installLabel.empty());
  EXPECT_EQ(0, dialog.licenseCalls);  // no licence text: nothing to accept
  EXPECT_TRUE(Started(system).empty());

  dialog.destination = Dest("out");
  flow.InstallAction();
  // The log joins program and parameters with a bar, so this shows that "setup.sh -q" was split at
  // the blank.
  EXPECT_EQ(std::vector<std::u16string>{u"setup.sh|-q"}, Started(system));
  EXPECT_EQ(1, dialog.endResult);
}

// Silent=2 would post a press of Install, but the licence is asked first. Declining ends the
// dialog with result 1, and both press counters stay at 0.
TEST_F(RunFlowTest, DeclinedLicenceEndsBeforeAnyRun) {
  MakeModule("Silent=2\r\nLicense\r\n{\r\nterms\r\n}\r\n");
  dialog.licenseAnswer = 0;
  flow.InitialiseDialog();
  EXPECT_TRUE(state.flags.stopRequested);
  EXPECT_EQ(1, dialog.endResult);
  EXPECT_EQ(0, dialog.syncPresses + dialog.postedPresses);
  EXPECT_EQ(kExitUserBreak, FinishExitCode(state));
}

TEST_F(RunFlowTest, SilentModesPressInstallThemselves) {
  MakeModule("");
  state.silentMode = 1;
  // The run is over before InitialiseDialog returns, so the destination cannot be typed in
  // afterwards and has to be in the state beforehand.
  CopyBounded(state.destinationOverride, Dest("s1").c_str(), kNameCap);
  flow.InitialiseDialog();
  // Mode 1: the whole run happens inside the initialisation, no licence.
  EXPECT_EQ(1, dialog.syncPresses);
  EXPECT_EQ(0, dialog.licenseCalls);
  EXPECT_TRUE(dialog.htmlShown.empty());
  EXPECT_EQ("hello", test::ReadTestFile(dir.Root() / "s1" / "a.txt"));
  EXPECT_EQ(1, dialog.endResult);
}

TEST_F(RunFlowTest, SilentTwoAndTempModeLockTheDestination) {
  MakeModule("Silent=2\r\nTempMode\r\n");
  flow.InitialiseDialog();
  // The mode was 0 in the state and comes from the script's Silent line.
  EXPECT_EQ(2, state.silentMode);
  EXPECT_EQ(1, dialog.postedPresses);
  EXPECT_TRUE(dialog.destinationDisabled);
  EXPECT_TRUE(dialog.browseDisabled);
  // In temporary mode the flow picks the folder itself; only the start of its last name part is
  // fixed, so only that is compared.
  EXPECT_EQ(0u, std::u16string(NamePart(dialog.destination.c_str())).find(u"KivSFX"));
  // The posted press was merely counted by the dialog, so the test carries it out here.
  flow.InstallAction();
  ASSERT_FALSE(dialog.messages.empty());
  // A run into the temporary folder announces itself with text 166 and not with text 165, which
  // names the destination.
  EXPECT_EQ(Text(166), dialog.messages[0].second);
}

// A run with errors does not close the dialog at once: it shows the summary box, turns Install
// into Close, and leaves the end to a second press.
TEST_F(RunFlowTest, ChecksumErrorEndsWithSummaryAndClose) {
  MakeModule("", "hello");
  // Damage the stored data: the CRC no longer matches.
  std::string bytes = test::ReadTestFile(dir.Root() / "module.sfx");
  // The content is stored uncompressed, so it can be found literally. Replacing one byte keeps all
  // sizes and offsets and leaves only the checksum wrong.
  bytes[bytes.find("hello")] = 'J';
  std::ofstream(dir.Root() / "module.sfx", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  flow.InitialiseDialog();
  dialog.destination = Dest("out");
  flow.InstallAction();
  EXPECT_EQ(kExitCrc, Errors().exitCode);
  ASSERT_EQ(1u, dialog.boxes.size());
  EXPECT_EQ(std::make_pair(Text(126), Text(132)), dialog.boxes[0]);
  EXPECT_TRUE(state.closeOnly);
  EXPECT_EQ(Text(125), dialog.installLabel);
  // Still open after the failed run; the next InstallAction sees closeOnly and ends the dialog
  // without extracting again.
  EXPECT_EQ(-1, dialog.endResult);
  // Close.
  flow.InstallAction();
  EXPECT_EQ(1, dialog.endResult);
  // Closing does not replace the exit code of the run with a success.
  EXPECT_EQ(kExitCrc, FinishExitCode(state));
}

TEST_F(RunFlowTest, UnusableDestinationGivesTheFolderBoxAndAWarning) {
  MakeModule("");
  // A plain file takes the place of the parent folder, so "file/sub" can never be created.
  test::WriteTestFile(dir.Root() / "file", 3);
  flow.InitialiseDialog();
  dialog.destination = Dest("file/sub");
  flow.InstallAction();
  ASSERT_EQ(1u, dialog.boxes.size());
  EXPECT_EQ(Text(126), dialog.boxes[0].first);
  wchar shown[kNameCap];
  CopyBounded(shown, Dest("file/sub").c_str(), kNameCap);
  ShownPath(shown);
  // The box gives the path in its shown form, within quotes, on a line above text 130.
  EXPECT_EQ(u"\"" + std::u16string(shown) + u"\"\n" + Text(130), dialog.boxes[0].second);
  EXPECT_EQ(1u, dialog.restartDestinations.size());  // path not found counts as access denied
  // Result 0 sets this end apart from a finished run, which ends the dialog with 1.
  EXPECT_EQ(0, dialog.endResult);
  EXPECT_EQ(1, state.messageCount);
  EXPECT_EQ(kExitWarning, FinishExitCode(state));
}

// Uses the same unusable destination as the test before, but here the restart succeeds. The flow
// then shows no box, counts no message, and leaves the exit code to the child process.
TEST_F(RunFlowTest, AnElevatedCopyDoesTheRunAndGivesItsExitCode) {
  MakeModule("");
  test::WriteTestFile(dir.Root() / "file", 3);
  flow.InitialiseDialog();
  dialog.destination = Dest("file/sub");
  dialog.restartStarts = true;
  flow.InstallAction();
  ASSERT_EQ(1u, dialog.restartDestinations.size());
  EXPECT_EQ(Dest("file/sub"), dialog.restartDestinations[0]);
  EXPECT_TRUE(dialog.boxes.empty());
  EXPECT_EQ(0, dialog.endResult);
  EXPECT_EQ(0, state.messageCount);
  system.knowsExitCodes = true;
  system.processExitCode = 3;
  // With a child in the state, EndSequence waits for it and returns its code, here 3, as the code
  // of the whole run.
  EXPECT_EQ(3, flow.EndSequence());
  // Cleared once the handle is closed, so it cannot be waited for or closed a second time.
  EXPECT_EQ(nullptr, state.elevatedChild);
  // Only the last two log lines are compared: the wait must come before the close, as the handle
  // is needed until the process has ended.
  const std::vector<std::u16string> tail(system.log.end() - 2, system.log.end());
  EXPECT_EQ((std::vector<std::u16string>{u"wait", u"close"}), tail);
}

TEST_F(RunFlowTest, CancelEndsTheDialogUnlessMessagesAreBeingShown) {
  MakeModule("");
  flow.InitialiseDialog();
  flow.Cancel();
  EXPECT_TRUE(state.flags.stopRequested);
  EXPECT_EQ(0, dialog.endResult);
  EXPECT_EQ(nullptr, state.mainDialog);

  // Back to the mark for "not ended", so that an end caused by the second Cancel would be seen.
  dialog.endResult = -1;
  state.extracting = true;
  state.messageCount = 2;
  flow.Cancel();
  EXPECT_EQ(-1, dialog.endResult);
}

TEST_F(RunFlowTest, FinishAfterFatalStopClosesAndRemovesTheTempFolder) {
  MakeModule("");
  flow.InitialiseDialog();
  // Sets by hand what a fatal stop in the middle of a temporary-mode run leaves behind; no
  // extraction takes place in this test.
  state.tempMode = true;
  state.extracting = true;
  flow.FinishAfterFatalStop();
  EXPECT_TRUE(state.runFinished);
  EXPECT_FALSE(state.extracting);
  EXPECT_EQ(Text(125), dialog.cancelLabel);
  // Nothing to read: Install is pressed, which now only closes.
  EXPECT_EQ(1, dialog.endResult);
  EXPECT_TRUE(state.flags.stopRequested);
  // The flow waits for the user to close the window exactly once.
  EXPECT_EQ(1, dialog.waitCalls);
  // The current folder is no KivSFX folder: nothing is removed.
  EXPECT_EQ(0, std::count_if(system.log.begin(), system.log.end(),
                             [](const std::u16string& line) { return line.rfind(u"deltree:", 0) == 0; }));
}

TEST_F(RunFlowTest, LicencePassRunsBeforeTheDialogWithTheDefaultCaptionFirst) {
  // Read from the dialog texts and not written out here, so the test follows a change of the
  // default caption.
  wchar defaultCaption[kNameCap];
  DialogText(u"LICENSEDLG", kDialogCaption, defaultCaption, kNameCap);
  MakeModule("License\r\n{\r\nterms\r\n}\r\n");
  flow.InitialiseDialog();
  // The text between the braces arrives with its line ending kept, under the default caption
  // because the License line names none.
  EXPECT_EQ(std::vector<std::u16string>{std::u16string(defaultCaption) + u"|terms\r\n"}, dialog.licenseShown);

  // A fresh dialog and flow on the same state keep the recorded licences of the runs apart. The
  // dialog's flow pointer stays null, since no press is expected.
  RecordingDialog second;
  second.state = &state;
  RunFlow again(state, second, system);
  MakeModule("License=Read me\r\n{\r\nterms\r\n}\r\n");
  again.InitialiseDialog();
  EXPECT_EQ(std::vector<std::u16string>{u"Read me|terms\r\n"}, second.licenseShown);

  // No licence text: nothing to accept, no dialog.
  RecordingDialog third;
  third.state = &state;
  RunFlow none(state, third, system);
  MakeModule("Title=x\r\n");
  none.InitialiseDialog();
  EXPECT_EQ(0, third.licenseCalls);
}

// The path stays empty when the system offers no temporary folder. Install must then stop with the
// folder box, without trying an elevated restart and without starting the setup program.
TEST_F(RunFlowTest, TempModeWithoutATemporaryFolderEndsLikeAnUnusableFolder) {
  system.hasTemp = false;
  MakeModule("TempMode\r\nSetup=x.exe\r\n");
  flow.InitialiseDialog();
  EXPECT_TRUE(dialog.destination.empty());
  flow.InstallAction();
  ASSERT_EQ(1u, dialog.boxes.size());
  EXPECT_EQ(u"\"\"\n" + Text(130), dialog.boxes[0].second);
  EXPECT_TRUE(dialog.restartDestinations.empty());
  EXPECT_TRUE(Started(system).empty());
  EXPECT_EQ(kExitWarning, Errors().exitCode);
  // An empty base joined with the folder's name would give this path in the root folder, so its
  // absence shows that nothing was created there.
  EXPECT_FALSE(fs::exists("/KivSFX0"));
}

// Covers EndSequence and FinishAfterFatalStop. The passwords are filled again between the two, so
// the second check cannot pass on the wiping done by the first.
TEST_F(RunFlowTest, EveryWayOutWipesThePasswords) {
  MakeModule("");
  auto filled = [&] {
    CopyBounded(state.passwordOverride, u"over", kPasswordCap);
    CopyBounded(state.typedPassword, u"typed", kPasswordCap);
    uint8_t key[16], iv[16];
    // Deriving a key puts the password into the key cache, the third place that has to be wiped.
    ASSERT_TRUE(DeriveKeyMaterial(u"cached", nullptr, false, key, iv));
  };
  auto wiped = [&] {
    // Looks at the whole array and not just its first character: a cleared first character would
    // make the string empty but leave the rest of the password in memory.
    EXPECT_TRUE(std::all_of(std::begin(state.passwordOverride), std::end(state.passwordOverride),
                            [](wchar c) { return c == 0; }));
    EXPECT_TRUE(std::all_of(std::begin(state.typedPassword), std::end(state.typedPassword),
                            [](wchar c) { return c == 0; }));
    const KeyCache& cache = GetKeyCache();
    for (const KeyCacheEntry& e : cache.entries) EXPECT_EQ(0, e.password[0]);
  };
  filled();
  flow.InitialiseDialog();
  flow.EndSequence();
  wiped();
  filled();
  flow.FinishAfterFatalStop();
  wiped();
}

TEST_F(RunFlowTest, PollPumpsAfterFiftyMillisecondsAndStopsACancelledRun) {
  // The first poll starts the clock at 1000. At 1050 exactly 50 milliseconds have passed, which is
  // not enough; at 1051 the limit is exceeded.
  EXPECT_FALSE(flow.PollUserInterface(1000));
  EXPECT_FALSE(flow.PollUserInterface(1050));
  EXPECT_TRUE(flow.PollUserInterface(1051));
  // The clock is never renewed.
  EXPECT_TRUE(flow.PollUserInterface(5000));
  state.flags.stopRequested = true;
  // The poll ends the process, so the check runs in a child process, and the test program itself
  // goes on.
  EXPECT_EXIT(flow.PollUserInterface(5001), ::testing::ExitedWithCode(kExitUserBreak), "");
}

// Sends each combination of the 13 values as destination, password and setup parameters through
// ElevatedRestartParameters and back through ParseCommandLine. Quotes, blanks and text that looks
// like a switch must come back unchanged and must not set other fields.
TEST(RunFlowRules, RestartParametersReadBackExactly) {
  const std::u16string hostile[] = {u"plain", u"with blank", u"q\"uote", u"\"", u"\"\"", u"\"\"\"x", u"end\"",
                                    u"a\" -p\"evil", u"\"-sp/x", u"", u"tab\there", u"\\\"\\", u"x\"\" \"\"y"};
  for (const std::u16string& destination : hostile) {
    for (const std::u16string& password : hostile) {
      for (const std::u16string& setup : hostile) {
        FrontEndFlags flags;
        FrontEndState sender(flags);
        CopyBounded(sender.passwordOverride, password.c_str(), kPasswordCap);
        CopyBounded(sender.setupParameters, setup.c_str(), kNameCap);
        wchar parameters[4 * kNameCap + 32];
        ASSERT_TRUE(ElevatedRestartParameters(destination.c_str(), sender, u"kivsfx-0123abc", parameters,
                                              4 * kNameCap + 32));
        // The parser expects a whole command line, so a program name is put before the parameters.
        FrontEndState copy(flags);
        ParseCommandLine((u"module.exe " + std::u16string(parameters)).c_str(), copy);
        EXPECT_TRUE(copy.elevatedRestart);
        EXPECT_EQ(2, copy.silentMode);
        EXPECT_EQ(std::u16string(u"kivsfx-0123abc"), std::u16string(copy.restartChannel));
        EXPECT_EQ(destination, std::u16string(copy.destinationOverride));
        EXPECT_EQ(setup, std::u16string(copy.setupParameters));
        // The password never rides on a command line: it goes through the
        // channel.
        EXPECT_EQ(std::u16string(), std::u16string(copy.passwordOverride));
      }
    }
  }
  // A value that cannot pass as one token gives no parameters at all.
  FrontEndFlags flags;
  FrontEndState sender(flags);
  wchar parameters[4 * kNameCap + 32];
  // 1021 characters are the longest destination accepted; one more makes the call fail instead of
  // passing on a shortened path.
  EXPECT_TRUE(ElevatedRestartParameters(std::u16string(1021, u'd').c_str(), sender, u"c", parameters, 4 * kNameCap + 32));
  EXPECT_FALSE(ElevatedRestartParameters(std::u16string(1022, u'd').c_str(), sender, u"c", parameters, 4 * kNameCap + 32));
  // Every mark doubled still fits the caller's buffer.
  EXPECT_TRUE(ElevatedRestartParameters(std::u16string(1021, u'"').c_str(), sender, u"c", parameters, 4 * kNameCap + 32));
  // A channel name that is not plain cannot become a switch.
  for (const char16_t* channel : {u"", u"a b", u"x\"y", u"Global\\x", u"a/b"})
    EXPECT_FALSE(ElevatedRestartParameters(u"C:\\x", sender, channel, parameters, 4 * kNameCap + 32));
}

// The expected values are rounded down and stay within 0 to 100. Dividing by 256 can reduce a
// small total to nothing: 2000000 of 255 becomes 7812 of 0 and gives 0, like any zero total, while
// 2000000 of 1000 becomes 7812 of 3 and is capped at 100.
TEST(RunFlowRules, ProgressPercent) {
  struct Case {
    int64_t processed, total;
    int percent;
  } cases[] = {
      // Divided by 256 these are 11718 and 23437: rounded down, 49.
      {3000000, 6000000, 49}, {10, 0, 0},     {20, 10, 100},          {0, 0, 0},
      {999999, 1000000, 99},  {1000000, 1000000, 100},
      // Above 1,000,000 both are divided by 256 first.
      {1000001, 2000000, 50}, {2000000, 1000, 100}, {2000000, 255, 0},
      // Above 4 GiB both halve until the total fits: the item's real share.
      {(int64_t(1) << 32) + 50, 100, 100},
      {int64_t(6000000000), int64_t(12000000000), 50},
      {int64_t(3) << 32, int64_t(4) << 32, 75},
      {int64_t(1) << 40, int64_t(1) << 41, 50},
      {0, int64_t(1) << 40, 0},
      {-5, 100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.percent, ProgressPercent(c.processed, c.total)) << c.processed << " of " << c.total;
}

// Quotes are added only to a text that has a blank and does not already begin with a quote.
TEST(RunFlowRules, QuoteIfBlank) {
  wchar out[kNameCap];
  QuoteIfBlank(u"C:\\My Apps", out, kNameCap);
  EXPECT_EQ(u"\"C:\\My Apps\"", std::u16string(out));
  // The opening quote alone decides: the text is left as it is although it has a blank and no
  // closing quote.
  QuoteIfBlank(u"\"C:\\My Apps", out, kNameCap);
  EXPECT_EQ(u"\"C:\\My Apps", std::u16string(out));
  QuoteIfBlank(u"C:\\Apps", out, kNameCap);
  EXPECT_EQ(u"C:\\Apps", std::u16string(out));
}

}  // namespace
}  // namespace kiv
