// Creating the output of an extracted entry, with the replace prompt when
// something of that name already exists.
#pragma once
#include <cstdint>

#include "support/common.h"

namespace kiv {

class DiskFile;
struct ExtractSettings;

// name/nameW hold kNameCap elements and are in-out (a rename answer changes
// them). With `output` null only the existing file is removed. True when the
// output is open on the new file (or, without output, the existing file is
// gone).
bool CreateOutputFile(ExtractSettings& settings, DiskFile* output, char* name, wchar* nameW, int mode, bool& refused,
                      int64_t size, uint32_t fileTime);

// A new name that collides only with the 8.3 alias of an unrelated existing
// file gives that file another alias first. True when a clash was resolved.
// Nothing to do where the file system has no short names.
bool ReleaseShortNameClash(wchar* nameW);

}  // namespace kiv
