#include "kivpack/extract_command.h"

#include <filesystem>
#include <system_error>

#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "kivpack/file_scan.h"
#include "sfx/console/console_front_end.h"
#include "support/error_state.h"
#include "support/text.h"

namespace kiv::pack {
namespace fs = std::filesystem;

int RunExtract(const ExtractRequest& request, std::ostream& err) {
  std::error_code ec;
  fs::path archive = fs::absolute(PathFromUtf8(request.archive), ec);
  if (ec) {
    err << "kivpack: " << request.archive << ": " << ec.message() << "\n";
    return kExitOpen;
  }
  fs::path previous = fs::current_path(ec);
  if (!request.testOnly) {
    fs::path dest = PathFromUtf8(request.destination.empty() ? "." : request.destination);
    fs::create_directories(dest, ec);
    if (ec || !fs::is_directory(dest, ec)) {
      err << "kivpack: cannot use " << request.destination << " as the destination folder\n";
      return kExitCreate;
    }
    fs::current_path(dest, ec);
    if (ec) {
      err << "kivpack: cannot enter " << request.destination << ": " << ec.message() << "\n";
      return kExitCreate;
    }
  }

  InitLeadByteTable();
  ConsoleFrontEnd console;
  console.SetReplaceMode(request.replace == ReplaceChoice::kYes  ? ReplaceAnswerMode::kAlwaysYes
                         : request.replace == ReplaceChoice::kNo ? ReplaceAnswerMode::kAlwaysNo
                                                                 : ReplaceAnswerMode::kAsk);
  console.SetQuiet(request.quiet);
  if (!request.password.empty()) console.SetPassword(request.password);
  console.InstallInterruptHandler();
  SetFrontEnd(&console);
  ExtractSettings settings;
  settings.testOnly = request.testOnly;
  ExtractModule(CorePath(archive).c_str(), settings);
  // A declined password prompt ends the run as a user break, as the
  // module's dialog records it.
  if (console.flags.stopRequested) RecordExitCode(kExitUserBreak);
  SetFrontEnd(nullptr);
  if (!request.testOnly) fs::current_path(previous, ec);
  return Errors().exitCode;
}

}  // namespace kiv::pack
