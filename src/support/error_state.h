// The one process-wide record of how the run is going, and the fatal stop.
#pragma once
#include <cstdint>

#include "support/common.h"
#include "support/message_ids.h"

namespace kiv {

enum ExitCode : int32_t {
  kExitSuccess = 0,
  kExitWarning = 1,
  kExitFatal = 2,
  kExitCrc = 3,
  kExitWrite = 5,
  kExitOpen = 6,
  kExitMemory = 8,
  kExitCreate = 9,
  kExitNoFiles = 10,
  kExitUserBreak = 255,
};

struct ErrorState {
  int32_t exitCode = 0;
  uint32_t errorCount = 0;
};

ErrorState& Errors();

void ResetErrors();
// A warning or a user break never replaces another code, a fatal error
// replaces only a warning, every other code replaces what was recorded.
void RecordExitCode(int32_t code);

// Records the code, closes every open file (deleting unfinished outputs), lets
// the front end finish, and ends the process with `code`.
[[noreturn]] void FatalStop(int32_t code);

// The last step of FatalStop. The default ends the process; tests install
// their own (which must not return either; if it does, the process ends).
using ProcessExitHook = void (*)(int32_t code);
void SetProcessExitHook(ProcessExitHook hook);  // null restores the default

[[noreturn]] void FatalOutOfMemory();
[[noreturn]] void FatalCloseError(const char* narrow, const wchar* wide);
[[noreturn]] void FatalSeekError(const char* narrow, const wchar* wide);
[[noreturn]] void FatalReadError(const char* narrow, const wchar* wide);
[[noreturn]] void FatalWriteError(const wchar* archiveName, const char* narrow, const wchar* wide);

bool AskRetryWrite(const char* narrow, const wchar* wide);

void ShowOpenError(const wchar* archiveName, const char* narrow, const wchar* wide);
void ShowCreateError(const wchar* archiveName, const char* narrow, const wchar* wide);
void ShowReadError(const wchar* archiveName, const char* narrow, const wchar* wide);
void ShowWriteError(const wchar* archiveName, const char* narrow, const wchar* wide);


}  // namespace kiv
