// The Windows module's start dialog (STARTDLG): the front-end services of the
// core, the dialog side of the script and of the run, and the message list.
// The rules live in RunFlow; this class only draws and pumps.
#pragma once
#include <windows.h>

#include "sfx/logic/front_end_state.h"
#include "sfx/logic/run_flow.h"
#include "sfx/logic/script.h"
#include "sfx/win32/prompt_dialogs.h"
#include "sfx/win32/text_view.h"
#include "support/front_end.h"

namespace kiv::win {

class WindowsStartDialog final : public FrontEnd, public StartDialog {
 public:
  WindowsStartDialog(HINSTANCE instance, SystemServices& system);

  FrontEndState& State() { return state_; }
  void SetImages(HICON icon, HBITMAP bitmap) {
    icon_ = icon;
    bitmap_ = bitmap;
  }
  // The modal dialog, from its creation to its end.
  INT_PTR Run();
  // The end sequence after the dialog: the process's exit code.
  int32_t EndSequence();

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
  bool HideWhileWaiting() override;
  void ShowAgain() override;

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
  bool RestartElevated(const wchar* destination) override;

  // --- message area ----------------------------------------------------------
  void BeginMessageList() override;
  void AppendLine(const wchar* text, bool isError) override;

 private:
  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void Initialise();
  void Browse();
  // Takes and dispatches at most one waiting window message.
  void PumpOneMessage();
  bool Open() const { return dialog_ != nullptr && state_.mainDialog != nullptr; }

  HINSTANCE instance_;
  FrontEndState state_;
  RunFlow flow_;
  WindowsPrompts prompts_;
  TextView textView_;
  HWND dialog_ = nullptr;
  HICON icon_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  wchar licenseCaption_[kNameCap] = {};
  int lastPercent_ = -1;
};

}  // namespace kiv::win
