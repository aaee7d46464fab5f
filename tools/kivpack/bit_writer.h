// Most-significant-bit-first bit output, the order in which the decoder's
// bit reader takes bits from each byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiv::pack {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;
  ~BitWriter() { Flush(); }

  // Writes the low `count` bits of `value` (count 0..32), highest bit first.
  void Write(uint32_t value, int count) {
    if (count == 0) return;
    acc_ = (acc_ << count) | (uint64_t(value) & ((uint64_t(1) << count) - 1));
    bits_ += count;
    bitCount_ += uint64_t(count);
    if (bits_ >= 32) Drain();
  }

  // Pads with zero bits up to the next byte boundary of the stream.
  void AlignToByte() { Write(0, int((8 - (bitCount_ & 7)) & 7)); }

  // Bits written since construction (padding included).
  uint64_t BitCount() const { return bitCount_; }

  // Moves every complete byte to the output; a partial last byte is kept
  // until AlignToByte or the end.
  void Flush();

 private:
  void Drain() {
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(uint8_t(acc_ >> bits_));
    }
  }

  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int bits_ = 0;
  uint64_t bitCount_ = 0;
};

}  // namespace kiv::pack
