// The kivpack command line: create, list, test, extract.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace kiv::pack {

// Exit codes of kivpack (the table is in --help and the README). test and
// extract end with the module's codes for each kind of failure; create and
// list use the same ones where they meet the same failure.
inline constexpr int kExitOk = 0;
inline constexpr int kExitWarning = 1;  // done, but some inputs were skipped
inline constexpr int kExitError = 2;
inline constexpr int kExitUsage = 64;   // a code no module uses

// "kivpack (Kivtool SFX) 1.2.3"
std::string VersionLine();

// args are the UTF-8 arguments after the program name.
int RunKivpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kiv::pack
