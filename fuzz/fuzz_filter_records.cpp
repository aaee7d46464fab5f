// Filter records and their scheduling alone. The input is read as a sequence
// of steps: a step byte with its low bit set reads one record (its bytes come
// from the input, as from a PPM block); otherwise the next two bytes say how
// far the write position moves before a flush runs the pending filters over
// the window.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.h"
#include "unpack/filter_stream.h"
#include "unpack/lz_decoder.h"

using namespace kiv;

namespace {

constexpr uint32_t kMask = kWindowSize - 1;
// The decoder flushes while this much of the window is still free.
constexpr uint32_t kMargin = 288;
// Each flush may run several programs with a large instruction budget.
constexpr int kMaxFlushes = 12;

struct InputBytes final : FilterByteSource {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  int NextByte() override { return pos < size ? data[pos++] : -1; }
};

struct CheckedOutput final : FilterOutput {
  uint64_t count = 0;
  void WriteSpan(uint32_t start, uint32_t end) override {
    if (start > kMask || end > kMask) __builtin_trap();
    count += (end - start) & kMask;
  }
  void WriteFiltered(const uint8_t* data, uint32_t size) override {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < size; ++i) sink = sink ^ data[i];
    count += size;
  }
  uint64_t OutputCount() const override { return count; }
};

const uint8_t* Window() {
  // Fixed, varied contents: the programs' input, the same for every run.
  static uint8_t* window = [] {
    auto* w = new uint8_t[kWindowSize];
    uint32_t x = 12345;
    for (uint32_t i = 0; i < kWindowSize; ++i) {
      x = x * 1103515245u + 12345u;
      w[i] = uint8_t(x >> 16);
    }
    return w;
  }();
  return window;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Init();
  const uint8_t* window = Window();
  try {
    FilterStream stream;
    CheckedOutput out;
    InputBytes in;
    in.data = data;
    in.size = size;
    uint32_t writePos = 0, flushedPos = 0;
    int flushes = 0;
    while (in.pos < in.size) {
      const uint8_t step = data[in.pos++];
      if (step & 1) {
        if (!stream.ReadPpmFilterRecord(in, writePos, flushedPos)) break;
        continue;
      }
      if (in.pos + 2 > in.size || ++flushes > kMaxFlushes) break;
      uint32_t advance = (uint32_t(data[in.pos]) | uint32_t(data[in.pos + 1]) << 8) << (step >> 5);
      in.pos += 2;
      // The writer never laps the flushed position.
      const uint32_t used = (writePos - flushedPos) & kMask;
      const uint32_t room = kMask - kMargin - used;
      if (advance > room) advance = room;
      writePos = (writePos + advance) & kMask;
      flushedPos = stream.RunFilters(window, flushedPos, writePos, out);
      if (flushedPos > kMask) __builtin_trap();
      // A flush that frees nothing would stall the decoder: it writes the
      // plain rest and drops the filters, as at the end of an entry.
      if (((writePos - flushedPos) & kMask) > kMask - 2 * kMargin) break;
    }
    if (stream.HasPending()) {
      flushedPos = stream.RunFilters(window, flushedPos, writePos, out);
    }
    stream.ClearFilters();
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
