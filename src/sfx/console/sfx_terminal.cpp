/*
 * Draws the module's dialogs as lines of text and turns typed answers into calls on the shared run
 * flow. RunStartDialog loops until EndStartDialog clears open_, showing the dialog, asking for a
 * destination and then installing or cancelling. File and progress notices share one rewritable
 * status line, which must be erased before other output; WriteLine and ReadAnswer do that through
 * EndStatusLine. Texts are held as UTF-16 and converted just before printing. Ctrl+C only sets a
 * flag, which the notice and polling methods turn into a cancel.
 */
#include "sfx/console/sfx_terminal.h"

#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "sfx/console/sfx_system.h"
#include "sfx/logic/dialog_texts.h"
#include "sfx/logic/html_text.h"
#include "sfx/logic/message_catalog.h"
#include "sfx/logic/setup_program.h"
#include "support/error_state.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"
#include "support/time_fields.h"

namespace kiv {
namespace {

// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler. ShowFileNotice and PollUserInterface read it, and no code here clears it, so after one
// Ctrl+C each later poll calls Cancel again.
volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void OnModuleInterrupt(int) { gInterrupted = 1; }

// Looks the text up through the catalog and drops its accelerator marks, which mean nothing on a
// terminal. An id the table lacks gives an empty string.
std::u16string DialogString(const wchar* templateName, int controlId) {
  wchar text[kNameCap];
  DialogText(templateName, controlId, text, kNameCap);
  StripAccelerator(text);
  return text;
}

std::string Utf8(const std::u16string& text) { return sfxsys::Utf8Of(text.c_str()); }

// Plain text of an HTML text area, without carriage returns.
std::string PlainUtf8(const wchar* html) {
  WideText plain = HtmlFallbackText(html);
  std::string out;
  for (char c : sfxsys::Utf8Of(plain.Str()))
    if (c != '\r') out += c;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Echo off while a password is typed on a terminal; restored on every path.
class EchoOff {
 public:
  // Only a real terminal has an echo to switch off; piped input leaves active_ false. TCSAFLUSH
  // also throws away input typed before the prompt, so stray keys do not end up in the password.
  EchoOff() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
  }
  ~EchoOff() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    // The Enter that ended the password was not echoed, so the cursor is still on the prompt's
    // line.
    std::fputc('\n', stdout);
  }

 private:
  bool active_ = false;
  termios saved_{};
};

// The thousands separator of the user's locale, read once.
wchar ThousandsSeparator() {
  static int separator = -1;
  if (separator < 0) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "");
    const char* sep = std::localeconv()->thousands_sep;
    // Only an ASCII separator fits here. The first byte of a multi-byte UTF-8 separator is 0x80 or
    // more, and taking it alone would print a wrong character, so such locales get 0.
    separator = sep != nullptr && (unsigned char)sep[0] < 0x80 ? (unsigned char)sep[0] : 0;
    std::setlocale(LC_NUMERIC, saved.c_str());
  }
  return wchar(separator);
}

std::string SizeText(uint64_t size) {
  wchar number[50];
  FormatFileSize(size, ThousandsSeparator(), number, 50);
  return sfxsys::Utf8Of(number) + " " + sfxsys::Utf8Of(LoadText(kMsgBytes));
}

std::string TimeText(const TimeFields& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %04d-%02d-%02d %02d:%02d", sfxsys::Utf8Of(LoadText(kMsgModified)).c_str(), t.year,
                t.month, t.day, t.hour, t.minute);
  return text;
}

}  // namespace

bool TerminalSystem::StartProgram(const wchar* file, const wchar* parameters, bool installVerb, bool quiet,
                                  ProcessHandle& process) {
  module_.EndStatusLine();
  return LinuxSystem::StartProgram(file, parameters, installVerb, quiet, process);
}

TerminalModule::TerminalModule() : state_(flags), system_(*this), flow_(state_, *this, system_) {
  stdoutTty_ = sfxsys::IsTerminal(STDOUT_FILENO);
  stderrTty_ = sfxsys::IsTerminal(STDERR_FILENO);
  std::signal(SIGINT, OnModuleInterrupt);
}

int TerminalModule::RunStartDialog() {
  open_ = true;
  state_.mainDialog = this;
  state_.ownerWindow = this;
  caption_ = DialogString(u"STARTDLG", kDialogCaption);
  installLabel_ = DialogString(u"STARTDLG", 1);
  flow_.InitialiseDialog();
  // Each turn runs one action. The loop ends only when something calls EndStartDialog, so an
  // action that returns without doing so leads to another turn.
  while (open_) {
    if (installPending_) {
      installPending_ = false;
      ShowDialog();
      flow_.InstallAction();
    } else if (state_.closeOnly) {
      // The summary has been shown; the terminal has nothing left to read.
      flow_.InstallAction();
    } else {
      ShowDialog();
      if (AskUser())
        flow_.InstallAction();
      else
        flow_.Cancel();
    }
  }
  EndStatusLine();
  return result_;
}

// --- output ------------------------------------------------------------------

void TerminalModule::WriteLine(FILE* stream, const std::string& text, bool boldRed) {
  EndStatusLine();
  bool tty = stream == stderr ? stderrTty_ : stdoutTty_;
  if (boldRed && tty)
    std::fprintf(stream, "\033[1;31m%s\033[0m\n", text.c_str());
  else
    std::fprintf(stream, "%s\n", text.c_str());
  std::fflush(stream);
}

void TerminalModule::Print(FILE* stream, const wchar* text) { WriteLine(stream, sfxsys::Utf8Of(text), false); }

void TerminalModule::PrintDialogText(FILE* stream, const wchar* templateName, int controlId, const char* suffix) {
  WriteLine(stream, Utf8(DialogString(templateName, controlId)) + suffix, false);
}

// Erases the status line in place instead of leaving it behind. Resetting lastPercent_ makes the
// next ShowProgress draw the bar again even if the percentage has not changed.
void TerminalModule::EndStatusLine() {
  if (!statusShown_) return;
  std::fputs("\r\033[K", stdout);
  std::fflush(stdout);
  statusShown_ = false;
  lastPercent_ = -1;
}

// Reads one line without its line end. False means the input ended before any character: for input
// "abc" with no newline, the first call returns true with "abc" and the next returns false. An
// empty line returns true, so callers can treat Enter as a default.
bool TerminalModule::ReadAnswer(std::string& line, bool echo) {
  EndStatusLine();
  // Callers print their prompt with printf and no newline, so it may still sit in the buffer.
  std::fflush(stdout);
  line.clear();
  int c;
  {
    std::optional<EchoOff> guard;
    if (!echo) guard.emplace();
    while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(char(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Answers from a pipe are not echoed: end the prompt's line ourselves.
  if (!isatty(STDIN_FILENO)) std::fputc('\n', stdout);
  std::fflush(stdout);
  return !(c == EOF && line.empty());
}

// Runs once; later calls return at the top, so other methods can call it before printing. Messages
// collected by AppendLine while the dialog was hidden follow the title and text, in arrival order.
void TerminalModule::ShowDialog() {
  if (shown_) return;
  shown_ = true;
  std::string title = Utf8(caption_);
  WriteLine(stdout, stdoutTty_ ? "\033[1m" + title + "\033[0m" : "== " + title + " ==", false);
  if (!text_.empty()) WriteLine(stdout, PlainUtf8(text_.c_str()), false);
  for (const auto& [line, isError] : held_) WriteLine(stderr, line, isError);
  held_.clear();
}

// False means the end of input, which the caller treats as Cancel. Enter alone keeps the proposed
// folder, and a typed folder is ignored once DisableDestination has run.
bool TerminalModule::AskUser() {
  std::string label = Utf8(DialogString(u"STARTDLG", -1));
  std::printf("[Enter] %s   [Ctrl+D] %s\n", Utf8(installLabel_).c_str(), Utf8(DialogString(u"STARTDLG", 2)).c_str());
  std::printf("%s [%s]: ", label.c_str(), sfxsys::SystemName(destination_.c_str()).c_str());
  std::fflush(stdout);
  std::string typed;
  if (!ReadAnswer(typed, true)) return false;
  if (!typed.empty() && !destinationLocked_) {
    wchar folder[kNameCap];
    Utf8ToWide(typed.c_str(), folder, kNameCap);
    SlashesToBackslashes(folder, nullptr, kNameCap);
    destination_ = folder;
  }
  return true;
}

// --- front-end services --------------------------------------------------------

const wchar* TerminalModule::LoadText(int id) { return kiv::LoadText(id); }

void TerminalModule::ReportMessageText(const wchar* text) { ReportMessageLine(state_, *this, text); }

void TerminalModule::ShowVolumeNotice(wchar, const char* narrowName, const wchar* wideName) {
  ShowVolumeNoticeLine(state_, *this, narrowName, wideName);
}

bool TerminalModule::ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) {
  if (gInterrupted) flow_.Cancel();
  wchar line[kNameCap];
  bool goOn = flow_.FileNotice(narrowName, wideName, skipping, line, kNameCap);
  statusText_ = line;
  if (shown_) {
    if (stdoutTty_) {
      std::printf("\r\033[K%s", sfxsys::Utf8Of(line).c_str());
      std::fflush(stdout);
      statusShown_ = true;
      // The notice has overwritten the bar, so the next ShowProgress must redraw it at any
      // percentage.
      lastPercent_ = -1;
    } else {
      Print(stdout, line);
    }
  }
  return goOn;
}

void TerminalModule::ShowProgress(int64_t processed, int64_t total) {
  int percent = ProgressPercent(processed, total);
  if (!shown_ || !stdoutTty_ || percent == lastPercent_) return;
  lastPercent_ = percent;
  char bar[31];
  // Thirty cells, rounded down: 50 percent gives 50 * 30 / 100 = 15 marks, 99 percent gives 29,
  // and only 100 fills the bar.
  for (int i = 0; i < 30; ++i) bar[i] = i < percent * 30 / 100 ? '#' : '-';
  bar[30] = 0;
  std::printf("\r\033[K[%s] %3d%%  %s", bar, percent, sfxsys::Utf8Of(statusText_.c_str()).c_str());
  std::fflush(stdout);
  statusShown_ = true;
}

// A terminal has no messages to pump: Ctrl+C is its Cancel.
void TerminalModule::PollUserInterface() {
  if (gInterrupted) flow_.Cancel();
  flow_.PollUserInterface(TickCount());
}

void TerminalModule::FinishAfterFatalStop() {
  EndStatusLine();
  flow_.FinishAfterFatalStop();
  std::fflush(stdout);
  std::fflush(stderr);
}

bool TerminalModule::PasswordPrompt(int mode, const char* narrowName, const wchar* wideName, wchar* password,
                                    size_t capacity) {
  return RunPasswordPrompt(state_, *this, mode, narrowName, wideName, password, capacity);
}

char TerminalModule::ReplacePrompt(char* narrowName, wchar* wideName, uint32_t newSizeLow, uint32_t newSizeHigh,
                                   uint32_t newDosTime) {
  return RunReplacePrompt(state_, *this, narrowName, wideName, newSizeLow, newSizeHigh, newDosTime);
}

bool TerminalModule::NextVolumePrompt(char* narrowName, wchar* wideName) {
  return RunNextVolumePrompt(state_, *this, narrowName, wideName);
}

// True means retry. The end of input counts as the cancel key, so a run without a user cannot loop
// here for ever.
bool TerminalModule::AskRetryWrite(const wchar* text) {
  ShowDialog();
  WriteLine(stderr, "== " + sfxsys::Utf8Of(LoadText(kMsgErrorCaption)) + " ==", false);
  Print(stderr, text);
  for (;;) {
    std::printf("[R] / [C]: ");
    std::string answer;
    if (!ReadAnswer(answer, true)) return false;
    // Setting bit 0x20 lowers an ASCII letter: 'R' is 0x52 and becomes 0x72, 'r'. Longer answers
    // and other keys ask again.
    if (answer.size() == 1 && (answer[0] | 0x20) == 'r') return true;
    if (answer.size() == 1 && (answer[0] | 0x20) == 'c') return false;
  }
}

// --- the dialog side of the script ----------------------------------------------

void TerminalModule::SetStartDialogCaption(const wchar* text) { caption_ = text; }
void TerminalModule::SetLicenseDialogCaption(const wchar* text) { licenseCaption_ = text; }
void TerminalModule::SetDestination(const wchar* destination) { destination_ = destination; }
void TerminalModule::AddDestinationChoice(const wchar*) {}

// Does not leave RunStartDialog itself: the loop there sees open_ at its next check, after the
// current action has returned. mainDialog is cleared so that state_ no longer points to a closed
// dialog.
void TerminalModule::EndStartDialog(int result) {
  result_ = result;
  open_ = false;
  state_.mainDialog = nullptr;
}

bool TerminalModule::AskYesNo(const wchar* text, const wchar* caption) {
  WriteLine(stdout, "== " + sfxsys::Utf8Of(caption) + " ==", false);
  Print(stdout, text);
  for (;;) {
    std::printf("[Y] / [N]: ");
    std::string answer;
    if (!ReadAnswer(answer, true)) return false;
    if (answer.size() == 1 && (answer[0] | 0x20) == 'y') return true;
    if (answer.size() == 1 && (answer[0] | 0x20) == 'n') return false;
  }
}

// --- start dialog --------------------------------------------------------------------

void TerminalModule::ShowHtmlText(const wchar* text) {
  // Kept even while the dialog is hidden; ShowDialog then prints just the latest text. Once shown,
  // each new text is printed right away below the earlier output.
  text_ = text;
  if (shown_) WriteLine(stdout, PlainUtf8(text), false);
}
void TerminalModule::SetInstallButtonText(const wchar* text) { installLabel_ = text; }
void TerminalModule::SetCancelButtonText(const wchar*) {}
void TerminalModule::GetDestination(wchar* out, size_t capacity) { CopyBounded(out, destination_.c_str(), capacity); }
void TerminalModule::DisableDestination(bool) { destinationLocked_ = true; }

int TerminalModule::RunLicenseDialog(const wchar* licenseText) {
  std::string text = PlainUtf8(licenseText);
  WriteLine(stdout, stdoutTty_ ? "\033[1m" + Utf8(licenseCaption_) + "\033[0m" : "== " + Utf8(licenseCaption_) + " ==",
            false);
  WriteLine(stdout, text, false);
  // Enter alone is not consent: only 1 accepts, 2 or the end of input declines, and other answers
  // repeat the question.
  for (;;) {
    std::printf("[1] %s   [2] %s: ", Utf8(DialogString(u"LICENSEDLG", 1)).c_str(),
                Utf8(DialogString(u"LICENSEDLG", 2)).c_str());
    std::string answer;
    if (!ReadAnswer(answer, true)) return 0;
    if (answer == "1") return 1;
    if (answer == "2") return 0;
  }
}

// A synchronous press runs the install inside this call. Otherwise the request waits for the next
// turn of RunStartDialog's loop, after the caller has returned.
void TerminalModule::PressInstall(bool synchronous) {
  if (synchronous)
    flow_.InstallAction();
  else
    installPending_ = true;
}

void TerminalModule::BeginRunDisplay() { statusText_.clear(); }
void TerminalModule::EndRunDisplay() { EndStatusLine(); }
void TerminalModule::PrepareMessageArea(bool) {}

void TerminalModule::ShowWarningBox(const wchar* caption, const wchar* text) {
  ShowDialog();
  std::string head = "== " + sfxsys::Utf8Of(caption) + " ==";
  WriteLine(stderr, stderrTty_ ? "\033[1m" + head + "\033[0m" : head, false);
  Print(stderr, text);
}

void TerminalModule::ShowNormally() { ShowDialog(); }

// Everything has been written to the terminal already: nothing to wait for.
void TerminalModule::WaitUntilClosed() {
  // An earlier EndStartDialog has already set the result, which must not be replaced by 1.
  if (open_) EndStartDialog(1);
}

// --- message area ------------------------------------------------------------------------

void TerminalModule::BeginMessageList() {}

void TerminalModule::AppendLine(const wchar* text, bool isError) {
  std::string line = sfxsys::Utf8Of(text);
  // A hidden dialog shows nothing, so the line waits in held_ with its error flag until ShowDialog
  // prints it. The converted copy does not depend on the caller's buffer.
  if (!shown_) {
    held_.emplace_back(line, isError);
    return;
  }
  WriteLine(stderr, line, isError);
}

// --- prompt dialogs --------------------------------------------------------------------------

int TerminalModule::ReplaceDialog(const wchar* name, uint64_t newSize, uint32_t newDosTime) {
  static const wchar* const kTemplate = u"REPLACEFILEDLG";
  WriteLine(stdout, "== " + Utf8(DialogString(kTemplate, kDialogCaption)) + " ==", false);
  PrintDialogText(stdout, kTemplate, -1, "");
  std::string shown = sfxsys::SystemName(name);
  WriteLine(stdout, "  " + shown, false);
  struct stat st;
  bool folder = false;
  // If stat fails, the old and new details are both left out, but the question is still asked.
  if (stat(shown.c_str(), &st) == 0) {
    folder = S_ISDIR(st.st_mode);
    PrintDialogText(stdout, kTemplate, -2, "");
    std::tm local{};
    time_t when = st.st_mtime;
    localtime_r(&when, &local);
    TimeFields t;
    // tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 is January 2025.
    t.year = local.tm_year + 1900, t.month = local.tm_mon + 1, t.day = local.tm_mday;
    t.hour = local.tm_hour, t.minute = local.tm_min;
    WriteLine(stdout, "  " + (folder ? std::string() : SizeText(uint64_t(st.st_size)) + ", ") + TimeText(t), false);
    PrintDialogText(stdout, kTemplate, -3, "");
    TimeFields n;
    n.FromDosTime(newDosTime);
    WriteLine(stdout, "  " + (folder && newSize == 0 ? std::string() : SizeText(newSize) + ", ") + TimeText(n), false);
  }
  // Array order is the order on screen. Keys are upper case because the comparison below folds the
  // answer to upper case, so 'y' (0x79) matches 'Y' (0x59); the control ids select labels in the
  // dialog table.
  static const struct {
    char key;
    int control;
    int result;
  } kButtons[] = {{'Y', 108, kReplaceYes},       {'A', 111, kReplaceYesToAll}, {'R', 110, kReplaceRename},
                  {'N', 109, kReplaceNo},        {'L', 112, kReplaceNoToAll},  {'C', 113, kReplaceCancel}};
  for (;;) {
    for (const auto& b : kButtons) std::printf("[%c] %s  ", b.key, Utf8(DialogString(kTemplate, b.control)).c_str());
    std::printf(": ");
    std::string answer;
    if (!ReadAnswer(answer, true)) return kReplaceCancel;
    if (answer.size() != 1) continue;
    for (const auto& b : kButtons)
      if ((answer[0] & ~0x20) == b.key) return b.result;
  }
}

// name is input and output: it is shown as the current name and then overwritten in place, so it
// must hold kNameCap elements. False, on end of input, leaves it unchanged.
bool TerminalModule::RenameDialog(wchar* name) {
  static const wchar* const kTemplate = u"RENAMEDLG";
  WriteLine(stdout, "== " + Utf8(DialogString(kTemplate, kDialogCaption)) + " ==", false);
  WriteLine(stdout, Utf8(DialogString(kTemplate, -1)) + " " + sfxsys::SystemName(name), false);
  std::printf("%s ", Utf8(DialogString(kTemplate, -2)).c_str());
  std::string typed;
  if (!ReadAnswer(typed, true)) return false;
  // An empty answer keeps the name as shown, like OK on the unchanged field.
  if (!typed.empty()) {
    Utf8ToWide(typed.c_str(), name, kNameCap);
    SlashesToBackslashes(name, nullptr, kNameCap);
  }
  return true;
}

// Returns 1 when a line was read, even an empty one, and 0 at the end of input, when typed is left
// as it was. typed must hold kPasswordCap elements.
int TerminalModule::PasswordDialog(bool, const wchar* name, wchar* typed) {
  static const wchar* const kTemplate = u"GETPASSWORD1";
  WriteLine(stdout, "== " + Utf8(DialogString(kTemplate, kDialogCaption)) + " ==", false);
  WriteLine(stdout, sfxsys::SystemName(name), false);
  std::printf("%s ", Utf8(DialogString(kTemplate, -1)).c_str());
  std::string answer;
  bool got = ReadAnswer(answer, false);
  if (got) Utf8ToWide(answer.c_str(), typed, kPasswordCap);
  for (char& c : answer) c = 0;
  return got ? 1 : 0;
}

// Returns 1 to try again with name and 0 to stop. Enter alone keeps the suggested volume; a typed
// path replaces it, so name must hold kNameCap elements.
int TerminalModule::NextVolumeDialog(wchar* name) {
  static const wchar* const kTemplate = u"ASKNEXTVOL";
  WriteLine(stdout, "== " + Utf8(DialogString(kTemplate, kDialogCaption)) + " ==", false);
  PrintDialogText(stdout, kTemplate, -1, "");
  WriteLine(stdout, "  " + sfxsys::SystemName(name), false);
  PrintDialogText(stdout, kTemplate, -2, "");
  std::printf("[%s] ", Utf8(DialogString(kTemplate, 1)).c_str());
  std::string typed;
  if (!ReadAnswer(typed, true)) return 0;
  if (!typed.empty()) {
    Utf8ToWide(typed.c_str(), name, kNameCap);
    SlashesToBackslashes(name, nullptr, kNameCap);
  }
  return 1;
}

}  // namespace kiv
