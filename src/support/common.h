// Basic sizes and types shared by every layer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Names, paths and message texts live in buffers of this many elements
// (1023 characters plus the terminator).
inline constexpr size_t kNameCap = 1024;
// Passwords: 127 UTF-16 units plus the terminator.
inline constexpr size_t kPasswordCap = 128;

// Wide text is UTF-16 everywhere in the core.
using wchar = char16_t;

}  // namespace kiv
