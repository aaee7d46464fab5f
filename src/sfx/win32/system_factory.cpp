#include "sfx/win32/system_factory.h"

#include "sfx/win32/win32_system.h"

namespace kiv {

std::unique_ptr<SystemServices> MakeWindowsSystem() { return std::make_unique<WindowsSystem>(); }

}  // namespace kiv
