// The LZ compressor: writes the packed stream of one archive entry after
// another. Levels 1..3 parse greedily or lazily over hash buckets; levels 4
// and 5 choose matches by their price in bits (5 over a binary tree that
// finds every match length). Huffman tables are rebuilt whenever the symbol
// statistics change enough to pay for a new set. In a solid group the window,
// recent distances and tables of one entry carry over into the next, exactly
// as the decoder keeps them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "kivpack/filter_writer.h"
#include "kivpack/lz_block_coder.h"

namespace kiv::pack {

using LzStats = lz::StreamStats;

// Level 3 parses its stream in chunks of kLzChunkSize bytes: each chunk
// starts with fresh parse statistics, its matches end inside it and reach
// no further back than kLzChunkHistory bytes before its start. A chunk's
// decisions thus follow from those bytes alone, and other threads can make
// them ahead of the writer (LzChunkSource): the archive is the same.
inline constexpr uint32_t kLzChunkSize = 4u << 20;
inline constexpr uint32_t kLzChunkHistory = 1u << 20;
// Bytes after a chunk's end that its parse may look at (when its entry
// goes on that far).
inline constexpr uint32_t kLzChunkOverhang = 8;

// What the parse decided, in order: literals, then a match (length 0: none).
struct LzDecision {
  uint16_t literals = 0;
  uint16_t length = 0;
  uint32_t distance = 0;
};

// One chunk of a stream, parsed ahead of the writer from the bytes it is
// expected to get.
struct LzParsedChunk {
  uint64_t index = 0;    // the chunk's number in the stream (1 or more)
  uint32_t history = 0;  // bytes before the chunk's start in `bytes`
  uint32_t length = 0;   // the chunk's bytes (kLzChunkSize but at the end)
  // The history, the chunk, and the bytes after it its entry goes on with
  // (at most kLzChunkOverhang).
  std::vector<uint8_t> bytes;
  // Stream offsets where entries end, ascending, after the chunk's start
  // and up to the end of `bytes`.
  std::vector<uint64_t> cuts;
  std::vector<LzDecision> decisions;
};

// Where the writer's encoder gets chunks parsed ahead. The stream of an
// encoder begins at an entry that starts afresh; its offsets count from
// there.
class LzChunkSource {
 public:
  virtual ~LzChunkSource() = default;
  // A stream starts with the entry being begun.
  virtual void StreamStarts() = 0;
  // Chunk `index` of the stream, or nothing (the encoder then parses it
  // itself). May wait for a thread that is parsing it.
  virtual std::shared_ptr<const LzParsedChunk> Take(uint64_t index) = 0;
  // The encoder takes no more chunks of this stream.
  virtual void Abandon() = 0;
};

struct LzEncoderOptions {
  int level = 3;  // 1 fastest .. 5 smallest
  // First internal position; tests set a high one to pass the renumbering
  // that keeps 32-bit positions from wrapping.
  uint32_t startPosition = 1;
  // The entries form solid groups: an entry's last tables also give codes to
  // symbols that are common so far, so that a small next entry can go on
  // with them instead of sending a table set of its own.
  bool solidGroups = false;
  // Chunks parsed ahead (levels that parse in chunks); must outlive the
  // encoder.
  LzChunkSource* chunkSource = nullptr;
};

class LzEncoder : public FilterTarget {
 public:
  explicit LzEncoder(int level);
  explicit LzEncoder(const LzEncoderOptions& options);
  ~LzEncoder() override;
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Starts the packed data of an entry. solid: the entry continues the
  // decoder state left by the previous entry (the window may be referenced).
  // An entry begun and not ended is dropped; the next one then starts
  // afresh even when solid is asked for, and must be given to the decoder
  // as not solid.
  void BeginEntry(bool solid);
  void Write(const uint8_t* data, size_t size) override;
  // Writes a filter record (header byte, length bytes and body) at the
  // current end of the data, after everything written so far.
  void WriteFilterRecord(const std::vector<uint8_t>& record) override;
  // Writes the end of the entry's data.
  void EndEntry();
  // Between entries of a solid group: the data of the next entry starts
  // with a block of another kind (PPM). Produces the bytes that end the
  // decoder's LZ block with the tables the last entry left; the next entry
  // must put them first. The next LZ block starts with a table set; the
  // window goes on only when the bytes in between reach AddHistory (else
  // call ForgetHistory). False when no entry of this encoder has ended with
  // tables.
  bool SwitchAway();
  // Inside an entry: codes everything written and ends the LZ block, so
  // that a PPM block of the same entry follows at the next byte. The bytes
  // of that block go to AddHistory; BeginEntry(true) then starts the
  // entry's next LZ block, with a table set.
  void EndBlockInEntry();
  // While no LZ block is open: bytes the decoder's window gets from blocks
  // of the other kind. They join the history that matches reach back into
  // (after ForgetHistory, or before anything else, they start it).
  void AddHistory(const uint8_t* data, size_t size);
  // The window before the next AddHistory is not the decoder's.
  void ForgetHistory();
  // Packed bytes produced so far and not yet taken; all of them after
  // EndEntry.
  std::vector<uint8_t> TakeOutput();

  // One whole entry.
  std::vector<uint8_t> Encode(const uint8_t* data, size_t size, bool solid);

  // Whether the level parses in chunks (kLzChunkSize).
  static bool ParsesInChunks(int level);
  // Fills chunk.decisions from its bytes and cuts as the writer's encoder
  // of the same level would parse that chunk. For the threads that parse
  // ahead, on an encoder used for nothing else.
  void ParseChunk(LzParsedChunk& chunk);

  // Totals over every entry written by this encoder.
  const LzStats& Stats() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::pack
