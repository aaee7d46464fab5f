// What the Linux module asks of the system, with the Linux meanings of the
// services the script names: the program-files folder, the SavePath store,
// menu and desktop shortcuts as .desktop files, setup programs started from an
// argument vector, and the private temporary folder. Names in and out use the
// core's backslashes.
#pragma once
#include <cstdint>
#include <string>

#include "sfx/logic/script.h"
#include "support/common.h"

namespace kiv::sfxsys {

std::string Utf8Of(const wchar* text);
// UTF-16 core name (backslashes) <-> UTF-8 system name (slashes).
std::string SystemName(const wchar* coreName);
bool CoreName(const char* systemName, wchar* out, size_t capacity);

bool GetEnv(const wchar* name, wchar* out, size_t capacity);
bool CurrentFolder(wchar* out, size_t capacity);
// chdir; on failure `error` is the Win32-numbered last error.
bool EnterFolder(const wchar* folder, uint32_t& error);
// KIVSFX_PROGRAMS_DIR, else /opt for root and $HOME/.local/opt otherwise.
bool ProgramFilesFolder(wchar* out, size_t capacity);
// $TMPDIR, else /tmp.
bool TempFolder(wchar* out, size_t capacity);
// Creates `folder` as a new folder of mode 0700; when the name is taken, the
// next free KivSFX<n> name beside it is tried (and written back).
bool CreatePrivateFolder(wchar* folder, size_t capacity);

// The SavePath store: $XDG_CONFIG_HOME/kivtool-sfx/saved-paths (else
// ~/.config/...), one "name<TAB>folder" line per value.
bool ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity);
void WriteSavedPath(const wchar* valueName, const wchar* folder);

// P and S: the applications menu, T: autostart, D: the desktop folder.
bool SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity);
// A .desktop file in place of the link (".lnk" becomes ".desktop").
bool CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                    const wchar* iconFile, const wchar* arguments);

// Removes a folder tree without following links.
void DeleteFolderTree(const wchar* folder);

// Setup/Presetup: split, choose parameters, start with an argument vector
// (no shell), wait when asked, pause by the file type.
void StartSetupProgram(const wchar* command, bool presetup, bool tempMode, const wchar* setupParameters);

// True when stdin/stdout/stderr is a terminal.
bool IsTerminal(int fd);

}  // namespace kiv::sfxsys
