// Operations on path text: name/folder/extension, separators, full paths,
// safe relative names for archive entries, version suffixes and masks.
// Separators are '\\' and '/' unless an operation says otherwise.
#pragma once
#include <cstddef>

#include "support/common.h"

namespace kiv {

inline bool IsSeparator(int c) { return c == '\\' || c == '/'; }

const char* NamePart(const char* path);
char* NamePart(char* path);
const wchar* NamePart(const wchar* path);
wchar* NamePart(wchar* path);
void DirectoryPartOf(const char* path, char* buffer, size_t n);
const char* LastCharOf(const char* path);
const wchar* LastCharOf(const wchar* path);
const char* ExtensionOf(const char* path);    // null when none
const wchar* ExtensionOf(const wchar* path);  // null when none
bool HasExtension(const char* path, const char* ext);
bool HasWildcards(const char* narrow, const wchar* wide);

void EnsureTrailingBackslash(wchar* path, size_t capacity = kNameCap);
// destination null: converts `source` in place.
wchar* SlashesToBackslashes(wchar* source, wchar* destination, size_t n);
void FullPathOf(const wchar* source, wchar* destination);  // kNameCap elements
bool IsDriveLetterPath(const wchar* path);
void RootOf(const wchar* path, wchar* destination);  // kNameCap elements

// Returns the position in `name` where the safe relative name starts; when
// `destination` is given, the result (at most 1023 characters) is copied
// there (it may be `name` itself).
const char* MakeSafeRelative(const char* name, char* destination);
const wchar* MakeSafeRelative(const wchar* name, wchar* destination);
bool IsAcceptableName(const char* name);
void ReplaceUnusableChars(char* name, bool strict);
int TakeVersionSuffix(char* narrow, wchar* wide, bool cut);

bool MatchWildcard(const char* mask, const char* name);
bool MatchMask(const char* mask, const char* name);

}  // namespace kiv
