// The text area of the start and licence dialogs: the HTML view over the
// area's edit control, or, when no browser can show the page, a plain
// rendering of the text in the control itself.
#pragma once
#include <windows.h>

#include "sfx/win32/display_scale.h"
#include "sfx/win32/html_view.h"
#include "support/common.h"

namespace kiv::win {

class TextView {
 public:
  // The control that shows the text (a rich-edit or plain edit control).
  void Attach(HWND control) {
    if (control == nullptr) html_.DestroyWindow();
    control_ = control;
  }
  HWND Control() const { return control_; }
  // Shows `html` (HTML or plain text); true when the browser shows it.
  bool Show(const wchar* html);
  // The area no longer shows the text: the browser goes, the control is
  // shown again, empty.
  void Clear();

 private:
  HWND control_ = nullptr;
  HtmlView html_{DisplayScaleX(100)};
};

// The plain rendering of `html` in an edit control.
void ShowPlainText(HWND control, const wchar* html);

// Replaces the edit control `id` of `dialog` by a read-only rich-edit control
// at the same place and in the same tab position, when the rich-edit class
// exists; gives the control in use. `textLimit`: characters it may hold.
HWND ReplaceByRichEdit(HWND dialog, int id, DWORD textLimit);

}  // namespace kiv::win
