/*
 * Adapts a dialog to the message catalogue while Windows is creating it. DialogHook acts on two
 * messages: the font message, where the layout direction is set, and the later initialisation
 * message, where LocaliseDialog translates the texts and applies the scale that UsableDialogScale
 * lets through.
 */
#include "sfx/win32/dialog_hook.h"

#include "sfx/logic/message_catalog.h"
#include "sfx/win32/win32_text.h"
#include "support/text.h"

namespace kiv::win {
namespace {

constexpr int kMaxChildren = 512;
constexpr int kTextCap = 1024;

}  // namespace

DialogScaleValue UsableDialogScale(const wchar* templateName) {
  DialogScaleValue scale = DialogScale(templateName);
  // A scale of 0 or an absurd one would make the dialog unusable: ignored.
  auto usable = [](int percent) { return percent >= 50 && percent <= 400; };
  // One percentage out of range drops both: 150 by 30 falls back to the default scale.
  if (!usable(scale.x) || !usable(scale.y)) return DialogScaleValue{};
  return scale;
}

void LocaliseDialog(HWND dialog, const wchar* templateName) {
  RECT window = {}, client = {};
  GetWindowRect(dialog, &window);
  GetClientRect(dialog, &client);
  // Frame width plus one. Only the client area is scaled: a window 206 wide with a client width of
  // 200 gives dx = 7, and at 150 percent a new width of 307.
  int dx = window.right - window.left - client.right + 1;
  int dy = window.bottom - window.top - client.bottom + 1;
  DialogScaleValue scale = UsableDialogScale(templateName);
  bool scaled = scale.Scaled();
  if (scaled) {
    SetWindowPos(dialog, nullptr, 0, 0, client.right * scale.x / 100 + dx, client.bottom * scale.y / 100 + dy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  wchar text[kTextCap];
  if (GetWindowTextW(dialog, W(text), kTextCap) > 0) {
    Catalog().Translate(text, text, kTextCap, kCatalogDialog, templateName);
    SetWindowTextW(dialog, W(text));
  }
  int frameDy = dy - GetSystemMetrics(SM_CYDLGFRAME);
  int count = 0;
  // Walks the direct children in z-order and stops after kMaxChildren.
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr && count < kMaxChildren;
       child = GetWindow(child, GW_HWNDNEXT), ++count) {
    if (GetWindowTextW(child, W(text), kTextCap) > 0) {
      wchar translated[kTextCap];
      Catalog().Translate(text, translated, kTextCap, kCatalogDialog, templateName);
      // Unchanged texts stay untouched (a combo box would select its text).
      if (CompareWideExact(text, translated) != 0) SetWindowTextW(child, W(translated));
    }
    if (!scaled) continue;
    RECT r = {};
    GetWindowRect(child, &r);
    // Screen position made relative to the client area, then scaled. The dialog was resized
    // without being moved, so the corner read earlier still holds.
    int x = (r.left - dx / 2 - window.left) * scale.x / 100;
    int y = (r.top - window.top - frameDy) * scale.y / 100;
    int width = (r.right - r.left + 1) * scale.x / 100;
    int height = (r.bottom - r.top + 1) * scale.y / 100;
    // Without SWP_NOZORDER the null handle would raise each control to the top and disturb the
    // order this loop follows.
    SetWindowPos(child, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void DialogHook(HWND dialog, UINT message, const wchar* templateName) {
  switch (message) {
    case WM_SETFONT:
      // Sent while the dialog is made, before its initialisation.
      if (Catalog().RightToLeft()) {
        // Set before the controls exist, so that they inherit the mirrored layout when they are
        // created.
        LONG_PTR style = GetWindowLongPtrW(dialog, GWL_EXSTYLE);
        SetWindowLongPtrW(dialog, GWL_EXSTYLE, style | WS_EX_LAYOUTRTL);
      }
      break;
    case WM_INITDIALOG:
      LocaliseDialog(dialog, templateName);
      break;
  }
}

}  // namespace kiv::win
