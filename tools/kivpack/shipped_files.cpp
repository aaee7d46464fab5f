/*
 * Turns an option's value into the path of a file, trying it first as a path and then as the name
 * of a module or catalogue. ResolveShipped gets a bare file name from ShippedFileName and joins it
 * to each folder its caller passes in. ShippedFolders builds such a list from the running
 * program's location, and the list is empty when that location is unknown.
 */
#include "kivpack/shipped_files.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "kivpack/file_scan.h"

#ifndef KIVPACK_DATA_RELATIVE
#define KIVPACK_DATA_RELATIVE "../share/kivpack"
#endif

namespace kiv::pack {
namespace fs = std::filesystem;

namespace {

fs::path ProgramFile() {
#ifdef _WIN32
  std::wstring name(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()));
  // A return equal to the buffer size means the path was cut short, so it counts as unknown too.
  if (length == 0 || length >= name.size()) return {};
  name.resize(length);
  return fs::path(name);
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
#endif
}

// The colon is refused as well, since on Windows "c:x" names a drive.
bool PlainName(const std::string& value) {
  if (value.empty() || value == "." || value == "..") return false;
  for (char c : value)
    if (c == '/' || c == '\\' || c == ':') return false;
  return true;
}

}  // namespace

std::string ShippedFileName(ShippedKind kind, const std::string& name) {
  if (kind == ShippedKind::kModule) {
    if (name == "linux") return "kivsfx";
    if (name == "win32") return "kivsfx-win32.exe";
    if (name == "win64") return "kivsfx-win64.exe";
    return {};
  }
  // One character outside the set rejects the whole name, so "English" gives an empty result.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return {};
  return name.empty() ? std::string() : "kivsfx-" + name + ".msg";
}

std::vector<fs::path> ShippedFolders() {
  const fs::path program = ProgramFile();
  if (program.empty()) return {};
  const fs::path folder = program.parent_path();
  // Normalising works on the text alone: /usr/bin gives /usr/share/kivpack.
  return {folder, (folder / PathFromUtf8(KIVPACK_DATA_RELATIVE)).lexically_normal()};
}

bool ResolveShipped(ShippedKind kind, const std::string& value, const std::vector<fs::path>& folders, fs::path& path,
                    std::string& error) {
  const char* what = kind == ShippedKind::kModule ? "module" : "message catalogue";
  std::error_code ec;
  path = PathFromUtf8(value);
  // An existing file wins over a shipped name: with a file "linux" in the current directory,
  // "linux" means that file.
  if (fs::is_regular_file(path, ec) || !PlainName(value)) return true;  // read (or reported) as a path
  const std::string file = ShippedFileName(kind, value);
  if (file.empty()) {
    error = kind == ShippedKind::kModule
                ? "no file " + value + ", and no module of that name (the modules are linux, win32 and win64)"
                : "no file " + value + ", and no catalogue of that name (names are letters, digits, - and _)";
    return false;
  }
  std::string looked;
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / file;
    if (fs::is_regular_file(candidate, ec)) {
      path = candidate;
      return true;
    }
    // Misses are gathered in search order for the error text; path still holds the value as given.
    looked += (looked.empty() ? "" : ", ") + PathToUtf8(candidate);
  }
  error = std::string("no ") + what + " " + value + " (" + file + "): looked for " +
          (looked.empty() ? "it nowhere (the program's folder is unknown)" : looked);
  return false;
}

}  // namespace kiv::pack
