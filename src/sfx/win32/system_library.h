// Libraries are taken from the system folder only: a DLL planted beside the
// module (a download folder) must never be loaded in its place.
#pragma once
#include <windows.h>

namespace kiv::win {

// Limits the default search of later loads to System32 where the system
// offers that; run first thing at start-up.
void HardenLibrarySearch();

// Loads `name` (a bare file name) from the system folder; null on failure.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The entry point `procName` of the system library `name`, loaded once and
// kept for the life of the process; null when either is missing.
FARPROC SystemProcedure(const wchar_t* name, const char* procName);

}  // namespace kiv::win
