/*
 * Describes the bytes in front of an archive by reading their headers directly. InspectModule
 * tries PE, then ELF, and then splits the bytes at the message block's marker into program and
 * block; DescribeModule turns the result into text. The read helpers check no bounds, so the
 * callers compare sizes before each group of reads.
 */
#include "kivpack/module_info.h"

#include <algorithm>
#include <cstdio>

#include "kivpack/message_block.h"
#include "sfx/logic/message_catalog.h"

namespace kiv::pack {
namespace {

// Needs at + 2 <= b.size(); the caller has to make sure of it.
uint32_t Read16(const Bytes& b, size_t at, bool bigEndian = false) {
  return bigEndian ? uint32_t(b[at]) << 8 | b[at + 1] : b[at] | uint32_t(b[at + 1]) << 8;
}

uint32_t Read32(const Bytes& b, size_t at) { return Read16(b, at) | Read16(b, at + 2) << 16; }

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", unsigned(v));
  return buf;
}

// The PE header behind the DOS stub: machine, subsystem and the certificate
// table (data directory 4, whose address is a file offset, not an RVA).
bool InspectPe(const Bytes& head, uint64_t fileLength, ModuleInfo& info) {
  // 0x40 bytes cover the four-byte header offset stored at 0x3C.
  if (head.size() < 0x40 || head[0] != 'M' || head[1] != 'Z') return false;
  const size_t pe = Read32(head, 0x3C);
  // Testing pe against the size first keeps the subtraction from wrapping; 24 is the four-byte
  // signature plus the 20-byte COFF header.
  if (pe > head.size() || head.size() - pe < 24 || Read32(head, pe) != 0x00004550) return false;
  const uint32_t machine = Read16(head, pe + 4);
  const size_t optional = pe + 24;
  // The declared size is cut to the bytes present, so a check against optionalSize also guards the
  // reads from head below.
  const size_t optionalSize = std::min<size_t>(Read16(head, pe + 20), head.size() - optional);
  info.kind = "Windows ";
  info.kind += machine == 0x14C ? "x86" : machine == 0x8664 ? "x86-64" : machine == 0xAA64 ? "ARM64" : "machine " + Hex(machine);
  // The subsystem is the two bytes at 68, the same place in PE32 and PE32+.
  if (optionalSize >= 70) {
    const uint32_t subsystem = Read16(head, optional + 68);
    if (subsystem == 2) info.kind += " GUI";
    if (subsystem == 3) info.kind += " console";
  }
  if (optionalSize < 2) return true;
  const uint32_t magic = Read16(head, optional);
  if (magic != 0x10B && magic != 0x20B) return true;
  // PE32+ has wider fields, so its directory count sits 16 bytes later. The certificate entry is
  // then at 92 + 4 + 32 = 128 for PE32 and at 144 for PE32+.
  const size_t countAt = magic == 0x10B ? 92 : 108;
  const size_t directories = countAt + 4;
  const size_t security = directories + 4 * 8;
  // Directory 4 exists only when the count is at least 5.
  if (optionalSize < security + 8 || Read32(head, optional + countAt) <= 4) return true;
  const uint64_t offset = Read32(head, optional + security);
  const uint64_t size = Read32(head, optional + security + 4);
  if (size == 0) return true;
  // Both values are 64-bit here, so the sum of two 32-bit fields cannot wrap. A table starting
  // inside head lies in front of the archive.
  if (offset + size > fileLength)
    info.signature = SignatureState::kOutsideFile;
  else if (offset < head.size())
    info.signature = SignatureState::kBeforeArchive;
  else
    info.signature = SignatureState::kSigned;
  return true;
}

bool InspectElf(const Bytes& head, ModuleInfo& info) {
  if (head.size() < 20 || head[0] != 0x7F || head[1] != 'E' || head[2] != 'L' || head[3] != 'F') return false;
  // Byte 5 gives the data encoding, where 2 means big-endian; the machine field is at 18 in 32-bit
  // and 64-bit files alike.
  const uint32_t machine = Read16(head, 18, head[5] == 2);
  std::string name;
  switch (machine) {
    case 3: name = "x86"; break;
    case 40: name = "ARM"; break;
    case 62: name = "x86-64"; break;
    case 183: name = "AArch64"; break;
    case 243: name = "RISC-V"; break;
    default: name = "machine " + std::to_string(machine); break;
  }
  info.kind = "Linux " + name + " (ELF)";
  return true;
}

// The message block starts at the first of its markers (single bytes or
// UTF-16LE) that the module's search reaches: chunks overlapping by 16 bytes,
// each searched up to 16 (UTF-16: 32) bytes before its end.
size_t FindMessageBlock(const Bytes& head) {
  constexpr size_t kLastChunkAt = size_t(kCatalogChunks - 1) * (kCatalogChunk - 16);
  const char* marker = kMessageBlockMarker;
  const size_t n = kMessageBlockMarkerLength;
  Bytes narrow(marker, marker + n), wide;
  for (size_t i = 0; i < n; ++i) wide.insert(wide.end(), {uint8_t(marker[i]), 0});
  // Stays at the end of head when no marker is found, which makes the block size 0.
  size_t found = head.size();
  for (const auto& [form, lastStart] : {std::pair{&narrow, kLastChunkAt + kCatalogChunk - 16},
                                        std::pair{&wide, kLastChunkAt + kCatalogChunk - 32}}) {
    // The first hit of each form is enough: if it lies beyond lastStart, so do the later ones.
    const auto at = std::search(head.begin(), head.end(), form->begin(), form->end());
    const size_t offset = size_t(at - head.begin());
    if (at != head.end() && offset <= lastStart) found = std::min(found, offset);
  }
  return found;
}

}  // namespace

ModuleInfo InspectModule(const Bytes& head, uint64_t fileLength) {
  ModuleInfo info;
  // InspectPe returns false only before it writes to info, so InspectElf starts with an untouched
  // one.
  if (!InspectPe(head, fileLength, info) && !InspectElf(head, info)) info.kind = "unknown";
  info.moduleSize = FindMessageBlock(head);
  info.messageBlockSize = head.size() - info.moduleSize;
  return info;
}

std::string DescribeModule(const ModuleInfo& module) {
  std::string text = module.kind + ", " + std::to_string(module.moduleSize) + " bytes, ";
  if (module.messageBlockSize != 0)
    text += "message block of " + std::to_string(module.messageBlockSize) + " bytes, ";
  else
    text += "no message block, ";
  switch (module.signature) {
    case SignatureState::kNone: text += "not signed"; break;
    case SignatureState::kSigned: text += "signed"; break;
    case SignatureState::kBeforeArchive: text += "signed before the archive was added (not covered)"; break;
    case SignatureState::kOutsideFile: text += "certificate table outside the file"; break;
  }
  return text;
}

}  // namespace kiv::pack
