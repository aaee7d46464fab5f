/*
 * Plays the user in tests: prompts take their answers from queues the test has filled, and
 * notices, errors and progress are recorded for later checks. An object becomes the current front
 * end when constructed and brings back the earlier one when destroyed, so several must be
 * destroyed in reverse order. Cancelling sets flags.stopRequested, which the next poll turns into
 * a fatal stop. An exit hook, installed at program start, prints an optional report and removes
 * temporary folders.
 */
#include "common/scripted_front_end.h"

#include <cstdio>

#include "common/temp_dir.h"
#include "support/error_state.h"
#include "support/paths.h"
#include "support/platform/last_error.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv::test {
namespace {

std::u16string Display(const char* narrow, const wchar* wide) {
  wchar name[kNameCap];
  DisplayName(narrow, wide, name, kNameCap);
  return name;
}

// Both name buffers (kNameCap elements each) get `name`.
void WriteBack(const std::u16string& name, char* narrow, wchar* wide) {
  // The wide name comes first because the narrow one is converted from it.
  CopyBounded(wide, name.c_str(), kNameCap);
  ToNarrowBounded(wide, narrow, kNameCap);
}

std::function<std::string()> gFatalReport;

void WriteReportAndExit(int32_t code) {
  // The report runs before the folders are removed, so it can still read files in them.
  if (gFatalReport) std::fprintf(stderr, "%s\n", gFatalReport().c_str());
  RemoveTempDirsOfDeathTestChild();
  platform::ExitProcessNow(code);
}

// Every fatal stop in the test program ends here unless a test installs its
// own hook, so that death-test children remove their temporary folders.
[[maybe_unused]] const bool gHookInstalled = (SetProcessExitHook(WriteReportAndExit), true);

}  // namespace

// The report stays set until replaced, so whatever it captures by reference must live as long. The
// hook is installed again in case a test has put in its own.
void ReportOnFatalExit(std::function<std::string()> report) {
  gFatalReport = std::move(report);
  SetProcessExitHook(WriteReportAndExit);
}

// The earlier front end has to be read before SetFrontEnd replaces it.
ScriptedFrontEnd::ScriptedFrontEnd() : previous_(&UI()) {
  texts = {
      {107, u"没有足够的内存"},
      {109, u"无法打开 %s"},
      {110, u"无法创建 %s"},
      {116, u"文件 %s 写入错误。磁盘可能已满"},
      {117, u"文件 %s 读取错误"},
      {118, u"文件关闭错误"},
      {126, u"错误"},
  };
  SetFrontEnd(this);
}

ScriptedFrontEnd::~ScriptedFrontEnd() { SetFrontEnd(previous_); }

int ScriptedFrontEnd::CountLines(const std::u16string& text) const {
  int n = 0;
  for (const Line& line : lines)
    if (line.text == text) ++n;
  return n;
}

std::u16string ScriptedFrontEnd::Formatted(int id, const std::u16string& argument) {
  // Names in messages appear as the user sees them.
  std::u16string shown = argument;
  ShownPath(shown.data());
  wchar text[kFormatLimit];
  FormatText(text, kFormatLimit, LoadText(id), shown.c_str());
  return text;
}

// An unknown id gives an empty string, not null, so callers can test the first character. The
// pointer is good only while that entry of `texts` stays unchanged.
const wchar* ScriptedFrontEnd::LoadText(int id) {
  auto it = texts.find(id);
  return it == texts.end() ? u"" : it->second.c_str();
}

void ScriptedFrontEnd::ReportMessageText(const wchar* text) {
  ++countedErrors;
  // A null text still counts as an error but leaves no line.
  if (text != nullptr) lines.push_back({text, true});
}

void ScriptedFrontEnd::ShowVolumeNotice(wchar, const char* narrowName, const wchar* wideName) {
  std::u16string name = Display(narrowName, wideName);
  std::u16string part = NamePart(name.c_str());
  const wchar* format = LoadText(121);
  // Falls back to the bare file name when there is no text 121, which the constructor does not
  // supply.
  lines.push_back({format[0] ? Formatted(121, part) : part, false});
}

bool ScriptedFrontEnd::ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) {
  fileNotices.push_back({Display(narrowName, wideName), skipping});
  return !flags.stopRequested;
}

void ScriptedFrontEnd::ShowProgress(int64_t processed, int64_t total) {
  lastProcessed = processed;
  lastTotal = total;
  progress.emplace_back(processed, total);
}

void ScriptedFrontEnd::PollUserInterface() {
  ++pollCalls;
  // Polls count from 1, so cancelAtPoll = 1 stops at the first call and 0 never cancels. A stop
  // requested elsewhere ends here too.
  if (cancelAtPoll != 0 && pollCalls == cancelAtPoll) flags.stopRequested = true;
  if (flags.stopRequested) FatalStop(kExitUserBreak);
}

void ScriptedFrontEnd::FinishAfterFatalStop() { ++finishCalls; }

bool ScriptedFrontEnd::PasswordPrompt(int mode, const char*, const wchar*, wchar* password, size_t capacity) {
  passwordModes.push_back(mode);
  std::u16string answer;
  if (!passwords.empty()) {
    answer = passwords.front();
    passwords.pop_front();
  }
  if (capacity > 0) CopyBounded(password, answer.c_str(), capacity);
  // An empty answer and an empty queue both mean cancel; the password buffer has been emptied by
  // then.
  if (answer.empty()) {
    flags.stopRequested = true;
    return false;
  }
  return true;
}

char ScriptedFrontEnd::ReplacePrompt(char* narrowName, wchar* wideName, uint32_t, uint32_t, uint32_t) {
  replacePrompts.push_back(Display(narrowName, wideName));
  if (replaceAnswers.empty()) return 'N';
  ReplaceAnswer answer = replaceAnswers.front();
  replaceAnswers.pop_front();
  // Only 'R' changes the name buffers, and only 'C' requests a stop; other letters are just
  // returned.
  if (answer.letter == 'R') WriteBack(answer.newName, narrowName, wideName);
  if (answer.letter == 'C') flags.stopRequested = true;
  return answer.letter;
}

bool ScriptedFrontEnd::NextVolumePrompt(char* narrowName, wchar* wideName) {
  nextVolumePrompts.push_back(Display(narrowName, wideName));
  if (nextVolumeAnswers.empty()) return false;
  std::optional<std::u16string> answer = nextVolumeAnswers.front();
  nextVolumeAnswers.pop_front();
  // An answer without a value refuses the volume, an empty string accepts the proposed name, and
  // other text replaces it.
  if (!answer) return false;
  if (!answer->empty()) WriteBack(*answer, narrowName, wideName);
  return true;
}

bool ScriptedFrontEnd::AskRetryWrite(const wchar* text) {
  retryTexts.push_back(text);
  if (retryAnswers.empty()) return false;
  bool retry = retryAnswers.front();
  retryAnswers.pop_front();
  return retry;
}

}  // namespace kiv::test
