/*
 * Offers file system operations that accept a narrow and a wide name and choose the matching
 * system call, the wide one where the system version is nonzero and the name is not empty. On top
 * of that choice it creates folder chains, sets times by name and scans directories. ScanOne
 * performs one search step for both LookUpEntry and DirScanner, which fill in isDirectory
 * themselves and own the search handle.
 */
#include "support/fs.h"

#include "support/paths.h"
#include "support/platform/last_error.h"
#include "support/text.h"

namespace kiv {
namespace {

using namespace platform;

bool Present(const char* narrow) { return narrow != nullptr && narrow[0] != 0; }

const TimeFields* PresentTime(const TimeFields* time) { return time != nullptr && time->year != 0 ? time : nullptr; }

// The converted form of each present time, null for the others.
struct FileTimes {
  // The three pointers refer into this array, so a copy of the struct would still point into the
  // original object.
  FileTime values[3];
  const FileTime* modification;
  const FileTime* creation;
  const FileTime* access;
  FileTimes(const TimeFields* m, const TimeFields* c, const TimeFields* a)
      : modification(Convert(m, 0)), creation(Convert(c, 1)), access(Convert(a, 2)) {}
  const FileTime* Convert(const TimeFields* time, int i) {
    if (PresentTime(time) == nullptr) return nullptr;
    values[i] = time->ToFileTime();
    return &values[i];
  }
};

template <typename Char>
bool IsDotEntry(const Char* name) {
  // Matches exactly "." and "..", so names such as ".x" or "..x" remain ordinary entries.
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// `prefix` elements of `search`, then `found`; bounded by kNameCap.
template <typename Char>
void JoinFolderPart(Char* out, const Char* search, size_t prefix, const Char* found) {
  // The system reports bare names, so the folder is taken from the mask: `C:\a\*.txt` with prefix
  // 5 and found `b.txt` gives `C:\a\b.txt`. A result that is too long is cut and still terminated.
  size_t n = 0;
  for (; n < prefix && n + 1 < kNameCap; ++n) out[n] = search[n];
  for (size_t i = 0; found[i] && n + 1 < kNameCap; ++i) out[n++] = found[i];
  out[n] = 0;
}

}  // namespace

bool UseWideName(const wchar* wide) { return wide != nullptr && wide[0] != 0 && WindowsNtVersion() != 0; }

bool PathExists(const char* narrow, const wchar* wide) { return ReadAttributes(narrow, wide) != kInvalidAttributes; }

// With no usable name the answer is the invalid value, which PathExists reads as not existing.
uint32_t ReadAttributes(const char* narrow, const wchar* wide) {
  if (UseWideName(wide)) return GetFileAttributesWide(wide);
  if (narrow != nullptr) return GetFileAttributesNarrow(narrow);
  return kInvalidAttributes;
}

bool WriteAttributes(const char* narrow, const wchar* wide, uint32_t attributes) {
  if (UseWideName(wide)) return SetFileAttributesWide(wide, attributes);
  if (narrow != nullptr) return SetFileAttributesNarrow(narrow, attributes);
  return false;
}

bool RemoveFile(const char* narrow, const wchar* wide) {
  if (UseWideName(wide)) return DeleteFileWide(wide);
  if (narrow != nullptr) return DeleteFileNarrow(narrow);
  return false;
}

// A folder that already exists comes back as kFolderFailed, while a missing parent has its own
// result so that a caller can create the chain and try again. Failure to set the attributes does
// not change the result.
int MakeFolder(const char* narrow, const wchar* wide, bool setAttributes, uint32_t attributes) {
  bool made;
  if (UseWideName(wide)) made = CreateDirectoryWide(wide);
  else if (narrow != nullptr) made = CreateDirectoryNarrow(narrow);
  else return kFolderParentMissing;
  if (made) {
    if (setAttributes) WriteAttributes(narrow, wide, attributes);
    return kFolderCreated;
  }
  uint32_t error = GetLastErrorCode();
  return error == kErrorFileNotFound || error == kErrorPathNotFound ? kFolderParentMissing : kFolderFailed;
}

// Tries each prefix that ends before a backslash: `a\b\c` gives `a`, `a\b` and, unless skipLast is
// set, `a\b\c`. The result is true only if every attempted folder was newly made; an existing one
// makes it false but does not stop the loop, so false does not mean that the path is missing.
bool MakeFolderChain(const char* narrow, const wchar* wide, bool skipLast) {
  bool allNew = true;
  if (wide != nullptr && wide[0] != 0) {
    wchar prefix[kNameCap];
    for (size_t i = 0; i < kNameCap && wide[i] != 0; ++i) {
      if (wide[i] != '\\') continue;
      // The capacity includes the terminator: for the backslash at index 1 of `a\b`, a capacity of
      // 2 copies just `a`.
      CopyBounded(prefix, wide, i + 1);
      if (MakeFolder(nullptr, prefix, true, 0) != kFolderCreated) allNew = false;
    }
    const wchar* last = LastCharOf(wide);
    // A path ending in a separator had its last folder made by the loop, so it is not tried again
    // here.
    if (!skipLast && !(last != nullptr && IsSeparator(*last)) && MakeFolder(nullptr, wide, true, 0) != kFolderCreated)
      allNew = false;
    return allNew;
  }
  if (narrow == nullptr || narrow[0] == 0) return false;
  char prefix[kNameCap];
  // Moves by whole characters, since in some double-byte code pages the second byte of a character
  // has the value of a backslash.
  for (const char* p = narrow; *p != 0 && p - narrow < static_cast<ptrdiff_t>(kNameCap); p = NextChar(p)) {
    if (*p != '\\') continue;
    CopyBounded(prefix, narrow, static_cast<size_t>(p - narrow) + 1);
    if (MakeFolder(prefix, nullptr, true, 0) != kFolderCreated) allNew = false;
  }
  const char* last = LastCharOf(narrow);
  if (!skipLast && !(last != nullptr && IsSeparator(*last)) && MakeFolder(narrow, nullptr, true, 0) != kFolderCreated)
    allNew = false;
  return allNew;
}

void SetTimesByName(const char* narrow, const wchar* wide, const TimeFields* modification,
                    const TimeFields* creation, const TimeFields* access) {
  // Does nothing on a system with version 0. Elsewhere a failure stays silent, because the
  // function returns no result.
  if (WindowsNtVersion() == 0) return;
  FileTimes times(modification, creation, access);
  // Read-only objects cannot be opened for writing; lift the flag meanwhile.
  uint32_t attributes = ReadAttributes(narrow, wide);
  bool lifted = attributes != kInvalidAttributes && (attributes & kAttrReadOnly) != 0;
  if (lifted) ClearAttributes(narrow, wide);
  wchar name[kNameCap];
  DisplayName(narrow, wide, name, kNameCap);
  // The backup flag is what lets the system open a folder this way, so the same code sets the
  // times of files and folders.
  FileHandle handle = CreateFileWide(name, kGenericWrite, kShareRead | kShareWrite, kOpenExisting, kFlagBackupSemantics);
  if (handle != kInvalidFile) {
    SetFileTime(handle, times.creation, times.access, times.modification);
    CloseFile(handle);
  }
  // Runs after the handle is closed and also when the open failed, so the read-only flag comes
  // back either way.
  if (lifted) WriteAttributes(narrow, wide, attributes);
}

// Starts a search when `find` is kNoFind and otherwise continues it. The mask is needed on later
// calls too, because its folder part is put in front of the found name. When a continued search
// ends, the handle is not closed here and still belongs to the caller.
FindHandle ScanOne(FindHandle find, const char* narrowMask, const wchar* wideMask, ScanEntry& entry) {
  if (WindowsNtVersion() != 0) {
    wchar search[kNameCap];
    if (wideMask != nullptr && wideMask[0] != 0) CopyBounded(search, wideMask, kNameCap);
    else ToWideBounded(narrowMask != nullptr ? narrowMask : "", search, kNameCap);
    FindData<wchar> found;
    if (find == kNoFind) {
      find = FindFirstWide(search, found);
      if (find == kNoFind) return kNoFind;
    } else if (!FindNextWide(find, found)) {
      return kNoFind;
    }
    JoinFolderPart(entry.wideName, search, static_cast<size_t>(NamePart(search) - search), found.name);
    ToNarrowBounded(entry.wideName, entry.narrowName, kNameCap);
    CopyBounded(entry.shortName, found.shortName, kNameCap);
    entry.size = found.size;
    entry.attributes = found.attributes;
    entry.creationTime = found.creationTime;
    entry.accessTime = found.accessTime;
    entry.writeTime = found.writeTime;
  } else {
    // The same steps with narrow calls; here the narrow name is the source and the wide one is
    // converted from it.
    char search[kNameCap];
    if (narrowMask != nullptr && narrowMask[0] != 0) CopyBounded(search, narrowMask, kNameCap);
    else ToNarrowBounded(wideMask != nullptr ? wideMask : u"", search, kNameCap);
    FindData<char> found;
    if (find == kNoFind) {
      find = FindFirstNarrow(search, found);
      if (find == kNoFind) return kNoFind;
    } else if (!FindNextNarrow(find, found)) {
      return kNoFind;
    }
    JoinFolderPart(entry.narrowName, search, static_cast<size_t>(NamePart(search) - search), found.name);
    ToWideBounded(entry.narrowName, entry.wideName, kNameCap);
    ToWideBounded(found.shortName, entry.shortName, kNameCap);
    entry.size = found.size;
    entry.attributes = found.attributes;
    entry.creationTime = found.creationTime;
    entry.accessTime = found.accessTime;
    entry.writeTime = found.writeTime;
  }
  entry.mtime.FromFileTime(entry.writeTime);
  return find;
}

bool LookUpEntry(const char* narrow, const wchar* wide, ScanEntry& entry) {
  // A mask could match some other entry, so it is refused before the search. One step is enough
  // for a plain name, and the handle is closed at once.
  if (HasWildcards(narrow, wide)) return false;
  FindHandle find = ScanOne(kNoFind, narrow, wide, entry);
  if (find == kNoFind) return false;
  FindClose(find);
  entry.isDirectory = IsDirectoryAttribute(entry.attributes);
  return true;
}

DirScanner::DirScanner() : find_(kNoFind) {
  narrowMask_[0] = 0;
  wideMask_[0] = 0;
}

DirScanner::~DirScanner() { FindClose(find_); }

void DirScanner::StartScan(const wchar* wideMask) {
  CopyBounded(wideMask_, wideMask != nullptr ? wideMask : u"", kNameCap);
  if (narrowMask_[0] == 0) ToNarrowBounded(wideMask_, narrowMask_, kNameCap);
  FindClose(find_);
  find_ = kNoFind;
  // Makes the next NextEntry begin a new search instead of continuing with the old handle.
  firstCall_ = true;
}

// Returns false when no mask is set or nothing more is found. If the very first step fails,
// firstCall_ stays true and the next call starts the search again.
bool DirScanner::NextEntry(ScanEntry& entry) {
  for (;;) {
    if (narrowMask_[0] == 0) return false;
    // A failed step leaves the kept handle open; the destructor closes it.
    FindHandle found = ScanOne(firstCall_ ? kNoFind : find_, narrowMask_, wideMask_, entry);
    if (found == kNoFind) return false;
    find_ = found;
    firstCall_ = false;
    entry.isDirectory = IsDirectoryAttribute(entry.attributes);
    // The loop passes over the folder's own entry and its parent, so a caller that descends into
    // folders does not run in circles through them.
    if (!IsDotEntry(NamePart(entry.wideName))) return true;
  }
}

}  // namespace kiv
