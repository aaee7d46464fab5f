#include "extract/sub_blocks.h"

namespace kiv {

// Security data and streams are restored by the Windows module only; until it
// does, both are skipped like any other sub-block (kivpack writes neither).
void ApplySubBlock(ExtractSettings& settings, ArchiveReader& archive, const char* name, const wchar* wideName) {
  (void)settings;
  (void)archive;
  (void)name;
  (void)wideName;
}

}  // namespace kiv
