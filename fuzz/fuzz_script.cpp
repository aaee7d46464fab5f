// The script reader and every RunScript phase over a script that is the
// input taken as UTF-16LE text. The host answers every question and does
// nothing: no program starts, no link or folder is made or removed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.h"
#include "sfx/logic/front_end_state.h"
#include "sfx/logic/script.h"
#include "support/text.h"

using namespace kiv;

namespace {

// One object plays both interfaces, so the dialog answers and the system answers share the two
// counters below. Answers depend only on how often the host was asked, and the target builds a new
// host for each input, so an input gets the same answers whenever it is replayed.
class InertHost final : public ScriptDialog, public SystemServices {
 public:
  bool GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) override {
    // The empty name is tested first, so name[1] is read only when name[0] is not the terminator.
    // "A" passes, while "" and "AB" return false and leave the output buffer untouched.
    if (name[0] == 0 || name[1] != 0) return false;  // only one-letter names are set
    CopyBounded(out, u"C:\\Env Value", capacity);
    return true;
  }
  void SetStartDialogCaption(const wchar* text) override { Touch(text); }
  void SetLicenseDialogCaption(const wchar* text) override { Touch(text); }
  void SetDestination(const wchar* destination) override { Touch(destination); }
  void AddDestinationChoice(const wchar* folder) override { Touch(folder); }
  void EndStartDialog(int) override {}
  bool AskYesNo(const wchar* text, const wchar* caption) override {
    Touch(text);
    Touch(caption);
    // The first question is answered yes, the second no, and so on in turn, so a script that asks
    // twice takes both branches.
    return (++questions & 1) != 0;
  }
  bool HideWhileWaiting() override { return true; }
  void ShowAgain() override {}
  bool CurrentFolder(wchar* out, size_t capacity) override { return Give(u"C:\\Current", out, capacity); }
  bool EnterFolder(const wchar* folder, uint32_t&) override {
    Touch(folder);
    return true;
  }
  bool ProgramFilesFolder(wchar* out, size_t capacity) override { return Give(u"C:\\Programs", out, capacity); }
  bool TempFolder(wchar* out, size_t capacity) override { return Give(u"C:\\Temp", out, capacity); }
  // Every third name exists, alternately as a file and as a folder.
  PathKind QueryPath(const wchar* name) override {
    Touch(name);
    unsigned n = ++queries;
    // The count is raised before the test: calls 1 and 2 report missing, 3 a file, 4 and 5
    // missing, 6 a folder, 9 a file again.
    return n % 3 != 0 ? PathKind::kMissing : (n & 1) ? PathKind::kFile : PathKind::kFolder;
  }
  bool MakeFolders(const wchar* path, bool) override {
    Touch(path);
    return true;
  }
  bool CreateTempDestination(wchar* folder, size_t) override {
    // The buffer is read here, not filled, although success is reported; the caller must therefore
    // pass text that is already terminated.
    Touch(folder);
    return true;
  }
  bool ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) override {
    Touch(valueName);
    return Give(u"D:\\Saved", out, capacity);
  }
  void WriteSavedPath(const wchar* valueName, const wchar* folder) override {
    Touch(valueName);
    Touch(folder);
  }
  void ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) override {
    Touch(mask);
    // The visitor is called exactly once, before this method returns, so the context need not
    // outlive the call. Its flag is true after an odd number of QueryPath calls.
    visit(u"C:\\Current\\match", (queries & 1) != 0, context);
  }
  bool RemoveFile(const wchar* name) override {
    Touch(name);
    // Success follows the second bit of the QueryPath count: with 2 or 3 calls so far removal
    // succeeds, with 0, 1, 4 or 5 it fails.
    return (queries & 2) != 0;
  }
  void DeleteFolderTree(const wchar* folder) override { Touch(folder); }
  bool RenameFile(const wchar* from, const wchar* to) override {
    Touch(from);
    Touch(to);
    return true;
  }
  void DeleteAtRestart(const wchar* name) override { Touch(name); }
  bool StartProgram(const wchar* file, const wchar* parameters, bool, bool quiet, ProcessHandle& process) override {
    Touch(file);
    Touch(parameters);
    // The handle is null even when a quiet start reports success, so the wait and close methods
    // above and below must not use it. A start that is not quiet always fails.
    process = nullptr;
    return quiet ? (queries & 1) != 0 : false;
  }
  void WaitForInputIdle(ProcessHandle, uint32_t) override {}
  void WaitForProcess(ProcessHandle) override {}
  void CloseProcess(ProcessHandle) override {}
  bool IsProgramImage(const wchar* file) override {
    Touch(file);
    return false;
  }
  void Sleep(uint32_t) override {}
  bool SpecialFolderPath(ShortcutFolder, wchar* out, size_t capacity) override {
    return Give(u"C:\\Menu", out, capacity);
  }
  bool CreateShortcut(const wchar* target, const wchar* path, const wchar* description, const wchar* icon,
                      const wchar* arguments) override {
    Touch(target);
    Touch(path);
    Touch(description);
    Touch(icon);
    Touch(arguments);
    return true;
  }
  void NotifyFolderChanged(const wchar* folder) override { Touch(folder); }

 private:
  // Reads every unit, so that an unterminated text shows under ASan.
  static void Touch(const wchar* text) {
    // Volatile keeps the compiler from dropping reads whose result is unused; without them a
    // missing terminator would go unnoticed here.
    volatile wchar sink = 0;
    if (text)
      for (; *text; ++text) sink = sink ^ *text;
  }
  static bool Give(const wchar* value, wchar* out, size_t capacity) {
    CopyBounded(out, value, capacity);
    return true;
  }
  unsigned questions = 0;
  unsigned queries = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  // One extra zero unit terminates the text, even for empty input. An odd last byte is dropped: 5
  // bytes give two units and the terminator.
  std::vector<wchar> text(size / 2 + 1, 0);
  for (size_t i = 0; i < size / 2; ++i) text[i] = wchar(data[2 * i] | data[2 * i + 1] << 8);
  try {
    InertHost host;
    FrontEndFlags flags;
    FrontEndState state(flags);
    // Only a pointer is passed, so a zero unit inside the input ends the script there.
    state.scriptText.Assign(text.data());
    // The phases share one state, so each one starts from what the earlier ones left in it. A
    // fatal stop in one phase skips the rest, because the catch lies outside the loop.
    for (ScriptPhase phase : {ScriptPhase::kFirstPass, ScriptPhase::kDialogSetup, ScriptPhase::kLicensePass,
                              ScriptPhase::kTempFolderPass, ScriptPhase::kPresetupPass, ScriptPhase::kDeletePass,
                              ScriptPhase::kShortcutPass, ScriptPhase::kSetupPass})
      RunScript(host, host, state, phase);
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
