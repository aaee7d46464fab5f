// A front end for tests: records what the core shows, answers texts from a
// small table and prompts from queues. Installed while the object lives.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/front_end.h"

namespace kiv::test {

class ScriptedFrontEnd : public FrontEnd {
 public:
  struct Line {
    std::u16string text;
    bool counted;
  };
  struct ReplaceAnswer {
    char letter;                // 'Y', 'N', 'R' or 'C'
    std::u16string newName;     // for 'R'
  };
  struct FileNotice {
    std::u16string name;
    bool skipping;
  };

  ScriptedFrontEnd();   // installs itself
  ~ScriptedFrontEnd() override;  // puts back the front end it replaced

  // Texts by string id; starts with the error state's texts (107, 109, 110,
  // 116, 117, 118, 126). Tests may add or change entries.
  std::map<int, std::u16string> texts;

  // Every message line: counted error lines and uncounted notices.
  std::vector<Line> lines;
  // Counted errors, including those counted without a text.
  int countedErrors = 0;
  std::vector<FileNotice> fileNotices;
  int64_t lastProcessed = -1, lastTotal = -1;
  std::vector<std::pair<int64_t, int64_t>> progress;  // every ShowProgress call
  int pollCalls = 0;
  int finishCalls = 0;

  // Prompt answers, taken from the front. An empty queue answers with the
  // prompt's cancel form: no password (and stop), 'N', false, Cancel.
  std::deque<std::u16string> passwords;  // an empty string cancels
  std::deque<ReplaceAnswer> replaceAnswers;
  std::deque<std::optional<std::u16string>> nextVolumeAnswers;  // nullopt gives up; "" keeps the name
  std::deque<bool> retryAnswers;                                 // true: Retry
  // What was asked.
  std::vector<std::u16string> replacePrompts, nextVolumePrompts, retryTexts;
  std::vector<int> passwordModes;

  // The n-th PollUserInterface call (1-based) acts as the user's Cancel.
  int cancelAtPoll = 0;

  // Lines whose text equals `text`.
  int CountLines(const std::u16string& text) const;
  // The text of `id` formatted with one string argument (a name, shown with
  // the system's separators).
  std::u16string Formatted(int id, const std::u16string& argument);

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
  FrontEnd* previous_;
};

// For death tests: the last step of FatalStop writes `report()` to stderr,
// where EXPECT_EXIT can match it, and then ends the process with the fatal
// code. The report runs in the dying process, before anything is torn down.
void ReportOnFatalExit(std::function<std::string()> report);

}  // namespace kiv::test
