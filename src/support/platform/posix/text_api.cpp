// POSIX mapping of the text layer: the ANSI code page is UTF-8 (wide <-> narrow
// is UTF-16 <-> UTF-8, '?' for an unpaired surrogate); the lead-byte table is
// all zero because UTF-8 lead and continuation bytes are never ASCII, so byte
// walking can never find a separator, dot or wildcard inside a character; the
// OEM code page of archive names is CP437, read through iconv; case mapping
// uses towupper_l in the user's LC_CTYPE locale (C.UTF-8 when that locale is
// not UTF-8), and CompareNoCase compares the upper-cased code points (UTF-8)
// or UTF-16 units in code order, without collation; narrow folding for masks
// and CharUpperA only touch ASCII bytes (other bytes are parts of UTF-8
// sequences); WindowsNtVersion answers a fixed 10.0 because every call has a wide form;
// full path names are made lexically from the current folder, like
// GetFullPathNameW; the heap is malloc; the tick count is CLOCK_MONOTONIC;
// names shown to the user take slashes.
#include <iconv.h>
#include <sys/mman.h>
#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdlib>
#include <cstring>

#include "support/platform/text_api.h"
#include "support/text.h"

namespace kiv::platform {
namespace {

locale_t gLocale = locale_t(0);
bool gLocaleReady = false;

locale_t UserLocale() {
  if (!gLocaleReady) {
    gLocaleReady = true;
    gLocale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (gLocale != locale_t(0) && std::strcmp(nl_langinfo_l(CODESET, gLocale), "UTF-8") != 0) {
      freelocale(gLocale);
      gLocale = locale_t(0);
    }
    if (gLocale == locale_t(0)) gLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  }
  return gLocale;
}

uint32_t UpperCodePoint(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  locale_t loc = UserLocale();
  if (loc == locale_t(0)) return c;
  return uint32_t(towupper_l(wint_t(c), loc));
}

// CP437 upper half as code points, filled through iconv on first use.
uint32_t gOemHigh[128];
bool gOemReady = false;

void FillOemTable() {
  gOemReady = true;
  iconv_t cd = iconv_open("UTF-32LE", "CP437");
  for (int i = 0; i < 128; ++i) {
    gOemHigh[i] = '?';
    if (cd == iconv_t(-1)) continue;
    char in = char(0x80 + i);
    uint8_t out[4] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = 4;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != size_t(-1) && outLeft == 0)
      gOemHigh[i] = uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 |
                    uint32_t(out[3]) << 24;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (cd != iconv_t(-1)) iconv_close(cd);
}

uint32_t OemToCodePoint(uint8_t b) {
  if (b < 0x80) return b;
  if (!gOemReady) FillOemTable();
  return gOemHigh[b - 0x80];
}

// The OEM byte of a code point, or -1.
int CodePointToOem(uint32_t c) {
  if (c < 0x80) return int(c);
  if (!gOemReady) FillOemTable();
  for (int i = 0; i < 128; ++i)
    if (gOemHigh[i] == c) return 0x80 + i;
  return -1;
}

size_t EncodeUtf8(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | c >> 6);
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = char(0xE0 | c >> 12);
  out[1] = char(0x80 | ((c >> 6) & 0x3F));
  out[2] = char(0x80 | (c & 0x3F));
  return 3;
}

// One code point of UTF-8 below `end`; an invalid byte is taken as itself
// shifted into a private range, so distinct bytes stay distinct.
uint32_t DecodeBounded(const uint8_t*& p, const uint8_t* end) {
  uint32_t c = *p++;
  if (c < 0x80) return c;
  int extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
  if (extra < 0 || end - p < extra) return 0x110000 + c;
  uint32_t v = c & (0x3F >> extra);
  for (int i = 0; i < extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0x110000 + c;
    v = v << 6 | (p[i] & 0x3F);
  }
  p += extra;
  return v;
}

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Builds the full path of a UTF-8 path with '/' separators.
bool FullPathUtf8(const char* path, char* out, size_t capacity, size_t& length) {
  char joined[8192];
  size_t n = 0;
  if (path[0] != '/') {
    if (getcwd(joined, sizeof(joined) - 2) == nullptr) return false;
    n = std::strlen(joined);
    joined[n++] = '/';
  }
  size_t pathLen = std::strlen(path);
  if (n + pathLen + 1 > sizeof(joined)) return false;
  std::memcpy(joined + n, path, pathLen + 1);
  bool trailing = pathLen > 0 && path[pathLen - 1] == '/';

  // Lexical clean-up: empty and '.' components go, '..' removes one.
  char result[8192];
  size_t r = 0;
  const char* s = joined;
  while (*s != 0) {
    while (*s == '/') ++s;
    const char* e = s;
    while (*e != 0 && *e != '/') ++e;
    size_t len = size_t(e - s);
    if (len == 0 || (len == 1 && s[0] == '.')) {
    } else if (len == 2 && s[0] == '.' && s[1] == '.') {
      while (r > 0 && result[r - 1] != '/') --r;
      if (r > 0) --r;
    } else {
      result[r++] = '/';
      std::memcpy(result + r, s, len);
      r += len;
    }
    s = e;
  }
  if (r == 0 || trailing) result[r++] = '/';
  result[r] = 0;
  length = r;
  if (r + 1 > capacity) return true;
  std::memcpy(out, result, r + 1);
  return true;
}

}  // namespace

void QueryVersion(uint32_t& platformId, uint32_t& major, uint32_t& minor) {
  platformId = 2;
  major = 10;
  minor = 0;
}

void FillLeadByteTable(uint8_t table[257]) { std::memset(table, 0, 257); }

bool AnsiToWide(const char* narrow, wchar* out, size_t capacity) {
  return Utf8ToWide(narrow, out, capacity);
}

bool WideToAnsi(const wchar* wide, char* out, size_t capacity) {
  return WideToUtf8WithDefaultChar(wide, out, capacity);
}

void OemTextToAnsi(const char* oem, char* out, size_t n) {
  size_t w = 0;
  for (const uint8_t* p = reinterpret_cast<const uint8_t*>(oem); *p != 0; ++p) {
    char bytes[4];
    size_t len = EncodeUtf8(OemToCodePoint(*p), bytes);
    if (w + len > n - 1) break;
    std::memcpy(out + w, bytes, len);
    w += len;
  }
  out[w] = 0;
}

void AnsiTextToOemInPlace(char* text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  const uint8_t* end = p + std::strlen(text);
  size_t w = 0;
  while (p < end) {
    int oem = CodePointToOem(DecodeBounded(p, end));
    text[w++] = oem < 0 ? '?' : char(oem);
  }
  text[w] = 0;
}

char UpperOemChar(char c) {
  uint32_t upper = UpperCodePoint(OemToCodePoint(uint8_t(c)));
  int back = CodePointToOem(upper);
  return back < 0 ? c : char(back);
}

wchar UpperWideUnit(wchar c) {
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  uint32_t upper = UpperCodePoint(c);
  return upper > 0xFFFF ? c : wchar(upper);
}

uint8_t UpperAnsiByte(uint8_t b) { return (b >= 'a' && b <= 'z') ? uint8_t(b - 32) : b; }

uint8_t FoldNarrowByte(uint8_t b) { return UpperAnsiByte(b); }

int CompareNarrowNoCase(const char* a, int lengthA, const char* b, int lengthB) {
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b);
  const uint8_t* ea = pa + (lengthA < 0 ? std::strlen(a) : size_t(lengthA));
  const uint8_t* eb = pb + (lengthB < 0 ? std::strlen(b) : size_t(lengthB));
  while (pa < ea && pb < eb) {
    uint32_t ca = UpperCodePoint(DecodeBounded(pa, ea));
    uint32_t cb = UpperCodePoint(DecodeBounded(pb, eb));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return Sign(int64_t(pa < ea) - int64_t(pb < eb));
}

int CompareWideNoCase(const wchar* a, int lengthA, const wchar* b, int lengthB) {
  size_t la = lengthA < 0 ? WideLength(a) : size_t(lengthA);
  size_t lb = lengthB < 0 ? WideLength(b) : size_t(lengthB);
  for (size_t i = 0; i < la && i < lb; ++i) {
    wchar ca = UpperWideUnit(a[i]), cb = UpperWideUnit(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return la == lb ? 0 : la < lb ? -1 : 1;
}

uint32_t FullPathNameNarrow(const char* path, char* out, uint32_t capacity) {
  char slashed[4096];
  size_t n = 0;
  for (; path[n] != 0 && n + 1 < sizeof(slashed); ++n) slashed[n] = path[n] == '\\' ? '/' : path[n];
  if (path[n] != 0) return 0;
  slashed[n] = 0;
  size_t length = 0;
  if (!FullPathUtf8(slashed, out, capacity, length)) return 0;
  if (length + 1 > capacity) return uint32_t(length + 1);
  for (size_t i = 0; i < length; ++i)
    if (out[i] == '/') out[i] = '\\';
  return uint32_t(length);
}

uint32_t FullPathNameWide(const wchar* path, wchar* out, uint32_t capacity) {
  char narrow[4096], full[8192];
  if (!WideToUtf8(path, narrow, sizeof(narrow))) return 0;
  uint32_t len = FullPathNameNarrow(narrow, full, sizeof(full));
  if (len == 0 || len >= sizeof(full)) return 0;
  // The length in UTF-16 units decides whether it fits.
  wchar wide[8192];
  if (!Utf8ToWide(full, wide, 8192)) return 0;
  size_t units = WideLength(wide);
  if (units + 1 > capacity) return uint32_t(units + 1);
  std::memcpy(out, wide, (units + 1) * sizeof(wchar));
  return uint32_t(units);
}

void* HeapAllocate(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* HeapReallocate(void* pointer, size_t bytes) { return std::realloc(pointer, bytes ? bytes : 1); }
void HeapRelease(void* pointer) { std::free(pointer); }

void* PagesAllocate(size_t bytes) {
  // Aligned to the 2 MiB of a transparent huge page, so the block can be
  // backed by a few of them; the slack around it goes back at once.
  constexpr size_t kAlign = size_t(2) << 20;
  if (bytes == 0) bytes = 1;
  bytes = (bytes + 4095) & ~size_t(4095);
  void* raw = mmap(nullptr, bytes + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (start + kAlign - 1) & ~uintptr_t(kAlign - 1);
  if (aligned > start) munmap(raw, aligned - start);
  size_t tail = (start + bytes + kAlign) - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint; failure changes nothing
#endif
  return reinterpret_cast<void*>(aligned);
}

void PagesRelease(void* pointer, size_t bytes) {
  if (pointer == nullptr) return;
  if (bytes == 0) bytes = 1;
  munmap(pointer, (bytes + 4095) & ~size_t(4095));
}

wchar ShownSeparator() { return '/'; }

uint32_t TickCountMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

}  // namespace kiv::platform
