/*
 * Unpacks the data attached to an archive entry and applies two kinds of it, security descriptors
 * and alternate streams, to the file just extracted. ApplySubBlock picks the handler by the
 * sub-block's name, and both handlers get their bytes through UnpackSubBlockData, which works on
 * the reader's current subHeader. That header must therefore stay in place until the handler
 * returns. Descriptor layouts and stream names come from the archive, so they are checked before
 * they reach the system.
 */
#include "extract/sub_blocks.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "extract/data_pipe.h"
#include "support/disk_file.h"
#include "support/error_state.h"
#include "support/front_end.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/platform/file_api.h"
#include "support/platform/security_api.h"
#include "support/text.h"
#include "extract/extract_settings.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

void ShowHidden(ArchiveReader& reader, int id, const wchar* argument) {
  ReportArchiveMessage(reader.WideName(), UI().LoadText(id), argument);
}

}  // namespace

bool UnpackSubBlockData(ArchiveReader& reader, GrowArray<uint8_t>* byteOut, DiskFile* fileOut) {
  FileHeader& sub = reader.subHeader;
  // The header's own CRC comes first because the method, sizes, flags and salt used below are all
  // read from that header.
  if (reader.lastHeaderCrc != sub.crc) {
    ShowHidden(reader, kMsgSubBlockHeaderCrc, u"");
    RecordExitCode(kExitCrc);
    return false;
  }
  if (sub.method < '0' || sub.method > '5' || sub.unpVersion > 36) {
    ShowHidden(reader, kMsgSubBlockMethod, u"");
    return false;
  }
  // No packed data and no continuation in a next volume counts as success. The output is left
  // untouched, so a new array stays empty, and SetSecurity then refuses it as too short for a
  // descriptor.
  if (sub.packSize == 0 && !(sub.flags & kFileToNextVolume)) return true;

  DataPipe pipe;
  LzDecoder decoder(pipe);
  decoder.Setup();
  // The array gets its full size before the pipe is given its address, since resizing it later
  // could move the bytes. When a file is given it takes precedence, and with neither output the
  // data is still decoded for the CRC check.
  if (fileOut == nullptr && byteOut != nullptr) {
    byteOut->SetCount(sub.unpSize);
    pipe.DirectOutputToMemory(byteOut->Data(), sub.unpSize);
  }
  if (sub.flags & kFileEncrypted) {
    const wchar* password = reader.password;
    if (password[0] == 0) return false;
    pipe.SetDecryption(sub.unpVersion, password, (sub.flags & kFileHasSalt) ? sub.salt : nullptr,
                       sub.unpVersion >= 36);
  }
  pipe.packedLeft = sub.packSize;
  pipe.showProgress = false;
  pipe.AttachFiles(&reader, fileOut);
  pipe.volumeContinuation = (sub.flags & kFileToNextVolume) != 0;
  pipe.entryHeader = &sub;
  UnpackEntry(pipe, decoder, sub, sub.unpSize, false);
  // The pipe's CRC lacks the final inversion, so the stored value is inverted for the comparison:
  // a stored 0x352441C2 matches 0xCADBBE3D in the pipe.
  if (pipe.unpackedCrc != ~sub.fileCrc) {
    wchar name[kNameCap];
    ToWideBounded(sub.name, name, kNameCap);
    ShowHidden(reader, kMsgSubBlockDataCrc, name);
    RecordExitCode(kExitCrc);
    // Emptied so that a caller cannot go on with damaged bytes.
    if (byteOut != nullptr) byteOut->SetCount(0);
    return false;
  }
  return true;
}

// --- security descriptors ---------------------------------------------------

namespace {

constexpr size_t kDescriptorHeader = 20;  // revision, padding, control, four offsets
// Self-relative means that the owner, group and lists are given as offsets from the descriptor's
// first byte instead of as pointers.
constexpr uint16_t kSelfRelative = 0x8000;
constexpr uint16_t kDaclPresent = 0x0004;
constexpr uint16_t kSaclPresent = 0x0010;

// Little-endian reads byte by byte, independent of alignment and host byte order. The bytes 04 80
// give 0x8004, a self-relative descriptor with an access list.
uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A security identifier at `offset`: revision 1, at most 15 sub-authorities,
// all of it inside the descriptor.
bool SidFits(const uint8_t* d, size_t size, uint32_t offset) {
  // The order matters: offset > size is tested before the subtraction, which is unsigned and would
  // wrap. The 8 bytes are the revision, the sub-authority count and a six-byte authority.
  if (offset < kDescriptorHeader || offset > size || size - offset < 8) return false;
  const uint8_t* sid = d + offset;
  if (sid[0] != 1 || sid[1] > 15) return false;
  // Each sub-authority takes 4 bytes, so an identifier with 5 of them needs 28.
  return size - offset >= 8 + 4 * size_t(sid[1]);
}

// An access list at `offset`: revision 2 or 4, its stated size inside the
// descriptor, every entry inside that size.
bool AclFits(const uint8_t* d, size_t size, uint32_t offset) {
  if (offset < kDescriptorHeader || offset > size || size - offset < 8) return false;
  const uint8_t* acl = d + offset;
  if (acl[0] != 2 && acl[0] != 4) return false;
  const size_t aclSize = U16(acl + 2);
  if (aclSize < 8 || aclSize > size - offset) return false;
  size_t at = 8;
  // Before each step `at` is at most aclSize, so the subtractions cannot wrap, and the minimum
  // entry size of 4 keeps the walk moving. With aclSize 28 and one entry of 20 bytes, `at` goes
  // from 8 to 28; a second claimed entry would find 0 bytes left and fail.
  for (uint32_t n = U16(acl + 4); n > 0; --n) {
    if (aclSize - at < 4) return false;
    const size_t aceSize = U16(acl + at + 2);
    if (aceSize < 4 || aceSize > aclSize - at) return false;
    at += aceSize;
  }
  return true;
}

}  // namespace

bool IsSoundSecurityDescriptor(const uint8_t* descriptor, size_t size) {
  if (descriptor == nullptr || size < kDescriptorHeader) return false;
  const uint16_t control = U16(descriptor + 2);
  if (descriptor[0] != 1 || !(control & kSelfRelative)) return false;
  const uint32_t owner = U32(descriptor + 4), group = U32(descriptor + 8);
  const uint32_t sacl = U32(descriptor + 12), dacl = U32(descriptor + 16);
  // An offset of 0 means the part is absent, which is accepted. The two lists are examined only
  // when their control bit says they are present.
  if (owner != 0 && !SidFits(descriptor, size, owner)) return false;
  if (group != 0 && !SidFits(descriptor, size, group)) return false;
  if ((control & kSaclPresent) && sacl != 0 && !AclFits(descriptor, size, sacl)) return false;
  if ((control & kDaclPresent) && dacl != 0 && !AclFits(descriptor, size, dacl)) return false;
  return true;
}

SubBlockPrivileges& Privileges() {
  static SubBlockPrivileges state;
  return state;
}

void EnablePrivileges() {
  SubBlockPrivileges& state = Privileges();
  if (state.tried) return;
  // Set before the attempt, so a failure is not retried for every later file.
  state.tried = true;
  const platform::SecurityCalls& calls = platform::Security();
  const platform::TokenHandle token = calls.openAdjustToken();
  if (token == platform::kNoToken) return;
  // Only this result is kept, because SetSecurity needs it to decide on the audit list. The
  // restore privilege is requested without looking at the outcome.
  if (calls.enablePrivilege(token, u"SeSecurityPrivilege")) state.saclAllowed = true;
  calls.enablePrivilege(token, u"SeRestorePrivilege");
  calls.closeToken(token);
}

void SetSecurity(ArchiveReader& archive, const char* name, const wchar* wideName) {
  GrowArray<uint8_t> descriptor;
  if (!UnpackSubBlockData(archive, &descriptor, nullptr)) return;
  const platform::SecurityCalls& calls = platform::Security();
  // The descriptor goes to the system as it is, so it is checked first: one
  // whose parts lie outside the bytes it came in is refused like damaged data.
  if (!IsSoundSecurityDescriptor(descriptor.Data(), descriptor.Count()) ||
      !calls.isValidDescriptor(descriptor.Data(), descriptor.Count())) {
    wchar subName[kNameCap];
    ToWideBounded(archive.subHeader.name, subName, kNameCap);
    ShowHidden(archive, kMsgSubBlockDataCrc, subName);
    RecordExitCode(kExitCrc);
    return;
  }
  // Placed after the checks so that a damaged descriptor is reported even where the system cannot
  // apply one.
  if (!calls.applies()) return;
  EnablePrivileges();
  uint32_t parts = platform::kOwnerSecurity | platform::kGroupSecurity | platform::kDaclSecurity;
  // The audit list is requested only with its privilege; without it the system would refuse the
  // call, and the owner, group and access list would not be set either.
  if (Privileges().saclAllowed) parts |= platform::kSaclSecurity;
  const bool set = wideName != nullptr ? calls.setFileSecurityWide(wideName, parts, descriptor.Data())
                                       : calls.setFileSecurityNarrow(name, parts, descriptor.Data());
  if (!set) {
    wchar shown[kNameCap];
    if (wideName != nullptr) CopyBounded(shown, wideName, kNameCap);
    else ToWideBounded(name, shown, kNameCap);
    ShowHidden(archive, kMsgSecurityNotSet, shown);
    RecordExitCode(kExitWarning);
  }
}

// --- alternate streams -------------------------------------------------------

bool MakeStreamName(const wchar* fileName, const uint8_t* streamBytes, size_t streamBytesCount, wchar* out) {
  size_t length = 0;
  if (fileName[0] != 0 && fileName[1] == 0) {
    // "x:name" would read as drive x.
    out[length++] = '.';
    out[length++] = '\\';
  }
  const size_t fileLength = WideLength(fileName);
  // Two bytes make one unit, so an odd last byte is ignored.
  const size_t units = streamBytesCount / 2;
  // Name, stream name and the terminator must fit the name buffers.
  if (length + fileLength + units > kNameCap - 1) return false;
  // The count is tested first, so U16 does not read from an empty array.
  if (units == 0 || U16(streamBytes) != ':') return false;
  for (size_t i = 0; i < fileLength; ++i) out[length++] = fileName[i];
  // Index of the colon. For file x and stream :s the result is .\x:s, with streamStart 3 and the
  // part to be cleaned starting at 4.
  const size_t streamStart = length;
  for (size_t i = 0; i < units; ++i) out[length++] = wchar(U16(streamBytes + 2 * i));
  out[length] = 0;
  // The part after the colon names a stream of this file and nothing else.
  wchar* stream = out + streamStart + 1;
  MakeSafeRelative(stream, stream);
  if (stream[0] == 0) return false;
  for (const wchar* p = stream; *p != 0; ++p)
    if (IsSeparator(*p)) return false;
  return true;
}

void RestoreStream(ArchiveReader& archive, const char* name, const wchar* wideName) {
  wchar fileName[kNameCap];
  if (wideName != nullptr && wideName[0] != 0) CopyBounded(fileName, wideName, kNameCap);
  else ToWideBounded(name, fileName, kNameCap);
  const GrowArray<uint8_t>& extra = archive.subHeader.extraData;
  wchar full[kNameCap];
  if (!MakeStreamName(fileName, extra.Data(), extra.Count(), full)) {
    RecordExitCode(kExitCrc);
    return;
  }
  const platform::SecurityCalls& calls = platform::Security();
  if (!calls.applies()) {
    UnpackSubBlockData(archive, nullptr, nullptr);  // checked, written nowhere
    return;
  }
  char narrowFull[kNameCap];
  ToNarrowBounded(full, narrowFull, kNameCap);
  ScanEntry found;
  // Looked up before the stream is written, so `found` holds the times and attributes to put back.
  const bool exists = LookUpEntry(nullptr, fileName, found);
  // A read-only file would refuse the stream's creation, so the attribute is lifted for now and
  // returns with the last WriteAttributes.
  if (exists && (found.attributes & kAttrReadOnly))
    WriteAttributes(nullptr, fileName, found.attributes & ~kAttrReadOnly);
  {
    DiskFile stream;
    if (stream.CreateOrReport(narrowFull, full, true) && UnpackSubBlockData(archive, nullptr, &stream))
      stream.Close();
    // Otherwise the unfinished stream is removed as the object goes.
  }
  if (exists) {
    // Writing a stream changes the file's times: they are put back, and
    // then its attributes (a folder needs backup semantics to be opened).
    const platform::FileHandle file =
        platform::CreateFileWide(fileName, platform::kGenericWrite, platform::kShareRead | platform::kShareWrite,
                                 platform::kOpenExisting, platform::kFlagBackupSemantics);
    if (file != platform::kInvalidFile) {
      platform::SetFileTime(file, &found.creationTime, &found.accessTime, &found.writeTime);
      platform::CloseFile(file);
    }
    // Comes last because a read-only attribute set earlier would make the open for writing above
    // fail.
    WriteAttributes(nullptr, fileName, found.attributes);
  }
}

void ApplySubBlock(ExtractSettings& settings, ArchiveReader& archive, const char* name, const wchar* wideName) {
  // An ACL sub-block is skipped without being unpacked unless the settings ask for security; a
  // stream is restored regardless of that setting.
  const char* kind = archive.subHeader.name;
  if (settings.restoreSecurity && std::strcmp(kind, "ACL") == 0) SetSecurity(archive, name, wideName);
  else if (std::strcmp(kind, "STM") == 0) RestoreStream(archive, name, wideName);
}

}  // namespace kiv
