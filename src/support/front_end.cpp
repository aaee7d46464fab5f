/*
 * Holds the current front end and formats messages before handing them to it. Archive messages
 * pass through ReportMessage after a check for a stopped run; until a front end registers, a
 * silent object receives the calls.
 */
#include "support/front_end.h"

#include "support/platform/last_error.h"
#include "support/text_format.h"

namespace kiv {
namespace {

// Used until a front end registers: shows nothing, answers every prompt with
// its cancel answer.
class SilentFrontEnd final : public FrontEnd {
 public:
  const wchar* LoadText(int) override { return u""; }
  void ReportMessageText(const wchar*) override {}
  void ShowVolumeNotice(wchar, const char*, const wchar*) override {}
  bool ShowFileNotice(const char*, const wchar*, bool) override { return !flags.stopRequested; }
  void ShowProgress(int64_t, int64_t) override {}
  void PollUserInterface() override {}
  void FinishAfterFatalStop() override {}
  bool PasswordPrompt(int, const char*, const wchar*, wchar* password, size_t capacity) override {
    if (capacity > 0) password[0] = 0;
    // Marks the run as stopped, so later archive messages are dropped and ShowFileNotice returns
    // false.
    flags.stopRequested = true;
    return false;
  }
  char ReplacePrompt(char*, wchar*, uint32_t, uint32_t, uint32_t) override { return 'N'; }
  bool NextVolumePrompt(char*, wchar*) override { return false; }
  bool AskRetryWrite(const wchar*) override { return false; }
};

SilentFrontEnd gSilent;
FrontEnd* gFrontEnd = &gSilent;

}  // namespace

FrontEnd& UI() { return *gFrontEnd; }
// Keeps the bare pointer without taking ownership, so the object must stay alive until it is
// replaced.
void SetFrontEnd(FrontEnd* frontEnd) { gFrontEnd = frontEnd ? frontEnd : &gSilent; }

void ReportMessage(const wchar* format, ...) {
  if (format == nullptr) {
    UI().ReportMessageText(nullptr);
    return;
  }
  if (format[0] == 0) return;
  wchar text[3072];
  va_list args;
  va_start(args, format);
  FormatTextV(text, 3072, format, args);
  va_end(args);
  UI().ReportMessageText(text);
}

void ReportArchiveMessageV(const wchar* name, const wchar* format, va_list args) {
  (void)name;
  // A null format ends here and counts nothing, unlike in ReportMessage.
  if (UI().flags.stopRequested || format == nullptr || format[0] == 0) return;
  uint32_t lastError = platform::GetLastErrorCode();
  wchar text[4096];
  FormatTextV(text, 4096, format, args);
  // The finished text goes in as an argument, not as a format; a file name such as "50%d.txt"
  // would otherwise be expanded a second time.
  ReportMessage(u"%s", text);
  if (lastError != 0) platform::SetLastErrorCode(lastError);
}

void ReportArchiveMessage(const wchar* name, const wchar* format, ...) {
  va_list args;
  va_start(args, format);
  ReportArchiveMessageV(name, format, args);
  va_end(args);
}

}  // namespace kiv
