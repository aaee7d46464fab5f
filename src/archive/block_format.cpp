#include "archive/block_format.h"

namespace kiv {

void BuildArchiveMarker(uint8_t out[kMarkerSize]) {
  // Stored masked, with the mask read through a volatile so that the
  // compiler cannot fold the marker back into a constant of the program.
  static const uint8_t kMasked[kMarkerSize] = {0x4B ^ 0xA5, 0x69 ^ 0xA5, 0x76 ^ 0xA5, 0x21 ^ 0xA5,
                                               0x1A ^ 0xA5, 0x07 ^ 0xA5, 0x00 ^ 0xA5};
  static volatile uint8_t mask = 0xA5;
  uint8_t m = mask;
  for (uint32_t i = 0; i < kMarkerSize; ++i) out[i] = uint8_t(kMasked[i] ^ m);
}

}  // namespace kiv
