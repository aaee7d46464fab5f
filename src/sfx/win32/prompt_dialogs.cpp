/*
 * Runs the modal prompts from dialog templates. A WindowsPrompts method passes the address of its
 * data through DialogBoxParamW, and the dialog procedure keeps that address in DWLP_USER for the
 * messages that follow. The answer comes back as the value given to EndDialog, while typed text is
 * written through the stored address on OK. BrowseForFile stands apart: it fetches the system's
 * file dialogs from comdlg32.dll at run time and also serves the browse button of the next-volume
 * prompt.
 */
#include "sfx/win32/prompt_dialogs.h"

#include <cderr.h>
#include <commdlg.h>
#include <richedit.h>
#include <shellapi.h>

#include "sfx/logic/message_catalog.h"
#include "sfx/logic/wide_text.h"
#include "sfx/win32/dialog_hook.h"
#include "sfx/win32/dialog_layout.h"
#include "sfx/win32/system_library.h"
#include "sfx/win32/display_scale.h"
#include "sfx/win32/text_view.h"
#include "sfx/win32/win32_text.h"
#include "support/message_ids.h"
#include "support/memory.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv::win {
namespace {

// What a dialog procedure gets at WM_INITDIALOG and keeps in DWLP_USER.
struct ReplaceContext {
  const wchar* name;
  uint64_t newSize;
  // Packed DOS stamp: the date in the high 16 bits, the time in the low 16.
  uint32_t newDosTime;
};

struct LicenseContext {
  const wchar* caption;
  const wchar* text;
  HICON icon;
  HBITMAP bitmap;
  // Attached once the rich edit control exists, and cleared before the dialog ends.
  TextView view;
};

// Messages that come before WM_INITDIALOG find DWLP_USER still zero and get a null pointer, so a
// procedure may use the result only in handlers that run once the dialog is set up.
template <typename T>
T* Context(HWND dialog, UINT message, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
  return reinterpret_cast<T*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

// The first character of the user's thousands separator, read once.
wchar ThousandsSeparator() {
  // -1 means not read yet. A failed query is stored as 0, which also counts as read, so the locale
  // is asked only once.
  static int separator = -1;
  if (separator < 0) {
    wchar_t text[8] = {};
    separator = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, 8) > 0 ? text[0] : 0;
  }
  return wchar(separator);
}

void ShowSize(HWND dialog, int id, uint64_t size) {
  wchar number[50], line[96];
  FormatFileSize(size, ThousandsSeparator(), number, 50);
  FormatText(line, 96, u"%s %s", number, LoadText(kMsgBytes));
  SetDlgItemTextW(dialog, id, W(line));
}

// "Modified date time" in the user's default formats, seconds left out.
void ShowTime(HWND dialog, int id, const SYSTEMTIME& t) {
  wchar_t date[80] = {}, time[80] = {};
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &t, nullptr, date, 80);
  GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &t, nullptr, time, 80);
  wchar line[256];
  FormatText(line, 256, u"%s %s %s", LoadText(kMsgModified), K(date), K(time));
  SetDlgItemTextW(dialog, id, W(line));
}

// Every answer of the replace dialog leaves through here, because the icon from SHGetFileInfoW has
// to be destroyed by its receiver. Controls 102 and 103 share one handle, so it is fetched from
// 102 alone and destroyed once.
void EndReplace(HWND dialog, INT_PTR result) {
  HICON icon = reinterpret_cast<HICON>(SendDlgItemMessageW(dialog, 102, STM_GETICON, 0, 0));
  if (icon != nullptr) DestroyIcon(icon);
  EndDialog(dialog, result);
}

INT_PTR CALLBACK ReplaceProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, u"REPLACEFILEDLG");
  ReplaceContext* context = Context<ReplaceContext>(dialog, message, lParam);
  switch (message) {
    case WM_INITDIALOG: {
      wchar name[kNameCap];
      // The context's name is read-only, so the slashes are turned in a copy: "a/b.txt" is shown
      // and looked up as "a\b.txt".
      CopyBounded(name, context->name, kNameCap);
      for (wchar* p = name; *p != 0; ++p)
        if (*p == u'/') *p = u'\\';
      SetDlgItemTextW(dialog, 101, W(name));
      SHFILEINFOW info = {};
      if (SHGetFileInfoW(W(name), 0, &info, sizeof info, SHGFI_ICON) != 0 && info.hIcon != nullptr) {
        SendDlgItemMessageW(dialog, 102, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
        SendDlgItemMessageW(dialog, 103, STM_SETICON, reinterpret_cast<WPARAM>(info.hIcon), 0);
      }
      WIN32_FIND_DATAW found;
      HANDLE find = FindFirstFileW(W(name), &found);
      // If the existing file is not found, the size and time fields 104 to 107 keep what the
      // template gave them.
      if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        FILETIME local;
        SYSTEMTIME t;
        // The file system reports the time in UTC, so it is shifted to local time before it is
        // shown.
        if (FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) && FileTimeToSystemTime(&local, &t))
          ShowTime(dialog, 106, t);
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301. A folder has no size to show.
        if (!folder) ShowSize(dialog, 104, (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
        // A DOS time is local time already.
        FILETIME fileTime;
        // A stamp of 0x5A216000 splits into the date word 0x5A21 and the time word 0x6000, which
        // is noon. A stamp that does not convert leaves field 107 alone.
        if (DosDateTimeToFileTime(WORD(context->newDosTime >> 16), WORD(context->newDosTime), &fileTime) &&
            FileTimeToSystemTime(&fileTime, &t))
          ShowTime(dialog, 107, t);
        // The new size is left out only when a folder exists under the name and the new size is 0;
        // an empty new file over an existing file still shows its 0.
        if (!(folder && context->newSize == 0)) ShowSize(dialog, 105, context->newSize);
      }
      SetFocus(GetDlgItem(dialog, 108));
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 108: EndReplace(dialog, kReplaceYes); return TRUE;
        case 109: EndReplace(dialog, kReplaceNo); return TRUE;
        case 111: EndReplace(dialog, kReplaceYesToAll); return TRUE;
        case 110: EndReplace(dialog, kReplaceRename); return TRUE;
        case 112: EndReplace(dialog, kReplaceNoToAll); return TRUE;
        // The dialog manager sends IDCANCEL for Escape as well, so that way out releases the icon
        // too.
        case 113:
        case IDCANCEL: EndReplace(dialog, kReplaceCancel); return TRUE;
      }
      break;
  }
  return FALSE;
}

// The stored pointer is RenameDialog's working copy. It fills both fields, but only field 102 is
// read back, and only on OK.
INT_PTR CALLBACK RenameProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, u"RENAMEDLG");
  wchar* name = Context<wchar>(dialog, message, lParam);
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, 101, W(name));
      SetDlgItemTextW(dialog, 102, W(name));
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        GetDlgItemTextW(dialog, 102, W(name), kNameCap);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

struct PasswordContext {
  const wchar* name;
  // The caller's buffer; it must hold kPasswordCap elements, since OK writes up to that many.
  wchar* typed;
};

INT_PTR CALLBACK PasswordProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, u"GETPASSWORD1");
  PasswordContext* context = Context<PasswordContext>(dialog, message, lParam);
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, 102, W(context->name));
      // The limit does not count the closing zero, so one less than kPasswordCap lets the whole
      // entry fit when it is read back.
      SendDlgItemMessageW(dialog, 101, EM_LIMITTEXT, kPasswordCap - 1, 0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        GetDlgItemTextW(dialog, 101, W(context->typed), kPasswordCap);
        // No copy of the password stays in the control.
        SetDlgItemTextW(dialog, 101, L"");
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        SetDlgItemTextW(dialog, 101, L"");
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// The name part of `path` (after the last backslash or slash).
const wchar* NamePart(const wchar* path) {
  // The result points into `path` and is no copy. "D:\set/data.002" gives "data.002"; a path that
  // ends in a separator gives an empty string, which the browse button turns into no filter.
  const wchar* name = path;
  for (const wchar* p = path; *p != 0; ++p)
    if (*p == u'\\' || *p == u'/') name = p + 1;
  return name;
}

// Works directly on the buffer given to NextVolumeDialog, which must hold kNameCap elements. A
// name chosen by browsing is therefore written there at once, before OK is pressed.
INT_PTR CALLBACK NextVolumeProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, u"ASKNEXTVOL");
  wchar* name = Context<wchar>(dialog, message, lParam);
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, 101, W(name));
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          GetDlgItemTextW(dialog, 101, W(name), kNameCap);
          EndDialog(dialog, 1);
          return TRUE;
        case IDCANCEL:
          EndDialog(dialog, 0);
          return TRUE;
        case 102: {
          wchar filter[kNameCap];
          // NamePart points into `name`, the buffer the file dialog writes its choice to, so the
          // filter gets a copy of its own.
          CopyBounded(filter, NamePart(name), kNameCap);
          wchar title[kLoadTextCap];
          // BrowseForFile calls LoadText again before it uses the title, so the title is held in a
          // separate buffer.
          CopyBounded(title, LoadText(kMsgNextVolume), kLoadTextCap);
          if (BrowseForFile(dialog, title, name, filter[0] != 0 ? filter : nullptr, false))
            SetDlgItemTextW(dialog, 101, W(name));
          return TRUE;
        }
      }
      break;
  }
  return FALSE;
}

INT_PTR CALLBACK LicenseProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  DialogHook(dialog, message, u"LICENSEDLG");
  LicenseContext* context = Context<LicenseContext>(dialog, message, lParam);
  switch (message) {
    case WM_INITDIALOG: {
      if (context->icon != nullptr) SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(context->icon));
      if (context->bitmap != nullptr)
        SendDlgItemMessageW(dialog, 102, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(context->bitmap));
      ScaleDialogBitmaps(dialog, context->bitmap);
      // The rich edit takes the place of control 101 first, because the background colour, the
      // view and the focus below all need the new window.
      HWND area = ReplaceByRichEdit(dialog, 101, 0x10000);
      FitColumnToPicture(dialog, 102, 101);
      SendMessageW(area, EM_SETBKGNDCOLOR, 0, GetSysColor(COLOR_BTNFACE));
      context->view.Attach(area);
      if (context->caption != nullptr && context->caption[0] != 0) SetWindowTextW(dialog, W(context->caption));
      SetForegroundWindow(dialog);
      context->view.Show(context->text);
      // Focus set here: the dialog manager's own would select the whole text.
      SetFocus(area);
      return FALSE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        // Both answers clear the view while its control still exists; the context that holds it
        // goes away when LicenseDialog returns.
        context->view.Clear();
        EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

int WindowsPrompts::ReplaceDialog(const wchar* name, uint64_t newSize, uint32_t newDosTime) {
  // The context can live on the stack because DialogBoxParamW returns only after the dialog has
  // ended.
  ReplaceContext context{name, newSize, newDosTime};
  INT_PTR result = DialogBoxParamW(instance_, L"REPLACEFILEDLG", Owner(), ReplaceProcedure,
                                   reinterpret_cast<LPARAM>(&context));
  return int(result);
}

// `name` must hold kNameCap elements. The dialog edits a copy, so the caller's name stays
// unchanged on cancel and when the dialog could not be made.
bool WindowsPrompts::RenameDialog(wchar* name) {
  wchar edited[kNameCap];
  CopyBounded(edited, name, kNameCap);
  INT_PTR result =
      DialogBoxParamW(instance_, L"RENAMEDLG", Owner(), RenameProcedure, reinterpret_cast<LPARAM>(edited));
  if (result != 1) return false;
  CopyBounded(name, edited, kNameCap);
  return true;
}

int WindowsPrompts::PasswordDialog(bool headerMode, const wchar* name, wchar* typed) {
  // While the headers are read the start dialog may not be shown yet (or
  // never, in silent mode 1): a hidden owner would hide the prompt too.
  HWND owner = Owner();
  if (headerMode && owner != nullptr && !IsWindowVisible(owner)) owner = nullptr;
  PasswordContext context{name, typed};
  INT_PTR result =
      DialogBoxParamW(instance_, L"GETPASSWORD1", owner, PasswordProcedure, reinterpret_cast<LPARAM>(&context));
  // A dialog that could not be made gives -1, which is reported apart from 0 for cancel and 1 for
  // OK.
  return result == -1 ? kDialogFailed : int(result);
}

int WindowsPrompts::NextVolumeDialog(wchar* name) {
  INT_PTR result =
      DialogBoxParamW(instance_, L"ASKNEXTVOL", Owner(), NextVolumeProcedure, reinterpret_cast<LPARAM>(name));
  return result == -1 ? kDialogFailed : int(result);
}

int WindowsPrompts::LicenseDialog(const wchar* caption, const wchar* text, HICON icon, HBITMAP bitmap) {
  LicenseContext context{caption, text, icon, bitmap, {}};
  INT_PTR result =
      DialogBoxParamW(instance_, L"LICENSEDLG", nullptr, LicenseProcedure, reinterpret_cast<LPARAM>(&context));
  return result == -1 ? 1 : int(result);
}

bool BrowseForFile(HWND owner, const wchar* title, wchar* file, const wchar* filter, bool save) {
  using FileDialogFn = BOOL(WINAPI*)(OPENFILENAMEW*);
  using ErrorFn = DWORD(WINAPI*)();
  auto open = reinterpret_cast<FileDialogFn>(reinterpret_cast<void*>(
      SystemProcedure(L"comdlg32.dll", save ? "GetSaveFileNameW" : "GetOpenFileNameW")));
  auto lastError =
      reinterpret_cast<ErrorFn>(reinterpret_cast<void*>(SystemProcedure(L"comdlg32.dll", "CommDlgExtendedError")));
  // A missing library or function looks to the caller like a cancelled dialog.
  if (open == nullptr) return false;

  // Pairs of description and pattern, each ended by a zero, the list by two.
  WideText filters;
  // The first turn adds the name as description, the second as pattern: "data.002" gives
  // "data.002", "data.002", then the text for all files and "*", each with its zero.
  if (filter != nullptr) {
    for (int i = 0; i < 2; ++i) {
      filters.Append(filter);
      filters.Append(u'\0');
    }
  }
  filters.Append(LoadText(kMsgAllFiles));
  filters.Append(u'\0');
  filters.Append(u"*");
  filters.Append(u'\0');

  bool hasFolder = false;
  // A separator or a colon counts as a folder: "data.002" starts in the current directory, while
  // for "D:data.002" the choice of folder is left to the dialog.
  for (const wchar* p = file; *p != 0; ++p) hasFolder = hasFolder || *p == u'\\' || *p == u'/' || *p == u':';
  wchar_t current[kNameCap] = {};
  if (!hasFolder) GetCurrentDirectoryW(kNameCap, current);

  OPENFILENAMEW data = {};
  data.lStructSize = sizeof data;
  data.hwndOwner = owner;
  data.hInstance = reinterpret_cast<HINSTANCE>(GetModuleHandleW(nullptr));
  data.lpstrFilter = W(filters.Str());
  data.lpstrFile = W(file);
  data.nMaxFile = kNameCap;
  data.lpstrTitle = W(title);
  data.lpstrInitialDir = hasFolder ? nullptr : current;
  data.Flags = OFN_NOTESTFILECREATE | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (open(&data)) return true;
  // The dialog refuses to open on a name it finds invalid. The name is then emptied and the dialog
  // tried once more; without CommDlgExtendedError the cause is unknown and no second try is made.
  if (lastError != nullptr && lastError() == FNERR_INVALIDFILENAME) {
    file[0] = 0;
    return open(&data) != FALSE;
  }
  return false;
}

}  // namespace kiv::win
