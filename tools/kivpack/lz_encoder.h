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

struct LzEncoderOptions {
  int level = 3;  // 1 fastest .. 5 smallest
  // First internal position; tests set a high one to pass the renumbering
  // that keeps 32-bit positions from wrapping.
  uint32_t startPosition = 1;
  // The entries form solid groups: an entry's last tables also give codes to
  // symbols that are common so far, so that a small next entry can go on
  // with them instead of sending a table set of its own.
  bool solidGroups = false;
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

  // Totals over every entry written by this encoder.
  const LzStats& Stats() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::pack
