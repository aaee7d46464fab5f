// Volume names and volume switching for multi-volume archives.
#pragma once
#include <cstddef>

#include "support/common.h"

namespace kiv {

class ArchiveReader;
struct FileHeader;

// Rewrites both names (each when given and not empty) in place into the name
// of the following volume. A name whose successor would not fit in
// maxLength elements (terminator included) is refused: false, and neither
// name is changed.
bool FormNextVolumeName(char* name, wchar* nameW, size_t maxLength, bool oldNumbering);

// Position of the last digit of the volume number (new numbering).
char* FindVolumeNumber(char* name);
wchar* FindVolumeNumber(wchar* name);

// The current file or sub-block header when its data goes on in the next
// volume; null otherwise.
const FileHeader* SplitEntry(const ArchiveReader& archive);

struct VolumeSwitch {
  // False when the next volume could not be had: the previous volume is open
  // again at the same position.
  bool opened = false;
  // The volume opened under the name formed from the previous one; otherwise
  // the old-numbering name or one the user gave was used, and the sizes of
  // the volumes still to come are no longer known.
  bool namedAsExpected = false;
  // The header read in the new volume: the split entry's continuation, or the
  // first header when nothing was split.
  bool headerFound = false;
};

// Closes the current volume and opens the next one at its first (or
// continuing) header, whose data the position is then at.
VolumeSwitch OpenNextVolume(ArchiveReader& archive, char commandChar);

}  // namespace kiv
