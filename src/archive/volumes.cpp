#include "archive/volumes.h"

namespace kiv {

// Multi-volume sets are not read yet: the next volume is reported as missing,
// so a split entry ends short and fails its CRC check.
bool MergeNextVolume(ArchiveReader& archive, DataPipe* pipe, char commandChar) {
  (void)archive;
  (void)pipe;
  (void)commandChar;
  return false;
}

}  // namespace kiv
