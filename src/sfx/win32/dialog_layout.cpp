#include "sfx/win32/dialog_layout.h"

namespace kiv::win {
namespace {

RECT ClientRect(HWND dialog, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

void FitColumnToPicture(HWND dialog, int pictureId, int columnId) {
  HWND picture = GetDlgItem(dialog, pictureId);
  HWND column = GetDlgItem(dialog, columnId);
  if (column == nullptr) return;
  // The templates' own margin, 8 dialog units.
  RECT margin = {8, 0, 0, 0};
  MapDialogRect(dialog, &margin);
  int left = margin.left;
  if (picture != nullptr) {
    if (SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0) {
      // A static bitmap control has taken the bitmap's size.
      left = ClientRect(dialog, picture).right + margin.left;
    } else {
      ShowWindow(picture, SW_HIDE);
    }
  }
  const RECT columnRect = ClientRect(dialog, column);
  const int oldLeft = columnRect.left;
  // A bitmap too wide for the dialog leaves the column where the template put
  // it rather than squeezing it to nothing.
  if (left == oldLeft || left > (oldLeft + columnRect.right) / 2) return;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r = ClientRect(dialog, child);
    if (r.left != oldLeft || child == picture) continue;
    SetWindowPos(child, nullptr, left, r.top, r.right - left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

}  // namespace kiv::win
