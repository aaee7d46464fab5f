// Where the module gets its system services from.
#pragma once
#include <memory>

#include "sfx/logic/script.h"

namespace kiv {

std::unique_ptr<SystemServices> MakeWindowsSystem();

}  // namespace kiv
