// The two Unicode forms a file header may carry besides its narrow name: the
// compact encoding (mostly differences from the narrow name) and UTF-8.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/common.h"

namespace kiv {

// Decodes the compact encoding `encoded` (the bytes after the narrow name's
// terminator) into `out`: at most outUnits - 1 units and a terminator.
// Runs copied from the narrow name index it by output position; bytes at or
// beyond `narrowSize` read as 0, as do operands beyond `encodedSize`.
// Returns the number of units written (without the terminator).
size_t DecodeCompactName(const uint8_t* narrow, size_t narrowSize, const uint8_t* encoded, size_t encodedSize,
                         wchar* out, size_t outUnits);

// Zero-terminated UTF-8 to UTF-16, at most outUnits - 1 units and a
// terminator. Decoding stops at the first malformed byte, at a code point
// above U+10FFFF, or when the room is used up. Returns the units written.
size_t DecodeUtf8(const char* src, wchar* out, size_t outUnits);

}  // namespace kiv
