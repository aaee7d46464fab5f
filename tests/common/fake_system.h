// System services for tests of the script, the setup programs and the run
// flow: answers come from its fields and every effect is one line of `log`.
// Only queries, folders and deletes reach the real file system, for names the
// tests put into their temporary folders.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sfx/logic/script.h"

namespace kiv::test {

class FakeSystem : public SystemServices {
 public:
  std::map<std::u16string, std::u16string> environment;
  // The current folder; with `realCurrent` the process's own (which
  // EnterFolder then really changes).
  std::u16string current = u"C:\\dest";
  bool realCurrent = false;
  std::u16string programFiles = u"C:\\Program Files";
  bool hasProgramFiles = true;
  std::u16string temp = u"C:\\Temp";
  bool hasTemp = true;
  std::map<std::u16string, std::u16string> saved;
  // Names that exist as files besides the real ones.
  std::set<std::u16string> files;
  std::u16string special;  // the folder of every kind; empty: not found
  ShortcutFolder lastKind = ShortcutFolder::kDesktop;
  // How many start attempts fail before one works (-1: all of them).
  int failingStarts = 0;
  std::vector<std::u16string> log;

  bool GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) override;
  bool CurrentFolder(wchar* out, size_t capacity) override;
  bool EnterFolder(const wchar* folder, uint32_t& error) override;
  bool ProgramFilesFolder(wchar* out, size_t capacity) override;
  bool TempFolder(wchar* out, size_t capacity) override;
  PathKind QueryPath(const wchar* name) override;
  bool MakeFolders(const wchar* path, bool lastIsFile) override;
  bool CreateTempDestination(wchar* folder, size_t capacity) override;
  bool ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) override;
  void WriteSavedPath(const wchar* valueName, const wchar* folder) override;
  void ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) override;
  bool RemoveFile(const wchar* name) override;
  void DeleteFolderTree(const wchar* folder) override;
  bool RenameFile(const wchar* from, const wchar* to) override;
  void DeleteAtRestart(const wchar* name) override;
  bool StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                    ProcessHandle& process) override;
  void WaitForInputIdle(ProcessHandle process, uint32_t ms) override;
  void WaitForProcess(ProcessHandle process) override;
  void CloseProcess(ProcessHandle process) override;
  // The exit code every process reports; unset: the system cannot tell.
  bool knowsExitCodes = false;
  int32_t processExitCode = 0;
  bool ProcessExitCode(ProcessHandle, int32_t& code) override {
    if (knowsExitCodes) code = processExitCode;
    return knowsExitCodes;
  }
  bool IsProgramImage(const wchar* file) override;
  void Sleep(uint32_t ms) override;
  bool SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) override;
  bool CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                      const wchar* iconFile, const wchar* arguments) override;
  void NotifyFolderChanged(const wchar* folder) override;
};

}  // namespace kiv::test
