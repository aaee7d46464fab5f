#include "sfx/win32/dialog_hook.h"

namespace kiv::win {

// Seam: the templates' own texts and sizes are used as they stand for now.
void DialogHook(HWND, UINT, const wchar*) {}

}  // namespace kiv::win
