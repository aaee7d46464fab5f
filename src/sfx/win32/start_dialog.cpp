/*
 * Runs the start dialog and connects it to the extraction. Window messages reach a static
 * procedure, which finds the one object through gDialog and hands the button commands to flow_;
 * flow_ holds a reference to the same object for its way back to the controls. The extraction runs
 * on the dialog's thread inside the Install command, so the progress and notice methods pump
 * messages to keep the window alive and Cancel within reach. The flow and the prompts share
 * state_, whose mainDialog tells whether the dialog is still in use.
 */
#include "sfx/win32/start_dialog.h"

#include <commctrl.h>
#include <richedit.h>
#include <shlobj.h>

#include "sfx/logic/message_catalog.h"
#include "sfx/logic/message_output.h"
#include "sfx/logic/prompt_logic.h"
#include "sfx/win32/dialog_hook.h"
#include "sfx/win32/dialog_layout.h"
#include "sfx/win32/display_scale.h"
#include "sfx/win32/elevated_restart.h"
#include "sfx/win32/system_library.h"
#include "sfx/win32/win32_text.h"
#include "support/message_ids.h"
#include "support/text.h"

namespace kiv::win {
namespace {

constexpr int kStatusLine = 101;
constexpr int kDestination = 102;
constexpr int kBrowse = 103;
constexpr int kTextArea = 104;
constexpr int kRunLine = 105;
constexpr int kProgress = 106;
// May be absent from the template, so Initialise looks for the control before it sets the picture.
constexpr int kPicture = 107;

// The one start dialog of the process, for the dialog procedure.
WindowsStartDialog* gDialog = nullptr;

// File-system auto-completion on the destination box's edit field; shlwapi is
// taken from the system folder, and its absence only costs the completion.
void AutoCompleteFolders(HWND combo) {
  // A combo box keeps its edit field as a child window. If there is none, the control itself is
  // taken to be the edit field.
  HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr);
  if (edit == nullptr) edit = combo;
  using AutoCompleteFn = HRESULT(WINAPI*)(HWND, DWORD);
  auto autoComplete =
      reinterpret_cast<AutoCompleteFn>(reinterpret_cast<void*>(SystemProcedure(L"shlwapi.dll", "SHAutoComplete")));
  constexpr DWORD kFileSystemOnly = 0x00000001;  // SHACF_FILESYSTEM
  if (autoComplete != nullptr) autoComplete(edit, kFileSystemOnly);
}

}  // namespace

// The object enters itself in gDialog because Run passes no pointer to the procedure. It must
// therefore exist before the dialog opens, and a second object would take over the messages.
WindowsStartDialog::WindowsStartDialog(HINSTANCE instance, SystemServices& system)
    : instance_(instance), state_(flags), flow_(state_, *this, system), prompts_(instance, state_) {
  gDialog = this;
}

// Blocks until the dialog has ended, and returns the result given to EndStartDialog, or -1 when
// the dialog could not be made.
INT_PTR WindowsStartDialog::Run() {
  return DialogBoxParamW(instance_, L"STARTDLG", nullptr, Procedure, 0);
}

// Call it after Run has returned. The window references are dropped first, so that the methods
// which test dialog_ do nothing if the closing steps of flow_ call them.
int32_t WindowsStartDialog::EndSequence() {
  // The dialog and its text area are gone.
  textView_.Attach(nullptr);
  dialog_ = nullptr;
  return flow_.EndSequence();
}

INT_PTR CALLBACK WindowsStartDialog::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, u"STARTDLG");
  if (gDialog == nullptr) return FALSE;
  if (message == WM_INITDIALOG) gDialog->dialog_ = dialog;
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, come while dialog_ does not name this
  // window yet, and are left to the default handling.
  if (gDialog->dialog_ != dialog) return FALSE;
  return gDialog->Handle(message, wParam, lParam);
}

INT_PTR WindowsStartDialog::Handle(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      Initialise();
      // The focus on Install, not on the text area, which would select all
      // of its text and keep Enter and Escape to itself.
      if (Open()) SetFocus(GetDlgItem(dialog_, IDOK));
      // FALSE tells the dialog manager to leave the focus alone; TRUE would let it choose a
      // control itself.
      return FALSE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK: flow_.InstallAction(); return TRUE;
        // This can arrive nested, while InstallAction is still running further down the stack,
        // because the extraction pumps messages.
        case IDCANCEL: flow_.Cancel(); return TRUE;
        case kBrowse: Browse(); return TRUE;
      }
      break;
  }
  return FALSE;
}

void WindowsStartDialog::Initialise() {
  // Set before anything else, as the prompts take their owner window from mainDialog and the retry
  // box takes its own from ownerWindow.
  state_.mainDialog = dialog_;
  state_.ownerWindow = dialog_;
  if (icon_ != nullptr) SendMessageW(dialog_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  if (bitmap_ != nullptr && GetDlgItem(dialog_, kPicture) != nullptr)
    SendDlgItemMessageW(dialog_, kPicture, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap_));
  ScaleDialogBitmaps(dialog_, bitmap_);
  // The rich edit must be in place before flow_ starts at the end of this method, since text shown
  // through ShowHtmlText goes to textView_.
  textView_.Attach(ReplaceByRichEdit(dialog_, kTextArea, 0x400000));
  FitColumnToPicture(dialog_, kPicture, kTextArea);
  // With this range ShowProgress can send its percentage as the position.
  SendDlgItemMessageW(dialog_, kProgress, PBM_SETRANGE32, 0, 100);
  AutoCompleteFolders(GetDlgItem(dialog_, kDestination));
  flow_.InitialiseDialog();
}

void WindowsStartDialog::Browse() {
  wchar title[kLoadTextCap];
  CopyBounded(title, LoadText(kMsgChooseFolder), kLoadTextCap);
  BROWSEINFOW info = {};
  info.hwndOwner = dialog_;
  info.lpszTitle = W(title);
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (chosen == nullptr) return;
  wchar_t path[MAX_PATH] = {};
  // A choice without a file system path leaves the destination as it was.
  if (SHGetPathFromIDListW(chosen, path)) SetDlgItemTextW(dialog_, kDestination, path);
  // The item list belongs to the caller of SHBrowseForFolderW and is freed whether or not it gave
  // a path.
  CoTaskMemFree(chosen);
}

void WindowsStartDialog::PumpOneMessage() {
  MSG message;
  // GetMessageW would block on an empty queue and hold up the extraction, so the queue is looked
  // at first.
  if (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) return;
  // 0 stands for WM_QUIT and -1 for a failure; neither leaves a message to dispatch.
  if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
    // A quit request belongs to the outer loop: hand it on.
    if (message.message == WM_QUIT) PostQuitMessage(int(message.wParam));
    return;
  }
  // Gives Tab, Enter and Escape their meaning in the dialog, as its own loop would. A message
  // handled here has been dispatched already and must not be dispatched again.
  if (dialog_ != nullptr && IsDialogMessageW(dialog_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// --- front-end services --------------------------------------------------------

const wchar* WindowsStartDialog::LoadText(int id) { return kiv::LoadText(id); }

void WindowsStartDialog::ReportMessageText(const wchar* text) { ReportMessageLine(state_, *this, text); }

void WindowsStartDialog::ShowVolumeNotice(wchar, const char* narrowName, const wchar* wideName) {
  ShowVolumeNoticeLine(state_, *this, narrowName, wideName);
}

bool WindowsStartDialog::ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) {
  wchar line[kNameCap];
  // The answer is taken before the pump below, so a Cancel clicked during that pump can only show
  // in a later call.
  bool goOn = flow_.FileNotice(narrowName, wideName, skipping, line, kNameCap);
  if (dialog_ != nullptr) SetDlgItemTextW(dialog_, kStatusLine, W(line));
  PumpOneMessage();
  return goOn;
}

void WindowsStartDialog::ShowProgress(int64_t processed, int64_t total) {
  int percent = ProgressPercent(processed, total);
  // The bar is updated only on a change: after 40, the calls 41, 41, 42 send two messages. The
  // pump runs on every call regardless.
  if (dialog_ != nullptr && percent != lastPercent_) {
    lastPercent_ = percent;
    SendDlgItemMessageW(dialog_, kProgress, PBM_SETPOS, WPARAM(percent), 0);
  }
  PumpOneMessage();
}

void WindowsStartDialog::PollUserInterface() {
  // flow_ decides from the tick count whether a pump is due, so callers need not space out their
  // calls.
  if (flow_.PollUserInterface(GetTickCount())) PumpOneMessage();
}

void WindowsStartDialog::FinishAfterFatalStop() { flow_.FinishAfterFatalStop(); }

// This and the next two prompts only connect: the prompt logic gets prompts_ as its PromptDialogs
// and calls back into it when the user has to be asked.
bool WindowsStartDialog::PasswordPrompt(int mode, const char* narrowName, const wchar* wideName, wchar* password,
                                        size_t capacity) {
  return RunPasswordPrompt(state_, prompts_, mode, narrowName, wideName, password, capacity);
}

char WindowsStartDialog::ReplacePrompt(char* narrowName, wchar* wideName, uint32_t newSizeLow, uint32_t newSizeHigh,
                                       uint32_t newDosTime) {
  return RunReplacePrompt(state_, prompts_, narrowName, wideName, newSizeLow, newSizeHigh, newDosTime);
}

bool WindowsStartDialog::NextVolumePrompt(char* narrowName, wchar* wideName) {
  return RunNextVolumePrompt(state_, prompts_, narrowName, wideName);
}

bool WindowsStartDialog::AskRetryWrite(const wchar* text) {
  wchar caption[kLoadTextCap];
  CopyBounded(caption, LoadText(kMsgErrorCaption), kLoadTextCap);
  // The owner is ownerWindow, which EndStartDialog does not clear, unlike mainDialog. Any result
  // other than IDRETRY, a failed box included, means no retry.
  return MessageBoxW(static_cast<HWND>(state_.ownerWindow), W(text), W(caption),
                     MB_RETRYCANCEL | MB_ICONWARNING) == IDRETRY;
}

// --- the dialog side of the script ----------------------------------------------

void WindowsStartDialog::SetStartDialogCaption(const wchar* text) {
  if (dialog_ != nullptr) SetWindowTextW(dialog_, W(text));
}

void WindowsStartDialog::SetLicenseDialogCaption(const wchar* text) {
  // Kept until RunLicenseDialog, since the licence dialog does not exist yet; set it before that
  // call.
  CopyBounded(licenseCaption_, text, kNameCap);
}

void WindowsStartDialog::SetDestination(const wchar* destination) {
  if (dialog_ != nullptr) SetDlgItemTextW(dialog_, kDestination, W(destination));
}

void WindowsStartDialog::AddDestinationChoice(const wchar* folder) {
  if (dialog_ != nullptr)
    SendDlgItemMessageW(dialog_, kDestination, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(W(folder)));
}

void WindowsStartDialog::EndStartDialog(int result) {
  // Clearing mainDialog ends the loop in WaitUntilClosed and leaves later prompts without an
  // owner. dialog_ stays set, because EndDialog only marks the dialog to close; EndSequence clears
  // it afterwards.
  state_.mainDialog = nullptr;
  if (dialog_ != nullptr) EndDialog(dialog_, result);
}

bool WindowsStartDialog::AskYesNo(const wchar* text, const wchar* caption) {
  return MessageBoxW(dialog_, W(text), W(caption), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// True only when this call hid the window, so the caller knows whether ShowAgain is due.
bool WindowsStartDialog::HideWhileWaiting() {
  if (!Open() || !IsWindowVisible(dialog_)) return false;
  ShowWindow(dialog_, SW_HIDE);
  return true;
}

void WindowsStartDialog::ShowAgain() {
  if (dialog_ != nullptr) ShowWindow(dialog_, SW_SHOW);
}

// --- start dialog ----------------------------------------------------------------

void WindowsStartDialog::ShowHtmlText(const wchar* text) { textView_.Show(text); }

bool WindowsStartDialog::RestartElevated(const wchar* destination) {
  HANDLE copy = StartElevatedCopy(state_, destination, GetCommandLineW(), L"runas");
  if (copy == nullptr) return false;
  // The handle of the started copy is kept open here for later use; on failure the field stays
  // untouched.
  state_.elevatedChild = copy;
  return true;
}

void WindowsStartDialog::SetInstallButtonText(const wchar* text) {
  if (dialog_ != nullptr) SetDlgItemTextW(dialog_, IDOK, W(text));
}

void WindowsStartDialog::SetCancelButtonText(const wchar* text) {
  if (dialog_ != nullptr) SetDlgItemTextW(dialog_, IDCANCEL, W(text));
}

void WindowsStartDialog::GetDestination(wchar* out, size_t capacity) {
  if (capacity == 0) return;
  // Makes the result an empty string when there is no dialog to read from.
  out[0] = 0;
  if (dialog_ != nullptr) GetDlgItemTextW(dialog_, kDestination, W(out), int(capacity));
}

void WindowsStartDialog::DisableDestination(bool browseToo) {
  EnableWindow(GetDlgItem(dialog_, kDestination), FALSE);
  if (browseToo) EnableWindow(GetDlgItem(dialog_, kBrowse), FALSE);
}

int WindowsStartDialog::RunLicenseDialog(const wchar* text) {
  if (dialog_ != nullptr) SetForegroundWindow(dialog_);
  return prompts_.LicenseDialog(licenseCaption_, text, icon_, bitmap_);
}

void WindowsStartDialog::PressInstall(bool synchronous) {
  if (synchronous) {
    // SendMessageW returns only when the Install command has been handled; the posted form below
    // returns at once.
    SendMessageW(dialog_, WM_COMMAND, IDOK, 0);
    return;
  }
  // The dialog's own loop would show the dialog only once its queue runs
  // empty, which the posted command, running the whole extraction, prevents.
  ShowWindow(dialog_, SW_SHOWNORMAL);
  PostMessageW(dialog_, WM_COMMAND, IDOK, 0);
}

void WindowsStartDialog::BeginRunDisplay() {
  ShowWindow(GetDlgItem(dialog_, kBrowse), SW_HIDE);
  ShowWindow(GetDlgItem(dialog_, kDestination), SW_HIDE);
  // Messages are pumped during the extraction, so an enabled Install button could start a second
  // run inside the first. Cancel stays enabled.
  EnableWindow(GetDlgItem(dialog_, IDOK), FALSE);
  ShowWindow(GetDlgItem(dialog_, kRunLine), SW_SHOW);
  SetDlgItemTextW(dialog_, kStatusLine, L"");
}

// Only the Install button comes back; the controls hidden by BeginRunDisplay stay hidden.
void WindowsStartDialog::EndRunDisplay() { EnableWindow(GetDlgItem(dialog_, IDOK), TRUE); }

void WindowsStartDialog::PrepareMessageArea(bool empty) {
  HWND area = GetDlgItem(dialog_, kTextArea);
  if (area == nullptr) return;
  if (empty) SetWindowTextW(area, L"");
  SetFocus(area);
}

void WindowsStartDialog::ShowWarningBox(const wchar* caption, const wchar* text) {
  MessageBoxW(dialog_, W(text), W(caption), MB_OK | MB_ICONWARNING);
}

void WindowsStartDialog::ShowNormally() {
  if (dialog_ != nullptr) ShowWindow(dialog_, SW_SHOWNORMAL);
}

void WindowsStartDialog::WaitUntilClosed() {
  // The dialog's own loop is stuck below the extraction: this loop stands in
  // for it until the user closes the dialog. The wait gives the processor
  // away until input arrives instead of spinning.
  while (state_.mainDialog != nullptr) {
    // The wait wakes for new input only, not for messages an earlier peek has already seen, and
    // one turn handles a single message. The limit of 50 ms keeps such leftovers from waiting
    // long.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    PumpOneMessage();
  }
}

// --- message area ---------------------------------------------------------------------

void WindowsStartDialog::BeginMessageList() {
  textView_.Clear();
  HWND area = GetDlgItem(dialog_, kTextArea);
  ShowWindow(area, SW_SHOW);
  SetWindowTextW(area, L"");
}

void WindowsStartDialog::AppendLine(const wchar* text, bool isError) {
  HWND area = dialog_ != nullptr ? GetDlgItem(dialog_, kTextArea) : nullptr;
  if (area == nullptr) return;
  constexpr LPARAM kEnd = 100000000;
  // A position past the end is cut to the end of the text, so the line is appended and does not
  // replace what the user has selected. The empty selection also makes the format below apply to
  // the text inserted next.
  SendMessageW(area, EM_SETSEL, kEnd, kEnd);
  // A plain edit control ignores the format requests.
  CHARFORMAT2W format = {};
  format.cbSize = sizeof format;
  SendMessageW(area, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&format));
  if (isError) {
    format.dwMask = CFM_BOLD | CFM_COLOR;
    format.dwEffects = CFE_BOLD;
    format.crTextColor = RGB(160, 0, 0);
  } else {
    // Only the weight is taken from the default format. The colour is not touched, which is why an
    // error line has to reset it after itself.
    format.dwMask = CFM_BOLD;
  }
  SendMessageW(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(W(text)));
  SendMessageW(area, EM_SETSEL, kEnd, kEnd);
  if (isError) {
    format.dwMask = CFM_BOLD | CFM_COLOR;
    // Bold is in the mask but not in the effects, which turns it off, and CFE_AUTOCOLOR brings
    // back the system's text colour. Without this reset the line break and the lines after it
    // would stay bold and red.
    format.dwEffects = CFE_AUTOCOLOR;
    SendMessageW(area, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
  }
  SendMessageW(area, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"\r\n"));
}

}  // namespace kiv::win
