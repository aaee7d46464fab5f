// The archive comment, which carries the self-extractor's script: where its
// sub-block is and how its text is stored. Its data is unpacked by the
// extraction layer (extract/comment_text.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/common.h"
#include "support/memory.h"

namespace kiv {

class ArchiveReader;
struct FileHeader;

// Reads headers from the start of the archive up to the "CMT" sub-block:
// true when it was found, with its header read. An old-style comment is
// found but carries no text: false.
bool SeekCommentBlock(ArchiveReader& reader);
// The unpacked bytes of a comment sub-block as narrow text: UTF-16LE text
// (attribute bit 0) is converted to the ANSI code page in place. Returns the
// text's length in bytes.
size_t CommentToNarrow(const FileHeader& sub, GrowArray<uint8_t>& text);

}  // namespace kiv
