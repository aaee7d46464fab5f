// The encoders of packed entries and what a solid group carries from one
// entry to the next: the LZ and PPM encoders, the filter writer, and which
// method the group's last block used. A solid group goes on across a change
// of method: the decoder keeps its window, tables, filters and PPM model
// through blocks of either kind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kivpack/filter_writer.h"
#include "kivpack/method_planner.h"
#include "kivpack/writer_options.h"

namespace kiv::pack {

class LzChunkSource;
class LzEncoder;
class PpmEncoder;

// What the encoder makes of an entry's input: the bytes that go first (those
// that end the group's previous block), the packed bytes of each piece of
// input, and those that end the entry.
struct EntryCoding {
  Bytes lead;
  std::function<Bytes(const uint8_t*, size_t)> feed;
  std::function<Bytes()> finish;
};

// Reads the entry through a coding and writes what comes out; false on a
// failure, `stored` set when the entry was written stored instead because
// it did not get smaller.
using EntryPump = std::function<bool(const EntryCoding& coding, bool& stored)>;

// Packed entries by method (mixed: entries that hold blocks of both kinds),
// and how often the stream switched from one block kind to the other,
// between entries of a solid group or inside an entry.
struct MethodCounts {
  size_t lz = 0, ppm = 0, mixed = 0, switches = 0;
};

class SolidGroupEncoder {
 public:
  explicit SolidGroupEncoder(const WriterOptions& options);
  ~SolidGroupEncoder();
  SolidGroupEncoder(const SolidGroupEncoder&) = delete;
  SolidGroupEncoder& operator=(const SolidGroupEncoder&) = delete;

  // The method of the group's last block when the next packed entry
  // continues the group (a solid archive after a packed entry).
  std::optional<PackMethod> RunningMethod() const;
  // Codes one entry by its plan (method planner) through `pump`. fields get
  // the packed method and, for an entry that continues the group, the solid
  // flag; an entry stored instead leaves the group as it was.
  bool Encode(const std::vector<Stretch>& plan, uint64_t size, FileHeaderFields& fields, const EntryPump& pump);

  const MethodCounts& Methods() const { return methods_; }
  // Counts of an entry coded elsewhere (by another encoder, see
  // EntryPrecoder).
  void AddCounts(const MethodCounts& methods, uint64_t filteredBlocks) {
    methods_.lz += methods.lz;
    methods_.ppm += methods.ppm;
    methods_.mixed += methods.mixed;
    methods_.switches += methods.switches;
    extraFilteredBlocks_ += filteredBlocks;
  }
  // Where the LZ encoder gets chunks of its stream parsed ahead; before the
  // first entry, and it must outlive the group.
  void SetChunkSource(LzChunkSource* source) { chunkSource_ = source; }

  // Blocks that went through a filter, in entries of either method.
  uint64_t FilteredBlocks() const { return filterWriter_.FilteredBlocks() + extraFilteredBlocks_; }

 private:
  bool EncodeLz(uint64_t size, FileHeaderFields& fields, bool continues, const EntryPump& pump);
  bool EncodePpm(uint64_t size, FileHeaderFields& fields, bool continues, const EntryPump& pump);
  bool EncodeMixed(uint64_t size, FileHeaderFields& fields, bool continues, const std::vector<Stretch>& plan,
                   const EntryPump& pump);
  LzEncoder& Lz();
  PpmEncoder& Ppm();
  // A PPM block comes next while the group's last block is LZ: the bytes
  // that end the LZ block, to be put first; none, with continues cleared,
  // when the LZ encoder has no block to end (the entry then starts afresh).
  Bytes LeaveLzBlock(bool& continues);
  // Before a PPM block of an entry of `size` bytes: what a fresh model
  // would code from here on.
  void SizePpmModel(uint64_t size);

  const WriterOptions& options_;
  const bool solid_;
  std::unique_ptr<LzEncoder> lz_;
  std::unique_ptr<PpmEncoder> ppm_;
  FilterWriter filterWriter_;
  // The decoder state after the last packed entry matches the encoders', so
  // the next packed entry of a solid archive may continue it.
  bool chain_ = false;
  // Method of the last packed entry's last block: a change ends the LZ
  // block or starts the LZ encoder afresh.
  PackMethod chainMethod_ = PackMethod::kLz;
  // Whether the LZ encoder's window is the decoder's (it saw the bytes of
  // the group's PPM blocks too), so that an LZ block may go on with it.
  bool lzFollows_ = false;
  MethodCounts methods_;
  uint64_t extraFilteredBlocks_ = 0;
  LzChunkSource* chunkSource_ = nullptr;
  // Input bytes of the entries before the current one.
  uint64_t bytesBefore_ = 0;
};

}  // namespace kiv::pack
