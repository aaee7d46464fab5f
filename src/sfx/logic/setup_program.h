// Setup programs and the temporary folder, for every front end: how a program
// command splits into file and parameters, which parameters win, the two
// start attempts, the waits and pauses, the temporary folder's name and the
// checks before it is deleted. The system calls go through SystemServices.
#pragma once
#include <cstdint>

#include "sfx/logic/front_end_state.h"
#include "sfx/logic/script.h"
#include "support/common.h"

namespace kiv {

// Longest program command that is still started (1013 characters).
inline constexpr size_t kSetupCommandLimit = 1014;

struct SetupCommand {
  wchar file[kNameCap] = {};        // the file to start, as written (slashes kept)
  wchar rawFile[kNameCap] = {};     // the file part with its leading quotation mark, for the second attempt
  wchar parameters[kNameCap] = {};  // empty when there are none
  bool installVerb = false;         // an ".inf" file: started with the verb "Install"
};

// Tells whether a name (as written in the command) is an existing file, not a
// folder.
using IsExistingFile = bool (*)(const wchar* name, void* context);

// Splits a Setup/Presetup command. False when the command is ignored (empty,
// or 1014 characters or more). The file ends at the first blank outside
// quotation marks; it ends at a slash that follows without a blank only when
// the text before the slash names an existing file ("setup.exe/q" gives
// "setup.exe" and "/q", while "bin/setup.exe", "./install.sh" and
// "/bin/sh x.sh" keep their slashes). `setupParameters` (the -sp switch)
// replaces the parameters of a Setup command when it is not empty; Presetup
// keeps its own.
bool SplitSetupCommand(const wchar* command, bool presetup, const wchar* setupParameters, IsExistingFile isFile,
                       void* context, SetupCommand& out);

// Setup and Presetup: splits the command, starts the program (a second time
// with the system's own error display when the first attempt fails), waits for
// it in temporary mode and for Presetup (the start dialog hidden meanwhile),
// and pauses after documents. A missing Presetup program is skipped silently;
// any other program that cannot be started adds the counted message "cannot
// open" with its name and records a warning.
void RunSetupProgram(ScriptDialog& dialog, SystemServices& system, FrontEndState& state, const wchar* command,
                     bool presetup);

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
