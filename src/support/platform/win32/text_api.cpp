#include "support/platform/text_api.h"

#include <windows.h>

#include <climits>
#include <cstring>

namespace kiv::platform {
namespace {

int ClampInt(size_t n) { return n > size_t(INT_MAX) ? INT_MAX : int(n); }

LPWSTR W(wchar* s) { return reinterpret_cast<LPWSTR>(s); }
LPCWSTR W(const wchar* s) { return reinterpret_cast<LPCWSTR>(s); }

// The single-character forms of CharUpperA/W take the character in the low
// word of the pointer argument.
uint8_t CharUpperByte(uint8_t b) {
  return uint8_t(reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(uintptr_t(b)))));
}

int FromCompareResult(int r) {
  // CompareString gives 1, 2, 3 for less, equal, greater and 0 on failure.
  if (r == CSTR_EQUAL) return 0;
  return r == CSTR_GREATER_THAN ? 1 : -1;
}

}  // namespace

void QueryVersion(uint32_t& platformId, uint32_t& major, uint32_t& minor) {
  OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);  // 276 bytes
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  BOOL ok = GetVersionExW(&info);
#pragma GCC diagnostic pop
  platformId = ok ? info.dwPlatformId : 0;
  major = ok ? info.dwMajorVersion : 0;
  minor = ok ? info.dwMinorVersion : 0;
}

void FillLeadByteTable(uint8_t table[257]) {
  for (int b = 0; b < 256; ++b) table[b] = IsDBCSLeadByte(BYTE(b)) ? 1 : 0;
  CPINFO info;
  table[256] = (GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1) ? 1 : 0;
}

bool AnsiToWide(const char* narrow, wchar* out, size_t capacity) {
  return MultiByteToWideChar(CP_ACP, 0, narrow, -1, W(out), ClampInt(capacity)) != 0;
}

bool WideToAnsi(const wchar* wide, char* out, size_t capacity) {
  return WideCharToMultiByte(CP_ACP, 0, W(wide), -1, out, ClampInt(capacity), nullptr, nullptr) != 0;
}

void OemTextToAnsi(const char* oem, char* out, size_t n) {
  // The buffered form with an explicit length: the unbounded OemToCharA
  // would write past `out` for a source longer than the buffer.
  size_t len = strnlen(oem, n - 1);
  if (len > 0) OemToCharBuffA(oem, out, DWORD(len));
  out[len] = 0;
}

void AnsiTextToOemInPlace(char* text) {
  size_t len = std::strlen(text);
  if (len > 0) CharToOemBuffA(text, text, DWORD(len));
}

char UpperOemChar(char c) {
  char ansi = c, oem = c;
  OemToCharBuffA(&c, &ansi, 1);
  ansi = char(CharUpperByte(uint8_t(ansi)));
  CharToOemBuffA(&ansi, &oem, 1);
  return oem;
}

wchar UpperWideUnit(wchar c) {
  return wchar(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(c)))));
}

uint8_t UpperAnsiByte(uint8_t b) { return CharUpperByte(b); }

uint8_t FoldNarrowByte(uint8_t b) {
  // A capital outside 8 bits (U+0178 for 0xFF, U+039C for 0xB5) would be cut
  // to an unrelated byte ('x', 0x9C) and make masks match foreign names;
  // such bytes stay as they are.
  wchar upper = UpperWideUnit(wchar(b));
  return upper <= 0xFF ? uint8_t(upper) : b;
}

int CompareNarrowNoCase(const char* a, int lengthA, const char* b, int lengthB) {
  return FromCompareResult(CompareStringA(LOCALE_USER_DEFAULT, SORT_STRINGSORT | NORM_IGNORECASE,
                                          a, lengthA, b, lengthB));
}

int CompareWideNoCase(const wchar* a, int lengthA, const wchar* b, int lengthB) {
  return FromCompareResult(CompareStringW(LOCALE_USER_DEFAULT, SORT_STRINGSORT | NORM_IGNORECASE,
                                          W(a), lengthA, W(b), lengthB));
}

uint32_t FullPathNameWide(const wchar* path, wchar* out, uint32_t capacity) {
  return GetFullPathNameW(W(path), capacity, W(out), nullptr);
}

uint32_t FullPathNameNarrow(const char* path, char* out, uint32_t capacity) {
  return GetFullPathNameA(path, capacity, out, nullptr);
}

void* HeapAllocate(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes); }

void* HeapReallocate(void* pointer, size_t bytes) {
  if (pointer == nullptr) return HeapAlloc(GetProcessHeap(), 0, bytes);
  return HeapReAlloc(GetProcessHeap(), 0, pointer, bytes);
}

// Committed pages are zero-filled. Large pages would need a privilege.
void* PagesAllocate(size_t bytes) {
  return VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void PagesRelease(void* pointer, size_t) {
  if (pointer != nullptr) VirtualFree(pointer, 0, MEM_RELEASE);
}

void HeapRelease(void* pointer) {
  if (pointer != nullptr) HeapFree(GetProcessHeap(), 0, pointer);
}

wchar ShownSeparator() { return '\\'; }

uint32_t TickCountMs() { return GetTickCount(); }

}  // namespace kiv::platform
