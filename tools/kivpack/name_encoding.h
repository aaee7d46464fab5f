// Entry names: UTF conversions, the narrow (OEM code page) form, and the two
// Unicode encodings of a name field (compact differences from the narrow
// name, or plain UTF-8). Their decoders are the reader's
// (archive/unicode_names.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kivpack/block_writer.h"

namespace kiv::pack {

enum class NameEncoding { kCompact, kUtf8 };

// Strict UTF-8 to UTF-16: false on malformed input, overlong forms,
// encoded surrogates and code points above 0x10FFFF.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);
// UTF-16 to UTF-8; a lone surrogate is written in its 3-byte form.
std::string Utf16ToUtf8(std::u16string_view text);

bool IsAscii(std::u16string_view text);

// The narrow form of a name in the OEM code page of this system (CP437 on
// POSIX hosts). ASCII is kept; every character the code page cannot hold
// becomes one '?', and the Unicode name carries the real one.
Bytes ToOemName(std::u16string_view name);

// The compact encoding (the bytes after the zero byte) of name against the
// given narrow name: runs copied from the narrow name where it agrees,
// single units elsewhere.
Bytes EncodeCompactName(const Bytes& narrow, std::u16string_view name);

// The name field of an entry and whether it carries a Unicode form. ASCII
// names are stored narrow only. narrow, when given, replaces ToOemName(name)
// and the Unicode form is always written.
struct NameField {
  Bytes bytes;
  bool unicode = false;
};
NameField EncodeNameField(std::u16string_view name, NameEncoding encoding,
                          const Bytes* narrow = nullptr);

}  // namespace kiv::pack
