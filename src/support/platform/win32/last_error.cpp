/*
 * Reads and sets the calling thread's last-error code and ends the process.
 */
#include "support/platform/last_error.h"

#include <windows.h>

#include <cstdio>

namespace kiv::platform {

uint32_t GetLastErrorCode() { return ::GetLastError(); }
void SetLastErrorCode(uint32_t code) { ::SetLastError(code); }

void ExitProcessNow(int code) {
  // Writes out buffered stdio output first, since ExitProcess never returns.
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(code));
}

}  // namespace kiv::platform
