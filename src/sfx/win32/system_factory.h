// Where the module gets its system services from.
#pragma once
#include "sfx/logic/script.h"

namespace kiv {

// The process-wide services (no heap object: the module keeps the C++
// runtime's allocation and exception parts out).
SystemServices& WindowsSystemServices();

}  // namespace kiv
