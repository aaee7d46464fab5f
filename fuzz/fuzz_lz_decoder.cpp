// The LZ decoder alone. Input: one byte of options (version 29 or 36, whether
// a second, solid entry follows), four bytes of unpacked size, then the packed
// data; with a second entry the packed data is split in the middle and the
// second half is decoded as a solid continuation.
#include <cstddef>
#include <cstdint>

#include "archive/archive_reader.h"
#include "extract/data_pipe.h"
#include "harness.h"
#include "unpack/lz_decoder.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const auto& root = fuzz::Init();
  const uint8_t options = data[0];
  // Bounded so that a few input bytes cannot ask for gigabytes of output.
  const uint32_t limit = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16) & 0x3FFFFF;
  const uint8_t* packed = data + 5;
  const size_t packedSize = size - 5;
  const auto path = root / "lz.bin";
  fuzz::WriteFile(path, packed, packedSize);
  try {
    ArchiveReader reader;
    if (!reader.Open(nullptr, fuzz::CoreName(path).c_str(), false, false)) __builtin_trap();
    // One decoder for all inputs, as one serves a whole extraction run: a
    // fresh 4 MiB window per input would cost most of the time. A non-solid
    // decode resets everything but the window contents, which steer no
    // decision of the decoder.
    static DataPipe pipe;
    static LzDecoder decoder(pipe);
    pipe.ResetPipe();
    pipe.testMode = true;
    pipe.showProgress = false;
    pipe.AttachFiles(&reader, nullptr);
    decoder.Setup();
    const int version = (options & 1) ? 36 : 29;
    const bool twoEntries = (options & 2) != 0;
    const size_t first = twoEntries ? packedSize / 2 : packedSize;
    pipe.packedLeft = int64_t(first);
    decoder.outputLimit = limit;
    const DecodeStop stop = decoder.Decode(version, false);
    // The window is there and the version known: decoding always starts.
    if (stop == DecodeStop::kUnsupportedVersion || stop == DecodeStop::kNoWindow) __builtin_trap();
    // Output that ran past the entry's size was cut exactly there.
    if (stop == DecodeStop::kOutputFull && pipe.entryUnpWritten != int64_t(limit)) __builtin_trap();
    if (pipe.entryUnpWritten > int64_t(limit) && pipe.entryUnpWritten > 0) {
      // Plain output is capped at the limit; only filter output may exceed
      // it, and there are no filters yet.
      __builtin_trap();
    }
    if (twoEntries) {
      reader.SeekOrFail(int64_t(first), SeekOrigin::kBegin);
      pipe.packedLeft = int64_t(packedSize - first);
      pipe.entryUnpWritten = 0;
      decoder.outputLimit = limit / 2;
      decoder.Decode(version, true);
    }
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
