// The text area of the start and licence dialogs. It shows the HTML text as
// plain text in the area's edit control; an HTML renderer takes its place
// behind the same two operations.
#pragma once
#include <windows.h>

#include "support/common.h"

namespace kiv::win {

class TextView {
 public:
  // The control that shows the text (a rich-edit or plain edit control).
  void Attach(HWND control) { control_ = control; }
  HWND Control() const { return control_; }
  // Shows `html` (HTML or plain text).
  void Show(const wchar* html);
  // The area no longer shows the text.
  void Clear();

 private:
  HWND control_ = nullptr;
};

// Replaces the edit control `id` of `dialog` by a read-only rich-edit control
// at the same place and in the same tab position, when the rich-edit class
// exists; gives the control in use. `textLimit`: characters it may hold.
HWND ReplaceByRichEdit(HWND dialog, int id, DWORD textLimit);

}  // namespace kiv::win
