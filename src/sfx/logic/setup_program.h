// The portable half of starting setup programs and of the temporary folder:
// how a program command splits into file and parameters, which parameters
// win, how long to pause after starting, the temporary folder's name and the
// checks before it is deleted. The front ends do the OS calls.
#pragma once
#include <cstdint>

#include "support/common.h"

namespace kiv {

// Longest program command that is still started (1013 characters).
inline constexpr size_t kSetupCommandLimit = 1014;

struct SetupCommand {
  wchar file[kNameCap] = {};        // the file to start
  wchar parameters[kNameCap] = {};  // empty when there are none
  bool installVerb = false;         // an ".inf" file: started with the verb "Install"
};

// Splits a Setup/Presetup command. False when the command is ignored (empty,
// or 1014 characters or more). `setupParameters` (the -sp switch) replaces the
// parameters of a Setup command when it is not empty; Presetup keeps its own.
bool SplitSetupCommand(const wchar* command, bool presetup, const wchar* setupParameters, SetupCommand& out);

// Pause after starting: none for an ".exe" (or, on Linux, an executable
// image), else 7000 ms for Setup in temporary mode, 1000 ms for Setup and
// 200 ms for Presetup.
uint32_t SetupPauseMs(bool exeLike, bool presetup, bool tempMode);

// True when the name's extension is ".exe" (any case).
bool HasExeExtension(const wchar* file);

// The temporary folder: "<tempFolder>\KivSFX<n>" with the first n from 0 for
// which `exists` is false. `tempFolder` may or may not end in a backslash.
// False when no name fits in kNameCap.
using NameExists = bool (*)(const wchar* name, void* context);
bool TempFolderName(const wchar* tempFolder, NameExists exists, void* context, wchar* out, size_t capacity);

// DeleteTempFolder's checks on the current folder: nothing is deleted after
// the user declined temporary mode, or when the folder's last component does
// not begin with "KivSFX" (any case).
bool MayDeleteTempFolder(const wchar* currentFolder, bool tempModeDeclined);

}  // namespace kiv
