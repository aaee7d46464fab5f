// The text of the archive comment, which carries the self-extractor's script.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/common.h"
#include "support/memory.h"

namespace kiv {

class ArchiveReader;

// Opens the module file by its wide name and reads its comment. On success
// `text` is a new zero-terminated buffer (the caller frees it with Free) of
// `length` bytes of narrow text; otherwise both are left unchanged.
bool ReadScriptComment(const wchar* moduleNameW, char*& text, size_t& length);

// `narrowOut` is empty on entry. True when a "CMT" comment with text was found.
bool FindComment(ArchiveReader& reader, GrowArray<uint8_t>& narrowOut);
// The text of the current "CMT" sub-block as narrow bytes; its length, 0 for none.
size_t LoadCommentText(ArchiveReader& reader, GrowArray<uint8_t>& narrowOut);

}  // namespace kiv
