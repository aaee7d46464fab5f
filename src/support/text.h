// Strings, character sets and number text. Narrow strings are in the ANSI
// code page (UTF-8 on POSIX), wide strings are UTF-16.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/common.h"

// <windows.h> defines OemToAnsi as a macro; keep the name free for ours
// (include this header after <windows.h> where both are needed).
#ifdef OemToAnsi
#undef OemToAnsi
#endif

namespace kiv {

// --- version ---------------------------------------------------------------
// Non-zero when the wide forms of system calls are available (major*256+minor
// on the NT family).
int WindowsNtVersion();

// --- lead bytes and multi-byte walking -------------------------------------
// Filled once at start-up from the ANSI code page; 257 entries (index 256: the
// code page uses more than one byte per character).
void InitLeadByteTable();
const uint8_t* LeadByteTable();
// Test seam: replace the table (257 entries) to exercise double-byte walking.
void SetLeadByteTableForTest(const uint8_t* table257);
bool IsLeadByte(uint8_t b);
const char* NextChar(const char* p);
char* NextChar(char* p);
const char* FindCharMb(const char* s, char c);       // null when absent
const char* FindLastCharMb(const char* s, char c);   // null when absent

// --- lengths and copies ----------------------------------------------------
size_t WideLength(const wchar* s);
// Copy at most n-1 elements and terminate (n > 0).
void CopyBounded(char* dest, const char* src, size_t n);
void CopyBounded(wchar* dest, const wchar* src, size_t n);
int CompareWideExact(const wchar* a, const wchar* b);  // unsigned 16-bit order

// --- conversions -----------------------------------------------------------
// True on success; on failure the buffer holds a cut, terminated prefix.
bool ToWide(const char* narrow, wchar* wideBuf, size_t capacity);
bool ToNarrow(const wchar* wide, char* narrowBuf, size_t capacity);
// Bounded message forms: element n-1 forced to 0 (n == 0: nothing written).
void ToWideBounded(const char* narrow, wchar* wideBuf, size_t n);
void ToNarrowBounded(const wchar* wide, char* narrowBuf, size_t n);
// A name as the user sees it: DisplayName with the system's own separators
// (backslashes on Windows, slashes on Linux). Never used to open a file.
void ShownName(const char* narrow, const wchar* wide, wchar* out, size_t n);
void ShownPath(wchar* path);  // in place
void DisplayName(const char* narrow, const wchar* wide, wchar* out, size_t n);
// Next buffer of the four-buffer ring; valid until four further calls.
const wchar* RingToWide(const char* narrow);
// OEM code page (CP437 on POSIX) to ANSI; one process-wide buffer.
const char* OemToAnsi(const char* oem);
void OemToAnsiBuffer(const char* oem, char* out, size_t n);
// ANSI to the OEM code page in place; '?' for characters the OEM code page lacks.
void AnsiToOemInPlace(char* text);
// A password as a system that keeps text in the OEM code page sees it: UTF-16
// to OEM (at most 127 bytes) and back to UTF-16 through the ANSI code page.
void PasswordThroughOem(const wchar* password, wchar* out, size_t capacity);
// UTF-16LE raw bytes. Returns bytes written / units read.
size_t WideToRawBytes(const wchar* wide, uint8_t* out, size_t maxUnits);
size_t RawBytesToWide(const uint8_t* raw, size_t rawSize, wchar* out, size_t maxUnits);
// UTF-8 <-> UTF-16 (the archive's UTF-8 names have their own rules elsewhere).
bool Utf8ToWide(const char* utf8, wchar* out, size_t capacity);
bool WideToUtf8(const wchar* wide, char* out, size_t capacity);
// Same, but an unpaired surrogate becomes '?' (the default character of a
// UTF-8 ANSI code page) instead of U+FFFD.
bool WideToUtf8WithDefaultChar(const wchar* wide, char* out, size_t capacity);

// --- characters and case ---------------------------------------------------
inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
inline bool IsBlank(int c) { return c == ' ' || c == '\t'; }
char UpperOemChar(char c);
// The extraction's variant: 'i' gives 'I' without asking the system.
char UpperOemCharFixedI(char c);
wchar UpperWideChar(wchar c);
// Narrow folding for name matching: the byte upper-cased as a wide character;
// a capital that does not fit in 8 bits leaves the byte unchanged.
uint8_t FoldNarrowForMatch(uint8_t b);

// -1, 0, 1 (0 = equal), case-insensitive in the user's locale.
int CompareNoCase(const char* a, const char* b);
// First n characters of each; a string shorter than n never compares equal.
int CompareNoCasePrefix(const char* a, const char* b, size_t n);
int CompareNoCase(const wchar* a, const wchar* b);
int CompareNoCaseBounded(const wchar* a, const wchar* b, size_t n);

// --- numbers ---------------------------------------------------------------
int ParseDecimal(const char* text);
int ParseDecimal(const wchar* text);
void Uint64ToDecimal(uint64_t value, wchar* wideBuf);

// Milliseconds since some fixed point (wraps).
uint32_t TickCount();

}  // namespace kiv
