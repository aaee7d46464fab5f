// Placement that the dialog templates cannot express: the side picture of the
// start and licence dialogs has the bitmap's size in pixels, while the
// templates measure in dialog units, which depend on the dialog font.
#pragma once
#include <windows.h>

namespace kiv::win {

// Moves the text column of `dialog` next to picture `pictureId`: every
// direct child whose left edge lines up with control `columnId` starts one
// margin right of the picture (or one margin from the dialog's edge when the
// picture shows no bitmap), its right edge unchanged. Run after the picture
// got its bitmap.
void FitColumnToPicture(HWND dialog, int pictureId, int columnId);

}  // namespace kiv::win
