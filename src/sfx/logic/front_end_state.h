// The one record that the parts of the self-extractor's front end share:
// command-line values, script modes and texts, run flags. It is zero-filled
// at start; the flags the lower layers read live in the services object
// (FrontEnd::flags) and are reached through `flags`, so there is one copy.
#pragma once
#include <cstdint>

#include "sfx/logic/wide_text.h"
#include "support/common.h"
#include "support/front_end.h"

namespace kiv {

// Characters of a restart channel's name, with the terminator.
inline constexpr size_t kRestartChannelCap = 64;

// A channel name is 1 to 63 letters, digits, '-', '_' or '.': it becomes the
// name of system objects, so nothing else may pass.
bool IsRestartChannelName(const wchar* name);

struct FrontEndState {
  explicit FrontEndState(FrontEndFlags& serviceFlags) : flags(serviceFlags) {}
  FrontEndState(const FrontEndState&) = delete;
  FrontEndState& operator=(const FrontEndState&) = delete;

  // stopRequested, updateNewer, freshenOnly.
  FrontEndFlags& flags;

  // Set by the start-up.
  wchar moduleFileName[kNameCap] = {};
  wchar destinationOverride[kNameCap] = {};  // -d
  wchar passwordOverride[kPasswordCap] = {};  // -p, then the first typed password
  wchar setupParameters[kNameCap] = {};     // -sp
  // 0 wait for the user; 1 fully hidden; any other value shown and started at once.
  int silentMode = 0;
  bool silentFromCommandLine = false;
  bool elevatedRestart = false;  // -el: this process is the restarted copy
  // -m: the name of the first copy's restart channel (honoured with -el only).
  wchar restartChannel[kRestartChannelCap] = {};

  // Set by the script.
  bool tempMode = false;
  bool savePath = false;
  bool isInstaller = false;
  bool tempModeDeclined = false;
  bool overwriteAll = false;
  bool skipAll = false;
  WideText scriptText;       // the archive comment as text; absent or empty: no script
  WideText accumulatedText;  // HTML gathered from Text commands
  WideText licenseText;      // the License block
  wchar scriptPath[kNameCap] = {};  // destination composed by Path

  // Run flags (the run flow).
  bool extracting = false;
  bool runFinished = false;
  bool closeOnly = false;
  bool messageAreaInUse = false;
  int messageCount = 0;

  // Password typed in the password prompt; wiped before exit.
  wchar typedPassword[kPasswordCap] = {};

  // Toolkit handles, opaque to the logic: the open start dialog (null once it
  // has closed or was cancelled), the owner of message boxes, the elevated
  // copy of the module.
  void* mainDialog = nullptr;
  void* ownerWindow = nullptr;
  void* elevatedChild = nullptr;

  size_t ScriptLength() const { return scriptText.Length(); }
};

// The end sequence's exit-code rule: wipes `typedPassword`, records the user
// break (255) when the user stopped the run and nothing else was recorded,
// sets stopRequested so that nothing more is shown, and gives the process's
// exit code.
int32_t FinishExitCode(FrontEndState& state);

}  // namespace kiv
