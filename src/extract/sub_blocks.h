// Sub-blocks that belong to the file just extracted ("ACL": security data,
// "STM": an alternate stream).
#pragma once
#include "support/common.h"

namespace kiv {

class ArchiveReader;
struct ExtractSettings;

// wideName may be null. Other sub-blocks are ignored.
void ApplySubBlock(ExtractSettings& settings, ArchiveReader& archive, const char* name, const wchar* wideName);

}  // namespace kiv
