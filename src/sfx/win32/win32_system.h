// What the Windows module asks of the system: folders and the environment,
// the SavePath store in the registry, deleting through the shell, programs
// started with ShellExecuteExW, and shell links in the special folders. Core
// names are UTF-16 with backslashes, which is what the wide Win32 calls take.
#pragma once
#include <cstdint>

#include "sfx/logic/script.h"
#include "support/common.h"

namespace kiv {

// The registry key (under the current user) that holds SavePath folders.
inline constexpr const wchar* kSavedPathKey = u"Software\\Kivtool SFX";

class WindowsSystem final : public SystemServices {
 public:
  // Values as they stand: no separator conversion.
  bool GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) override;

  bool CurrentFolder(wchar* out, size_t capacity) override;
  bool EnterFolder(const wchar* folder, uint32_t& error) override;
  // "ProgramFilesDir" of HKLM\Software\Microsoft\Windows\CurrentVersion.
  bool ProgramFilesFolder(wchar* out, size_t capacity) override;
  // GetTempPathW (with its trailing backslash); false when that folder does
  // not exist.
  bool TempFolder(wchar* out, size_t capacity) override;
  PathKind QueryPath(const wchar* name) override;
  bool MakeFolders(const wchar* path, bool lastIsFile) override;
  // Creates `folder` only as a new folder; when the name is taken, the next
  // free KivSFX<n> name beside it is tried (and written back).
  bool CreateTempDestination(wchar* folder, size_t capacity) override;

  // REG_SZ values of HKCU\Software\Kivtool SFX.
  bool ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) override;
  void WriteSavedPath(const wchar* valueName, const wchar* folder) override;

  void ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) override;
  bool RemoveFile(const wchar* name) override;
  // SHFileOperationW, silent and without confirmation. `folder` should be a
  // full name: the shell resolves relative names in its own way.
  void DeleteFolderTree(const wchar* folder) override;
  bool RenameFile(const wchar* from, const wchar* to) override;
  void DeleteAtRestart(const wchar* name) override;

  // ShellExecuteExW from the current folder; `process` is the started
  // process's handle when the shell gives one.
  bool StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                    ProcessHandle& process) override;
  void WaitForInputIdle(ProcessHandle process, uint32_t ms) override;
  // Dispatches the thread's messages while it waits, so that windows keep
  // painting; a WM_QUIT met meanwhile is posted again once the process ended.
  void WaitForProcess(ProcessHandle process) override;
  void CloseProcess(ProcessHandle process) override;
  bool ProcessExitCode(ProcessHandle process, int32_t& code) override;
  // Only ".exe" names count as programs on Windows.
  bool IsProgramImage(const wchar*) override { return false; }
  void Sleep(uint32_t ms) override;

  // The current user's programs menu, start menu, startup folder and desktop.
  bool SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) override;
  // A shell link; COM must have been initialised on this thread.
  bool CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                      const wchar* iconFile, const wchar* arguments) override;
  void NotifyFolderChanged(const wchar* folder) override;
};

}  // namespace kiv
