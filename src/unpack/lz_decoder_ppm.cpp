// The PPM side of the LZ decoder: PPM items and their escape codes.
#include "unpack/lz_decoder.h"

namespace kiv {

PpmInput LzDecoder::PpmSource() {
  PpmInput in;
  in.reader = &input;
  in.owner = this;
  in.refill = [](void* owner) { return static_cast<LzDecoder*>(owner)->RefillInput(); };
  return in;
}

int LzDecoder::GuardedPpmByte() {
  const int b = ppmModel.DecodeByte();
  if (b < 0) {
    ppmModel.ResetMinimal();
    blockMode = BlockMode::kLz;
  }
  return b;
}

bool LzDecoder::PpmDataFailed() {
  stop_ = DecodeStop::kBadData;
  return false;
}

bool LzDecoder::ReadPpmFilter() {
  // The record's bytes are PPM symbols; a model failure ends the record
  // and leaves the model minimal and the decoder in LZ mode.
  struct Source final : FilterByteSource {
    explicit Source(LzDecoder& d) : decoder(d) {}
    int NextByte() override { return decoder.GuardedPpmByte(); }
    LzDecoder& decoder;
  } source(*this);
  if (filters.ReadPpmFilterRecord(source, writePos, flushedPos)) return true;
  // A model failure inside the record has already switched back to LZ.
  stop_ = blockMode == BlockMode::kPpm ? DecodeStop::kFilterRefused : DecodeStop::kBadData;
  return false;
}

// Decodes PPM items while the window has room for the longest item, the
// input needs no refill and the block stays a PPM block; the caller's loop
// then flushes, refills or switches. At least one item is decoded per call,
// so exhausted input still ends at the caller's refill check. False ends
// the entry's data.
bool LzDecoder::DecodePpmItems() {
  do {
    writePos &= kWindowMask;
    const int ch = ppmModel.DecodeByte();
    if (ch < 0) {
      ppmModel.ResetMinimal();
      blockMode = BlockMode::kLz;
      stop_ = DecodeStop::kBadData;
      return false;
    }
    if (uint32_t(ch) != ppmEscape) {
      windowBuf[writePos++] = uint8_t(ch);
      continue;
    }
    switch (GuardedPpmByte()) {
      case 0:
        if (!ReadCodeTables()) return false;
        break;
      case -1:
        return PpmDataFailed();
      case 2:
        stop_ = DecodeStop::kEndOfEntry;
        return false;
      case 3:
        if (!ReadPpmFilter()) return false;
        break;
      case 4: {
        uint32_t distance = 0;
        for (int i = 0; i < 3; ++i) {
          const int b = GuardedPpmByte();
          if (b < 0) return PpmDataFailed();
          distance = distance << 8 | uint32_t(b);
        }
        const int length = GuardedPpmByte();
        if (length < 0) return PpmDataFailed();
        CopyMatch(uint32_t(length) + 32, distance + 2);
        break;
      }
      case 5: {
        const int length = GuardedPpmByte();
        if (length < 0) return PpmDataFailed();
        CopyMatch(uint32_t(length) + 4, 1);
        break;
      }
      default:
        windowBuf[writePos++] = uint8_t(ppmEscape);
        break;
    }
  } while (blockMode == BlockMode::kPpm && input.bytePos <= readLimit &&
           ((flushedPos - (writePos & kWindowMask) - 1) & kWindowMask) >= kFlushMargin - 1);
  writePos &= kWindowMask;
  return true;
}

}  // namespace kiv
