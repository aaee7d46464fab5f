#include "support/platform/last_error.h"

#include <cstdio>
#include <cstdlib>

namespace kiv::platform {
namespace {
uint32_t gLastError = 0;  // one thread: plain process-wide data
}

uint32_t GetLastErrorCode() { return gLastError; }
void SetLastErrorCode(uint32_t code) { gLastError = code; }

void ExitProcessNow(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace kiv::platform
