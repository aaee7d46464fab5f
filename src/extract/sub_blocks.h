// Sub-blocks: unpacking their data (the comment's, for one), and those that
// belong to the file just extracted ("ACL": security data, "STM": an
// alternate stream).
#pragma once
#include "support/common.h"
#include "support/memory.h"

namespace kiv {

class ArchiveReader;
class DiskFile;
struct ExtractSettings;

// Unpacks the data of the sub-block just read into `byteOut` (when `fileOut`
// is null) or into `fileOut`.
bool UnpackSubBlockData(ArchiveReader& reader, GrowArray<uint8_t>* byteOut, DiskFile* fileOut);

// Applies an "ACL" (security descriptor) or "STM" (alternate stream)
// sub-block to the file just extracted, named `name` / `wideName` (wideName
// may be null). Other sub-blocks are ignored. Where the system keeps neither
// (platform/security_api.h), both are still unpacked and checked.
void ApplySubBlock(ExtractSettings& settings, ArchiveReader& archive, const char* name, const wchar* wideName);

// Unpacks the descriptor, refuses one that is not sound (exit code 3), and
// sets owner, group, access list and, with the privilege for it, the audit
// list; a refusal of the system is a warning (exit code 1).
void SetSecurity(ArchiveReader& archive, const char* name, const wchar* wideName);
// Writes the stream into `name` + its stream name and puts the file's times
// and attributes back. A stream name that does not start with ':', does not
// fit the name buffers with the file name, or still holds a separator once
// made safe (it may only name a stream of this file) is refused with exit
// code 3 and nothing written.
void RestoreStream(ArchiveReader& archive, const char* name, const wchar* wideName);
// Builds `out` = file name + stream name (UTF-16LE bytes) by the rules above;
// false when refused.
bool MakeStreamName(const wchar* fileName, const uint8_t* streamBytes, size_t streamBytesCount, wchar* out);

// A self-relative security descriptor whose owner, group and lists lie
// within its `size` bytes and have the shapes the system accepts.
bool IsSoundSecurityDescriptor(const uint8_t* descriptor, size_t size);

// Asks once per process for the security privilege (which lets the audit
// list be set) and the restore privilege.
void EnablePrivileges();
struct SubBlockPrivileges {
  bool tried = false;
  bool saclAllowed = false;
};
SubBlockPrivileges& Privileges();

}  // namespace kiv
