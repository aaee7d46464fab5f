// Volume names and volume switching for multi-volume archives.
#pragma once
#include <cstddef>

#include "support/common.h"

namespace kiv {

class ArchiveReader;
class DataPipe;

// Rewrites both names (each when given and not empty) in place into the name
// of the following volume. A name whose successor would not fit in
// maxLength elements (terminator included) is refused: false, and neither
// name is changed.
bool FormNextVolumeName(char* name, wchar* nameW, size_t maxLength, bool oldNumbering);

// Position of the last digit of the volume number (new numbering).
char* FindVolumeNumber(char* name);
wchar* FindVolumeNumber(wchar* name);

// Closes the current volume and opens the next one at its first (or
// continuing) header; false when the next volume could not be had, with the
// previous volume open again at the same position.
bool MergeNextVolume(ArchiveReader& archive, DataPipe* pipe, char commandChar);

}  // namespace kiv
