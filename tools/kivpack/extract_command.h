// kivpack's test and extract commands: the self-extractor's own extraction
// run, with the terminal front end.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

namespace kiv::pack {

enum class ReplaceChoice { kAsk, kYes, kNo };

struct ExtractRequest {
  std::string archive;      // UTF-8 path
  std::string destination;  // UTF-8 path; created when missing (extract only)
  bool testOnly = false;
  ReplaceChoice replace = ReplaceChoice::kAsk;
  bool quiet = false;    // only errors: no progress line, no summary
  bool verbose = false;  // a line for every entry
  std::u16string password;  // empty: asked on the terminal when needed
};

// Returns the run's exit code (the error state's codes). The summary goes to
// `out`, kivpack's own messages to `err`.
int RunExtract(const ExtractRequest& request, std::ostream& out, std::ostream& err);

// The summary line of a run: "Extracted 3 files, 1,234 bytes, in 0.21 s".
std::string ExtractSummary(bool testOnly, uint64_t files, uint64_t bytes, double seconds, uint32_t errors);

}  // namespace kiv::pack
