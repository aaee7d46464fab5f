// The module's command-line parser over the input as UTF-16LE. Each token,
// written back with AppendCommandLineArgument, must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness.h"
#include "sfx/logic/command_line.h"
#include "sfx/logic/front_end_state.h"
#include "support/text.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  std::vector<wchar> line(size / 2 + 1, 0);
  for (size_t i = 0; i < size / 2; ++i) line[i] = wchar(data[2 * i] | data[2 * i + 1] << 8);
  try {
    FrontEndFlags flags;
    FrontEndState state(flags);
    ParseCommandLine(line.data(), state);

    // Round trip of every token that the quoting can express.
    std::vector<std::vector<wchar>> tokens;
    wchar token[kNameCap];
    for (const wchar* p = line.data(); p != nullptr;) {
      p = NextCommandLineToken(p, token);
      if (p == nullptr && token[0] == 0) break;
      size_t n = 0;
      while (token[n]) ++n;
      if (n > 0 && n < 1023) tokens.emplace_back(token, token + n + 1);
    }
    WideText joined;
    for (const auto& t : tokens) AppendCommandLineArgument(joined, t.data());
    const wchar* p = joined.Str();
    for (const auto& t : tokens) {
      p = NextCommandLineToken(p, token);
      size_t n = 0;
      while (token[n] && t[n] && token[n] == t[n]) ++n;
      if (token[n] != t[n]) __builtin_trap();
      if (p == nullptr) break;
    }
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
