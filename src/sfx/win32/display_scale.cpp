/*
 * Enlarges the bitmaps in a dialog's picture controls to match the screen's dots per inch.
 * ScaleDialogBitmaps walks the dialog's direct children, has StretchBitmap draw a larger copy of
 * each bitmap it finds and swaps that copy into the control. The sizes come from dots per inch
 * that are held for the life of the process.
 */
#include "sfx/win32/display_scale.h"
#include <cstdint>

namespace kiv::win {
namespace {

constexpr int kMaxChildren = 512;

struct DotsPerInch {
  int x = 96;
  int y = 96;
};

const DotsPerInch& ScreenDotsPerInch() {
  static DotsPerInch dpi;
  static bool read = false;
  // The flag is set before the query, so a failed query is not retried and the 96 defaults, a
  // scale of one, stay.
  if (!read) {
    read = true;
    if (HDC screen = GetDC(nullptr)) {
      int x = GetDeviceCaps(screen, LOGPIXELSX);
      int y = GetDeviceCaps(screen, LOGPIXELSY);
      if (x > 0) dpi.x = x;
      if (y > 0) dpi.y = y;
      ReleaseDC(nullptr, screen);
    }
  }
  return dpi;
}

bool IsBitmapPicture(HWND control) {
  wchar_t className[16] = {};
  if (GetClassNameW(control, className, 16) == 0 || lstrcmpiW(className, L"STATIC") != 0) return false;
  // The low five bits of a static control's style hold its type; the other bits are independent
  // flags and must be masked off.
  return (GetWindowLongPtrW(control, GWL_STYLE) & 0x1F) == SS_BITMAP;
}

}  // namespace

// Multiplying first keeps the fraction: 100 at 120 dots per inch is 12000 / 96 = 125.
int DisplayScaleX(int value) { return value * ScreenDotsPerInch().x / 96; }
int DisplayScaleY(int value) { return value * ScreenDotsPerInch().y / 96; }
bool IsHighDpi() { return DisplayScaleX(100) > 124 || DisplayScaleY(100) > 124; }

HBITMAP StretchBitmap(HBITMAP bitmap, int width, int heightLimit) {
  BITMAP info = {};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || width <= 0)
    return nullptr;
  // The product is formed in 64 bits so that it cannot overflow: a 100 by 50 bitmap at width 150
  // gets height 75.
  int height = int(int64_t(width) * info.bmHeight / info.bmWidth);
  if (height > heightLimit) height = heightLimit;
  if (height <= 0) return nullptr;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return nullptr;
  HBITMAP copy = CreateCompatibleBitmap(screen, width, height);
  HDC source = CreateCompatibleDC(screen);
  HDC target = CreateCompatibleDC(screen);
  if (copy != nullptr && source != nullptr && target != nullptr) {
    HGDIOBJ oldSource = SelectObject(source, bitmap);
    HGDIOBJ oldTarget = SelectObject(target, copy);
    // Averaged, not dropped pixels: the picture stays smooth when enlarged.
    SetStretchBltMode(target, HALFTONE);
    // Setting HALFTONE mode calls for the brush origin to be set again, or the brush pattern may
    // be misaligned.
    SetBrushOrgEx(target, 0, 0, nullptr);
    StretchBlt(target, 0, 0, width, height, source, 0, 0, info.bmWidth, info.bmHeight, SRCCOPY);
    // Both bitmaps must leave their device contexts before these are deleted; a bitmap can be
    // selected into one context at a time.
    SelectObject(source, oldSource);
    SelectObject(target, oldTarget);
  } else if (copy != nullptr) {
    DeleteObject(copy);
    copy = nullptr;
  }
  if (source != nullptr) DeleteDC(source);
  if (target != nullptr) DeleteDC(target);
  ReleaseDC(nullptr, screen);
  return copy;
}

void ScaleDialogBitmaps(HWND dialog, HBITMAP keep) {
  if (!IsHighDpi()) return;
  int count = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr && count < kMaxChildren;
       child = GetWindow(child, GW_HWNDNEXT), ++count) {
    if (!IsBitmapPicture(child)) continue;
    auto bitmap = reinterpret_cast<HBITMAP>(SendMessageW(child, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP info = {};
    if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) continue;
    HBITMAP stretched = StretchBitmap(bitmap, DisplayScaleX(info.bmWidth), DisplayScaleY(info.bmHeight));
    if (stretched == nullptr) continue;
    auto previous = reinterpret_cast<HBITMAP>(
        SendMessageW(child, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(stretched)));
    if (previous != nullptr && previous != keep) DeleteObject(previous);
    // The control may hand back the very handle read above; the second test keeps it from being
    // deleted twice.
    if (bitmap != keep && bitmap != previous) DeleteObject(bitmap);
  }
}

}  // namespace kiv::win
