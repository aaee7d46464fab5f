// Decompressor for packed entries (method versions 29 and 36): Huffman-coded
// LZ blocks over a 4 MiB window that doubles as the output buffer. One object
// per extraction run; in a solid archive the window, tables and recent
// distances carry over from entry to entry.
#pragma once
#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/filter_stream.h"
#include "unpack/huffman.h"
#include "unpack/lz_format.h"
#include "unpack/ppm_model.h"
#include "unpack/unpack_io.h"

namespace kiv {

using lz::kWindowSize;
inline constexpr uint32_t kWindowMask = kWindowSize - 1;
// The window is flushed when fewer than this many free bytes are left before
// the oldest unflushed byte. The longest LZ item writes 260 bytes and a PPM
// match 287; with 288 no item can fill the gap completely, which would make
// the unflushed part look empty and lose a whole window.
inline constexpr uint32_t kFlushMargin = 288;

// Why Decode returned. Callers judge an entry by its size and CRC; the
// reason is for tests and fuzz targets.
enum class DecodeStop : uint8_t {
  kEndOfEntry,          // the stream's end-of-entry code (LZ or PPM)
  kEndOfInput,          // the decoder needed bytes beyond the entry's packed data
  kInputStopped,        // the input refused further reading (read error, missing volume)
  kBadData,             // a PPM block header or PPM data the model cannot decode
  kFilterRefused,       // a filter record that cannot be taken
  kOutputFull,          // the output ran past the entry's unpacked size
  kUnsupportedVersion,  // not method version 29 or 36: nothing read
  kNoWindow,            // Setup was not called: nothing read
};

class LzDecoder {
 public:
  explicit LzDecoder(UnpackIo& io);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window and resets the state for a new run.
  void Setup();
  // Decodes the current entry from the input, writing at most `outputLimit`
  // plain bytes. Versions other than 29 and 36 write nothing.
  DecodeStop Decode(int version, bool solid);

  // Unpacked size of the entry, taken as unsigned: output stops there.
  int64_t outputLimit = 0;

 private:
  enum class BlockMode : uint8_t { kLz, kPpm };

  void ResetState(bool solid);
  bool RefillInput();
  bool ReadCodeTables();
  bool ReadBlockEnd();
  bool ReadFilterRecord();
  void FlushFiltered();
  // False when the loop returned without the final flush.
  bool DecodeLoop();
  void CopyMatch(uint32_t length, uint32_t distance);
  void WriteLimited(const uint8_t* data, uint32_t size);
  void WriteSpan(uint32_t start, uint32_t end);
  void FlushOutput();
  // PPM blocks (lz_decoder_ppm.cpp).
  PpmInput PpmSource();
  bool DecodePpmItems();
  int GuardedPpmByte();
  // Records a PPM model failure as the reason to stop; false.
  bool PpmDataFailed();
  bool ReadPpmFilter();

  UnpackIo& io_;
  // Set where decoding ends (a failed refill sets it too, even when its
  // caller goes on); Decode returns it.
  DecodeStop stop_ = DecodeStop::kEndOfEntry;
  BitReader input;
  int32_t readEnd = 0;
  int32_t readLimit = 0;
  uint8_t* windowBuf = nullptr;
  uint32_t writePos = 0;
  uint32_t flushedPos = 0;
  HuffTable mainCode;
  HuffTable distCode;
  HuffTable lowDistCode;
  HuffTable repLenCode;
  HuffTable preCode;
  uint8_t prevLengths[lz::kTableSetSize] = {};
  bool tablesValid = false;
  uint32_t recentDistances[4] = {};
  uint32_t repeatDistance = 0;
  uint32_t repeatLength = 0;
  uint32_t lowDistPrev = 0;
  int32_t lowDistRepeat = 0;
  BlockMode blockMode = BlockMode::kLz;
  uint32_t ppmEscape = 2;
  PpmModel ppmModel;
  uint64_t outputCount = 0;
  FilterStream filters;
};

}  // namespace kiv
