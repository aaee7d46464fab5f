// Chooses a filter for an entry and feeds the entry's data to the LZ or PPM
// encoder through it: the data goes in blocks, each preceded by the record
// that schedules the decoder's routine for it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kiv::pack {

// Where filtered data goes: the LZ or the PPM compressor. A record is
// written after everything written so far; its block is the data that
// follows it.
class FilterTarget {
 public:
  virtual ~FilterTarget() = default;
  virtual void Write(const uint8_t* data, size_t size) = 0;
  virtual void WriteFilterRecord(const std::vector<uint8_t>& record) = 0;
};

// --filter: auto, none, or one filter with its parameters.
struct FilterOption {
  enum Mode : uint8_t { kAuto, kNone, kForced } mode = kAuto;
  uint32_t kind = 0;  // standard routine (1..7) when forced
  uint32_t param0 = 0, param1 = 0;
};
// False with a message for an unknown name or bad parameters.
bool ParseFilterOption(const std::string& text, FilterOption& option, std::string& error);

// The filter used for one entry, over bytes [start, end) of it.
struct FilterPlan {
  uint32_t kind = 0;  // 0: none
  uint32_t param0 = 0, param1 = 0;
  uint64_t start = 0;
  uint64_t end = UINT64_MAX;
};
// Looks at the start of an entry: PE and ELF executables for x86 and
// Itanium, 24-bit BMP images, 8- and 16-bit PCM WAV sound.
FilterPlan DetectFilter(const uint8_t* head, size_t size, uint64_t fileSize);

struct WordDictionary;

// The plan's kind for the word filter (a program of kivpack's own, not one
// of the decoder's standard routines).
inline constexpr uint32_t kWordFilterKind = 0x100;

class FilterWriter {
 public:
  // Starts an entry. continues: the decoder keeps its stored filters from
  // the previous entry (a solid successor). words: text that no other filter
  // takes goes through the word filter with this list (PPM entries only).
  void BeginEntry(bool continues, const FilterOption& option, uint64_t fileSize,
                  const WordDictionary* words = nullptr);
  void Write(FilterTarget& encoder, const uint8_t* data, size_t size);
  // Writes what is still held back; call before the encoder's EndEntry.
  void Finish(FilterTarget& encoder);

  uint64_t FilteredBlocks() const { return blocks_; }
  // Whether the entry's filter gives the decoder's window as many bytes as
  // the entry has (every filter but the text one).
  bool KeepsLength() const;

 private:
  uint32_t BlockLimit() const;
  // Codes `size` held bytes as one block; the word filter may hold back the
  // end of a word for the next block unless `last`.
  void EmitBlock(FilterTarget& encoder, uint32_t size, bool last = true);
  void WriteRecord(FilterTarget& encoder, uint32_t blockSize);

  FilterOption option_;
  const WordDictionary* words_ = nullptr;
  FilterPlan plan_;
  bool planned_ = false;
  uint64_t fileSize_ = 0;
  uint64_t position_ = 0;  // bytes of the entry given to the encoder
  std::vector<uint8_t> held_;
  // What the decoder holds across the entries of a solid group.
  std::vector<uint32_t> storedKinds_;
  std::vector<uint32_t> lengthMemory_;
  uint32_t prevNumber_ = 0;
  uint64_t blocks_ = 0;
};

}  // namespace kiv::pack
