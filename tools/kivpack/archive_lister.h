// kivpack list: the archive reader's header walk, one row per entry. It reads
// headers only and never touches entry data.
#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "kivpack/block_writer.h"
#include "kivpack/module_info.h"

namespace kiv::pack {

// A sub-block that belongs to the entry before it.
struct ListedSubBlock {
  std::string kind;         // "ACL" or "STM"
  std::u16string streamName;  // STM: the stream's name as stored
  uint64_t unpSize = 0;
  bool encrypted = false;
};

struct ListedEntry {
  std::u16string name;
  uint16_t flags = 0;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  uint8_t hostOS = 0;
  uint32_t fileCrc = 0;
  LocalTime mtime;
  uint8_t unpVersion = 0;
  uint8_t method = 0;
  uint32_t attributes = 0;
  bool directory = false;
  bool checksumOk = true;
  std::vector<ListedSubBlock> subBlocks;
};

// Why a listing could not be read.
enum class ListFailure { kNone, kCannotOpen, kNotArchive, kPassword, kDamaged };

struct ArchiveListing {
  ListFailure failure = ListFailure::kNone;  // set when ReadListing fails
  uint64_t sfxOffset = 0;
  ModuleInfo module;  // what precedes the archive, when sfxOffset is not 0
  uint16_t mainFlags = 0;
  bool mainChecksumOk = true;
  bool hasComment = false;
  uint32_t commentSize = 0;
  bool commentUtf16 = false;
  size_t otherBlocks = 0;  // sub-blocks other than the comment, unknown blocks
  bool endFound = false;
  std::vector<std::string> volumes;  // names of the volumes after the first
  // One per header: an entry split across volumes has a row for each part.
  std::vector<ListedEntry> entries;
  std::vector<std::string> problems;  // damage met during the walk
};

// False with a message when the file is not an archive or cannot be read.
// Damage after the main header ends the walk and is noted in problems.
// Archives with encrypted headers need the password.
bool ReadListing(const std::filesystem::path& path, ArchiveListing& listing, std::string& error,
                 const std::u16string& password = {});

// Whether the file can be opened and holds an archive (a marker and a main
// header where a reader finds them); false with a message and the reason.
// `encryptedHeaders` tells whether reading on needs the password.
bool ProbeArchive(const std::filesystem::path& path, ListFailure& failure, std::string& error,
                  bool* encryptedHeaders = nullptr);

void PrintListing(const ArchiveListing& listing, const std::string& archiveName, std::ostream& out);

}  // namespace kiv::pack
