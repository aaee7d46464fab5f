// Ordered list of narrow/wide string pairs (file masks, archive names).
#pragma once
#include <cstddef>

#include "support/common.h"
#include "support/memory.h"

namespace kiv {

class NameList {
 public:
  void AddPair(const char* narrow, const wchar* wide);  // null counts as empty
  void AddNarrow(const char* narrow) { AddPair(narrow, nullptr); }
  // Outputs null and false after the last entry (until Rewind). Either output
  // may be null.
  bool NextPair(const char** narrow, const wchar** wide);
  bool NextInto(char* narrowBuf, wchar* wideBuf, size_t n);
  void Rewind();
  void Clear();
  size_t Count() const { return entries_; }

 private:
  GrowArray<char> narrow_;
  size_t narrowRead_ = 0;
  GrowArray<wchar> wide_;
  size_t wideRead_ = 0;
  size_t entries_ = 0;
};

}  // namespace kiv
