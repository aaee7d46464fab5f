/*
 * Puts a text into a dialog's text area, either through the HTML view laid over the edit control
 * or as plain text inside the control. ReplaceByRichEdit prepares the control, TextView holds it
 * together with the view, and a false result from Show leaves the plain rendering, ShowPlainText,
 * to the caller.
 */
#include "sfx/win32/text_view.h"

#include <richedit.h>

#include "sfx/logic/html_text.h"
#include "sfx/logic/wide_text.h"
#include "sfx/win32/win32_text.h"

namespace kiv::win {

bool TextView::Show(const wchar* html) {
  if (control_ == nullptr) return false;
  return html_.Show(control_, html);
}

void TextView::Clear() {
  html_.DestroyWindow();
  if (control_ == nullptr) return;
  ShowWindow(control_, SW_SHOW);
  SetWindowTextW(control_, L"");
}

void ShowPlainText(HWND control, const wchar* html) {
  WideText plain = HtmlFallbackText(html);
  // Edit controls break lines only at CR LF.
  WideText shown;
  shown.Create();
  const wchar* p = plain.Str();
  for (size_t i = 0; p[i] != 0; ++i) {
    // Only a lone LF gets a CR put before it: "a\nb" becomes "a\r\nb", while an existing CR LF
    // passes unchanged.
    if (p[i] == u'\n' && (i == 0 || p[i - 1] != u'\r')) shown.Append(u'\r');
    shown.Append(p[i]);
  }
  SetWindowTextW(control, W(shown.Str()));
}

HWND ReplaceByRichEdit(HWND dialog, int id, DWORD textLimit) {
  HWND old = GetDlgItem(dialog, id);
  if (old == nullptr) return nullptr;
  RECT r;
  GetWindowRect(old, &r);
  // A child window is placed in its parent's client coordinates, so the screen rectangle is
  // converted first, as two points.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_READONLY | ES_AUTOVSCROLL |
                ES_MULTILINE;
  HWND rich = CreateWindowExW(0, L"RichEdit20W", L"", style, r.left, r.top, r.right - r.left + 1,
                              r.bottom - r.top + 1, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE)), nullptr);
  if (rich == nullptr) return old;  // no rich-edit library: the edit control stays
  // Inserting the new control right behind the old one gives it the same tab position, so the old
  // one must still exist here.
  SetWindowPos(rich, old, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  DestroyWindow(old);
  SendMessageW(rich, WM_SETFONT, SendMessageW(dialog, WM_GETFONT, 0, 0), FALSE);
  SendMessageW(rich, EM_EXLIMITTEXT, 0, textLimit);
  return rich;
}

}  // namespace kiv::win
