// The run of the self-extractor, written once for every toolkit: the start
// dialog's initialisation, the Install action (access checks, script passes
// around the extraction, end check and summary), Cancel and the end after a
// fatal stop. The toolkit implements StartDialog; the flow decides.
#pragma once
#include <cstdint>

#include "sfx/logic/front_end_state.h"
#include "sfx/logic/script.h"
#include "sfx/logic/wide_text.h"
#include "support/common.h"

namespace kiv {

// The start dialog and the few system services of the run, as the flow uses
// them. The script's own services come with ScriptHost.
class StartDialog : public ScriptHost {
 public:
  // --- the dialog ------------------------------------------------------------
  // Text area: the help text or the script's text, as HTML.
  virtual void ShowHtmlText(const wchar* text) = 0;
  virtual void SetInstallButtonText(const wchar* text) = 0;  // control 1
  virtual void SetCancelButtonText(const wchar* text) = 0;   // control 2
  // Destination box (control 102), at most capacity - 1 characters.
  virtual void GetDestination(wchar* out, size_t capacity) = 0;
  // Step 8 of the initialisation: the box (and, with `browseToo`, the Browse
  // button) can no longer be changed.
  virtual void DisableDestination(bool browseToo) = 0;
  // The licence dialog (which runs the licence pass itself): 1 accepted or
  // nothing to accept, 0 declined.
  virtual int RunLicenseDialog() = 0;
  // Presses Install: at once when `synchronous` (the whole run happens now),
  // else as soon as the toolkit is idle again.
  virtual void PressInstall(bool synchronous) = 0;
  // The run starts: destination and Browse hidden, Install disabled, status
  // line emptied. The run ends: Install enabled again.
  virtual void BeginRunDisplay() = 0;
  virtual void EndRunDisplay() = 0;
  // Step 4 of Install: the text area is emptied (only when no message is
  // shown yet) and gets the focus.
  virtual void PrepareMessageArea(bool empty) = 0;
  // One line of the message list: an error line or a plain one.
  virtual void AddMessage(bool isError, const wchar* text) = 0;
  // Message box with OK and the warning icon, owned by the start dialog.
  virtual void ShowWarningBox(const wchar* caption, const wchar* text) = 0;
  // After a fatal stop: shows the dialog (it may be hidden) and lets the user
  // read the messages until the dialog is closed.
  virtual void ShowNormally() = 0;
  virtual void WaitUntilClosed() = 0;

  // --- the system ------------------------------------------------------------
  // Makes `folder` the current folder; on failure `error` holds the system's
  // last-error value (Win32 numbering).
  virtual bool EnterFolder(const wchar* folder, uint32_t& error) = 0;
  // The temporary folder of TempMode: created here so that nobody else can
  // own it; `folder` may be changed to the next free name. False when it
  // could not be created.
  virtual bool CreateTempDestination(wchar* folder, size_t capacity) = 0;
  // Starts an elevated copy with `parameters`; false where that is not
  // possible or the user refused. Keeps the copy in state.elevatedChild.
  virtual bool RestartElevated(const wchar* destination, const wchar* parameters) = 0;
  // The SavePath store's write side.
  virtual void WriteSavedPath(const wchar* valueName, const wchar* folder) = 0;
  // Removes the temporary folder when MayDeleteTempFolder allows it.
  virtual void DeleteTempFolder() = 0;
};

class RunFlow {
 public:
  RunFlow(FrontEndState& state, StartDialog& dialog) : state_(state), dialog_(dialog) {}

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

  // The default destination before the script's Path: -d, else the current
  // folder.
  void DefaultDestination(wchar* out, size_t capacity);

 private:
  void EndCheck();

  FrontEndState& state_;
  StartDialog& dialog_;
  WideText helpText_;   // shown texts stay valid while the dialog shows them
  WideText shownText_;
};

// The start dialog's help text from the string table (ids 150 to 156, each
// after one blank; 150 only for an installer, 151 only otherwise).
WideText DefaultHelpText(bool isInstaller);

// Progress bar position: the low 32 bits of both counts, divided by 256 when
// processed exceeds 1,000,000; 0 for a total of 0, 100 when processed exceeds
// the total.
int ProgressPercent(int64_t processed, int64_t total);

// The destination as the first message line shows it: in quotation marks
// when it contains a blank and neither starts nor ends with one.
void QuoteIfBlank(const wchar* text, wchar* out, size_t capacity);

// The parameters of the elevated restart.
void ElevatedRestartParameters(const wchar* destination, const FrontEndState& state, wchar* out, size_t capacity);

}  // namespace kiv
