// Renaming a file by its wide name.
#pragma once
#include "support/common.h"

namespace kiv::platform {

// MoveFileW semantics: fails when the target exists.
bool MoveFileWide(const wchar* from, const wchar* to);

}  // namespace kiv::platform
