// Placeholder services until the Windows implementation is in: every call
// fails, so a run ends with "folder cannot be accessed".
#include "sfx/win32/system_factory.h"

namespace kiv {
namespace {

class NoSystem final : public SystemServices {
 public:
  bool GetEnvironmentValue(const wchar*, wchar*, size_t) override { return false; }
  bool CurrentFolder(wchar* out, size_t capacity) override { return Empty(out, capacity); }
  bool EnterFolder(const wchar*, uint32_t& error) override { return (error = 5, false); }
  bool ProgramFilesFolder(wchar* out, size_t capacity) override { return Empty(out, capacity); }
  bool TempFolder(wchar* out, size_t capacity) override { return Empty(out, capacity); }
  PathKind QueryPath(const wchar*) override { return PathKind::kMissing; }
  bool MakeFolders(const wchar*, bool) override { return false; }
  bool CreateTempDestination(wchar*, size_t) override { return false; }
  bool ReadSavedPath(const wchar*, wchar* out, size_t capacity) override { return Empty(out, capacity); }
  void WriteSavedPath(const wchar*, const wchar*) override {}
  void ForEachMatch(const wchar*, MatchVisitor, void*) override {}
  bool RemoveFile(const wchar*) override { return false; }
  void DeleteFolderTree(const wchar*) override {}
  bool RenameFile(const wchar*, const wchar*) override { return false; }
  void DeleteAtRestart(const wchar*) override {}
  bool StartProgram(const wchar*, const wchar*, bool, bool, ProcessHandle& process) override {
    process = nullptr;
    return false;
  }
  void WaitForInputIdle(ProcessHandle, uint32_t) override {}
  void WaitForProcess(ProcessHandle) override {}
  void CloseProcess(ProcessHandle) override {}
  bool IsProgramImage(const wchar*) override { return false; }
  void Sleep(uint32_t) override {}
  bool SpecialFolderPath(ShortcutFolder, wchar* out, size_t capacity) override { return Empty(out, capacity); }
  bool CreateShortcut(const wchar*, const wchar*, const wchar*, const wchar*, const wchar*) override { return false; }
  void NotifyFolderChanged(const wchar*) override {}

 private:
  static bool Empty(wchar* out, size_t capacity) {
    if (capacity > 0) out[0] = 0;
    return false;
  }
};

}  // namespace

std::unique_ptr<SystemServices> MakeWindowsSystem() { return std::make_unique<NoSystem>(); }

}  // namespace kiv
