// The localisation hook every dialog procedure of the module calls first:
// translation, scaling and the layout direction of the dialogs. It never
// consumes a message.
#pragma once
#include <windows.h>

#include "support/common.h"

namespace kiv::win {

void DialogHook(HWND dialog, UINT message, const wchar* templateName);

}  // namespace kiv::win
