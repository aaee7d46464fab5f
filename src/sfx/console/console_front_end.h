// Terminal implementation of the front-end services for kivpack's test and
// extract: one line per entry on stdout (when verbose), messages on stderr,
// a progress line when stderr is a terminal, prompts on the terminal.
// Scripts answer the replace question with --yes / --no. Names are shown
// with the system's separators.
#pragma once
#include <cstdio>
#include <memory>
#include <string>

#include "sfx/console/progress_line.h"
#include "support/front_end.h"

namespace kiv {

enum class ReplaceAnswerMode { kAsk, kAlwaysYes, kAlwaysNo };

class ConsoleFrontEnd final : public FrontEnd {
 public:
  ConsoleFrontEnd();
  ~ConsoleFrontEnd() override;

  void SetReplaceMode(ReplaceAnswerMode mode) { replaceMode_ = mode; }
  void SetQuiet(bool quiet) { quiet_ = quiet; }
  // A line for every entry and volume (otherwise only messages are shown).
  void SetVerbose(bool verbose) { verbose_ = verbose; }
  // Texts to show instead of the built-in ones; a text whose directives do
  // not fit the built-in text's arguments is not used.
  using TextSource = const wchar* (*)(int id);
  void SetTexts(TextSource texts) { texts_ = texts; }
  // Put in front of every message line ("kivpack: ").
  void SetMessagePrefix(const std::string& prefix) { prefix_ = prefix; }
  // A password known in advance (kivpack's --password-file).
  void SetPassword(const std::u16string& password) { password_ = password; }
  // Ctrl+C asks for a stop; the next poll ends the run.
  void InstallInterruptHandler();

  const wchar* LoadText(int id) override;
  void ReportMessageText(const wchar* text) override;
  void ShowVolumeNotice(wchar commandChar, const char* narrowName, const wchar* wideName) override;
  bool ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) override;
  void ShowProgress(int64_t processed, int64_t total) override;
  void PollUserInterface() override;
  void FinishAfterFatalStop() override;
  bool PasswordPrompt(int mode, const char* narrowName, const wchar* wideName, wchar* password,
                      size_t capacity) override;
  char ReplacePrompt(char* narrowName, wchar* wideName, uint32_t newSizeLow, uint32_t newSizeHigh,
                     uint32_t newDosTime) override;
  bool NextVolumePrompt(char* narrowName, wchar* wideName) override;
  bool AskRetryWrite(const wchar* text) override;

 private:
  void EndProgressLine();
  bool ReadLine(std::string& line, bool echo);
  void PrintLine(FILE* stream, const wchar* text);

  ReplaceAnswerMode replaceMode_ = ReplaceAnswerMode::kAsk;
  char replaceForAll_ = 0;  // 'Y' or 'N' once answered "for all"
  bool quiet_ = false;
  bool verbose_ = false;
  TextSource texts_ = nullptr;
  std::string prefix_;
  std::unique_ptr<ProgressLine> progress_;  // made at the first progress report
  std::u16string volumeAsked_;  // the volume last asked for, named when it stays missing
  std::u16string textBuffer_;
  uint32_t messageCount_ = 0;
  std::u16string password_;
};

}  // namespace kiv
