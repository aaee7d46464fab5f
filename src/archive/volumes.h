// Volume switching for multi-volume archives.
#pragma once

namespace kiv {

class ArchiveReader;
class DataPipe;

// Closes the current volume and opens the next one at its first (or
// continuing) header; false when the next volume could not be had.
bool MergeNextVolume(ArchiveReader& archive, DataPipe* pipe, char commandChar);

}  // namespace kiv
