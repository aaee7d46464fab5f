#include "sfx/logic/run_flow.h"

#include "crypt/key_derivation.h"
#include "extract/comment_text.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "sfx/logic/command_line.h"
#include "sfx/logic/dialog_texts.h"
#include "sfx/logic/setup_program.h"
#include "support/disk_file.h"
#include "support/error_state.h"
#include "support/fs.h"
#include "support/memory.h"
#include "support/paths.h"
#include "support/platform/last_error.h"
#include "support/secure_zero.h"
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
  for (int id = kMsgHelpInstaller; id <= kMsgHelpLast; ++id) {
    if (id == kMsgHelpInstaller && !isInstaller) continue;
    if (id == kMsgHelpExtractor && isInstaller) continue;
    help.Append(u" ");
    help.Append(UI().LoadText(id));
  }
  return help;
}

int ProgressPercent(int64_t processed, int64_t total) {
  uint64_t done = processed > 0 ? uint64_t(processed) : 0;
  uint64_t all = total > 0 ? uint64_t(total) : 0;
  // Items above 4 GiB: both halve until the total fits in 32 bits, so that
  // smaller items keep exactly the 32-bit rule's value.
  while (all > 0xFFFFFFFFu) {
    done >>= 1;
    all >>= 1;
  }
  if (done > 0xFFFFFFFFu) return all == 0 ? 0 : 100;
  uint32_t done32 = uint32_t(done);
  uint32_t all32 = uint32_t(all);
  // Keeps done * 100 within 32 bits.
  if (done32 > 1000000) {
    done32 >>= 8;
    all32 >>= 8;
  }
  if (all32 == 0) return 0;
  if (all32 < done32) return 100;
  return int(done32 * 100 / all32);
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

bool ElevatedRestartParameters(const wchar* destination, const FrontEndState& state, const wchar* channel,
                               wchar* out, size_t capacity) {
  if (capacity == 0) return false;
  // Written straight into `out` (no growing copies of the password).
  size_t n = 0;
  bool fits = true;
  auto put = [&](wchar c) {
    if (n + 1 < capacity)
      out[n++] = c;
    else
      fits = false;
  };
  if (!IsRestartChannelName(channel)) fits = false;
  for (const wchar* p = u"-el -m"; *p != 0; ++p) put(*p);
  for (const wchar* p = channel; *p != 0; ++p) put(*p);
  for (const wchar* p = u" -s2"; *p != 0; ++p) put(*p);
  const struct {
    const wchar* letters;
    const wchar* value;
  } kItems[] = {{u"-d", destination}, {u"-sp", state.setupParameters}};
  for (const auto& item : kItems) {
    // The reader cuts a token at 1023 characters: a longer value would come
    // back cut, the rest read as a token of its own.
    if (WideLength(item.letters) + WideLength(item.value) >= kNameCap) fits = false;
    // Always in quotation marks, every mark inside doubled.
    put(u' ');
    put(u'"');
    for (const wchar* p = item.letters; *p != 0; ++p) put(*p);
    for (const wchar* p = item.value; *p != 0; ++p) {
      if (*p == '"') put(u'"');
      put(*p);
    }
    put(u'"');
  }
  out[n] = 0;
  if (!fits) SecureZero(out, capacity * sizeof(wchar));
  return fits;
}

void RunFlow::DefaultDestination(wchar* out, size_t capacity) {
  if (state_.destinationOverride[0] != 0) {
    CopyBounded(out, state_.destinationOverride, capacity);
    SlashesToBackslashes(out, nullptr, capacity);
    return;
  }
  if (!system_.CurrentFolder(out, capacity) && capacity > 0) out[0] = 0;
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
  if (state_.ScriptLength() > 0) RunScript(dialog_, system_, state_, ScriptPhase::kFirstPass);

  if (!state_.messageAreaInUse) {
    helpText_ = DefaultHelpText(state_.isInstaller);
    if (state_.silentMode == 0) dialog_.ShowHtmlText(helpText_.Str());
  }
  if (!state_.isInstaller) dialog_.SetInstallButtonText(UI().LoadText(kMsgExtractButton));

  if (state_.ScriptLength() > 0) {
    RunScript(dialog_, system_, state_, ScriptPhase::kDialogSetup);
    if (state_.accumulatedText.Exists() && state_.silentMode == 0) {
      // The view borrows the text, so it moves into the flow instead of being freed.
      shownText_ = static_cast<WideText&&>(state_.accumulatedText);
      dialog_.ShowHtmlText(shownText_.Str());
    }
    if (state_.silentMode != 1) {
      // The licence pass: the default caption first, so that the script can
      // change it; no licence text, nothing to accept.
      wchar caption[kNameCap];
      DialogText(u"LICENSEDLG", kDialogCaption, caption, kNameCap);
      dialog_.SetLicenseDialogCaption(caption);
      RunScript(dialog_, system_, state_, ScriptPhase::kLicensePass);
      if (state_.licenseText.Exists()) {
        // The dialog shows the text for as long as it is open.
        licenseShown_ = static_cast<WideText&&>(state_.licenseText);
        int accepted = dialog_.RunLicenseDialog(licenseShown_.Str());
        if (accepted == 0) {
          state_.flags.stopRequested = true;
          dialog_.EndStartDialog(1);
          return;
        }
      }
    }
    RunScript(dialog_, system_, state_, ScriptPhase::kTempFolderPass);
  }

  if (state_.silentMode == 2) dialog_.DisableDestination(false);
  if (state_.tempMode) dialog_.DisableDestination(true);
  if (state_.silentMode != 0 && !state_.flags.stopRequested) dialog_.PressInstall(state_.silentMode == 1);
  if (state_.runFinished) dialog_.SetInstallButtonText(UI().LoadText(kMsgClose));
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
    CopyText(kMsgExtractingToTemp, line, kNameCap);
  } else {
    wchar shown[kNameCap], quoted[kNameCap];
    CopyBounded(shown, destination, kNameCap);
    ShownPath(shown);
    QuoteIfBlank(shown, quoted, kNameCap);
    FormatText(line, kNameCap, UI().LoadText(kMsgExtractingTo), quoted);
  }
  AddMessage(state_, dialog_, false, line);

  bool accessDenied = false;
  uint32_t error = 0;
  bool entered = false;
  if (state_.tempMode && destination[0] == 0) {
    // No temporary folder on this system: nothing to create, nothing to
    // restart for.
  } else {
    if (state_.tempMode) {
      // The temporary folder is made here, and only as a new folder of ours.
      if (!system_.CreateTempDestination(destination, kNameCap)) {
        error = platform::GetLastErrorCode();
        accessDenied = error == platform::kErrorAccessDenied || error == platform::kErrorPathNotFound;
      }
    } else if (!system_.MakeFolders(destination, false)) {
      error = platform::GetLastErrorCode();
      accessDenied = error == platform::kErrorAccessDenied || error == platform::kErrorPathNotFound;
    }
    entered = system_.EnterFolder(destination, error);
    if (!entered && error == platform::kErrorAccessDenied) accessDenied = true;
  }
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
      if (dialog_.RestartElevated(destination)) {
        dialog_.EndStartDialog(0);
        return;
      }
    }
    wchar caption[kNameCap], reason[kNameCap], shown[kNameCap], text[2 * kNameCap];
    CopyText(kMsgErrorCaption, caption, kNameCap);
    CopyText(kMsgFolderNotAccessible, reason, kNameCap);
    CopyBounded(shown, destination, kNameCap);
    ShownPath(shown);
    FormatText(text, 2 * kNameCap, u"\"%s\"\n%s", shown, reason);
    dialog_.ShowWarningBox(caption, text);
    RecordExitCode(kExitWarning);
    ++state_.messageCount;
    dialog_.EndStartDialog(0);
    return;
  }

  if (state_.savePath && state_.scriptPath[0] != 0) {
    wchar valueName[kNameCap];
    SavePathValueName(state_.scriptPath, valueName);
    system_.WriteSavedPath(valueName, destination);
  }
  state_.extracting = true;
  dialog_.BeginRunDisplay();
  bool haveScript = state_.ScriptLength() > 0;
  if (haveScript) {
    RunScript(dialog_, system_, state_, ScriptPhase::kPresetupPass);
    RunScript(dialog_, system_, state_, ScriptPhase::kDeletePass);
  }
  {
    ExtractSettings settings;
    ExtractModule(state_.moduleFileName, settings);
  }
  if (haveScript) RunScript(dialog_, system_, state_, ScriptPhase::kShortcutPass);
  if (haveScript && !state_.flags.stopRequested && state_.messageCount == 0 && state_.elevatedChild == nullptr)
    RunScript(dialog_, system_, state_, ScriptPhase::kSetupPass);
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
  dialog_.SetInstallButtonText(UI().LoadText(kMsgClose));
  int32_t code = Errors().exitCode;
  wchar caption[kNameCap], text[kNameCap];
  CopyText(kMsgErrorCaption, caption, kNameCap);
  CopyText(code == kExitCreate ? kMsgSomeNotCreated : code == kExitCrc ? kMsgFilesDamaged : kMsgRunHadErrors, text,
           kNameCap);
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
  if (open) dialog_.SetCancelButtonText(UI().LoadText(kMsgClose));
  state_.extracting = false;
  state_.runFinished = true;
  if (open) {
    dialog_.ShowNormally();
    if (state_.messageCount == 0 || (state_.ScriptLength() == 0 && !state_.messageAreaInUse)) InstallAction();
    dialog_.WaitUntilClosed();
  }
  if (state_.tempMode) DeleteTempFolder();
  // The process ends after this: no password copy may outlive it.
  WipePasswords();
}

int32_t RunFlow::EndSequence() {
  if (state_.tempMode) DeleteTempFolder();
  WipePasswords();
  int32_t code = FinishExitCode(state_);
  if (state_.elevatedChild != nullptr) {
    system_.WaitForProcess(state_.elevatedChild);
    // The elevated copy did the run: its result is the run's result.
    int32_t childCode = 0;
    if (system_.ProcessExitCode(state_.elevatedChild, childCode)) code = childCode;
    system_.CloseProcess(state_.elevatedChild);
    state_.elevatedChild = nullptr;
  }
  return code;
}

void RunFlow::WipePasswords() {
  SecureZero(state_.passwordOverride, sizeof state_.passwordOverride);
  SecureZero(state_.typedPassword, sizeof state_.typedPassword);
  ClearKeyCache();
}

void RunFlow::DeleteTempFolder() {
  wchar current[kNameCap];
  if (!system_.CurrentFolder(current, kNameCap) || !MayDeleteTempFolder(current, state_.tempModeDeclined)) return;
  uint32_t error = 0;
  if (!system_.EnterFolder(u"..", error)) return;
  system_.DeleteFolderTree(current);
}

bool RunFlow::FileNotice(const char* narrowName, const wchar* wideName, bool skipping, wchar* line,
                         size_t capacity) {
  wchar shown[kNameCap];
  ShownName(narrowName, wideName, shown, kNameCap);
  FormatText(line, capacity, UI().LoadText(skipping ? kMsgSkipping : kMsgExtracting), shown);
  return !state_.flags.stopRequested;
}

bool RunFlow::PollUserInterface(uint32_t now) {
  if (!polled_) {
    polled_ = true;
    firstPoll_ = now;
  }
  // The first call only starts the clock; it is never renewed, so after the
  // first 50 ms every call checks and pumps.
  if (now - firstPoll_ <= 50) return false;
  if (state_.flags.stopRequested) {
    RecordExitCode(kExitUserBreak);
    FatalStop(kExitUserBreak);
  }
  return true;
}

}  // namespace kiv
