// The module's command line: tokens with the module's own quoting rules and
// the switches -d, -el, -p, -s, -s1, -s2, -sp.
#pragma once
#include "sfx/logic/front_end_state.h"
#include "sfx/logic/wide_text.h"
#include "support/common.h"

namespace kiv {

// Reads the token at `position` into `token` (kNameCap elements; a token holds
// at most 1023 characters, the rest starts the next token). Returns the
// position after the token, or null when only blanks remain.
const wchar* NextCommandLineToken(const wchar* position, wchar* token);

// Tokenises `commandLine` (the first token is the program name and is never a
// switch) and stores the switches' values in `state`.
void ParseCommandLine(const wchar* commandLine, FrontEndState& state);

// Appends `argument` to `commandLine` (after a blank unless the line is
// empty), quoted so that NextCommandLineToken gives it back unchanged. Used
// where the system hands the program an argument vector instead of one line.
// An empty argument cannot be written in this syntax and is left out; an
// argument of more than 1023 characters comes back split.
void AppendCommandLineArgument(WideText& commandLine, const wchar* argument);

}  // namespace kiv
