/*
 * Cuts, completes and compares path text, narrow and wide. NamePart finds the boundary that
 * DirectoryPartOf, ExtensionOf and MatchMask build on. Narrow code looking for separators mostly
 * steps with NextChar, because the second byte of a two-byte character can equal a backslash.
 * MakeSafeRelative cuts a name twice, first behind its last parent step, then past roots and
 * leading dots. MatchMask settles the folder part and leaves the rest to the mutual recursion of
 * Match and MatchAfterStar.
 */
#include "support/paths.h"

#include <cstring>

#include "support/platform/text_api.h"
#include "support/text.h"

namespace kiv {
namespace {

const char kUnusableChars[] = "?*<>|\"";

bool HasWildcardBytes(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

// Length of a "\\server\share\" prefix (two backslashes, a server name, a
// backslash, a share name and a further backslash), or 0.
template <typename Ch>
size_t UncPrefixLength(const Ch* s) {
  if (s[0] != '\\' || s[1] != '\\') return 0;
  size_t i = 2;
  size_t serverStart = i;
  while (s[i] != 0 && s[i] != '\\') ++i;
  if (s[i] != '\\' || i == serverStart) return 0;
  size_t shareStart = ++i;
  while (s[i] != 0 && s[i] != '\\') ++i;
  if (s[i] != '\\' || i == shareStart) return 0;
  // For '\\srv\share\x' i stops at 11, the backslash behind the share, and the result is 12.
  // Without that backslash the prefix is incomplete and counts as 0.
  return i + 1;
}

// The first cut of a safe name: drops drive and UNC prefixes and leading
// runs of separators and dots that contain a separator, until nothing moves.
template <typename Ch>
const Ch* StripRootsAndDots(const Ch* start, bool uncAfterDrive) {
  // One pass can uncover another prefix, so the cut repeats until start stays put: 'c:d:\x'
  // becomes 'd:\x', then 'x'. Leading dots with no separator behind them stay, as in '.profile'.
  while (start[0] != 0) {
    const Ch* p = start;
    if (p[1] == ':') {
      p += 2;
      if (uncAfterDrive) p += UncPrefixLength(p);
    } else {
      p += UncPrefixLength(p);
    }
    // The start moves to p even when no separator follows a prefix, so an
    // absolute or UNC name never survives ('c:x' gives 'x').
    const Ch* next = p;
    for (const Ch* q = p; *q == '.' || IsSeparator(*q); ++q)
      if (IsSeparator(*q)) next = q + 1;
    if (next == start) break;
    start = next;
  }
  return start;
}

template <typename Ch>
const Ch* AfterLastParentStep(const Ch* name) {
  const Ch* start = name;
  // Moving one character at a time lets two steps share a separator: in '\..\..\x' the second
  // match begins at the first one's closing separator, and the result is 'x'.
  for (const Ch* p = name; *p != 0; ++p)
    if (IsSeparator(p[0]) && p[1] == '.' && p[2] == '.' && IsSeparator(p[3])) start = p + 4;
  return start;
}

template <typename Ch>
size_t Length(const Ch* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <typename Ch>
void CopyResult(const Ch* from, Ch* destination) {
  if (destination == nullptr) return;
  size_t len = Length(from);
  if (len > kNameCap - 1) len = kNameCap - 1;
  // The destination may be the buffer that holds the source, so the ranges can overlap and memcpy
  // would not do.
  std::memmove(destination, from, len * sizeof(Ch));
  destination[len] = 0;
}

// The '*' step of MatchWildcard; `rest` is the mask behind the star.
bool MatchAfterStar(const char* rest, const char* name);

bool Match(const char* mask, const char* name) {
  for (;;) {
    uint8_t m = FoldNarrowForMatch(uint8_t(*mask++));
    uint8_t n = FoldNarrowForMatch(uint8_t(*name));
    if (m == 0) return n == 0;
    // The mask already points behind the star, and the answer for the two remainders is final.
    if (m == '*') return MatchAfterStar(mask, name);
    if (m == '?') {
      if (n == 0) return false;
      ++name;
    } else if (m == n) {
      ++name;
    } else if (m == '.' && (n == 0 || n == '\\')) {
      // The mask's dot matches a missing extension: 'abc.*' and 'abc.' match 'abc'.
    } else {
      return false;
    }
  }
}

bool MatchAfterStar(const char* rest, const char* name) {
  if (rest[0] == 0) return true;
  if (rest[0] == '.') {
    // '*.*' matches a name without a dot too.
    if (rest[1] == '*' && rest[2] == 0) return true;
    const char* dot = std::strchr(name, '.');
    // '*.' asks for no extension: 'abc' and 'abc.' match, 'a.b' does not.
    if (rest[1] == 0) return dot == nullptr || dot[1] == 0;
    if (dot != nullptr) {
      // With a plain extension and a single dot in the name, one comparison decides. For '*.txt'
      // and 'a.b.txt' the loop below runs instead, starting at the first dot, and succeeds at the
      // second.
      if (!HasWildcardBytes(rest) && std::strchr(dot + 1, '.') == nullptr)
        return CompareNoCase(rest + 1, dot + 1) == 0;
      name = dot;
    }
  }
  for (; *name != 0; ++name)
    if (Match(rest, name)) return true;
  return false;
}

}  // namespace

// --- name, folder and extension --------------------------------------------

const char* NamePart(const char* path) {
  const char* after = nullptr;
  for (const char* p = path; *p != 0; p = NextChar(p))
    if (IsSeparator(*p)) after = p + 1;
  if (after != nullptr) return after;
  // Without a separator, a drive prefix still ends the folder part, so 'c:x' gives 'x'. A colon
  // behind a lead byte belongs to that character and does not count.
  if (path[0] != 0 && !(LeadByteTable()[256] && IsLeadByte(uint8_t(path[0]))) && path[1] == ':')
    return path + 2;
  return path;
}

char* NamePart(char* path) { return const_cast<char*>(NamePart(static_cast<const char*>(path))); }

const wchar* NamePart(const wchar* path) {
  const wchar* after = nullptr;
  for (const wchar* p = path; *p != 0; ++p)
    if (IsSeparator(*p)) after = p + 1;
  if (after != nullptr) return after;
  if (path[0] != 0 && path[1] == ':') return path + 2;
  return path;
}

wchar* NamePart(wchar* path) { return const_cast<wchar*>(NamePart(static_cast<const wchar*>(path))); }

void DirectoryPartOf(const char* path, char* buffer, size_t n) {
  if (buffer == nullptr || n == 0) return;
  // The folder part keeps its closing separator: 'a\b.txt' gives 'a\', and 'c:x' gives 'c:'.
  size_t len = size_t(NamePart(path) - path);
  if (len > n - 1) len = n - 1;
  std::memmove(buffer, path, len);
  buffer[len] = 0;
}

const char* LastCharOf(const char* path) {
  const char* last = path;
  // The last byte may be the second half of a character, so the walk remembers where each
  // character starts. An empty path returns its own terminator.
  for (const char* p = path; *p != 0; p = NextChar(p)) last = p;
  return last;
}

const wchar* LastCharOf(const wchar* path) {
  size_t len = WideLength(path);
  return len == 0 ? path : path + len - 1;
}

// Searching the name part alone keeps the dot of 'dir.x\file' from being taken for an extension.
const char* ExtensionOf(const char* path) { return FindLastCharMb(NamePart(path), '.'); }

const wchar* ExtensionOf(const wchar* path) {
  const wchar* found = nullptr;
  for (const wchar* p = NamePart(path); *p != 0; ++p)
    if (*p == '.') found = p;
  return found;
}

bool HasExtension(const char* path, const char* ext) {
  const char* dot = ExtensionOf(path);
  return dot != nullptr && CompareNoCase(dot + 1, ext) == 0;
}

bool HasWildcards(const char* narrow, const wchar* wide) {
  // A non-empty wide name decides alone; the narrow one is then not looked at.
  if (wide != nullptr && wide[0] != 0) {
    for (; *wide != 0; ++wide)
      if (*wide == '*' || *wide == '?') return true;
    return false;
  }
  return narrow != nullptr && HasWildcardBytes(narrow);
}

// --- folder paths ------------------------------------------------------------

void EnsureTrailingBackslash(wchar* path, size_t capacity) {
  size_t len = WideLength(path);
  // Both the backslash and the terminator must fit. An empty path stays empty, since a lone
  // backslash would mean the root folder.
  if (len > 0 && path[len - 1] != '\\' && len + 1 < capacity) {
    path[len] = '\\';
    path[len + 1] = 0;
  }
}

wchar* SlashesToBackslashes(wchar* source, wchar* destination, size_t n) {
  wchar* result = source;
  if (destination != nullptr && destination != source) {
    result = destination;
    // A source that does not fit with its terminator gives an empty string, not a shortened path
    // that could name something else.
    if (WideLength(source) >= n) {
      if (n > 0) destination[0] = 0;
      return destination;
    }
    std::memmove(destination, source, (WideLength(source) + 1) * sizeof(wchar));
  }
  for (wchar* p = result; *p != 0; ++p)
    if (*p == '/') *p = '\\';
  return result;
}

void FullPathOf(const wchar* source, wchar* destination) {
  if (source == nullptr || source[0] == 0) {
    destination[0] = 0;
    return;
  }
  wchar full[kNameCap];
  if (WindowsNtVersion() != 0) {
    uint32_t len = platform::FullPathNameWide(source, full, kNameCap);
    // Length 0 reports a failure and a length of kNameCap or more a buffer too small; either way
    // the source is copied as it stands.
    if (len >= 1 && len <= kNameCap - 1)
      CopyBounded(destination, full, kNameCap);
    else
      CopyBounded(destination, source, kNameCap);
    return;
  }
  char narrow[kNameCap], narrowFull[kNameCap];
  ToNarrowBounded(source, narrow, kNameCap);
  uint32_t len = platform::FullPathNameNarrow(narrow, narrowFull, kNameCap);
  if (len >= 1 && len <= kNameCap - 1)
    ToWideBounded(narrowFull, destination, kNameCap);
  else
    CopyBounded(destination, source, kNameCap);
}

bool IsDriveLetterPath(const wchar* path) {
  if (path == nullptr || path[0] == 0) return false;
  wchar c = UpperWideChar(path[0]);
  return c >= 'A' && c <= 'Z' && path[1] == ':';
}

void RootOf(const wchar* path, wchar* destination) {
  destination[0] = 0;
  if (IsDriveLetterPath(path)) {
    destination[0] = path[0];
    destination[1] = ':';
    destination[2] = '\\';
    destination[3] = 0;
    return;
  }
  if (path[0] != '\\' || path[1] != '\\') return;
  const wchar* serverEnd = path + 2;
  while (*serverEnd != 0 && *serverEnd != '\\') ++serverEnd;
  if (*serverEnd != '\\') return;
  const wchar* shareEnd = serverEnd + 1;
  while (*shareEnd != 0 && *shareEnd != '\\') ++shareEnd;
  // '\\srv\share\x' gives '\\srv\share\', while '\\srv\share' is returned without a closing
  // backslash.
  size_t len = size_t(shareEnd - path) + (*shareEnd == '\\' ? 1 : 0);
  if (len > kNameCap - 1) len = kNameCap - 1;
  std::memcpy(destination, path, len * sizeof(wchar));
  destination[len] = 0;
}

// --- names from the archive ------------------------------------------------

const char* MakeSafeRelative(const char* name, char* destination) {
  // The scan for '\..\' is byte-wise: a trail byte equal to a separator only
  // makes the name shorter, never less safe.
  const char* start = AfterLastParentStep(name);
  // This cut must come second, because the first can uncover a root: 'a\..\c:\x' becomes 'c:\x'
  // and only then 'x'.
  start = StripRootsAndDots(start, false);
  // A bare '..' has no separator for the earlier cuts to find, so it becomes the empty name here.
  if (start[0] == '.' && start[1] == '.' && start[2] == 0) start += 2;
  CopyResult(start, destination);
  return start;
}

const wchar* MakeSafeRelative(const wchar* name, wchar* destination) {
  const wchar* start = AfterLastParentStep(name);
  // With the flag set, 'c:\\srv\share\x' loses server and share as well and gives 'x'; the narrow
  // form keeps 'srv\share\x'.
  start = StripRootsAndDots(start, true);
  CopyResult(start, destination);
  return start;
}

bool IsAcceptableName(const char* name) {
  if (name == nullptr || name[0] == 0) return false;
  // A colon is refused from the third character on, which leaves room for a drive prefix. Testing
  // name[1] first keeps name + 2 inside the string.
  if (name[1] != 0 && std::strchr(name + 2, ':') != nullptr) return false;
  for (const char* p = name; *p != 0; p = NextChar(p)) {
    if (uint8_t(*p) < 0x20) return false;
    if (*p == ' ' && IsSeparator(p[1])) return false;
  }
  return std::strpbrk(name, kUnusableChars) == nullptr;
}

void ReplaceUnusableChars(char* name, bool strict) {
  for (char* p = name; *p != 0; p = NextChar(p)) {
    uint8_t c = uint8_t(*p);
    if (std::strchr(strict ? kUnusableChars : "?*", c) != nullptr || (strict && c < 0x20)) *p = '_';
    // Each replacement is one byte for one, so the length stays the same. 'c:a:b' becomes 'c:a_b',
    // with the drive colon kept.
    if (p - name >= 2 && *p == ':') *p = '_';
    if (*p == ' ' && IsSeparator(p[1])) *p = '_';
  }
}

int TakeVersionSuffix(char* narrow, wchar* wide, bool cut) {
  int version = 0;
  if (narrow != nullptr) {
    char* semicolon = const_cast<char*>(FindLastCharMb(narrow, ';'));
    if (semicolon != nullptr) {
      version = ParseDecimal(semicolon + 1);
      if (cut) *semicolon = 0;
    }
  }
  if (wide != nullptr) {
    wchar* semicolon = nullptr;
    for (wchar* p = wide; *p != 0; ++p)
      if (*p == ';') semicolon = p;
    if (semicolon != nullptr) {
      // The narrow name's number wins, and the wide one is used only while the version is still 0.
      // Cutting happens in both names regardless.
      if (version == 0) version = ParseDecimal(semicolon + 1);
      if (cut) *semicolon = 0;
    }
  }
  return version;
}

// --- masks ---------------------------------------------------------------------

bool MatchWildcard(const char* mask, const char* name) { return Match(mask, name); }

bool MatchMask(const char* mask, const char* name) {
  // The character behind the prefix must end the name or be a separator, so 'docs' selects
  // 'docs\a.txt' but not 'docs2'.
  size_t maskLen = std::strlen(mask);
  // A mask naming a folder selects everything inside it.
  if (CompareNoCasePrefix(name, mask, maskLen) == 0 &&
      (name[maskLen] == 0 || IsSeparator(name[maskLen])))
    return true;

  char maskDir[kNameCap], nameDir[kNameCap];
  DirectoryPartOf(mask, maskDir, kNameCap);
  DirectoryPartOf(name, nameDir, kNameCap);
  // With a wildcard in the folder part, the whole mask runs against the whole name, and a star can
  // then cross separators.
  if (HasWildcardBytes(maskDir)) return MatchWildcard(mask, name);

  if (HasWildcardBytes(mask)) {
    // A prefix is enough here, so 'a\*.txt' also reaches 'a\b\c.txt', and '*.txt' with its empty
    // folder part reaches every folder. A mask without wildcards needs the same folder.
    if (CompareNoCasePrefix(nameDir, maskDir, std::strlen(maskDir)) != 0) return false;
  } else if (CompareNoCase(maskDir, nameDir) != 0) {
    return false;
  }
  // Names with this prefix are the archive's own service files.
  const char* namePart = NamePart(name);
  if (CompareNoCasePrefix(namePart, "__kiv_", 6) == 0) return false;
  return MatchWildcard(NamePart(mask), namePart);
}

}  // namespace kiv
