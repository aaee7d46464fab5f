// What a self-extracting file carries in front of its archive: the kind of
// program (from its PE or ELF header), its size, the message block kivpack
// may have placed after it, and whether the file was signed afterwards.
#pragma once
#include <cstdint>
#include <string>

#include "kivpack/block_writer.h"

namespace kiv::pack {

enum class SignatureState {
  kNone,
  kSigned,        // a certificate table behind the archive, inside the file
  kBeforeArchive, // signed before the archive was appended: it is not covered
  kOutsideFile,   // the header names a table that is not in the file
};

struct ModuleInfo {
  std::string kind;  // "Windows x86-64 GUI", "Linux x86-64 (ELF)", "unknown"
  uint64_t moduleSize = 0;        // the program itself
  uint64_t messageBlockSize = 0;  // 0: none
  SignatureState signature = SignatureState::kNone;
};

// `head` holds the file's bytes in front of the archive (archiveOffset of
// them); fileLength is the whole file's.
ModuleInfo InspectModule(const Bytes& head, uint64_t fileLength);

// One line's text: "Windows x86 GUI, 332800 bytes, no message block, signed".
std::string DescribeModule(const ModuleInfo& module);

}  // namespace kiv::pack
