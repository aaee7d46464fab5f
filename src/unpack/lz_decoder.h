// Decompressor for packed entries. One object per extraction run; in a solid
// archive its window and tables carry over from entry to entry.
#pragma once
#include <cstdint>

namespace kiv {

class DataPipe;

class LzDecoder {
 public:
  explicit LzDecoder(DataPipe& pipe) : pipe_(pipe) {}
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window and resets the state for a new run.
  void Setup();
  // Decodes the current entry (method versions 29 and 36) through the pipe,
  // writing at most `outputLimit` bytes. Any other version writes nothing.
  void Decode(int version, bool solid);

  int64_t outputLimit = 0;

 private:
  DataPipe& pipe_;
};

}  // namespace kiv
