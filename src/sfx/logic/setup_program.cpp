/*
 * Turns a program command of the script into a running process and holds the naming and deletion
 * rules of the temporary folder. RunSetupProgram has SplitSetupCommand divide the command, with
 * ScriptFileExists answering its questions about the disk, then resolves the file name, starts it,
 * waits where needed and pauses for as long as SetupPauseMs says. TempFolderName and
 * MayDeleteTempFolder both rely on the beginning "KivSFX", so the two must change together.
 */
#include "sfx/logic/setup_program.h"

#include <cstring>

#include "support/error_state.h"
#include "support/front_end.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {

bool SplitSetupCommand(const wchar* command, bool presetup, const wchar* setupParameters, IsExistingFile isFile,
                       void* context, SetupCommand& out) {
  // Cleared first, so a rejected command leaves every field empty.
  out = SetupCommand();
  size_t length = command ? WideLength(command) : 0;
  if (length == 0 || length >= kSetupCommandLimit) return false;

  wchar text[kSetupCommandLimit + 1];
  CopyBounded(text, command, kSetupCommandLimit + 1);
  const wchar* parameters = u"";
  const wchar* fileStart = text[0] == u'"' ? text + 1 : text;
  for (wchar* p = text; *p != 0; ++p) {
    // With "my app.exe" /s the closing mark becomes a blank and the scan cuts the text there: the
    // file is my app.exe, the raw file keeps its opening mark, and the parameters start with the
    // blank before /s.
    if (*p == u'"') {
      wchar* close = p + 1;
      while (*close != 0 && *close != u'"') ++close;
      // Without a closing mark the whole rest is the file.
      if (*close == 0) break;
      *close = u' ';
      p = close;
    }
    if (*p == u' ' || *p == u'\t') {
      *p = 0;
      parameters = p + 1;
      break;
    }
    // "setup.exe/q": the file ends at the slash only when what comes before
    // it is a file; a folder ("bin/", "./", "/bin/") lets the scan go on.
    if (p[1] == u'/' && p + 1 > fileStart) {
      wchar before[kNameCap];
      size_t n = size_t(p + 1 - fileStart);
      if (n < kNameCap) {
        std::memcpy(before, fileStart, n * sizeof(wchar));
        before[n] = 0;
        if (isFile != nullptr && isFile(before, context)) {
          // Copied before the cut below overwrites the slash, which belongs to the parameters.
          CopyBounded(out.parameters, p + 1, kNameCap);
          p[1] = 0;
          parameters = out.parameters;
          break;
        }
      }
    }
  }
  CopyBounded(out.rawFile, text, kNameCap);
  CopyBounded(out.file, fileStart, kNameCap);
  bool useSwitch = !presetup && setupParameters != nullptr && setupParameters[0] != 0;
  // After a split at a slash, `parameters` points into out.parameters, so the choice goes through
  // a separate buffer instead of copying a field onto itself.
  wchar chosen[kNameCap];
  CopyBounded(chosen, useSwitch ? setupParameters : parameters, kNameCap);
  CopyBounded(out.parameters, chosen, kNameCap);
  const wchar* ext = ExtensionOf(out.file);
  out.installVerb = ext != nullptr && CompareNoCase(ext, u".inf") == 0;
  return true;
}

namespace {

// `context` must be the SystemServices object. A folder gives false, which lets the scan pass the
// slash after it.
bool ScriptFileExists(const wchar* name, void* context) {
  return QueryScriptPath(*static_cast<SystemServices*>(context), name) == PathKind::kFile;
}

}  // namespace

void RunSetupProgram(ScriptDialog& dialog, SystemServices& system, FrontEndState& state, const wchar* command,
                     bool presetup) {
  SetupCommand split;
  if (!SplitSetupCommand(command, presetup, state.setupParameters, ScriptFileExists, &system, split)) return;
  // The file part is a path: the core's separators. Parameters stay as written.
  wchar file[kNameCap];
  CopyBounded(file, split.file, kNameCap);
  SlashesToBackslashes(file, nullptr, kNameCap);
  // Only a name found on disk becomes a full path; a missing Setup name still goes on to the start
  // attempts.
  if (system.QueryPath(file) != PathKind::kMissing) {
    wchar full[kNameCap];
    FullPathOf(file, full);
    CopyBounded(file, full, kNameCap);
  } else if (presetup) {
    wchar withExe[kNameCap];
    // Serves the existence test only: "tool" passes when "tool.exe" exists, but `file` stays
    // "tool".
    int written = FormatText(withExe, kNameCap, u"%s.exe", file);
    if (size_t(written) + 1 >= kNameCap || system.QueryPath(withExe) == PathKind::kMissing) return;
  }

  ProcessHandle process = nullptr;
  // The second attempt runs only when the first fails, and uses the raw file, with its slashes and
  // opening mark as written.
  if (!system.StartProgram(file, split.parameters, split.installVerb, true, process) &&
      !system.StartProgram(split.rawFile, split.parameters, split.installVerb, false, process)) {
    wchar shown[kNameCap];
    CopyBounded(shown, file, kNameCap);
    ShownPath(shown);
    ReportMessage(UI().LoadText(kMsgOpenError), shown);
    RecordExitCode(kExitWarning);
    return;
  }
  bool hidden = false;
  // Setup outside temporary mode is not waited for. Only Presetup shows the dialog again below;
  // after Setup in temporary mode it stays hidden.
  if (state.tempMode || presetup) {
    hidden = dialog.HideWhileWaiting();
    if (process != nullptr) {
      system.WaitForInputIdle(process, 2000);
      system.WaitForProcess(process);
    }
  }
  if (process != nullptr) system.CloseProcess(process);
  // The pause comes after any wait, so a document opened without a process to wait for still gets
  // its time.
  uint32_t pause = SetupPauseMs(HasExeExtension(file) || system.IsProgramImage(file), presetup, state.tempMode);
  if (pause != 0) system.Sleep(pause);
  if (presetup && hidden) dialog.ShowAgain();
}

bool HasExeExtension(const wchar* file) {
  const wchar* ext = ExtensionOf(file);
  return ext != nullptr && CompareNoCase(ext, u".exe") == 0;
}

uint32_t SetupPauseMs(bool exeLike, bool presetup, bool tempMode) {
  // The order of the tests matters: Presetup gets 200 ms even in temporary mode.
  if (exeLike) return 0;
  if (presetup) return 200;
  return tempMode ? 7000 : 1000;
}

bool TempFolderName(const wchar* tempFolder, NameExists exists, void* context, wchar* out, size_t capacity) {
  wchar base[kNameCap];
  CopyBounded(base, tempFolder, kNameCap);
  EnsureTrailingBackslash(base, kNameCap);
  // With KivSFX0 and KivSFX1 taken, the result ends in KivSFX2. The name is only chosen here, not
  // created, and the search gives up after a million numbers.
  for (uint32_t n = 0; n < 1000000; ++n) {
    wchar name[kNameCap];
    int written = FormatText(name, kNameCap, u"%sKivSFX%u", base, n);
    if (size_t(written) + 1 >= kNameCap || size_t(written) + 1 > capacity) return false;
    if (!exists(name, context)) {
      CopyBounded(out, name, capacity);
      return true;
    }
  }
  return false;
}

bool MayDeleteTempFolder(const wchar* currentFolder, bool tempModeDeclined) {
  if (tempModeDeclined || currentFolder == nullptr) return false;
  wchar folder[kNameCap];
  CopyBounded(folder, currentFolder, kNameCap);
  // A current folder reported with a trailing separator still names its last component.
  size_t length = WideLength(folder);
  while (length > 1 && IsSeparator(folder[length - 1])) folder[--length] = 0;
  // "C:\Temp\KivSFX3\" has lost its last separator by now, so the name part is "KivSFX3" and its
  // first six characters match.
  return CompareNoCaseBounded(NamePart(folder), u"KivSFX", 6) == 0;
}

}  // namespace kiv
