// The run of the self-extractor, written once for every toolkit: the start
// dialog's initialisation, the Install action (access checks, script passes
// around the extraction, end check and summary), Cancel and the end after a
// fatal stop. The toolkit implements StartDialog; the flow decides.
#pragma once
#include <cstdint>

#include "sfx/logic/front_end_state.h"
#include "sfx/logic/message_output.h"
#include "sfx/logic/script.h"
#include "sfx/logic/wide_text.h"
#include "support/common.h"

namespace kiv {

// The start dialog as the flow uses it; the system services come separately
// (SystemServices), so that each toolkit piece can be written and tested
// alone.
class StartDialog : public ScriptDialog, public MessageArea {
 public:
  // Text area: the help text or the script's text, as HTML. The text stays
  // alive while it is shown.
  virtual void ShowHtmlText(const wchar* text) = 0;
  virtual void SetInstallButtonText(const wchar* text) = 0;  // control 1
  virtual void SetCancelButtonText(const wchar* text) = 0;   // control 2
  // Destination box (control 102), at most capacity - 1 characters.
  virtual void GetDestination(wchar* out, size_t capacity) = 0;
  // The box (and, with `browseToo`, the Browse button) can no longer be
  // changed.
  virtual void DisableDestination(bool browseToo) = 0;
  // Shows the licence dialog, with the caption last given to
  // SetLicenseDialogCaption, over `text` (HTML): 0 declined, anything else
  // accepted (a dialog that could not be made included).
  virtual int RunLicenseDialog(const wchar* text) = 0;
  // Presses Install: at once when `synchronous` (the whole run happens now),
  // else as soon as the toolkit is idle again.
  virtual void PressInstall(bool synchronous) = 0;
  // The run starts: destination and Browse hidden, Install disabled, status
  // line emptied. The run ends: Install enabled again.
  virtual void BeginRunDisplay() = 0;
  virtual void EndRunDisplay() = 0;
  // Before the first line of the Install action: the text area is emptied
  // (only when no message is shown yet) and gets the focus.
  virtual void PrepareMessageArea(bool empty) = 0;
  // Message box with OK and the warning icon, owned by the start dialog.
  virtual void ShowWarningBox(const wchar* caption, const wchar* text) = 0;
  // After a fatal stop: shows the dialog (it may be hidden) and lets the user
  // read the messages until the dialog is closed.
  virtual void ShowNormally() = 0;
  virtual void WaitUntilClosed() = 0;
  // Starts an elevated copy of the module to extract into `destination`
  // (the restart protocol); false where that is not possible or the user
  // refused. Keeps the copy in state.elevatedChild.
  virtual bool RestartElevated(const wchar* destination) = 0;
};

class RunFlow {
 public:
  RunFlow(FrontEndState& state, StartDialog& dialog, SystemServices& system)
      : state_(state), dialog_(dialog), system_(system) {}

  // Dialog initialisation from reading the script on (the toolkit has put
  // its icon, bitmap and text area in place). Ends the dialog itself when the
  // licence is declined.
  void InitialiseDialog();
  // Command 1 (Install, later Close).
  void InstallAction();
  // Command 2.
  void Cancel();
  // Called by the fatal stop before the process ends.
  void FinishAfterFatalStop();
  // The end sequence once the start dialog has returned: the temporary folder
  // removed, every password copy wiped, the user break recorded, the elevated
  // copy waited for. Gives the process's exit code.
  int32_t EndSequence();

  // The default destination before the script's Path: -d, else the current
  // folder.
  void DefaultDestination(wchar* out, size_t capacity);

  // ShowFileNotice: the status line for an entry (string 101, or 102 when
  // skipping, with the name as the user sees it); false once the user has
  // stopped the run.
  bool FileNotice(const char* narrowName, const wchar* wideName, bool skipping, wchar* line, size_t capacity);
  // PollUserInterface at tick `now`: the first call starts the clock; every
  // call more than 50 ms later ends the run through the fatal stop when the
  // user has stopped it, and otherwise tells the toolkit to pump one message.
  bool PollUserInterface(uint32_t now);

  // DeleteTempFolder: leaves the current folder and removes it when it is the
  // temporary folder of this run.
  void DeleteTempFolder();

 private:
  void EndCheck();
  void WipePasswords();

  FrontEndState& state_;
  StartDialog& dialog_;
  SystemServices& system_;
  WideText helpText_;   // shown texts stay valid while the dialog shows them
  WideText shownText_;
  WideText licenseShown_;
  bool polled_ = false;
  uint32_t firstPoll_ = 0;
};

// The start dialog's help text from the string table (ids 150 to 156, each
// after one blank; 150 only for an installer, 151 only otherwise).
WideText DefaultHelpText(bool isInstaller);

// Progress bar position: divided by 256 when processed exceeds 1,000,000; 0
// for a total of 0, 100 when processed exceeds the total. Counts above 32 bits
// are halved together until the total fits.
int ProgressPercent(int64_t processed, int64_t total);

// The destination as the first message line shows it: in quotation marks
// when it contains a blank and neither starts nor ends with one.
void QuoteIfBlank(const wchar* text, wchar* out, size_t capacity);

// The parameters of the elevated restart: -el, the channel's name (-m), -s2,
// the destination and the setup parameters, each value quoted so that
// ParseCommandLine reads back exactly these values. The password is not
// among them (a command line is visible to every process): it travels in the
// channel. False when a value cannot pass whole (a token holds at most 1023
// characters), the channel name is not plain, or `out` is too small.
bool ElevatedRestartParameters(const wchar* destination, const FrontEndState& state, const wchar* channel,
                               wchar* out, size_t capacity);

}  // namespace kiv
