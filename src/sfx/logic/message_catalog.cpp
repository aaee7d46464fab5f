#include "sfx/logic/message_catalog.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "sfx/logic/string_table.h"
#include "support/crc32.h"
#include "support/disk_file.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

constexpr wchar kFormFeed = 12;
// Without a line end after it, a value runs for at most this many characters.
constexpr size_t kOpenValueLimit = 255;
// Kind, context and text of a key are each cut to this many ANSI bytes.
constexpr size_t kKeyPartCap = 4096;

bool IsLineEnd(wchar c) { return c == kFormFeed; }

}  // namespace

void BuildCatalogMarker(uint8_t out[kCatalogMarkerSize]) {
  // Masked, with the mask read through a volatile: the marker must not appear
  // in the program's own image, where the search would find it.
  static const uint8_t kMasked[kCatalogMarkerSize] = {
      '*' ^ 0x5C, '*' ^ 0x5C, '*' ^ 0x5C, 'm' ^ 0x5C, 'e' ^ 0x5C, 's' ^ 0x5C, 's' ^ 0x5C,
      'a' ^ 0x5C, 'g' ^ 0x5C, 'e' ^ 0x5C, 's' ^ 0x5C, '*' ^ 0x5C, '*' ^ 0x5C};
  static volatile uint8_t mask = 0x5C;
  uint8_t m = mask;
  for (size_t i = 0; i < kCatalogMarkerSize; ++i) out[i] = uint8_t(kMasked[i] ^ m);
}

MessageCatalog& Catalog() {
  static MessageCatalog catalog;
  return catalog;
}

void MessageCatalog::Clear() {
  text_.Release();
  rightToLeft_ = false;
}

bool MessageCatalog::Load(const wchar* modulePath) {
  Clear();
  DiskFile file;
  if (!file.Open(nullptr, modulePath, true, false)) return false;

  uint8_t ansiMarker[kCatalogMarkerSize];
  BuildCatalogMarker(ansiMarker);
  uint8_t wideMarker[2 * kCatalogMarkerSize];
  for (size_t i = 0; i < kCatalogMarkerSize; ++i) {
    wideMarker[2 * i] = ansiMarker[i];
    wideMarker[2 * i + 1] = 0;
  }
  uint8_t archiveMarker[kMarkerSize];
  BuildArchiveMarker(archiveMarker);

  GrowArray<uint8_t> chunk(kCatalogChunk);
  int64_t markerAt = -1;
  bool wide = false;
  for (uint32_t chunkIndex = 0; chunkIndex < kCatalogChunks && markerAt < 0; ++chunkIndex) {
    int64_t position = file.Tell();
    int64_t got = file.Read(chunk.Data(), kCatalogChunk);
    if (got < 16) break;
    const uint8_t* data = chunk.Data();
    for (int64_t i = 0; i <= got - 16; ++i) {
      if (std::memcmp(data + i, ansiMarker, kCatalogMarkerSize) == 0) {
        markerAt = position + i;
        break;
      }
      if (i <= got - 32 && std::memcmp(data + i, wideMarker, sizeof wideMarker) == 0) {
        markerAt = position + i;
        wide = true;
        break;
      }
      // The appended archive has been reached: a block is only looked for
      // before it.
      if (std::memcmp(data + i, archiveMarker, 6) == 0) return false;
    }
    if (markerAt >= 0 || got < int64_t(kCatalogChunk)) break;
    file.Seek(position + got - 16, SeekOrigin::kBegin);
  }
  if (markerAt < 0) return false;

  file.Seek(markerAt, SeekOrigin::kBegin);
  GrowArray<uint8_t> bytes(kCatalogMaxBytes + 2);
  int64_t got = file.Read(bytes.Data(), kCatalogMaxBytes);
  if (got < 0) got = 0;
  bytes[size_t(got)] = 0;
  bytes[size_t(got) + 1] = 0;

  GrowArray<wchar> text(kCatalogMaxBytes + 1);
  size_t length;
  if (wide) {
    length = RawBytesToWide(bytes.Data(), size_t(got), text.Data(), kCatalogMaxBytes);
  } else {
    ToWide(reinterpret_cast<const char*>(bytes.Data()), text.Data(), kCatalogMaxBytes + 1);
    text[kCatalogMaxBytes] = 0;
    length = WideLength(text.Data());
  }
  text[length] = 0;
  LoadBlockText(text.Data(), length);
  return true;
}

void MessageCatalog::LoadBlockText(const wchar* source, size_t length) {
  if (length > kCatalogMaxChars) length = kCatalogMaxChars;
  GrowArray<wchar> out(length + 1);
  size_t n = 0;
  for (size_t i = 0; i < length && source[i] != 0; ++i) {
    wchar c = source[i];
    if (c == '\r' || c == '\n') {
      c = kFormFeed;
    } else if (c == '\\' && i + 1 < length) {
      switch (source[i + 1]) {
        case '"': c = '"'; ++i; break;
        case '\\': c = '\\'; ++i; break;
        case 'n': c = '\n'; ++i; break;
        case 'r': c = '\r'; ++i; break;
        case 't': c = '\t'; ++i; break;
        default: break;
      }
    }
    out[n++] = c;
  }
  out[n] = 0;
  text_.Release();
  text_.Append(out.Data(), n);
}

const wchar* MessageCatalog::FindEntry(const wchar* key) const {
  if (!text_.Exists()) return nullptr;
  const wchar* p = text_.Str();
  const wchar* end = p + text_.Length();
  while (p < end) {
    if (end - p >= 10 && std::memcmp(p, key, 8 * sizeof(wchar)) == 0 && p[8] == '=' && p[9] == '"') return p;
    while (p < end && !IsLineEnd(*p)) ++p;
    while (p < end && IsLineEnd(*p)) ++p;
  }
  return nullptr;
}

void MessageCatalog::Translate(const wchar* text, wchar* out, size_t capacity, char kind,
                               const wchar* context) const {
  if (capacity == 0) return;
  const wchar* entry = nullptr;
  if (text_.Exists()) {
    // The ANSI form's key first (blocks keyed that way keep working), then
    // the UTF-8 form's, which is the same on every code page.
    wchar key[9];
    uint32_t ansiKey = CatalogKey(kind, context, text);
    FormatCatalogKey(ansiKey, key);
    entry = FindEntry(key);
    if (entry == nullptr) {
      uint32_t utf8Key = CatalogKeyUtf8(kind, context, text);
      if (utf8Key != ansiKey) {
        FormatCatalogKey(utf8Key, key);
        entry = FindEntry(key);
      }
    }
  }
  if (entry == nullptr) {
    if (out != text) CopyBounded(out, text, capacity);
    return;
  }
  const wchar* value = entry + 10;
  const wchar* end = text_.Str() + text_.Length();
  size_t length = 0;
  while (value + length < end && !IsLineEnd(value[length])) ++length;
  // A last line without a line end: at most 255 characters (and never past
  // the end of the block).
  if (value + length == end && length > kOpenValueLimit) length = kOpenValueLimit;
  if (length > capacity - 1) length = capacity - 1;
  std::memcpy(out, value, length * sizeof(wchar));
  out[length] = 0;
  // The value ends at its closing quotation mark.
  for (size_t i = length; i > 0; --i) {
    if (out[i - 1] == '"') {
      out[i - 1] = 0;
      break;
    }
  }
}

void MessageCatalog::SetTextDirection(bool hasRtlResource) {
  wchar direction[8];
  Translate(u"LTR", direction, 8, kCatalogDialog, u"LTR");
  rightToLeft_ = hasRtlResource || CompareWideExact(direction, u"RTL") == 0;
}

uint32_t CatalogKey(char kind, const wchar* context, const wchar* text) {
  GrowArray<char> part(kKeyPartCap);
  uint32_t crc = Crc32(0xFFFFFFFFu, &kind, 1);
  for (const wchar* wide : {context, text}) {
    if (wide == nullptr) continue;
    ToNarrow(wide, part.Data(), kKeyPartCap);
    part[kKeyPartCap - 1] = 0;
    crc = Crc32(crc, part.Data(), std::strlen(part.Data()));
  }
  return ~crc;
}

uint32_t CatalogKeyUtf8(char kind, const wchar* context, const wchar* text) {
  GrowArray<char> part(kKeyPartCap);
  uint32_t crc = Crc32(0xFFFFFFFFu, &kind, 1);
  for (const wchar* wide : {context, text}) {
    if (wide == nullptr) continue;
    // A text that does not fit is cut at a whole character.
    WideToUtf8(wide, part.Data(), kKeyPartCap);
    part[kKeyPartCap - 1] = 0;
    crc = Crc32(crc, part.Data(), std::strlen(part.Data()));
  }
  return ~crc;
}

void FormatCatalogKey(uint32_t key, wchar out[9]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) out[i] = wchar(kHex[(key >> (28 - 4 * i)) & 15]);
  out[8] = 0;
}

const wchar* LoadText(int id) {
  static wchar buffers[8][kLoadTextCap];
  static int index = 0;
  index = (index + 1) & 7;
  wchar* text = buffers[index];
  const wchar* builtIn = BuiltInString(id);
  CopyBounded(text, builtIn, kLoadTextCap);
  Catalog().Translate(text, text, kLoadTextCap, kCatalogString, nullptr);
  // Texts are used as formats: a translation that would read other arguments
  // than the callers pass is not used.
  if (!FormatArgumentsFit(text, builtIn)) CopyBounded(text, builtIn, kLoadTextCap);
  return text;
}

DialogScaleValue DialogScale(const wchar* templateName) {
  DialogScaleValue scale;
  wchar value[kNameCap];
  Catalog().Translate(u"", value, kNameCap, kCatalogDialog, templateName);
  const wchar* star = value;
  while (*star != 0 && *star != '*') ++star;
  if (*star != '*') return scale;
  auto number = [](const wchar* p) {
    int n = 0;
    while (IsDigit(*p) && n < 100000) n = n * 10 + (*p++ - '0');
    return n;
  };
  scale.x = number(value);
  scale.y = number(star + 1);
  return scale;
}

}  // namespace kiv
