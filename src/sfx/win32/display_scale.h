// The display's scale and the pictures of dialogs on high-resolution
// displays.
#pragma once
#include <windows.h>

namespace kiv::win {

// `value` times the screen's horizontal (vertical) dots per inch over 96;
// the dots per inch are read once.
int DisplayScaleX(int value);
int DisplayScaleY(int value);
// Either scale of 100 above 124.
bool IsHighDpi();

// A copy of `bitmap` `width` pixels wide, its height in proportion but not
// above `heightLimit`; null on failure.
HBITMAP StretchBitmap(HBITMAP bitmap, int width, int heightLimit);

// On a high-resolution display, every bitmap picture control of `dialog`
// gets its bitmap stretched by the display scale; the old bitmap is deleted
// unless it is `keep` (the module's own, released at the end).
void ScaleDialogBitmaps(HWND dialog, HBITMAP keep);

}  // namespace kiv::win
