#include "sfx/logic/run_flow.h"

#include "extract/comment_text.h"
#include "extract/error_state.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "support/disk_file.h"
#include "support/fs.h"
#include "support/memory.h"
#include "support/platform/last_error.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

// LoadText results live in rotating buffers; the flow keeps what it needs.
void CopyText(int id, wchar* out, size_t capacity) { CopyBounded(out, UI().LoadText(id), capacity); }

}  // namespace

WideText DefaultHelpText(bool isInstaller) {
  WideText help;
  help.Create();
  for (int id = 150; id <= 156; ++id) {
    if (id == 150 && !isInstaller) continue;
    if (id == 151 && isInstaller) continue;
    help.Append(u" ");
    help.Append(UI().LoadText(id));
  }
  return help;
}

int ProgressPercent(int64_t processed, int64_t total) {
  uint32_t done = uint32_t(uint64_t(processed));
  uint32_t all = uint32_t(uint64_t(total));
  // Keeps done * 100 within 32 bits.
  if (done > 1000000) {
    done >>= 8;
    all >>= 8;
  }
  if (all == 0) return 0;
  if (all < done) return 100;
  return int(done * 100 / all);
}

void QuoteIfBlank(const wchar* text, wchar* out, size_t capacity) {
  size_t length = WideLength(text);
  bool hasBlank = false;
  for (size_t i = 0; i < length; ++i) hasBlank = hasBlank || text[i] == u' ';
  bool quoted = length > 0 && (text[0] == u'"' || text[length - 1] == u'"');
  if (hasBlank && !quoted)
    FormatText(out, capacity, u"\"%s\"", text);
  else
    CopyBounded(out, text, capacity);
}

void ElevatedRestartParameters(const wchar* destination, const FrontEndState& state, wchar* out, size_t capacity) {
  FormatText(out, capacity, u"-el -s2 \"-d%s\" \"-p%s\" \"-sp%s\"", destination, state.passwordOverride,
             state.setupParameters);
}

void RunFlow::DefaultDestination(wchar* out, size_t capacity) {
  if (state_.destinationOverride[0] != 0) {
    CopyBounded(out, state_.destinationOverride, capacity);
    return;
  }
  if (!dialog_.CurrentFolder(out, capacity) && capacity > 0) out[0] = 0;
}

void RunFlow::InitialiseDialog() {
  wchar destination[kNameCap];
  DefaultDestination(destination, kNameCap);
  dialog_.SetDestination(destination);

  state_.messageAreaInUse = false;
  char* comment = nullptr;
  size_t commentLength = 0;
  if (ReadScriptComment(state_.moduleFileName, comment, commentLength) && commentLength > 0) {
    // Two zeros behind the text: the line reader may step past a final
    // carriage return.
    GrowArray<wchar> wide(commentLength + 2);
    wide.SetCount(commentLength + 2);
    ToWide(comment, wide.Data(), commentLength + 1);
    wide[commentLength + 1] = 0;
    state_.scriptText.Assign(wide.Data());
  }
  Free(comment);
  if (state_.ScriptLength() > 0) RunScript(dialog_, state_, ScriptPhase::kFirstPass);

  if (!state_.messageAreaInUse) {
    helpText_ = DefaultHelpText(state_.isInstaller);
    if (state_.silentMode == 0) dialog_.ShowHtmlText(helpText_.Str());
  }
  if (!state_.isInstaller) dialog_.SetInstallButtonText(UI().LoadText(170));

  if (state_.ScriptLength() > 0) {
    RunScript(dialog_, state_, ScriptPhase::kDialogSetup);
    if (state_.accumulatedText.Exists() && state_.silentMode == 0) {
      // The view borrows the text, so it moves into the flow instead of being freed.
      shownText_ = static_cast<WideText&&>(state_.accumulatedText);
      dialog_.ShowHtmlText(shownText_.Str());
    }
    if (state_.silentMode != 1 && dialog_.RunLicenseDialog() == 0) {
      state_.flags.stopRequested = true;
      dialog_.EndStartDialog(1);
      return;
    }
    RunScript(dialog_, state_, ScriptPhase::kTempFolderPass);
  }

  if (state_.silentMode == 2) dialog_.DisableDestination(false);
  if (state_.tempMode) dialog_.DisableDestination(true);
  if (state_.silentMode != 0 && !state_.flags.stopRequested) dialog_.PressInstall(state_.silentMode == 1);
  if (state_.runFinished) dialog_.SetInstallButtonText(UI().LoadText(125));
}

void RunFlow::InstallAction() {
  wchar destination[kNameCap];
  dialog_.GetDestination(destination, kNameCap);

  if (state_.closeOnly) {
    state_.mainDialog = nullptr;
    if (state_.runFinished) state_.flags.stopRequested = true;
    dialog_.EndStartDialog(1);
    return;
  }
  if (state_.runFinished) {
    state_.flags.stopRequested = true;
    EndCheck();
    return;
  }

  dialog_.PrepareMessageArea(state_.messageCount == 0);
  wchar line[kNameCap];
  if (state_.tempMode) {
    CopyText(166, line, kNameCap);
  } else {
    wchar quoted[kNameCap];
    QuoteIfBlank(destination, quoted, kNameCap);
    FormatText(line, kNameCap, UI().LoadText(165), quoted);
  }
  dialog_.AddMessage(false, line);

  bool accessDenied = false;
  uint32_t error = 0;
  if (state_.tempMode) {
    // The temporary folder is made here, and only as a new folder of ours.
    if (!dialog_.CreateTempDestination(destination, kNameCap)) {
      error = platform::GetLastErrorCode();
      accessDenied = error == platform::kErrorAccessDenied || error == platform::kErrorPathNotFound;
    }
  } else if (!MakeFolderChain(nullptr, destination, false)) {
    error = platform::GetLastErrorCode();
    accessDenied = error == platform::kErrorAccessDenied || error == platform::kErrorPathNotFound;
  }
  bool entered = dialog_.EnterFolder(destination, error);
  if (!entered && error == platform::kErrorAccessDenied) accessDenied = true;
  if (WindowsNtVersion() != 0 && !state_.elevatedRestart && entered) {
    wchar probeName[kNameCap];
    FormatText(probeName, kNameCap, u"__tmp_kiv_sfx_access_check_%u", TickCount());
    DiskFile probe;
    entered = probe.Create(nullptr, probeName, true);
    if (!entered && platform::GetLastErrorCode() == platform::kErrorAccessDenied) accessDenied = true;
    // The probe is a new output that is never closed: its destruction removes it.
  }

  if (!entered) {
    if (state_.elevatedRestart) accessDenied = false;
    if (accessDenied) {
      wchar parameters[3 * kNameCap];
      ElevatedRestartParameters(destination, state_, parameters, 3 * kNameCap);
      if (dialog_.RestartElevated(destination, parameters)) {
        dialog_.EndStartDialog(0);
        return;
      }
    }
    wchar caption[kNameCap], reason[kNameCap], text[2 * kNameCap];
    CopyText(126, caption, kNameCap);
    CopyText(130, reason, kNameCap);
    FormatText(text, 2 * kNameCap, u"\"%s\"\n%s", destination, reason);
    dialog_.ShowWarningBox(caption, text);
    RecordExitCode(kExitWarning);
    ++state_.messageCount;
    dialog_.EndStartDialog(0);
    return;
  }

  if (state_.savePath && state_.scriptPath[0] != 0) {
    wchar valueName[kNameCap];
    SavePathValueName(state_.scriptPath, valueName);
    dialog_.WriteSavedPath(valueName, destination);
  }
  state_.extracting = true;
  dialog_.BeginRunDisplay();
  bool haveScript = state_.ScriptLength() > 0;
  if (haveScript) {
    RunScript(dialog_, state_, ScriptPhase::kPresetupPass);
    RunScript(dialog_, state_, ScriptPhase::kDeletePass);
  }
  {
    ExtractSettings settings;
    ExtractModule(state_.moduleFileName, settings);
  }
  if (haveScript) RunScript(dialog_, state_, ScriptPhase::kShortcutPass);
  if (haveScript && !state_.flags.stopRequested && state_.messageCount == 0 && state_.elevatedChild == nullptr)
    RunScript(dialog_, state_, ScriptPhase::kSetupPass);
  dialog_.EndRunDisplay();
  state_.extracting = false;
  EndCheck();
}

void RunFlow::EndCheck() {
  if (state_.messageCount <= 0 || state_.flags.stopRequested) {
    dialog_.EndStartDialog(1);
    return;
  }
  state_.closeOnly = true;
  dialog_.SetInstallButtonText(UI().LoadText(125));
  int32_t code = Errors().exitCode;
  wchar caption[kNameCap], text[kNameCap];
  CopyText(126, caption, kNameCap);
  CopyText(code == kExitCreate ? 131 : code == kExitCrc ? 132 : 127, text, kNameCap);
  dialog_.ShowWarningBox(caption, text);
}

void RunFlow::Cancel() {
  state_.mainDialog = nullptr;
  state_.flags.stopRequested = true;
  // A running extraction sees the stop at its next poll; with messages shown
  // the dialog stays until then so that they can be read.
  if (state_.extracting && state_.messageCount != 0) return;
  dialog_.EndStartDialog(0);
}

void RunFlow::FinishAfterFatalStop() {
  state_.closeOnly = true;
  bool open = state_.mainDialog != nullptr;
  if (open) dialog_.SetCancelButtonText(UI().LoadText(125));
  state_.extracting = false;
  state_.runFinished = true;
  if (open) {
    dialog_.ShowNormally();
    if (state_.messageCount == 0 || (state_.ScriptLength() == 0 && !state_.messageAreaInUse)) InstallAction();
    dialog_.WaitUntilClosed();
  }
  if (state_.tempMode) dialog_.DeleteTempFolder();
}

}  // namespace kiv
