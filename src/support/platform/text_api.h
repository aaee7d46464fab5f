// Platform calls of the text, character-set and memory layer: code pages,
// case, comparison, full path names, heap and clock.
// Wide text is UTF-16 (kiv::wchar); Win32 meanings on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/common.h"

namespace kiv::platform {

// --- version and lead bytes ------------------------------------------------
// platformId 2 is the NT family (wide calls available).
void QueryVersion(uint32_t& platformId, uint32_t& major, uint32_t& minor);
// Entry b is 1 for a lead byte of the ANSI code page; entry 256 is 1 when the
// code page uses more than one byte per character.
void FillLeadByteTable(uint8_t table[257]);

// --- code pages ------------------------------------------------------------
// Both convert up to and including the terminator and write at most
// `capacity` elements. False on failure (for a too small buffer the output
// may hold a cut, possibly unterminated, prefix). Capacity > 0.
bool AnsiToWide(const char* narrow, wchar* out, size_t capacity);
// Characters without an ANSI form become '?'.
bool WideToAnsi(const wchar* wide, char* out, size_t capacity);
// OEM code page text to ANSI; the result is cut to n-1 bytes and always
// terminated (n > 0).
void OemTextToAnsi(const char* oem, char* out, size_t n);
// ANSI text to the OEM code page in place (the text never grows); characters
// without an OEM form become '?'.
void AnsiTextToOemInPlace(char* text);

// --- case ------------------------------------------------------------------
// One OEM byte: to ANSI, upper-cased as a single character, back to OEM.
char UpperOemChar(char c);
// One UTF-16 unit upper-cased as a single character (CharUpperW).
wchar UpperWideUnit(wchar c);
// One ANSI byte upper-cased as a single character (CharUpperA).
uint8_t UpperAnsiByte(uint8_t b);
// Narrow folding for name matching.
uint8_t FoldNarrowByte(uint8_t b);

// --- comparison ------------------------------------------------------------
// Case-insensitive in the user's locale; a negative length means "up to the
// terminator". Result -1, 0 or 1.
int CompareNarrowNoCase(const char* a, int lengthA, const char* b, int lengthB);
int CompareWideNoCase(const wchar* a, int lengthA, const wchar* b, int lengthB);

// --- full path names -------------------------------------------------------
// GetFullPathName: the length of the result without terminator when it fits
// into `capacity`, else the size needed (with terminator); 0 on failure.
uint32_t FullPathNameWide(const wchar* path, wchar* out, uint32_t capacity);
uint32_t FullPathNameNarrow(const char* path, char* out, uint32_t capacity);

// --- names shown to the user ----------------------------------------------
// The separator a user of this system expects in a shown path.
wchar ShownSeparator();

// --- heap and clock --------------------------------------------------------
void* HeapAllocate(size_t bytes);
void* HeapReallocate(void* pointer, size_t bytes);
void HeapRelease(void* pointer);
// Zero-filled pages for a large block kept for a whole run (the decoder's
// window), as large pages where the system gives them without privileges:
// far fewer page faults than a heap block cleared by hand. Null on failure.
void* PagesAllocate(size_t bytes);
void PagesRelease(void* pointer, size_t bytes);
uint32_t TickCountMs();

}  // namespace kiv::platform
