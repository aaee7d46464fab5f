// The host side of kivpack create: paths given on the command line, file
// attributes and times, and the recursive scan that turns inputs into
// archive entries.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivpack/archive_writer.h"

namespace kiv::pack {

// Command-line arguments are UTF-8 on every host.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);
// A path as the core's file layer takes it: UTF-16 with backslashes.
std::u16string CorePath(const std::filesystem::path& path);

struct HostFileInfo {
  bool isDirectory = false;
  bool isRegular = false;
  uint64_t size = 0;
  uint32_t attributes = 0;  // Windows bits: read-only, directory, archive (and hidden/system on Windows)
  LocalTime mtime;
  std::optional<LocalTime> ctime;  // creation time, where the host keeps one
  std::optional<LocalTime> atime;
};
// Follows symbolic links. On POSIX hosts read-only is the owner's missing
// write bit and every file has the archive bit, as a file written on Windows
// would.
bool ReadHostFileInfo(const std::filesystem::path& path, HostFileInfo& info, std::string& error);

struct ScanItem {
  std::filesystem::path source;
  EntryInfo entry;
  bool directory = false;
  uint64_t size = 0;
};

// Entry names are relative: an input file is stored under its own name, an
// input folder under its name followed by everything inside it, recursively
// (folder before contents, names sorted). An input such as "." or "/" that
// has no name of its own contributes its contents at the top level. Symbolic
// links met inside folders are followed to files but not to folders;
// other special files are skipped with a warning.
struct ScanResult {
  std::vector<ScanItem> items;
  std::vector<std::string> warnings;
};
bool ScanInputs(const std::vector<std::filesystem::path>& inputs, bool allTimes,
                ScanResult& result, std::string& error);

// Adds execute permission wherever read permission is set (POSIX only).
bool MarkExecutable(const std::filesystem::path& path);

}  // namespace kiv::pack
