/*
 * Unpacks the archive comment into narrow bytes. ReadScriptComment opens the module as an archive,
 * FindComment seeks the comment block and LoadCommentText unpacks and converts it; a stage that
 * fails or yields no text returns before the caller's outputs are set.
 */
#include "extract/comment_text.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/comment.h"
#include "extract/sub_blocks.h"
#include "support/crc32.h"
#include "support/disk_file.h"
#include "support/error_state.h"

namespace kiv {

size_t LoadCommentText(ArchiveReader& reader, GrowArray<uint8_t>& narrowOut) {
  if (!UnpackSubBlockData(reader, &narrowOut, nullptr)) return 0;
  return CommentToNarrow(reader.subHeader, narrowOut);
}

bool FindComment(ArchiveReader& reader, GrowArray<uint8_t>& narrowOut) {
  if (!reader.hasComment) return false;
  PositionGuard guard(reader);
  if (!SeekCommentBlock(reader)) return false;
  return LoadCommentText(reader, narrowOut) != 0;
}

bool ReadScriptComment(const wchar* moduleNameW, char*& text, size_t& length) {
  ResetErrors();
  Crc32Table();
  ArchiveReader reader;
  if (!reader.OpenAndCheck(nullptr, moduleNameW)) return false;
  GrowArray<uint8_t> narrow;
  if (!FindComment(reader, narrow)) return false;
  size_t n = narrow.Count();
  // The extra byte holds the terminator, which length leaves out: 5 bytes of text take 6.
  char* out = static_cast<char*>(Allocate(n + 1));
  if (out == nullptr) FatalOutOfMemory();
  if (n) std::memcpy(out, narrow.Data(), n);
  out[n] = 0;
  text = out;
  length = n;
  return true;
}

}  // namespace kiv
