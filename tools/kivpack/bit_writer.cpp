#include "kivpack/bit_writer.h"

namespace kiv::pack {

void BitWriter::Flush() {
  Drain();
  // A partial byte is written padded with zero bits, so the output always
  // holds every bit written so far.
  if (bits_ > 0) {
    const int pad = 8 - bits_;
    out_.push_back(uint8_t(acc_ << pad));
    bitCount_ += uint64_t(pad);
    bits_ = 0;
  }
  acc_ = 0;
}

}  // namespace kiv::pack
