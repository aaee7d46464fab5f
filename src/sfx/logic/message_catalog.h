// The message block that translates the module's texts: found inside the
// module file before the appended archive, keyed by the CRC-32 of the
// untranslated text. Also the translated string-table texts (LoadText) and
// the per-dialog scale entries.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sfx/logic/wide_text.h"
#include "support/common.h"

namespace kiv {

// Kind bytes of the keys.
inline constexpr char kCatalogString = 's';  // string-table texts
inline constexpr char kCatalogDialog = '$';  // dialog texts, scales, direction

// Where the block is searched: 64 chunks of 8 KiB overlapping by 16 bytes.
inline constexpr uint32_t kCatalogChunk = 8192;
inline constexpr uint32_t kCatalogChunks = 64;
inline constexpr uint32_t kCatalogMaxBytes = 0x80000;
inline constexpr size_t kCatalogMaxChars = 262144;

// The block's start marker (13 ANSI characters), built at run time so that
// the module's image never contains it.
inline constexpr size_t kCatalogMarkerSize = 13;
void BuildCatalogMarker(uint8_t out[kCatalogMarkerSize]);

// Characters of a LoadText buffer (511 and a terminator).
inline constexpr size_t kLoadTextCap = 512;

class MessageCatalog {
 public:
  // LoadCatalog: searches `modulePath` for the block and loads it; false (and
  // an empty catalogue) when there is none.
  bool Load(const wchar* modulePath);
  // Loads block text already in memory (from the start marker on), as the
  // file search would after finding it; for tools and tests.
  void LoadBlockText(const wchar* text, size_t length);
  void Clear();
  bool Loaded() const { return text_.Exists(); }

  // FindCatalogEntry: the line whose first eight characters are `key` and are
  // followed by an equals sign and a quotation mark; null when none.
  const wchar* FindEntry(const wchar* key) const;

  // TranslateText: the catalogue's value for `text` (cut to capacity - 1), or
  // the text itself. `out` may be `text`. `context` may be null.
  void Translate(const wchar* text, wchar* out, size_t capacity, char kind, const wchar* context) const;

  // SetTextDirection: right to left when the module holds a dialog resource
  // named "RTL", or when "LTR" translates to exactly "RTL".
  void SetTextDirection(bool hasRtlResource);
  bool RightToLeft() const { return rightToLeft_; }

  // The loaded text (line ends as form feeds, escapes resolved).
  const wchar* Text() const { return text_.Str(); }
  size_t Length() const { return text_.Length(); }

 private:
  WideText text_;
  bool rightToLeft_ = false;
};

// The process-wide catalogue.
MessageCatalog& Catalog();

// The CRC-32 key of a text: kind byte, context and text, both in the ANSI
// code page (at most 4095 bytes each); `out` gets eight lower-case hex digits.
uint32_t CatalogKey(char kind, const wchar* context, const wchar* text);
// The same key over the UTF-8 form, which kivpack writes: one catalogue then
// serves every code page.
uint32_t CatalogKeyUtf8(char kind, const wchar* context, const wchar* text);
void FormatCatalogKey(uint32_t key, wchar out[9]);

// The text of string `id` from the built-in table, translated by Catalog();
// empty for an id without a string. Eight rotating buffers: the result stays
// valid until eight further calls.
const wchar* LoadText(int id);

struct DialogScaleValue {
  int x = 100;  // percent
  int y = 100;
  bool Scaled() const { return x != 100 || y != 100; }
};
// The scale entry of a dialog template ("X*Y"), or 100 by 100.
DialogScaleValue DialogScale(const wchar* templateName);

}  // namespace kiv
