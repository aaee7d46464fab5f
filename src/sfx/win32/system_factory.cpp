/*
 * Builds the one WindowsSystem on the first call and hands out the same object afterwards.
 */
#include "sfx/win32/system_factory.h"

#include "sfx/win32/win32_system.h"

namespace kiv {

SystemServices& WindowsSystemServices() {
  static WindowsSystem system;
  return system;
}

}  // namespace kiv
