// A growable UTF-16 text on the process heap, always zero-terminated once it
// exists. "Absent" and "empty" differ: the script's texts are appended to only
// when they already exist.
#pragma once
#include <cstddef>

#include "support/common.h"
#include "support/memory.h"

namespace kiv {

class WideText {
 public:
  WideText() = default;
  WideText(WideText&&) = default;
  WideText& operator=(WideText&&) = default;

  bool Exists() const { return chars_.Count() > 0; }
  // Characters without the terminator.
  size_t Length() const { return Exists() ? chars_.Count() - 1 : 0; }
  // The text; an empty text when absent.
  const wchar* Str() const { return Exists() ? chars_.Data() : u""; }
  wchar* Data() { return Exists() ? chars_.Data() : nullptr; }

  // Makes the text exist (empty) if it does not yet.
  void Create() {
    if (!Exists()) chars_.Push(0);
  }
  void Append(const wchar* text, size_t count) {
    Create();
    chars_[chars_.Count() - 1] = 0;
    chars_.SetCount(chars_.Count() - 1);
    chars_.Append(text, count);
    chars_.Push(0);
  }
  void Append(const wchar* text) {
    size_t n = 0;
    while (text[n]) n++;
    Append(text, n);
  }
  void Append(wchar c) { Append(&c, 1); }
  void Assign(const wchar* text) {
    Release();
    Append(text);
  }
  // Cuts the text to `length` characters (no effect when it is shorter).
  void Truncate(size_t length) {
    if (length < Length()) {
      chars_.SetCount(length + 1);
      chars_[length] = 0;
    }
  }
  // Frees the text; it no longer exists.
  void Release() { chars_.Release(); }

 private:
  GrowArray<wchar> chars_;
};

}  // namespace kiv
