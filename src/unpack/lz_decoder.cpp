#include "unpack/lz_decoder.h"

namespace kiv {

void LzDecoder::Setup() {}

// The packed methods are not decoded yet: nothing is written, so a packed
// entry fails its CRC check honestly instead of producing wrong data.
void LzDecoder::Decode(int version, bool solid) {
  (void)version;
  (void)solid;
  (void)pipe_;
}

}  // namespace kiv
