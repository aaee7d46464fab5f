#include "sfx/win32/system_library.h"

namespace kiv::win {
namespace {

bool gSearchLimited = false;

}  // namespace

void HardenLibrarySearch() {
  // Not SetDllDirectoryW(""): that only drops the current folder, while the
  // module's own folder (often a download folder) stays first in the search.
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  auto setDefault =
      reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault != nullptr && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) gSearchLimited = true;
}

HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (gSearchLimited) {
    HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module != nullptr) return module;
  }
  // Systems without the search flags: the full path of the system folder.
  wchar_t path[MAX_PATH + 64];
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return nullptr;
  size_t i = length;
  if (path[i - 1] != L'\\') path[i++] = L'\\';
  for (const wchar_t* p = name; *p != 0 && i < MAX_PATH + 62; ++p) path[i++] = *p;
  path[i] = 0;
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC SystemProcedure(const wchar_t* name, const char* procName) {
  // Few libraries, looked up by name each time: no table needed.
  HMODULE module = GetModuleHandleW(name);
  if (module == nullptr) module = LoadSystemLibrary(name);
  return module != nullptr ? GetProcAddress(module, procName) : nullptr;
}

}  // namespace kiv::win
