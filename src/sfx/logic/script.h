// The command script in the archive comment: line reading, parameter
// splitting, text blocks, and RunScript, which processes the whole script once
// per phase. Everything that needs the system or the dialogs goes through
// ScriptHost, which each front end implements.
#pragma once
#include <cstddef>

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
  // The value of `name` (cut to capacity - 1 characters); false when the
  // variable is not set.
  virtual bool GetEnvironmentValue(const wchar* name, wchar* out, size_t capacity) = 0;
};

// The system and dialog services the script's commands use. Front ends
// implement it; tests replace it.
class ScriptHost : public EnvironmentSource {
 public:
  // --- the dialogs -----------------------------------------------------------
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

  // --- the system ------------------------------------------------------------
  // The current folder, at most capacity - 1 characters, backslash separators.
  virtual bool CurrentFolder(wchar* out, size_t capacity) = 0;
  // The program-files folder; false when it cannot be read.
  virtual bool ProgramFilesFolder(wchar* out, size_t capacity) = 0;
  // The system's temporary folder (a trailing backslash is added by the caller
  // when missing).
  virtual bool TempFolder(wchar* out, size_t capacity) = 0;
  // The SavePath store: the folder saved under `valueName` (see
  // SavePathValueName); false when there is none.
  virtual bool ReadSavedPath(const wchar* valueName, wchar* out, size_t capacity) = 0;
  // Setup and Presetup: the command as written in the script (program and
  // parameters).
  virtual void StartSetupProgram(const wchar* command, bool presetup) = 0;
  // The folder of `kind` for the current user; false when it cannot be found.
  virtual bool SpecialFolderPath(ShortcutFolder kind, wchar* out, size_t capacity) = 0;
  // Creates the link file; null for description, icon or arguments when not
  // given. True when it was saved.
  virtual bool CreateShortcut(const wchar* target, const wchar* shortcutPath, const wchar* description,
                              const wchar* iconFile, const wchar* arguments) = 0;
  // The shell is told that `folder` changed (nothing where no shell needs it).
  virtual void NotifyFolderChanged(const wchar* folder) = 0;
  // Delete: removes a folder with everything in it, without asking.
  virtual void DeleteFolderTree(const wchar* folder) = 0;
  // Delete: `name` is removed at the next restart (nothing where there is no
  // such service).
  virtual void DeleteAtRestart(const wchar* name) = 0;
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
void RunScript(ScriptHost& host, FrontEndState& state, ScriptPhase phase);

}  // namespace kiv
