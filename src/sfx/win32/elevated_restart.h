// The restart with administrator rights, when the destination cannot be
// written. The first copy makes a channel: a shared memory section and a
// signal, both created as new objects under a random name. It writes its own
// command line (the copy's "sfxcmd") and the password into the memory,
// starts the module with the "runas" verb, the switches -el and -m<name> and
// the forwarded values (never the password), and waits until the copy has
// read the channel or has ended; then it wipes the memory and closes it. The
// copy opens the channel read-only, reads nothing beyond the view, and
// signals.
#pragma once
#include <windows.h>

#include "sfx/logic/front_end_state.h"

namespace kiv::win {

// The memory: the command line (UTF-16, zero-terminated, at most 65,535
// characters), then the password (at most 127 characters and a zero).
inline constexpr DWORD kChannelCommandBytes = 0x20000;
inline constexpr DWORD kChannelBytes = kChannelCommandBytes + kPasswordCap * sizeof(wchar);

// First copy: starts the elevated copy for `destination` with `verb`; its
// process handle, or null when the channel could not be made, a value cannot
// be forwarded whole, or the start failed (the user refused).
HANDLE StartElevatedCopy(const FrontEndState& state, const wchar* destination, const wchar_t* commandLine,
                         const wchar_t* verb);

// The copy (-el with -m<name>): "sfxcmd" becomes the first copy's command
// line and passwordOverride the password it forwarded, and the first copy is
// told that the channel has been read. False when there is no channel.
bool ReadRestartChannel(FrontEndState& state);

// The signal's name for channel `name`.
void RestartSignalName(const wchar* name, wchar_t* out, size_t capacity);

}  // namespace kiv::win
