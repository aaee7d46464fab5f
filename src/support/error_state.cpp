/*
 * Keeps the exit code and error count of the run and turns failures into a message, a recorded
 * code and, for the Fatal functions, the end of the process. Those functions show their text first
 * and then enter FatalStop, which closes the files through the registry in disk_file.cpp. The Show
 * functions only report, so their callers record a code themselves.
 */
#include "support/error_state.h"

#include "support/disk_file.h"
#include "support/front_end.h"
#include "support/platform/last_error.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

ErrorState gErrors;
ProcessExitHook gExitHook = nullptr;

// Shows `id` for a file through the archive message path: the text carries
// the display form of the name.
void ShowFileMessage(int id, const wchar* archiveName, const char* narrow, const wchar* wide) {
  wchar name[kNameCap];
  ShownName(narrow, wide, name, kNameCap);
  // Without an archive name the file's own shown name takes its place. The loaded text serves as
  // the format and the name as its argument.
  ReportArchiveMessage(archiveName ? archiveName : name, UI().LoadText(id), name);
}

}  // namespace

ErrorState& Errors() { return gErrors; }

void ResetErrors() {
  gErrors.exitCode = 0;
  gErrors.errorCount = 0;
}

// Example: codes 1, 2, 3, 2 in that order leave 1, 2, 3, 3, because the last fatal error does not
// replace the checksum code. The count rises by one per call, also when the code is not kept.
void RecordExitCode(int32_t code) {
  switch (code) {
    case kExitWarning:
    case kExitUserBreak:
      if (gErrors.exitCode == 0) gErrors.exitCode = code;
      break;
    case kExitFatal:
      if (gErrors.exitCode == 0 || gErrors.exitCode == kExitWarning) gErrors.exitCode = code;
      break;
    default:
      gErrors.exitCode = code;
      break;
  }
  ++gErrors.errorCount;
}

void SetProcessExitHook(ProcessExitHook hook) { gExitHook = hook; }

// The process ends with the `code` passed in, even if the record holds another: after a recorded
// 3, FatalStop(2) ends with 2. Files are closed before the front end finishes, so unfinished
// outputs are dealt with while the process is still intact.
void FatalStop(int32_t code) {
  RecordExitCode(code);
  CloseAllOpen();
  UI().FinishAfterFatalStop();
  if (gExitHook) gExitHook(code);
  platform::ExitProcessNow(code);
}

void FatalOutOfMemory() {
  ReportMessage(UI().LoadText(kMsgOutOfMemory));
  FatalStop(kExitMemory);
}

void FatalCloseError(const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgCloseError, nullptr, narrow, wide);
  FatalStop(kExitFatal);
}

void FatalSeekError(const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgSeekError, nullptr, narrow, wide);
  FatalStop(kExitFatal);
}

void FatalReadError(const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgReadError, nullptr, narrow, wide);
  FatalStop(kExitFatal);
}

void FatalWriteError(const wchar* archiveName, const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgWriteError, archiveName, narrow, wide);
  FatalStop(kExitWrite);
}

bool AskRetryWrite(const char* narrow, const wchar* wide) {
  wchar name[kNameCap];
  ShownName(narrow, wide, name, kNameCap);
  wchar text[1280];
  FormatText(text, 1280, UI().LoadText(kMsgWriteError), name);
  // The prompt may run system calls that overwrite the last error. Restoring it keeps the original
  // write error for whatever follows a declined retry.
  uint32_t lastError = platform::GetLastErrorCode();
  bool retry = UI().AskRetryWrite(text);
  platform::SetLastErrorCode(lastError);
  return retry;
}

void ShowOpenError(const wchar* archiveName, const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgOpenError, archiveName, narrow, wide);
}
void ShowCreateError(const wchar* archiveName, const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgCreateError, archiveName, narrow, wide);
}
void ShowReadError(const wchar* archiveName, const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgReadError, archiveName, narrow, wide);
}
void ShowWriteError(const wchar* archiveName, const char* narrow, const wchar* wide) {
  ShowFileMessage(kMsgWriteError, archiveName, narrow, wide);
}

}  // namespace kiv
