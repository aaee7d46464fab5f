// kivpack's test and extract commands: the self-extractor's own extraction
// run, with the terminal front end.
#pragma once
#include <ostream>
#include <string>

namespace kiv::pack {

enum class ReplaceChoice { kAsk, kYes, kNo };

struct ExtractRequest {
  std::string archive;      // UTF-8 path
  std::string destination;  // UTF-8 path; created when missing (extract only)
  bool testOnly = false;
  ReplaceChoice replace = ReplaceChoice::kAsk;
  bool quiet = false;
  std::u16string password;  // empty: asked on the terminal when needed
};

// Returns the run's exit code (the error state's codes).
int RunExtract(const ExtractRequest& request, std::ostream& err);

}  // namespace kiv::pack
