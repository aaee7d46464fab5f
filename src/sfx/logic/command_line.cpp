#include "sfx/logic/command_line.h"

#include "support/text.h"

namespace kiv {
namespace {

wchar Lower(wchar c) { return c >= 'A' && c <= 'Z' ? wchar(c - 'A' + 'a') : c; }

void ApplySwitch(const wchar* token, FrontEndState& state) {
  const wchar* value = token + 2;
  switch (Lower(token[1])) {
    case 'd':
      CopyBounded(state.destinationOverride, value, kNameCap);
      break;
    case 'e':
      // Exactly "-el": the restarted copy; longer or shorter forms are ignored.
      if (Lower(token[2]) == 'l' && token[3] == 0) state.elevatedRestart = true;
      break;
    case 'm':
      // The restart channel's name; anything that is not a plain name is
      // ignored.
      if (IsRestartChannelName(value))
        CopyBounded(state.restartChannel, value, kRestartChannelCap);
      else
        state.restartChannel[0] = 0;
      break;
    case 'p':
      CopyBounded(state.passwordOverride, value, kPasswordCap);
      break;
    case 's':
      // Only the third character counts: "-s1anything" is still -s1.
      if (token[2] == 0 || token[2] == '1') {
        state.silentMode = 1;
        state.silentFromCommandLine = true;
      } else if (token[2] == '2') {
        state.silentMode = 2;
        state.silentFromCommandLine = true;
      } else if (Lower(token[2]) == 'p') {
        CopyBounded(state.setupParameters, token + 3, kNameCap);
      }
      break;
    default:
      break;
  }
}

}  // namespace

bool IsRestartChannelName(const wchar* name) {
  size_t n = 0;
  for (; name[n] != 0; ++n) {
    wchar c = name[n];
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '_' || c == '.';
    if (!plain || n + 1 >= kRestartChannelCap) return false;
  }
  return n > 0;
}

const wchar* NextCommandLineToken(const wchar* p, wchar* token) {
  while (IsBlank(*p)) ++p;
  if (*p == 0) return nullptr;
  size_t n = 0;
  bool inQuotes = false;
  while (*p != 0 && n < kNameCap - 1) {
    wchar c = *p;
    if (c == '"') {
      if (p[1] != '"') {
        inQuotes = !inQuotes;
        ++p;
      } else if (p[2] == '"' && !inQuotes) {
        // Three marks outside quotes: the first opens quotes, the pair after
        // it then stores one mark.
        inQuotes = true;
        ++p;
      } else {
        // A pair (or, inside quotes, the first two of three) stores one mark.
        token[n++] = '"';
        p += 2;
      }
      continue;
    }
    if (!inQuotes && IsBlank(c)) break;
    token[n++] = c;
    ++p;
  }
  token[n] = 0;
  return p;
}

void ParseCommandLine(const wchar* commandLine, FrontEndState& state) {
  if (commandLine == nullptr) return;
  wchar token[kNameCap];
  const wchar* p = commandLine;
  bool first = true;
  while ((p = NextCommandLineToken(p, token)) != nullptr) {
    if (first) {
      first = false;
      continue;
    }
    if (token[0] == '-' || token[0] == '/') ApplySwitch(token, state);
  }
}

void AppendCommandLineArgument(WideText& commandLine, const wchar* argument) {
  if (argument == nullptr || argument[0] == 0) return;
  if (commandLine.Length() > 0) commandLine.Append(u' ');
  bool needsQuotes = false;
  for (const wchar* p = argument; *p != 0; ++p)
    if (IsBlank(*p) || *p == '"') needsQuotes = true;
  if (!needsQuotes) {
    commandLine.Append(argument);
    return;
  }
  // Inside quotes every pair of marks stands for one mark, whatever follows it.
  commandLine.Append(u'"');
  for (const wchar* p = argument; *p != 0; ++p) {
    if (*p == '"') commandLine.Append(u'"');
    commandLine.Append(*p);
  }
  commandLine.Append(u'"');
}

}  // namespace kiv
