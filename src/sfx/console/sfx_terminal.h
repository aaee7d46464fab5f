// The Linux module's terminal front end: the start dialog, the licence and
// the prompts drawn as text. Status and progress go to stdout (a status line
// with a bar on a terminal, plain lines otherwise), the message list to
// stderr (error lines bold red on a terminal). Answers are read from stdin,
// terminal or not; the end of input means Cancel or Decline.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "sfx/console/sfx_system.h"
#include "sfx/logic/front_end_state.h"
#include "sfx/logic/message_output.h"
#include "sfx/logic/prompt_logic.h"
#include "sfx/logic/run_flow.h"
#include "sfx/logic/wide_text.h"
#include "support/front_end.h"

namespace kiv {

class TerminalModule;

// The Linux services; a started program gets a clean terminal line.
class TerminalSystem final : public LinuxSystem {
 public:
  explicit TerminalSystem(TerminalModule& module) : module_(module) {}
  bool StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                    ProcessHandle& process) override;

 private:
  TerminalModule& module_;
};

class TerminalModule final : public FrontEnd, public StartDialog, public PromptDialogs {
 public:
  TerminalModule();

  FrontEndState& State() { return state_; }
  // The start dialog from its creation to its end; the result of the dialog.
  int RunStartDialog();
  // The end sequence after the dialog: the process's exit code.
  int32_t EndSequence() { return flow_.EndSequence(); }
  // The status line on a terminal is ended before anything else is written.
  void EndStatusLine();

  // --- front-end services ----------------------------------------------------
  const wchar* LoadText(int id) override;
  void ReportMessageText(const wchar* text) override;
  void ShowVolumeNotice(wchar commandChar, const char* narrowName, const wchar* wideName) override;
  bool ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) override;
  void ShowProgress(int64_t processed, int64_t total) override;
  void PollUserInterface() override;
  void FinishAfterFatalStop() override;
  bool PasswordPrompt(int mode, const char* narrowName, const wchar* wideName, wchar* password,
                      size_t capacity) override;
  char ReplacePrompt(char* narrowName, wchar* wideName, uint32_t newSizeLow, uint32_t newSizeHigh,
                     uint32_t newDosTime) override;
  bool NextVolumePrompt(char* narrowName, wchar* wideName) override;
  bool AskRetryWrite(const wchar* text) override;

  // --- the dialog side of the script ----------------------------------------
  void SetStartDialogCaption(const wchar* text) override;
  void SetLicenseDialogCaption(const wchar* text) override;
  void SetDestination(const wchar* destination) override;
  void AddDestinationChoice(const wchar* folder) override;
  void EndStartDialog(int result) override;
  bool AskYesNo(const wchar* text, const wchar* caption) override;
  // A terminal cannot hide: the program's output simply follows.
  bool HideWhileWaiting() override { return false; }
  void ShowAgain() override {}

  // --- start dialog ----------------------------------------------------------
  void ShowHtmlText(const wchar* text) override;
  void SetInstallButtonText(const wchar* text) override;
  void SetCancelButtonText(const wchar* text) override;
  void GetDestination(wchar* out, size_t capacity) override;
  void DisableDestination(bool browseToo) override;
  int RunLicenseDialog(const wchar* text) override;
  void PressInstall(bool synchronous) override;
  void BeginRunDisplay() override;
  void EndRunDisplay() override;
  void PrepareMessageArea(bool empty) override;
  void ShowWarningBox(const wchar* caption, const wchar* text) override;
  void ShowNormally() override;
  void WaitUntilClosed() override;
  // Linux has no automatic elevation: an unusable folder ends with the
  // "folder cannot be accessed" box.
  bool RestartElevated(const wchar*) override { return false; }

  // --- message area ----------------------------------------------------------
  void BeginMessageList() override;
  void AppendLine(const wchar* text, bool isError) override;

  // --- prompt dialogs --------------------------------------------------------
  int ReplaceDialog(const wchar* name, uint64_t newSize, uint32_t newDosTime) override;
  bool RenameDialog(wchar* name) override;
  int PasswordDialog(bool headerMode, const wchar* name, wchar* typed) override;
  int NextVolumeDialog(wchar* name) override;

 private:
  void ShowDialog();  // the start dialog becomes visible
  bool AskUser();     // waiting state: destination and Install or Cancel
  void Print(FILE* stream, const wchar* text);
  void PrintDialogText(FILE* stream, const wchar* templateName, int controlId, const char* suffix);
  bool ReadAnswer(std::string& line, bool echo);
  void WriteLine(FILE* stream, const std::string& text, bool boldRed);

  FrontEndState state_;
  TerminalSystem system_;
  RunFlow flow_;
  bool open_ = false;
  bool shown_ = false;
  bool installPending_ = false;
  bool destinationLocked_ = false;
  int result_ = 0;
  std::u16string caption_;
  std::u16string licenseCaption_;
  std::u16string destination_;
  std::u16string text_;  // what the text area shows (HTML)
  std::u16string installLabel_;
  std::vector<std::pair<std::string, bool>> held_;  // message lines of a hidden (-s1) dialog, shown when it appears
  bool statusShown_ = false;
  int lastPercent_ = -1;
  std::u16string statusText_;
  bool stdoutTty_ = false;
  bool stderrTty_ = false;
};

}  // namespace kiv
