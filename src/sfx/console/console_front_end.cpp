/*
 * Serves the extraction core from a terminal: it prints messages and notices, draws progress and
 * asks the questions. Notices go to stdout, messages and questions to stderr, and the progress
 * line is cleared before either. Some answers are remembered and change later calls: the password,
 * a replace answer for all files, and the last volume asked for. An interrupt only sets a flag,
 * which ShowFileNotice and PollUserInterface later turn into a stop request.
 */
#include "sfx/console/console_front_end.h"

#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define KIV_ISATTY _isatty
#define KIV_FILENO _fileno
#else
#include <termios.h>
#include <unistd.h>
#define KIV_ISATTY isatty
#define KIV_FILENO fileno
#endif

#include "sfx/logic/string_table.h"
#include "support/error_state.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/text_format.h"
#include "support/time_fields.h"

namespace kiv {
namespace {

volatile std::sig_atomic_t gInterrupted = 0;

// A signal handler may do very little, so it only sets a flag of the type the language allows it
// to write.
extern "C" void OnInterrupt(int) { gInterrupted = 1; }

std::string ToUtf8(const wchar* text) {
  if (text == nullptr) return {};
  size_t units = WideLength(text);
  // Three bytes per unit are enough: a surrogate pair is two units but only four bytes. The string
  // is then cut at the terminator, and a failed conversion gives an empty string.
  std::string out(units * 3 + 1, '\0');
  if (!WideToUtf8(text, out.data(), out.size())) return {};
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::u16string FromUtf8(const std::string& text) {
  // UTF-8 text has at least as many bytes as UTF-16 units, so its byte count plus a terminator is
  // enough room.
  std::u16string out(text.size() + 1, u'\0');
  if (!Utf8ToWide(text.c_str(), out.data(), out.size())) return {};
  out.resize(WideLength(out.c_str()));
  return out;
}

// A name as the user knows it: on POSIX systems with '/' (the core's names
// use backslashes, which a POSIX name cannot hold).
std::u16string SystemSeparators(const wchar* text) {
  std::u16string shown = text == nullptr ? std::u16string() : std::u16string(text);
#ifndef _WIN32
  for (char16_t& c : shown)
    if (c == u'\\') c = u'/';
#endif
  return shown;
}

std::string DisplayUtf8(const char* narrow, const wchar* wide) {
  wchar shown[kNameCap];
  DisplayName(narrow, wide, shown, kNameCap);
  return ToUtf8(SystemSeparators(shown).c_str());
}

// Echo off for the password, restored on every path.
class EchoGuard {
 public:
  explicit EchoGuard(bool off) {
#ifdef _WIN32
    handle_ = GetStdHandle(STD_INPUT_HANDLE);
    if (off && GetConsoleMode(handle_, &mode_)) {
      active_ = SetConsoleMode(handle_, mode_ & ~DWORD(ENABLE_ECHO_INPUT)) != 0;
    }
#else
    // Piped input is left alone. active_ is set only when the change succeeded, so the destructor
    // restores nothing that was not changed.
    if (off && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~tcflag_t(ECHO);
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoGuard() {
    if (!active_) return;
#ifdef _WIN32
    SetConsoleMode(handle_, mode_);
#else
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
#endif
    // The user's Enter was not echoed, so the line is ended here.
    std::fputc('\n', stderr);
  }

 private:
  bool active_ = false;
#ifdef _WIN32
  HANDLE handle_;
  DWORD mode_ = 0;
#else
  termios saved_{};
#endif
};

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd() = default;

ConsoleFrontEnd::~ConsoleFrontEnd() {
  EndProgressLine();
  for (char16_t& c : password_) c = 0;
}

void ConsoleFrontEnd::InstallInterruptHandler() { std::signal(SIGINT, OnInterrupt); }

const wchar* ConsoleFrontEnd::LoadText(int id) {
  const wchar* builtIn = BuiltInString(id);
  const wchar* text = texts_ != nullptr ? texts_(id) : nullptr;
  // Callers use the text as a format with fixed arguments. A replacement whose placeholders do not
  // fit those of the built-in text would misread them, so the built-in one is used instead.
  if (text == nullptr || !FormatArgumentsFit(text, builtIn)) text = builtIn;
  // "Nothing extracted" says nothing new after a message on what went wrong.
  if (id == kMsgNoFilesHidden && messageCount_ != 0) return u"";
  // A volume that stays missing is named: the text has no argument for it.
  if (id == kMsgVolumeMissing && !volumeAsked_.empty() && text[0] != 0) {
    // The result is used as a format again, so a percent sign in the name is doubled: 50%.rar
    // becomes 50%%.rar. The returned pointer stays valid only until textBuffer_ is next changed.
    textBuffer_ = text;
    textBuffer_ += u' ';
    for (char16_t c : SystemSeparators(volumeAsked_.c_str())) {
      textBuffer_ += c;
      if (c == u'%') textBuffer_ += c;
    }
    return textBuffer_.c_str();
  }
  return text;
}

void ConsoleFrontEnd::EndProgressLine() {
  if (progress_) progress_->Clear();
}

void ConsoleFrontEnd::PrintLine(FILE* stream, const wchar* text) {
  EndProgressLine();
  std::string line = ToUtf8(SystemSeparators(text).c_str());
  if (stream == stderr) std::fputs(prefix_.c_str(), stream);
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  // Flushed at once so that lines on stdout and stderr appear in the order they were written.
  std::fflush(stream);
}

void ConsoleFrontEnd::ReportMessageText(const wchar* text) {
  // Counted even when there is no text, because LoadText uses the count to drop the "nothing
  // extracted" message.
  ++messageCount_;
  if (text != nullptr) PrintLine(stderr, text);
}

void ConsoleFrontEnd::ShowVolumeNotice(wchar, const char* narrowName, const wchar* wideName) {
  if (quiet_ || !verbose_) return;
  wchar shown[kNameCap];
  DisplayName(narrowName, wideName, shown, kNameCap);
  wchar line[kNameCap];
  FormatText(line, kNameCap, LoadText(kMsgExtractingFromVolume), NamePart(shown));
  PrintLine(stdout, line);
}

bool ConsoleFrontEnd::ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) {
  // The stop is checked before the quiet setting, so a silent run can be interrupted too. The
  // caller learns of it from the false result.
  if (gInterrupted) flags.stopRequested = true;
  if (flags.stopRequested) return false;
  if (!quiet_ && verbose_) {
    wchar shown[kNameCap];
    DisplayName(narrowName, wideName, shown, kNameCap);
    wchar line[kNameCap];
    FormatText(line, kNameCap, LoadText(skipping ? kMsgSkipping : kMsgExtracting), shown);
    PrintLine(stdout, line);
  }
  return true;
}

void ConsoleFrontEnd::ShowProgress(int64_t processed, int64_t total) {
  // Without a positive total there is no proportion to draw. The progress line is created on first
  // use, so a quiet run never has one.
  if (quiet_ || total <= 0) return;
  if (!progress_) progress_ = std::make_unique<ProgressLine>(true);
  progress_->Update(uint64_t(processed < 0 ? 0 : processed), uint64_t(total));
}

void ConsoleFrontEnd::PollUserInterface() {
  if (gInterrupted) flags.stopRequested = true;
  // Unlike ShowFileNotice, this has no result to return, so it ends the run through FatalStop.
  if (flags.stopRequested) FatalStop(kExitUserBreak);
}

void ConsoleFrontEnd::FinishAfterFatalStop() {
  EndProgressLine();
  std::fflush(stdout);
  std::fflush(stderr);
}

bool ConsoleFrontEnd::ReadLine(std::string& line, bool echo) {
  EndProgressLine();
  EchoGuard guard(!echo);
  line.clear();
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') line.push_back(char(c));
  // Only end of input with nothing read is a failure. An empty line succeeds, and so does a last
  // line without a newline; yes followed by CR LF gives yes.
  if (c == EOF && line.empty()) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

bool ConsoleFrontEnd::PasswordPrompt(int mode, const char* narrowName, const wchar* wideName, wchar* password,
                                     size_t capacity) {
  if (capacity == 0) return false;
  password[0] = 0;
  EndProgressLine();  // the question starts its own line
  // Asked once: later calls copy the remembered password without a question. End of input or an
  // empty answer requests a stop, so the user is not asked again for each entry.
  if (password_.empty()) {
    std::fprintf(stderr, "Password for %s%s: ", DisplayUtf8(narrowName, wideName).c_str(),
                 mode == 2 ? " (archive headers)" : "");
    std::fflush(stderr);
    std::string typed;
    bool got = ReadLine(typed, false);
    if (got) password_ = FromUtf8(typed);
    for (char& ch : typed) ch = 0;
    if (!got || password_.empty()) {
      flags.stopRequested = true;
      return false;
    }
  }
  CopyBounded(password, password_.c_str(), capacity);
  return password[0] != 0;
}

char ConsoleFrontEnd::ReplacePrompt(char* narrowName, wchar* wideName, uint32_t newSizeLow, uint32_t newSizeHigh,
                                    uint32_t newDosTime) {
  // Answers fixed in advance come first, then one given earlier for all files; only when there is
  // neither is the user asked.
  if (replaceMode_ == ReplaceAnswerMode::kAlwaysYes) return 'Y';
  if (replaceMode_ == ReplaceAnswerMode::kAlwaysNo) return 'N';
  if (replaceForAll_ != 0) return replaceForAll_;
  EndProgressLine();  // the question starts its own line
  // Joins the halves split by CreateOutputFile: high 1 and low 0x40000000 make 5368709120 bytes.
  uint64_t size = uint64_t(newSizeHigh) << 32 | newSizeLow;
  TimeFields time;
  time.FromDosTime(newDosTime);
  std::string name = DisplayUtf8(narrowName, wideName);
  for (;;) {
    std::fprintf(stderr,
                 "%s already exists. Replace it with the archived file (%llu bytes, %04d-%02d-%02d %02d:%02d:%02d)?\n"
                 "[y]es, [n]o, [a]ll, n[o]ne, [r]ename, [c]ancel: ",
                 name.c_str(), static_cast<unsigned long long>(size), time.year, time.month, time.day, time.hour,
                 time.minute, time.second);
    std::fflush(stderr);
    std::string answer;
    if (!ReadLine(answer, true)) {
      // End of input has to cancel, since repeating the question would loop forever.
      flags.stopRequested = true;
      return 'C';
    }
    // Setting bit 0x20 turns an ASCII capital into its small letter, so Y (0x59) becomes y (0x79).
    // An empty answer gives 0, which matches no case and repeats the question.
    char c = answer.empty() ? 0 : char(answer[0] | 0x20);
    switch (c) {
      case 'y': return 'Y';
      case 'n': return 'N';
      case 'a': replaceForAll_ = 'Y'; return 'Y';
      // The letter n is taken by "no", so "none" is answered with o.
      case 'o': replaceForAll_ = 'N'; return 'N';
      case 'c': flags.stopRequested = true; return 'C';
      case 'r': {
        std::fprintf(stderr, "New name: ");
        std::fflush(stderr);
        std::string newName;
        if (!ReadLine(newName, true)) {
          flags.stopRequested = true;
          return 'C';
        }
        // The continue belongs to the outer loop, so an empty name brings back the whole question.
        if (newName.empty()) continue;
        std::u16string wide = FromUtf8(newName);
        SlashesToBackslashes(wide.data(), nullptr, kNameCap);
        CopyBounded(wideName, wide.c_str(), kNameCap);
        // Made from the wide name after it was bounded, so both forms come from the same text.
        // CreateOutputFile then tests the new name like the first one.
        ToNarrowBounded(wideName, narrowName, kNameCap);
        return 'R';
      }
      default: break;
    }
  }
}

bool ConsoleFrontEnd::NextVolumePrompt(char* narrowName, wchar* wideName) {
  EndProgressLine();  // the question starts its own line
  {
    wchar shown[kNameCap];
    DisplayName(narrowName, wideName, shown, kNameCap);
    // Stored before the answer is read, so LoadText can name the volume even when input ends here.
    volumeAsked_ = NamePart(shown);
  }
  std::fprintf(stderr, "%s: %s\nEnter the volume's name, or nothing to use it as shown (end of input gives up): ",
               ToUtf8(LoadText(kMsgNextVolume)).c_str(),
               DisplayUtf8(narrowName, wideName).c_str());
  std::fflush(stderr);
  std::string typed;
  if (!ReadLine(typed, true)) return false;
  // An empty line leaves both names as they were and still returns true; only end of input returns
  // false.
  if (!typed.empty()) {
    std::u16string wide = FromUtf8(typed);
    SlashesToBackslashes(wide.data(), nullptr, kNameCap);
    CopyBounded(wideName, wide.c_str(), kNameCap);
    ToNarrowBounded(wideName, narrowName, kNameCap);
  }
  return true;
}

bool ConsoleFrontEnd::AskRetryWrite(const wchar* text) {
  PrintLine(stderr, text);
  // Scripts that answer everything in advance never loop on a full disk.
  if (replaceMode_ != ReplaceAnswerMode::kAsk) return false;
  std::fprintf(stderr, "[r]etry or [c]ancel: ");
  std::fflush(stderr);
  std::string answer;
  if (!ReadLine(answer, true)) return false;
  // Only an answer starting with r or R retries; an empty line counts as cancel.
  return !answer.empty() && (answer[0] | 0x20) == 'r';
}

}  // namespace kiv
