// The kivpack command line: create, list, test, extract.
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace kiv::pack {

// Exit codes of kivpack.
inline constexpr int kExitOk = 0;
inline constexpr int kExitWarning = 1;  // done, but some inputs were skipped
inline constexpr int kExitError = 2;

// args are the UTF-8 arguments after the program name.
int RunKivpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kiv::pack
