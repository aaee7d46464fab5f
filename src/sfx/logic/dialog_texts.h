// The texts of the dialog templates (captions, labels, buttons) as one table,
// for front ends that draw the dialogs themselves. Each text is translated
// like a template text: kind '$' with the template's name as context.
#pragma once
#include <cstddef>

#include "support/common.h"

namespace kiv {

// Control ids of the table: 0 is the caption; unnumbered static texts of a
// template have negative ids in template order.
inline constexpr int kDialogCaption = 0;

struct DialogTextEntry {
  const wchar* templateName;
  int controlId;
  const wchar* text;
};

// The whole table (for tools and tests).
const DialogTextEntry* DialogTextTable(size_t& count);

// The translated text of a control, or an empty text when the table has none.
void DialogText(const wchar* templateName, int controlId, wchar* out, size_t capacity);

// A button or label text without its "&" accelerator marks ("&&" stays one "&").
void StripAccelerator(wchar* text);

}  // namespace kiv
