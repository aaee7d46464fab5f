/*
 * Runs a test or an extraction and turns its outcome into an exit code and a summary line. The
 * archive is probed first, then a given password is tried on encrypted headers, then the process
 * enters the destination folder, and only then does the extraction module run. The settings carry
 * the file and byte totals back from the module, while the exit code and error count come from the
 * shared error state. The current folder and the front end are process-wide, set for the run and
 * put back after it.
 */
#include "kivpack/extract_command.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "kivpack/archive_lister.h"
#include "kivpack/english_texts.h"
#include "kivpack/file_scan.h"
#include "sfx/console/console_front_end.h"
#include "support/error_state.h"
#include "support/text.h"

namespace kiv::pack {
namespace fs = std::filesystem;

namespace {

// 1234567 -> "1,234,567"
std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 1234567 at i = 1 (six left) and i = 4 (three left). The test for 0 keeps 123 from
    // becoming ",123".
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string ExtractSummary(bool testOnly, uint64_t files, uint64_t bytes, double seconds, uint32_t errors) {
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  std::string line = std::string(testOnly ? "Tested " : "Extracted ") + Grouped(files) +
                     (files == 1 ? " file, " : " files, ") + Grouped(bytes) + (bytes == 1 ? " byte, in " : " bytes, in ") +
                     time;
  // "all OK" is said only of a test without errors; an extraction without errors ends with the
  // time.
  if (errors != 0) line += errors == 1 ? "; 1 error" : "; " + Grouped(errors) + " errors";
  else if (testOnly) line += "; all OK";
  return line;
}

int RunExtract(const ExtractRequest& request, std::ostream& out, std::ostream& err) {
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  // Made absolute before the current folder changes, or a relative path would be looked up inside
  // the destination.
  fs::path archive = fs::absolute(PathFromUtf8(request.archive), ec);
  if (ec) {
    err << "kivpack: " << request.archive << ": " << ec.message() << "\n";
    return kExitOpen;
  }
  // What the module would leave unsaid (a file with no archive in it ends
  // its run without a word) is named here, with the module's exit codes.
  ListFailure failure;
  std::string error;
  bool encryptedHeaders = false;
  if (!ProbeArchive(archive, failure, error, &encryptedHeaders)) {
    err << "kivpack: " << request.archive << ": " << error << "\n";
    return failure == ListFailure::kCannotOpen ? kExitOpen : kExitNoFiles;
  }
  // A password given for encrypted headers is tried on them first: the run
  // itself would take the headers it cannot decrypt for a damaged entry.
  if (encryptedHeaders && !request.password.empty()) {
    ArchiveListing listing;
    // Only a password failure ends the command here; other listing failures are left for the run
    // itself to meet.
    if (!ReadListing(archive, listing, error, request.password) && listing.failure == ListFailure::kPassword) {
      err << "kivpack: " << request.archive << ": " << error << "\n";
      return kExitNoFiles;
    }
  }
  fs::path previous = fs::current_path(ec);
  if (!request.testOnly) {
    fs::path dest = PathFromUtf8(request.destination.empty() ? "." : request.destination);
    fs::create_directories(dest, ec);
    // A folder that already exists is no error to create_directories; the second test catches a
    // path that is something else.
    if (ec || !fs::is_directory(dest, ec)) {
      err << "kivpack: " << request.destination << ": cannot create the destination folder\n";
      return kExitCreate;
    }
    // The module is not told the destination: it takes effect by being the current folder during
    // the run.
    fs::current_path(dest, ec);
    if (ec) {
      err << "kivpack: " << request.destination << ": cannot enter the destination folder: " << ec.message()
          << "\n";
      return kExitCreate;
    }
  }

  InitLeadByteTable();
  ConsoleFrontEnd console;
  console.SetTexts(request.testOnly ? EnglishTestText : EnglishExtractText);
  console.SetMessagePrefix("kivpack: ");
  console.SetReplaceMode(request.replace == ReplaceChoice::kYes  ? ReplaceAnswerMode::kAlwaysYes
                         : request.replace == ReplaceChoice::kNo ? ReplaceAnswerMode::kAlwaysNo
                                                                 : ReplaceAnswerMode::kAsk);
  console.SetQuiet(request.quiet);
  console.SetVerbose(request.verbose);
  if (!request.password.empty()) console.SetPassword(request.password);
  console.InstallInterruptHandler();
  SetFrontEnd(&console);
  ExtractSettings settings;
  settings.testOnly = request.testOnly;
  ExtractModule(CorePath(archive).c_str(), settings);
  // A declined password prompt ends the run as a user break, as the
  // module's dialog records it.
  if (console.flags.stopRequested) RecordExitCode(kExitUserBreak);
  // The console is a local object, so it must not stay registered after this function returns.
  SetFrontEnd(nullptr);
  if (!request.testOnly) fs::current_path(previous, ec);
  // The clock started before the probe, so the time includes the header checks and any wait at a
  // prompt.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!request.quiet)
    out << ExtractSummary(request.testOnly, settings.filesDone, settings.bytesDone, seconds, Errors().errorCount)
        << "\n";
  return Errors().exitCode;
}

}  // namespace kiv::pack
