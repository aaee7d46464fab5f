/*
 * Offers string helpers on top of the platform layer: walking multi-byte text, bounded copies,
 * conversion between narrow, wide, OEM and UTF-8 text, case-insensitive comparison and decimal
 * numbers. Conversions between narrow and wide text go through ToWide and ToNarrow, whose bounded
 * forms also force a terminator. WindowsNtVersion decides whether wide case work uses the wide
 * system calls or takes a detour through narrow text. The lead-byte table, cached version,
 * conversion ring and OEM buffer are shared without locks, so calls that touch them must come from
 * one thread.
 */
#include "support/text.h"

#include <cstring>

#include "support/platform/text_api.h"

namespace kiv {
namespace {

// Process-wide, single-threaded state (written once or owned by the one thread).
uint8_t gLeadBytes[257];
// Constant-initialised, so it is already false if a static constructor that runs before
// gLeadByteInit asks for the table; LeadByteTable then fills it on the spot.
bool gLeadBytesReady = false;

bool gVersionRead = false;
uint32_t gPlatformId = 0, gMajor = 0, gMinor = 0;

wchar gRing[4][kNameCap];
unsigned gRingIndex = 0;

char gOemBuffer[kNameCap];

// Built before anything else runs, so names are never walked with an empty table.
struct LeadByteInit {
  LeadByteInit() { InitLeadByteTable(); }
} gLeadByteInit;

}  // namespace

// --- version -----------------------------------------------------------------

int WindowsNtVersion() {
  if (!gVersionRead) {
    platform::QueryVersion(gPlatformId, gMajor, gMinor);
    gVersionRead = true;
  }
  // Platform 2 is the NT family: version 5.1 gives 5 * 256 + 1 = 1281. Other platforms give 0,
  // which sends callers such as UpperWideChar down the narrow path.
  return gPlatformId == 2 ? int(gMajor * 256 + gMinor) : 0;
}

// --- lead bytes ----------------------------------------------------------------

void InitLeadByteTable() {
  platform::FillLeadByteTable(gLeadBytes);
  gLeadBytesReady = true;
}

const uint8_t* LeadByteTable() {
  if (!gLeadBytesReady) InitLeadByteTable();
  return gLeadBytes;
}

void SetLeadByteTableForTest(const uint8_t* table257) {
  if (table257 == nullptr) {
    InitLeadByteTable();
    return;
  }
  std::memcpy(gLeadBytes, table257, sizeof(gLeadBytes));
  gLeadBytesReady = true;
}

bool IsLeadByte(uint8_t b) { return LeadByteTable()[b] != 0; }

// Steps two bytes when entry 256 marks a multi-byte code page and *p is a lead byte, otherwise
// one. Callers must test for the terminator first, since a step from it leads past the end.
const char* NextChar(const char* p) {
  const uint8_t* table = LeadByteTable();
  // A lead byte right before the terminator is a one-byte character, so no
  // walk ever steps over the end of the string.
  if (table[256] && table[uint8_t(*p)] && p[1] != 0) return p + 2;
  return p + 1;
}

char* NextChar(char* p) { return const_cast<char*>(NextChar(static_cast<const char*>(p))); }

// Compares only at character starts, so a trail byte equal to c is no match: in Shift-JIS the pair
// 0x95 0x5C is one character, not a backslash. Searching for 0 gives the terminator.
const char* FindCharMb(const char* s, char c) {
  if (s == nullptr) return nullptr;
  for (; *s != 0; s = NextChar(s))
    if (*s == c) return s;
  return c == 0 ? s : nullptr;
}

const char* FindLastCharMb(const char* s, char c) {
  if (s == nullptr) return nullptr;
  const char* found = nullptr;
  for (; *s != 0; s = NextChar(s))
    if (*s == c) found = s;
  return c == 0 ? s : found;
}

// --- lengths and copies ------------------------------------------------------

size_t WideLength(const wchar* s) {
  if (s == nullptr) return 0;
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// A source without terminator is fine as long as n - 1 bytes can be read. memmove allows overlap,
// and a null source gives an empty string.
void CopyBounded(char* dest, const char* src, size_t n) {
  if (dest == nullptr || n == 0) return;
  size_t len = src ? strnlen(src, n - 1) : 0;
  if (len) std::memmove(dest, src, len);
  dest[len] = 0;
}

void CopyBounded(wchar* dest, const wchar* src, size_t n) {
  if (dest == nullptr || n == 0) return;
  size_t len = 0;
  if (src)
    while (len < n - 1 && src[len] != 0) ++len;
  if (len) std::memmove(dest, src, len * sizeof(wchar));
  dest[len] = 0;
}

int CompareWideExact(const wchar* a, const wchar* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return uint16_t(*a) < uint16_t(*b) ? -1 : 1;
    if (*a == 0) return 0;
  }
}

// --- conversions -------------------------------------------------------------

bool ToWide(const char* narrow, wchar* wideBuf, size_t capacity) {
  if (wideBuf == nullptr || capacity == 0) return false;
  wideBuf[0] = 0;
  if (narrow == nullptr) return false;
  bool ok = platform::AnsiToWide(narrow, wideBuf, capacity);
  // A failed conversion may leave a cut prefix without terminator.
  if (!ok) wideBuf[capacity - 1] = 0;
  return ok;
}

bool ToNarrow(const wchar* wide, char* narrowBuf, size_t capacity) {
  if (narrowBuf == nullptr || capacity == 0) return false;
  narrowBuf[0] = 0;
  if (wide == nullptr) return false;
  bool ok = platform::WideToAnsi(wide, narrowBuf, capacity);
  if (!ok) narrowBuf[capacity - 1] = 0;
  return ok;
}

void ToWideBounded(const char* narrow, wchar* wideBuf, size_t n) {
  if (n == 0 || wideBuf == nullptr) return;
  ToWide(narrow, wideBuf, n);
  wideBuf[n - 1] = 0;
}

void ToNarrowBounded(const wchar* wide, char* narrowBuf, size_t n) {
  if (n == 0 || narrowBuf == nullptr) return;
  ToNarrow(wide, narrowBuf, n);
  narrowBuf[n - 1] = 0;
}

// A non-empty wide name wins; the narrow one is converted only when the wide one is null or empty.
// With neither, the result is empty.
void DisplayName(const char* narrow, const wchar* wide, wchar* out, size_t n) {
  if (out == nullptr || n == 0) return;
  if (wide != nullptr && wide[0] != 0)
    CopyBounded(out, wide, n);
  else if (narrow != nullptr)
    ToWide(narrow, out, n);
  else
    out[0] = 0;
  out[n - 1] = 0;
}

void ShownName(const char* narrow, const wchar* wide, wchar* out, size_t n) {
  DisplayName(narrow, wide, out, n);
  if (out != nullptr && n > 0) ShownPath(out);
}

void ShownPath(wchar* path) {
  wchar separator = platform::ShownSeparator();
  if (separator == '\\') return;
  for (wchar* p = path; *p != 0; ++p)
    if (*p == '\\') *p = separator;
}

const wchar* RingToWide(const char* narrow) {
  // The mask wraps the index from 3 back to 0, so it must change together with the number of
  // buffers in gRing.
  gRingIndex = (gRingIndex + 1) & 3;
  wchar* buffer = gRing[gRingIndex];
  ToWide(narrow, buffer, kNameCap);
  buffer[kNameCap - 1] = 0;
  return buffer;
}

const char* OemToAnsi(const char* oem) {
  OemToAnsiBuffer(oem, gOemBuffer, sizeof(gOemBuffer));
  return gOemBuffer;
}

void AnsiToOemInPlace(char* text) {
  if (text != nullptr) platform::AnsiTextToOemInPlace(text);
}

// Each step feeds the next: wide to ANSI, ANSI to OEM in place, the cut, OEM back to ANSI, ANSI to
// wide. Characters lost on the way stay lost, which is the point of the round trip. At most
// kPasswordCap units are written, even if capacity is larger.
void PasswordThroughOem(const wchar* password, wchar* out, size_t capacity) {
  if (capacity == 0) return;
  char narrow[kPasswordCap * 4];
  ToNarrowBounded(password, narrow, sizeof narrow);
  AnsiToOemInPlace(narrow);
  narrow[kPasswordCap - 1] = 0;  // the OEM form is held in 128 bytes
  char ansi[kPasswordCap * 4];
  OemToAnsiBuffer(narrow, ansi, sizeof ansi);
  ToWideBounded(ansi, out, capacity < kPasswordCap ? capacity : kPasswordCap);
}

void OemToAnsiBuffer(const char* oem, char* out, size_t n) {
  if (out == nullptr || n == 0) return;
  if (oem == nullptr) {
    out[0] = 0;
    return;
  }
  platform::OemTextToAnsi(oem, out, n);
}

// Writes the low byte first on any host: 0x20AC becomes AC 20. The terminator is copied and
// counted, so "A" gives 4 bytes; if maxUnits is reached first, none is written.
size_t WideToRawBytes(const wchar* wide, uint8_t* out, size_t maxUnits) {
  size_t units = 0;
  while (units < maxUnits) {
    wchar c = wide[units];
    out[2 * units] = uint8_t(c);
    out[2 * units + 1] = uint8_t(c >> 8);
    ++units;
    if (c == 0) break;
  }
  return units * 2;
}

// Reads a unit only when both its bytes lie within rawSize, so an odd last byte is dropped. The
// count includes the terminator if one was read; otherwise out is left unterminated.
size_t RawBytesToWide(const uint8_t* raw, size_t rawSize, wchar* out, size_t maxUnits) {
  size_t units = 0;
  while (units < maxUnits && 2 * units + 1 < rawSize) {
    wchar c = wchar(raw[2 * units] | raw[2 * units + 1] << 8);
    out[units++] = c;
    if (c == 0) break;
  }
  return units;
}

namespace {

// One code point from UTF-8; malformed or overlong input, surrogates and
// values above 0x10FFFF yield U+FFFD and consume one byte.
uint32_t DecodeUtf8(const uint8_t*& p) {
  // p moves past the first byte at once but past the others only on success, so decoding resumes
  // right after a bad first byte: E0 80 80 gives U+FFFD three times.
  uint32_t c = *p++;
  if (c < 0x80) return c;
  int extra;
  uint32_t min;
  // Keeps the payload bits of the first byte and the smallest value this length may encode. E2 82
  // AC starts as 2, becomes 0x82, then 0x20AC, which passes the minimum of 0x800.
  if (c >= 0xC2 && c <= 0xDF) extra = 1, min = 0x80, c &= 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) extra = 2, min = 0x800, c &= 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) extra = 3, min = 0x10000, c &= 0x07;
  else return 0xFFFD;
  const uint8_t* q = p;
  for (int i = 0; i < extra; ++i, ++q) {
    if ((*q & 0xC0) != 0x80) return 0xFFFD;
    c = c << 6 | (*q & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  p = q;
  return c;
}

}  // namespace

bool Utf8ToWide(const char* utf8, wchar* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return false;
  out[0] = 0;
  if (utf8 == nullptr) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8);
  size_t n = 0;
  while (*p != 0) {
    uint32_t c = DecodeUtf8(p);
    size_t need = c >= 0x10000 ? 2 : 1;
    // Tested for the whole character, with one unit kept for the terminator, so a full buffer
    // never splits a surrogate pair.
    if (n + need > capacity - 1) {
      out[n] = 0;
      return false;
    }
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the upper bits, 0x3D, give 0xD83D and the low ten, 0x200, give
      // 0xDE00.
      c -= 0x10000;
      out[n++] = wchar(0xD800 + (c >> 10));
      out[n++] = wchar(0xDC00 + (c & 0x3FF));
    } else {
      out[n++] = wchar(c);
    }
  }
  out[n] = 0;
  return true;
}

namespace {

// Encodes UTF-16 as UTF-8; an unpaired surrogate becomes `replacement`.
bool EncodeUtf8(const wchar* wide, char* out, size_t capacity, const char* replacement) {
  if (out == nullptr || capacity == 0) return false;
  out[0] = 0;
  if (wide == nullptr) return false;
  size_t n = 0;
  for (size_t i = 0; wide[i] != 0; ++i) {
    uint32_t c = wide[i];
    char bytes[4];
    size_t len;
    if (c >= 0xD800 && c <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A marker that no UTF-16 input can produce, so it cannot be mistaken for a real code point.
      c = 0xFFFFFFFF;
    }
    if (c == 0xFFFFFFFF) {
      // The replacement must fit the four elements of bytes.
      len = std::strlen(replacement);
      std::memcpy(bytes, replacement, len);
    } else if (c < 0x80) {
      bytes[0] = char(c), len = 1;
    } else if (c < 0x800) {
      bytes[0] = char(0xC0 | c >> 6), bytes[1] = char(0x80 | (c & 0x3F)), len = 2;
    } else if (c < 0x10000) {
      bytes[0] = char(0xE0 | c >> 12), bytes[1] = char(0x80 | ((c >> 6) & 0x3F));
      bytes[2] = char(0x80 | (c & 0x3F)), len = 3;
    } else {
      bytes[0] = char(0xF0 | c >> 18), bytes[1] = char(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = char(0x80 | ((c >> 6) & 0x3F)), bytes[3] = char(0x80 | (c & 0x3F)), len = 4;
    }
    if (n + len > capacity - 1) {
      out[n] = 0;
      return false;
    }
    std::memcpy(out + n, bytes, len);
    n += len;
  }
  out[n] = 0;
  return true;
}

}  // namespace

bool WideToUtf8(const wchar* wide, char* out, size_t capacity) {
  return EncodeUtf8(wide, out, capacity, "\xEF\xBF\xBD");
}

// Used by the POSIX layer, whose ANSI code page is UTF-8 without a form for
// unpaired surrogates.
bool WideToUtf8WithDefaultChar(const wchar* wide, char* out, size_t capacity) {
  return EncodeUtf8(wide, out, capacity, "?");
}

// --- characters and case -----------------------------------------------------

char UpperOemChar(char c) { return platform::UpperOemChar(c); }

char UpperOemCharFixedI(char c) { return c == 'i' ? 'I' : platform::UpperOemChar(c); }

wchar UpperWideChar(wchar c) {
  // Fixed, so that a Turkish locale cannot turn 'i' into a dotted capital.
  if (c == u'i') return u'I';
  if (WindowsNtVersion() != 0) return platform::UpperWideUnit(c);
  // Without the wide calls the unit goes through a single ANSI byte and back. If it needs more
  // than one byte, comes out as '?' or fails to convert, it is returned unchanged.
  wchar unit[2] = {c, 0};
  char narrow[8];
  if (!ToNarrow(unit, narrow, sizeof(narrow)) || narrow[0] == 0 || narrow[1] != 0 ||
      narrow[0] == '?')
    return c;
  narrow[0] = char(platform::UpperAnsiByte(uint8_t(narrow[0])));
  wchar back[4];
  if (!ToWide(narrow, back, 4) || back[0] == 0) return c;
  return back[0];
}

uint8_t FoldNarrowForMatch(uint8_t b) { return platform::FoldNarrowByte(b); }

namespace {

// The platform calls take int lengths, and -1 is passed elsewhere for whole strings; a plain cast
// could turn a huge length into a negative one.
int Clamp(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n); }

}  // namespace

int CompareNoCase(const char* a, const char* b) {
  return platform::CompareNarrowNoCase(a ? a : "", -1, b ? b : "", -1);
}

int CompareNoCasePrefix(const char* a, const char* b, size_t n) {
  if (a == nullptr) a = "";
  if (b == nullptr) b = "";
  // Both lengths are n, but a shorter string is never read beyond its
  // terminator; it simply never compares equal.
  size_t la = strnlen(a, n), lb = strnlen(b, n);
  int r = platform::CompareNarrowNoCase(a, Clamp(la), b, Clamp(lb));
  // A difference, or n characters on both sides, settles it. Otherwise 0 must not be returned:
  // with n = 5, "abc" against "abc" has la = lb = 3 and gives -1.
  if (r != 0 || (la == n && lb == n)) return r;
  if (la != lb) return la < lb ? -1 : 1;
  return -1;
}

int CompareNoCase(const wchar* a, const wchar* b) {
  static const wchar kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  if (WindowsNtVersion() != 0) return platform::CompareWideNoCase(a, -1, b, -1);
  char na[2048], nb[2048];
  ToNarrowBounded(a, na, sizeof(na));
  ToNarrowBounded(b, nb, sizeof(nb));
  return CompareNoCase(na, nb);
}

// Unlike CompareNoCasePrefix, this returns the platform's result as it is, so a string shorter
// than n gets no penalty for its length.
int CompareNoCaseBounded(const wchar* a, const wchar* b, size_t n) {
  static const wchar kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  if (WindowsNtVersion() != 0) {
    size_t la = 0, lb = 0;
    while (la < n && a[la] != 0) ++la;
    while (lb < n && b[lb] != 0) ++lb;
    return platform::CompareWideNoCase(a, Clamp(la), b, Clamp(lb));
  }
  char na[2048], nb[2048];
  ToNarrowBounded(a, na, sizeof(na));
  ToNarrowBounded(b, nb, sizeof(nb));
  size_t la = strnlen(na, n), lb = strnlen(nb, n);
  return platform::CompareNarrowNoCase(na, Clamp(la), nb, Clamp(lb));
}

// --- numbers -------------------------------------------------------------------

int ParseDecimal(const char* text) {
  unsigned value = 0;  // no overflow check: the value simply wraps
  // Stops at the first non-digit, so "12a" gives 12; null, an empty string or a leading sign or
  // blank gives 0.
  if (text)
    for (; IsDigit(*text); ++text) value = value * 10 + unsigned(*text - '0');
  return int(value);
}

int ParseDecimal(const wchar* text) {
  unsigned value = 0;
  if (text)
    for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + unsigned(*text - u'0');
  return int(value);
}

// The caller must provide 21 units: up to 20 digits for a 64-bit value, plus the terminator.
void Uint64ToDecimal(uint64_t value, wchar* wideBuf) {
  wchar digits[24];
  size_t n = 0;
  // Digits come out lowest first and are reversed below. Testing after the first pass makes 0
  // print as "0".
  do {
    digits[n++] = wchar(u'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) wideBuf[i] = digits[n - 1 - i];
  wideBuf[n] = 0;
}

uint32_t TickCount() { return platform::TickCountMs(); }

}  // namespace kiv
