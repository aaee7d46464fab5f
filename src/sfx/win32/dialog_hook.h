// The localisation hook every dialog procedure of the module calls first:
// translation, scaling and the layout direction of the dialogs. It never
// consumes a message.
#pragma once
#include <windows.h>

#include "sfx/logic/message_catalog.h"
#include "support/common.h"

namespace kiv::win {

// At the dialog's font: right-to-left layout when the catalogue asks for it.
// At its initialisation: LocaliseDialog.
void DialogHook(HWND dialog, UINT message, const wchar* templateName);

// Translates the dialog's caption and every control text through the
// catalogue (kind '$', the template name as context) and, when the catalogue
// scales the dialog, resizes it and moves and sizes its controls in
// proportion.
void LocaliseDialog(HWND dialog, const wchar* templateName);

// The catalogue's scale for a template, used only when both percentages lie
// in 50..400 (otherwise 100 by 100).
DialogScaleValue UsableDialogScale(const wchar* templateName);

}  // namespace kiv::win
