// The modal dialogs the extraction asks through: replace, rename, password,
// next volume, and the licence dialog of the start-up. What their answers
// mean is decided by the launchers in sfx/logic/prompt_logic.
#pragma once
#include <windows.h>

#include "sfx/logic/front_end_state.h"
#include "sfx/logic/prompt_logic.h"
#include "support/common.h"

namespace kiv::win {

class WindowsPrompts final : public PromptDialogs {
 public:
  WindowsPrompts(HINSTANCE instance, FrontEndState& state) : instance_(instance), state_(state) {}

  int ReplaceDialog(const wchar* name, uint64_t newSize, uint32_t newDosTime) override;
  bool RenameDialog(wchar* name) override;
  int PasswordDialog(bool headerMode, const wchar* name, wchar* typed) override;
  int NextVolumeDialog(wchar* name) override;

  // LICENSEDLG over `text` (HTML) with `caption` (empty: the template's):
  // 1 accepted, 0 declined; 1 when the dialog could not be made.
  int LicenseDialog(const wchar* caption, const wchar* text, HICON icon, HBITMAP bitmap);

 private:
  HWND Owner() const { return static_cast<HWND>(state_.mainDialog); }

  HINSTANCE instance_;
  FrontEndState& state_;
};

// The system's open or save dialog on `file` (kNameCap elements). `filter`:
// a name offered first as its own pattern, or null. True when a file was chosen.
bool BrowseForFile(HWND owner, const wchar* title, wchar* file, const wchar* filter, bool save);

}  // namespace kiv::win
