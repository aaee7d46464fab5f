/*
 * Locates the comment sub-block from the main header and turns its unpacked bytes into narrow
 * text. The seek comes first; the conversion then works on the data unpacked from the header it
 * found.
 */
#include "archive/comment.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "support/text.h"

namespace kiv {

bool SeekCommentBlock(ArchiveReader& reader) {
  if (reader.mainHeader.flags & kMainOldComment) {
    reader.SeekOrFail(int64_t(reader.sfxOffset) + 20, SeekOrigin::kBegin);
    reader.FetchHeader();
    return false;
  }
  reader.SeekOrFail(int64_t(reader.sfxOffset) + reader.mainHeader.headerSize + 7, SeekOrigin::kBegin);
  return reader.SeekNamedSubBlock("CMT") != 0;
}

size_t CommentToNarrow(const FileHeader& sub, GrowArray<uint8_t>& text) {
  size_t n = text.Count();
  // An odd last byte is dropped by the division. The buffer grows to four bytes per unit before
  // converting, then shrinks to the real length.
  if (sub.attributes & 0x01) {
    size_t units = n / 2;
    GrowArray<wchar> wide(units + 1);
    RawBytesToWide(text.Data(), units * 2, wide.Data(), units + 1);
    wide[units] = 0;
    text.SetCount(4 * units + 1);
    ToNarrow(wide.Data(), reinterpret_cast<char*>(text.Data()), 4 * units);
    text[4 * units] = 0;
    n = std::strlen(reinterpret_cast<const char*>(text.Data()));
    text.SetCount(n);
  }
  return n;
}

}  // namespace kiv
