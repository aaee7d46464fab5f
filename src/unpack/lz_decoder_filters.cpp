// The LZ decoder's side of filter records: reading a record after main
// symbol 257, and the flush that runs the pending filters.
#include "unpack/lz_decoder.h"

namespace kiv {

bool LzDecoder::ReadFilterRecord() {
  auto next = [&](uint32_t bits) {
    uint32_t v = input.PeekBits16() >> (16 - bits);
    input.SkipBits(bits);
    return v;
  };
  const uint32_t flags = next(8);
  uint32_t len = (flags & 7) + 1;
  if (len == 7) len = next(8) + 7;
  else if (len == 8) len = next(16);
  GrowArray<uint8_t>& body = filters.RecordBody();
  body.SetCount(len);
  for (uint32_t i = 0; i < len; ++i) {
    if (input.bytePos >= readEnd - 1 && !RefillInput() && i + 1 < len) return false;
    body[i] = uint8_t(next(8));
  }
  if (filters.AddFilter(flags, body.Data(), len, writePos, flushedPos)) return true;
  stop_ = DecodeStop::kFilterRefused;
  return false;
}

void LzDecoder::FlushFiltered() {
  struct Output final : FilterOutput {
    explicit Output(LzDecoder& d) : d(d) {}
    void WriteSpan(uint32_t start, uint32_t end) override { d.WriteSpan(start, end); }
    // Capped at the entry's size like plain output (it is counted whole, so
    // an entry that runs over still fails): a few records with tiny blocks
    // can claim up to 256 KiB of output each, and a small hostile archive
    // would otherwise fill the disk before the size check.
    void WriteFiltered(const uint8_t* data, uint32_t size) override { d.WriteLimited(data, size); }
    uint64_t OutputCount() const override { return d.outputCount; }
    LzDecoder& d;
  } out(*this);
  flushedPos = filters.RunFilters(windowBuf, flushedPos, writePos, out);
}

}  // namespace kiv
