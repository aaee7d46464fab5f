// The command script in the archive comment: line reading, parameter
// splitting, text blocks, and RunScript, which processes the whole script once
// per phase. Everything that needs the system or the dialogs goes through
// ScriptDialog and SystemServices, which each front end implements.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sfx/logic/front_end_state.h"
#include "sfx/logic/wide_text.h"
#include "support/common.h"

namespace kiv {

// The phases, with their fixed values, in the order in which they run:
// FirstPass, DialogSetup, LicensePass, TempFolderPass, PresetupPass,
// DeletePass, ShortcutPass, SetupPass.
enum class ScriptPhase : int {
  kDialogSetup = 0,
  kTempFolderPass = 1,
  kDeletePass = 2,
  kLicensePass = 3,
  kSetupPass = 4,
  kPresetupPass = 5,
  kShortcutPass = 6,
  kFirstPass = 7,
};

inline constexpr size_t kScriptLineLimit = 4096;
// Key, value and parameter buffers hold this many elements.
inline constexpr size_t kScriptBufferSize = kScriptLineLimit + 1;
// A text block holds at most this many characters.
inline constexpr size_t kScriptBlockLimit = 65531;

// Where a Shortcut command puts its link (first character of parameter 0).
enum class ShortcutFolder { kPrograms, kStartMenu, kStartup, kDesktop };

// Looks up environment variables for the %NAME% expansion.
class EnvironmentSource {
 public:
  virtual ~EnvironmentSource() = default;
  // The value of `name` (cut to capacity - 1 characters) exactly as the
  // environment holds it; false when the variable is not set.
  virtual bool GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) = 0;
};

// What a name on disk is.
enum class PathKind { kMissing, kFile, kFolder };

// The few things of the start dialog that script commands and setup programs
// change. Front ends implement it; tests replace it.
class ScriptDialog {
 public:
  virtual ~ScriptDialog() = default;
  virtual void SetStartDialogCaption(const wchar* text) = 0;    // Title
  virtual void SetLicenseDialogCaption(const wchar* text) = 0;  // License value
  // Path: the destination box shows `destination`; AddDestinationChoice adds
  // one entry to its drop-down list.
  virtual void SetDestination(const wchar* destination) = 0;
  virtual void AddDestinationChoice(const wchar* folder) = 0;
  // TempMode declined: the start dialog ends with `result`.
  virtual void EndStartDialog(int result) = 0;
  // Yes/No question with the question icon, owned by the start dialog; true
  // for Yes.
  virtual bool AskYesNo(const wchar* text, const wchar* caption) = 0;
  // While the module waits for a started program: hides the start dialog when
  // it is open and visible (true when it was hidden); ShowAgain undoes it.
  virtual bool HideWhileWaiting() = 0;
  virtual void ShowAgain() = 0;
};

// A started program, opaque to the logic.
using ProcessHandle = void*;

// Every system service of the script and of the run: folders, the SavePath
// store, files, started programs, shortcuts. Every effect on the file system
// goes through here, so that test and fuzz hosts touch nothing. Names in and
// out are core names (backslashes).
class SystemServices : public EnvironmentSource {
 public:
  // --- folders and names -----------------------------------------------------
  // The current folder, at most capacity - 1 characters.
  virtual bool CurrentFolder(wchar* out, size_t capacity) = 0;
  // Makes `folder` the current folder; on failure `error` holds the system's
  // last-error value (Win32 numbering).
  virtual bool EnterFolder(const wchar* folder, uint32_t& error) = 0;
  // The program-files folder; false when it cannot be read.
  virtual bool ProgramFilesFolder(wchar* out, size_t capacity) = 0;
  // The system's temporary folder; false (or an empty text) when there is none.
  virtual bool TempFolder(wchar* out, size_t capacity) = 0;
  virtual PathKind QueryPath(const wchar* name) = 0;
  // Creates the folders of `path` (its last component too unless
  // `lastIsFile`); true when they all exist afterwards. On failure the system's
  // last error is set.
  virtual bool MakeFolders(const wchar* path, bool lastIsFile) = 0;
  // The temporary folder of TempMode: created here, as a new private folder,
  // so that nobody else can own it; `folder` may be changed to the next free
  // name. False when it could not be created.
  virtual bool CreateTempDestination(wchar* folder, size_t capacity) = 0;

  // --- the SavePath store ----------------------------------------------------
  // The folder saved under `valueName` (see SavePathValueName); false when
  // there is none.
  virtual bool ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) = 0;
  virtual void WriteSavedPath(const wchar* valueName, const wchar* folder) = 0;

  // --- deleting ----------------------------------------------------------------
  // Calls `visit` for each entry that matches `mask` (not recursive, never
  // "." or ".."), with its full name; stops early when `visit` gives false.
  using MatchVisitor = bool (*)(const wchar* name, bool isFolder, void* context);
  virtual void ForEachMatch(const wchar* mask, MatchVisitor visit, void* context) = 0;
  // Clears the attributes and removes the file; true when it is gone.
  virtual bool RemoveFile(const wchar* name) = 0;
  // Removes a folder with everything in it, without asking.
  virtual void DeleteFolderTree(const wchar* folder) = 0;
  virtual bool RenameFile(const wchar* from, const wchar* to) = 0;
  // `name` is removed at the next restart (nothing where there is no such
  // service).
  virtual void DeleteAtRestart(const wchar* name) = 0;

  // --- programs ------------------------------------------------------------------
  // Starts `file` with `parameters` (may be empty) from the current folder,
  // with the verb "Install" when `installVerb`. `quiet`: the system shows no
  // error of its own. False when it could not be started; `process` is null
  // when there is no process to wait for.
  virtual bool StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                            ProcessHandle& process) = 0;
  // Waits until the program is ready for input, at most `ms`.
  virtual void WaitForInputIdle(ProcessHandle process, uint32_t ms) = 0;
  // Returns when the process has ended.
  virtual void WaitForProcess(ProcessHandle process) = 0;
  virtual void CloseProcess(ProcessHandle process) = 0;
  // The exit code of an ended process; false when the system cannot tell.
  virtual bool ProcessExitCode(ProcessHandle, int32_t&) { return false; }
  // A program image the system starts directly, whatever its name (an ELF
  // file or a "#!" script on Linux); ".exe" names are programs everywhere.
  virtual bool IsProgramImage(const wchar* file) = 0;
  virtual void Sleep(uint32_t ms) = 0;

  // --- shortcuts -------------------------------------------------------------------
  // The folder of `kind` for the current user; false when it cannot be found.
  virtual bool SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) = 0;
  // Creates the link file; null for description, icon or arguments when not
  // given. True when it was saved.
  virtual bool CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                              const wchar* iconFile, const wchar* arguments) = 0;
  // The shell is told that `folder` changed (nothing where no shell needs it).
  virtual void NotifyFolderChanged(const wchar* folder) = 0;
};

// %NAME% expansion as the system's environment-string expansion does it: a
// name that is set is replaced by its value; otherwise the percent sign is
// kept and the scan goes on after it. The result is cut to capacity - 1
// characters. Returns its length.
size_t ExpandEnvironmentText(const wchar* text, wchar* out, size_t capacity, EnvironmentSource& environment);

struct ScriptLine {
  const wchar* next = nullptr;  // next line, or null at the end of the script
  bool hadEquals = false;       // an equals sign split the line
  bool cut = false;             // the line was cut at the limit
};

// Reads one line at `position` (null or a zero character: end of script, and
// `next` is null). `key` gets the line up to its first equals sign (the whole
// line when `value` is null) and holds limit + 1 elements; `value`
// (kScriptBufferSize elements) gets the rest with environment variables
// expanded from `environment` (required with `value`).
ScriptLine ReadScriptLine(const wchar* position, wchar* key, wchar* value, size_t limit,
                          EnvironmentSource* environment);

// Copies the parameter at `position` into `parameter` (kScriptBufferSize
// elements). Returns the position of the next parameter, or null when the text
// is used up (an empty or used-up text gives an empty parameter).
const wchar* SplitParameter(const wchar* position, wchar* parameter);

// Reads a text block from `*position` (which is advanced; null at the end of
// the script). The block exists even when it is empty.
WideText ReadScriptBlock(const wchar** position);

// "\\\\" becomes a backslash and "\\n" a line feed, in place.
void UnescapeText(wchar* text);

// The SavePath store's value name: `scriptPath` with every colon, backslash
// and slash replaced by a percent sign (kNameCap elements).
void SavePathValueName(const wchar* scriptPath, wchar* out);

// Runs every line of the script (state.scriptText) once for `phase`.
void RunScript(ScriptDialog& dialog, SystemServices& system, FrontEndState& state, ScriptPhase phase);

// The kind of `name` as the script writes it: slashes count as separators.
PathKind QueryScriptPath(SystemServices& system, const wchar* name);

}  // namespace kiv
