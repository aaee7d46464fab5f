/*
 * Renames through MoveFileW, which fails if the target exists rather than replacing it.
 */
#include "support/platform/move_file.h"

#include <windows.h>

namespace kiv::platform {

bool MoveFileWide(const wchar* from, const wchar* to) {
  return ::MoveFileW(reinterpret_cast<const wchar_t*>(from), reinterpret_cast<const wchar_t*>(to)) != 0;
}

}  // namespace kiv::platform
