/*
 * Connects the core to a fuzz target through process-wide hooks. Init must run before core code
 * that may prompt or stop: its first call makes the scratch folder and installs the front end and
 * exit hook, and every call clears the flags and errors left by the previous input. A fatal stop
 * then arrives as an exception that the target catches.
 */
#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/archive_reader.h"
#include "sfx/logic/string_table.h"
#include "support/error_state.h"
#include "support/text.h"

namespace kiv::fuzz {
namespace {

namespace fs = std::filesystem;

void ThrowOnFatalStop(int32_t code) { throw FatalStopped{code}; }

AnsweringFrontEnd gFrontEnd;
fs::path gRoot;

void RemoveRoot() {
  std::error_code ec;
  // The error_code overload does not throw when removal fails, which matters in an exit handler,
  // where an escaping exception would terminate the process.
  fs::remove_all(gRoot, ec);
}

}  // namespace

const wchar* AnsweringFrontEnd::LoadText(int id) { return BuiltInString(id); }

void AnsweringFrontEnd::ReportMessageText(const wchar* text) {
  // Touch every unit so that a text built past its end shows under ASan.
  volatile wchar sink = 0;
  if (text)
    for (const wchar* p = text; *p; ++p) sink = sink ^ *p;
}

bool AnsweringFrontEnd::ShowFileNotice(const char* narrowName, const wchar* wideName, bool) {
  // Both names must be terminated inside their buffers.
  volatile size_t n = std::strlen(narrowName);
  if (wideName)
    for (const wchar* p = wideName; *p; ++p) n = n + 1;
  return !flags.stopRequested;
}

void AnsweringFrontEnd::PollUserInterface() {
  // This does not return to the caller: the exit hook throws, and the stack unwinds to the target.
  if (flags.stopRequested) FatalStop(kExitUserBreak);
}

bool AnsweringFrontEnd::PasswordPrompt(int, const char*, const wchar*, wchar* password, size_t capacity) {
  CopyBounded(password, u"fuzz", capacity);
  return true;
}

char AnsweringFrontEnd::ReplacePrompt(char* narrowName, wchar* wideName, uint32_t, uint32_t, uint32_t) {
  switch (replaceCount_++ % 3) {
    case 0:
      return 'Y';
    case 1:
      return 'N';
    default:
      // Both forms of the name are replaced together so that they agree. The wide buffer must hold
      // kNameCap units and the narrow one at least 8 bytes, terminator included.
      CopyBounded(wideName, u"renamed", kNameCap);
      std::strcpy(narrowName, "renamed");
      return 'R';
  }
}

const fs::path& Init() {
  // An empty root marks the first call, so the hooks and the exit handler are registered once.
  if (gRoot.empty()) {
    const char* base = std::getenv("KIV_FUZZ_SCRATCH");
    // An empty environment value counts as unset.
    fs::path dir = base && *base ? fs::path(base) : fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id keeps fuzzers running in parallel out of each other's folders.
    gRoot = dir / ("kivfuzz-" + std::to_string(getpid()));
    fs::create_directories(gRoot);
    std::atexit(RemoveRoot);
    SetFrontEnd(&gFrontEnd);
    SetProcessExitHook(ThrowOnFatalStop);
  }
  gFrontEnd.flags = {};
  ResetErrors();
  return gRoot;
}

void WriteFile(const fs::path& path, const std::string& prefix, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (!prefix.empty()) std::fwrite(prefix.data(), 1, prefix.size(), f);
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

void WriteFile(const fs::path& path, const uint8_t* data, size_t size) { WriteFile(path, {}, data, size); }

std::u16string CoreName(const fs::path& path) {
  std::u16string out;
  // "/dev/shm/a" becomes "\dev\shm\a"; surrogate pairs pass through unchanged.
  for (char16_t c : path.u16string()) out.push_back(c == u'/' ? u'\\' : c);
  return out;
}

std::string Marker() {
  uint8_t m[kMarkerSize];
  BuildArchiveMarker(m);
  // The explicit length keeps the string at kMarkerSize bytes whatever their values.
  return std::string(reinterpret_cast<const char*>(m), kMarkerSize);
}

}  // namespace kiv::fuzz
