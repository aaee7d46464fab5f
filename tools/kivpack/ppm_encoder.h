// The PPM compressor: codes bytes with the decoder's own model through a
// range encoder that mirrors the decoder's range decoder step for step, and
// writes the PPM items of the packed stream (escape codes for literal escape
// bytes, matches and the end of an entry).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kivpack/filter_writer.h"

namespace kiv::pack {

enum class PackMethod : uint8_t { kAuto, kLz, kPpm };

// Orders a block header can carry: 2..16, then 19, 22, ... 64.
bool PpmOrderEncodable(int order);
// The header's order code for an encodable order.
int PpmOrderCode(int order);

struct PpmEncoderOptions {
  int order = 6;
  // The most model memory, 1..256 MiB; a model is sized down to the bytes it
  // will code (see SizeModel). The decoder allocates what the block header
  // names.
  int memoryMb = 64;
  // Long repeats and runs become match items (escape codes 4 and 5).
  bool matches = true;
};

struct PpmStats {
  uint64_t restarts = 0;     // model restarts because its memory was full
  uint64_t matches = 0;      // escape code 4 items
  uint64_t runs = 0;         // escape code 5 items
  uint64_t escapedBytes = 0; // data bytes equal to the escape byte
  uint64_t blocks = 0;       // block headers written
};

// Carry-less range encoder; the decoder reads exactly the bytes it writes.
class PpmRangeEncoder {
 public:
  explicit PpmRangeEncoder(std::vector<uint8_t>& out) : out_(out) {}
  void Start() {
    low_ = 0;
    range_ = 0xFFFFFFFF;
  }
  void Encode(uint32_t cumLow, uint32_t cumHigh, uint32_t total) {
    range_ /= total;
    low_ += cumLow * range_;
    range_ *= cumHigh - cumLow;
  }
  void EncodeShift14(uint32_t cumLow, uint32_t cumHigh) {
    range_ >>= 14;
    low_ += cumLow * range_;
    range_ *= cumHigh - cumLow;
  }
  void Normalise() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= 0x1000000) {
        if (range_ >= 0x8000) break;
        range_ = (0 - low_) & 0x7FFF;
      }
      out_.push_back(uint8_t(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  // The four bytes that pin the final interval.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out_.push_back(uint8_t(low_ >> 24));
      low_ <<= 8;
    }
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t low_ = 0, range_ = 0xFFFFFFFF;
};

// The model memory (MiB) that codes `bytes` bytes at `order` without
// filling up on ordinary data, at most limitMb: the decoder allocates it
// whole, so a small input must not name a large model.
int PpmModelMemoryFor(uint64_t bytes, int order, int limitMb);

class PpmEncoder : public FilterTarget {
 public:
  explicit PpmEncoder(const PpmEncoderOptions& options);
  ~PpmEncoder() override;
  PpmEncoder(const PpmEncoder&) = delete;
  PpmEncoder& operator=(const PpmEncoder&) = delete;

  // Starts the packed data of an entry. solid: the decoder's model and
  // window carry over from the previous entry of this encoder; otherwise a
  // fresh model is started.
  void BeginEntry(bool solid);
  // The next fresh model codes at most about `bytes` bytes: its memory is
  // PpmModelMemoryFor them, not the options' limit. Without a call the
  // limit is used.
  void SizeModel(uint64_t bytes);
  // Memory of the model the last fresh block header named (0: none yet).
  int ModelMemoryMb() const;
  void Write(const uint8_t* data, size_t size) override;
  // Codes everything written so far, then the record (escape code 3 and the
  // record's bytes as coded bytes).
  void WriteFilterRecord(const std::vector<uint8_t>& record) override;
  // Codes what is left and the end of the entry.
  void EndEntry();
  // Inside an entry: codes what is left and ends the PPM block, so that an
  // LZ block of the same entry follows at the next byte. Data written after
  // it starts a new block that goes on with the model.
  void EndBlock();
  // Between entries of a solid group: bytes the decoder gets from blocks of
  // another kind (LZ). They join the history that matches refer to; the
  // model does not see them and goes on where the last entry left it.
  void Skip(const uint8_t* data, size_t size);
  // The last `size` bytes given to Skip are not what the decoder's window
  // holds (a filter changed them in place): matches must not copy them.
  void MarkUnknown(size_t size);
  // The decoder's window got bytes this encoder does not know (say, data
  // that a filter changed in length): matches must not reach back past
  // this point.
  void ForgetHistory();
  std::vector<uint8_t> TakeOutput();

  std::vector<uint8_t> Encode(const uint8_t* data, size_t size, bool solid);

  // Lower-level pieces for streams that mix block kinds and for tests: a
  // block header (newModel starts a fresh model; escape sets ppmEscape), one
  // coded byte, and the escape byte followed by a control code.
  void WriteHeader(bool newModel, int escape);
  void CodeByte(uint8_t value);
  void CodeControl(uint8_t code);
  // Ends the range coder: the next byte of the stream follows directly.
  void FlushCoder();
  std::vector<uint8_t>& Output();

  const PpmStats& Stats() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::pack
