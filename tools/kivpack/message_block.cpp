/*
 * Turns a catalogue into the block that follows the module: the byte-order mark sets the unit
 * width, a missing start marker is supplied, and the finished bytes are searched for an archive
 * marker.
 */
#include "kivpack/message_block.h"

#include <algorithm>
#include <iterator>

namespace kiv::pack {

bool BuildMessageBlock(const Bytes& catalogue, Bytes& block, std::string& error) {
  block.clear();
  bool utf16 = catalogue.size() >= 2 && catalogue[0] == 0xFF && catalogue[1] == 0xFE;
  size_t start = utf16 ? 2 : 0;
  // The subtraction cannot wrap, since start is 2 only when two bytes exist; UTF-16 needs 26 bytes
  // for the marker.
  bool hasMarker = catalogue.size() - start >= kMessageBlockMarkerLength * (utf16 ? 2 : 1);
  for (size_t i = 0; hasMarker && i < kMessageBlockMarkerLength; ++i) {
    size_t at = start + i * (utf16 ? 2 : 1);
    hasMarker = catalogue[at] == uint8_t(kMessageBlockMarker[i]) && (!utf16 || catalogue[at + 1] == 0);
  }
  if (!hasMarker) {
    const char* header = "***messages**\r\n";
    for (const char* p = header; *p != 0; ++p) {
      block.push_back(uint8_t(*p));
      if (utf16) block.push_back(0);
    }
  }
  // The byte-order mark is dropped so that the start marker comes first.
  block.insert(block.end(), catalogue.begin() + start, catalogue.end());
  const Bytes marker = ArchiveMarker();
  // A match on all but the archive marker's last byte is enough to refuse.
  if (std::search(block.begin(), block.end(), marker.begin(), marker.end() - 1) != block.end()) {
    error = "the message file contains an archive marker";
    return false;
  }
  return true;
}

}  // namespace kiv::pack
