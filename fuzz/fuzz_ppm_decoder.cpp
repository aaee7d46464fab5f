// The PPM model and range decoder alone. Input: a block header (flags byte,
// memory byte, optional escape byte) and the coded symbols. The header always
// starts a new model, in 1 to 4 MiB taken from the memory byte so that a
// single input cannot reserve hundreds of megabytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.h"
#include "unpack/bit_reader.h"
#include "unpack/ppm_model.h"

using namespace kiv;

namespace {

// Symbols per input byte: a highly compressed stream may decode to many more
// bytes than it has, but not without bound.
constexpr size_t kSymbolsPerByte = 64;
constexpr size_t kMaxSymbols = size_t(1) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > size_t(BitReader::kBufferSize)) return 0;
  fuzz::Init();
  try {
    // One model for all inputs, as one decoder serves a whole run: the
    // header always opens a fresh model, so nothing carries over.
    static PpmModel model;
    static BitReader reader;
    std::memcpy(reader.buffer, data, size);
    std::memset(reader.buffer + size, 0, size_t(BitReader::kBufferSize + BitReader::kSpareBytes) - size);
    reader.buffer[0] |= 0x20;
    reader.buffer[1] &= 3;
    reader.bytePos = reader.bitPos = 0;
    PpmInput in;
    in.reader = &reader;
    in.refill = [](void*) { return false; };
    uint32_t escape = 2;
    if (!model.BeginBlock(in, escape)) return 0;
    size_t budget = size * kSymbolsPerByte;
    if (budget > kMaxSymbols) budget = kMaxSymbols;
    for (size_t n = 0; n < budget && reader.bytePos <= int32_t(size); ++n) {
      if (model.DecodeByte() < 0) {
        // As the decoder does after a failure: the next block starts anew.
        model.ResetMinimal();
        break;
      }
    }
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
