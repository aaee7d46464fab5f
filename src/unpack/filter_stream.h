// Filter records and their scheduling. Records arrive between the symbols of
// the packed stream; each names a program (stored by number and reused) and a
// block of upcoming output. When the decoder flushes its window, every block
// whose record is due runs through the filter machine and its output is
// written instead of the window bytes.
#pragma once
#include <cstdint>

#include "support/memory.h"
#include "unpack/bit_reader.h"
#include "unpack/filter_vm.h"

namespace kiv {

// Where the filter pass writes; implemented by the decoder.
class FilterOutput {
 public:
  // Plain window bytes from start to end (wrapping), capped at the entry's size.
  virtual void WriteSpan(uint32_t start, uint32_t end) = 0;
  // A filter's output; it counts whole as output of the entry, but nothing
  // beyond the entry's size is written.
  virtual void WriteFiltered(const uint8_t* data, uint32_t size) = 0;
  // Bytes of the entry written so far.
  virtual uint64_t OutputCount() const = 0;

 protected:
  ~FilterOutput() = default;
};

// Bytes of a record in a PPM block: each call gives one decoded byte, or -1
// when the model fails (which ends the record).
class FilterByteSource {
 public:
  virtual int NextByte() = 0;

 protected:
  ~FilterByteSource() = default;
};

struct FilterEntry {
  uint32_t startPos = 0;
  uint32_t spanLength = 0;
  uint32_t useCount = 0;
  bool deferOnce = false;
  uint32_t parentIndex = 0;
  FilterProgram program;
};

inline constexpr uint32_t kMaxFilterNumber = 1024;

class FilterStream {
 public:
  FilterStream() = default;
  ~FilterStream();
  FilterStream(const FilterStream&) = delete;
  FilterStream& operator=(const FilterStream&) = delete;

  // Reads one record from the PPM stream (after escape code 3) and adds it.
  // False stops the entry's decoding.
  bool ReadPpmFilterRecord(FilterByteSource& source, uint32_t writePos, uint32_t flushedPos);
  // Parses a record body and enters a pending instance.
  bool AddFilter(uint32_t flags, const uint8_t* body, uint32_t bodyLength, uint32_t writePos,
                 uint32_t flushedPos);
  void ClearFilters();
  // The filter pass of a window flush from flushedPos to writePos; returns the
  // new flushed position.
  uint32_t RunFilters(const uint8_t* window, uint32_t flushedPos, uint32_t writePos,
                      FilterOutput& out);
  bool HasPending() const { return pendingFilters.Count() != 0; }

  // Scratch space for the body of a record read from the LZ stream.
  GrowArray<uint8_t>& RecordBody() { return body_; }
  FilterVm& Vm() { return filterVm; }
  size_t StoredCount() const { return storedFilters.Count(); }

 private:
  void RunOne(FilterEntry& instance, uint64_t outputCount);
  void ExecuteFilter(FilterProgram& program, uint64_t outputCount);
  void DeleteEntry(FilterEntry* entry);

  FilterVm filterVm;
  GrowArray<FilterEntry*> storedFilters;
  GrowArray<FilterEntry*> pendingFilters;
  GrowArray<uint32_t> lengthMemory;
  uint32_t prevFilterNum = 0;
  GrowArray<uint8_t> body_;
  BitReader* reader_ = nullptr;
};

}  // namespace kiv
