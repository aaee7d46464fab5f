// The module's built-in string table (ids 100 to 170).
#pragma once
#include "support/common.h"

namespace kiv {

// The built-in text of `id`, or an empty text when the table has none.
const wchar* BuiltInString(int id);

}  // namespace kiv
