/*
 * Keeps string pairs back to back, each with its terminator, in one narrow and one wide array, and
 * reads them in the order added. Both read offsets move together, so the n-th narrow string stays
 * with the n-th wide one.
 */
#include "support/name_list.h"

#include "support/text.h"

#include <cstring>

namespace kiv {

void NameList::AddPair(const char* narrow, const wchar* wide) {
  static const wchar kEmpty[1] = {0};
  if (narrow == nullptr) narrow = "";
  if (wide == nullptr) wide = kEmpty;
  narrow_.Append(narrow, std::strlen(narrow) + 1);
  wide_.Append(wide, WideLength(wide) + 1);
  ++entries_;
}

bool NameList::NextPair(const char** narrow, const wchar** wide) {
  if (narrowRead_ >= narrow_.Count() || wideRead_ >= wide_.Count()) {
    if (narrow) *narrow = nullptr;
    if (wide) *wide = nullptr;
    return false;
  }
  // These pointers lead into the arrays, so a later AddPair, which may move the storage, or Clear
  // leaves them dangling.
  const char* n = narrow_.Data() + narrowRead_;
  const wchar* w = wide_.Data() + wideRead_;
  narrowRead_ += std::strlen(n) + 1;
  wideRead_ += WideLength(w) + 1;
  if (narrow) *narrow = n;
  if (wide) *wide = w;
  return true;
}

bool NameList::NextInto(char* narrowBuf, wchar* wideBuf, size_t n) {
  const char* narrow = nullptr;
  const wchar* wide = nullptr;
  if (!NextPair(&narrow, &wide)) return false;
  if (narrowBuf) CopyBounded(narrowBuf, narrow, n);
  if (wideBuf) CopyBounded(wideBuf, wide, n);
  return true;
}

void NameList::Rewind() {
  narrowRead_ = 0;
  wideRead_ = 0;
}

void NameList::Clear() {
  Rewind();
  narrow_.Release();
  wide_.Release();
  entries_ = 0;
}

}  // namespace kiv
