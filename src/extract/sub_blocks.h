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

// wideName may be null. Other sub-blocks are ignored.
void ApplySubBlock(ExtractSettings& settings, ArchiveReader& archive, const char* name, const wchar* wideName);

}  // namespace kiv
