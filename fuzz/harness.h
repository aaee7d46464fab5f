// Shared pieces of the fuzz targets: a front end that answers every prompt,
// a fatal stop that returns to the target instead of ending the process, and
// a scratch folder per process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/front_end.h"

namespace kiv::fuzz {

// Thrown by the fatal stop's exit hook. In the product a fatal stop ends the
// process; a fuzz target must go on with the next input, so the hook unwinds
// to the target (the core only passes it through, it never throws itself).
struct FatalStopped {
  int32_t code;
};

// Answers every prompt without cancelling: a password, then the replace
// answers in turn (replace, skip, rename), no next volume, no retry.
class AnsweringFrontEnd final : public FrontEnd {
 public:
  const wchar* LoadText(int id) override;
  void ReportMessageText(const wchar* text) override;
  void ShowVolumeNotice(wchar commandChar, const char* narrowName, const wchar* wideName) override {}
  bool ShowFileNotice(const char* narrowName, const wchar* wideName, bool skipping) override;
  void ShowProgress(int64_t processed, int64_t total) override {}
  void PollUserInterface() override;
  void FinishAfterFatalStop() override {}
  bool PasswordPrompt(int mode, const char* narrowName, const wchar* wideName, wchar* password,
                      size_t capacity) override;
  char ReplacePrompt(char* narrowName, wchar* wideName, uint32_t newSizeLow, uint32_t newSizeHigh,
                     uint32_t newDosTime) override;
  bool NextVolumePrompt(char* narrowName, wchar* wideName) override { return false; }
  bool AskRetryWrite(const wchar* text) override { return false; }

 private:
  unsigned replaceCount_ = 0;
};

// Installs the front end and the exit hook once per process; returns the
// process's scratch root (created empty).
const std::filesystem::path& Init();

// Writes bytes to a file, replacing it.
void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size);
void WriteFile(const std::filesystem::path& path, const std::string& prefix, const uint8_t* data, size_t size);

// Core form of a system path: UTF-16 with '\\' separators.
std::u16string CoreName(const std::filesystem::path& path);

// The archive marker, built at run time like the product does.
std::string Marker();

}  // namespace kiv::fuzz
