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

namespace kiv {

namespace sfxsys {

std::string Utf8Of(const wchar* text);
// UTF-16 core name (backslashes) <-> UTF-8 system name (slashes).
std::string SystemName(const wchar* coreName);
bool CoreName(const char* systemName, wchar* out, size_t capacity);

// True when stdin/stdout/stderr is a terminal.
bool IsTerminal(int fd);

}  // namespace sfxsys

class LinuxSystem : public SystemServices {
 public:
  // Environment values as they stand: a value becomes a path (and gets the
  // core's separators) only where the script uses it as one.
  bool GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) override;

  bool CurrentFolder(wchar* out, size_t capacity) override;
  bool EnterFolder(const wchar* folder, uint32_t& error) override;
  // KIVSFX_PROGRAMS_DIR, else /opt for root and $HOME/.local/opt otherwise.
  bool ProgramFilesFolder(wchar* out, size_t capacity) override;
  // $TMPDIR, else /tmp; false when that folder does not exist.
  bool TempFolder(wchar* out, size_t capacity) override;
  PathKind QueryPath(const wchar* name) override;
  bool MakeFolders(const wchar* path, bool lastIsFile) override;
  // Creates `folder` as a new folder of mode 0700; when the name is taken, the
  // next free KivSFX<n> name beside it is tried (and written back).
  bool CreateTempDestination(wchar* folder, size_t capacity) override;

  // $XDG_CONFIG_HOME/kivtool-sfx/saved-paths (else ~/.config/...), one
  // "name<TAB>folder" line per value.
  bool ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) override;
  void WriteSavedPath(const wchar* valueName, const wchar* folder) override;

  void ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) override;
  bool RemoveFile(const wchar* name) override;
  // Removes a folder tree without following links.
  void DeleteFolderTree(const wchar* folder) override;
  bool RenameFile(const wchar* from, const wchar* to) override;
  // Linux has no delete-at-restart service.
  void DeleteAtRestart(const wchar*) override {}

  // An argument vector, no shell: the parameters are split by the module's own
  // command-line rules. A program inside the current folder (extracted without
  // an execute bit) gets its owner-execute bit first.
  bool StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                    ProcessHandle& process) override;
  void WaitForInputIdle(ProcessHandle, uint32_t) override {}
  void WaitForProcess(ProcessHandle process) override;
  void CloseProcess(ProcessHandle) override {}
  // ELF images and "#!" scripts.
  bool IsProgramImage(const wchar* file) override;
  void Sleep(uint32_t ms) override;

  // P and S: the applications menu, T: autostart, D: the desktop folder.
  bool SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) override;
  // A .desktop file in place of the link (".lnk" becomes ".desktop").
  bool CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                      const wchar* iconFile, const wchar* arguments) override;
  void NotifyFolderChanged(const wchar*) override {}
};

}  // namespace kiv
