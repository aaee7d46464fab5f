// The services through which the archive, extraction and support layers talk
// to the user. Each front end (Windows dialogs, terminal, test double)
// implements this interface; nothing below the front end knows about windows
// or terminals.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "support/common.h"

namespace kiv {

// Values the front end provides and the lower layers read.
struct FrontEndFlags {
  bool stopRequested = false;  // the user cancelled or declined
  bool updateNewer = false;    // script's update selection (copied into the settings)
  bool freshenOnly = false;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;

  // Translated text of a string id; empty for an id without a string. The
  // result stays valid until eight further calls.
  virtual const wchar* LoadText(int id) = 0;

  // One counted error line. `text` is already formatted and not empty; a null
  // text only counts one error.
  virtual void ReportMessageText(const wchar* text) = 0;
  // Uncounted line naming the volume now read (string 121).
  virtual void ShowVolumeNotice(wchar commandChar, const char* narrowName, const wchar* wideName) = 0;

  // Status line for the entry being extracted or skipped; false when the user
  // has cancelled.
  virtual bool ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) = 0;
  virtual void ShowProgress(int64_t processed, int64_t total) = 0;
  // Keeps the user interface responsive; when the user has cancelled it ends
  // the process through FatalStop(255) and does not return.
  virtual void PollUserInterface() = 0;
  // Called by FatalStop before the process ends.
  virtual void FinishAfterFatalStop() = 0;

  // mode 2: encrypted headers, 1: encrypted file. `password` holds `capacity`
  // units. True with a non-empty password.
  virtual bool PasswordPrompt(int mode, const char* narrowName, const wchar* wideName, wchar* password,
                              size_t capacity) = 0;
  // 'Y', 'N', 'R' (new name in both buffers of kNameCap elements) or 'C'.
  virtual char ReplacePrompt(char* narrowName, wchar* wideName, uint32_t newSizeLow, uint32_t newSizeHigh,
                             uint32_t newDosTime) = 0;
  // True with the volume name to try (possibly changed) in both buffers.
  virtual bool NextVolumePrompt(char* narrowName, wchar* wideName) = 0;
  // Retry/Cancel question after a failed write; `text` is the formatted
  // write-error message (116). True for Retry.
  virtual bool AskRetryWrite(const wchar* text) = 0;

  FrontEndFlags flags;
};

// The process-wide front end. Never null: a silent default is installed until
// a front end registers itself.
FrontEnd& UI();
void SetFrontEnd(FrontEnd* frontEnd);  // null restores the silent default

// printf-style messages (%s takes UTF-16 strings, %d, %u, %c, %08x, %.*s).
// A null format only counts one error; an empty format does nothing.
void ReportMessage(const wchar* format, ...);
// Shown as a counted error line unless the user has stopped the run or the
// format is empty. `name` (the archive or file concerned) is not shown. The
// caller's last system error survives the call.
void ReportArchiveMessage(const wchar* name, const wchar* format, ...);
void ReportArchiveMessageV(const wchar* name, const wchar* format, va_list args);

}  // namespace kiv
