/*
 * Works out the name of the next volume and moves an open archive over to it. The name code is
 * written once as templates and used for both the narrow and the wide name. Switching closes the
 * current volume, tries the expected name, then the old-numbering name, then asks the user until a
 * volume opens or the user gives up. It ends with a header read in the new volume, or with the
 * previous volume reopened.
 */
#include "archive/volumes.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "support/front_end.h"
#include "support/fs.h"
#include "support/message_ids.h"
#include "support/paths.h"
#include "support/text.h"

namespace kiv {
namespace {


// The longest extension change (".kiv" appended) plus an inserted digit.
constexpr size_t kMaxGrowth = 5;

size_t Length(const char* s) { return std::strlen(s); }
size_t Length(const wchar* s) { return WideLength(s); }

template <typename C>
bool IsExtension(const C* ext, const char* lower) {
  for (; *lower != 0; ++ext, ++lower) {
    C c = *ext;
    if (c >= 'A' && c <= 'Z') c = C(c + ('a' - 'A'));
    if (c != C(*lower)) return false;
  }
  return *ext == 0;
}

template <typename C>
void Append(C* at, const char* text) {
  while (*text != 0) *at++ = C(*text++);
  *at = 0;
}

// Looks for the last digit in the name, then skips left over its run of digits to see whether an
// earlier number should count instead. In a.part01.kiv the dot before "part" stops that search, so
// the 1 of "01" is returned. A name without digits yields its first character.
template <typename C>
C* FindNumber(C* name) {
  size_t length = Length(name);
  if (length == 0) return name;
  C* p = name + length - 1;
  while (p > name && !IsDigit(*p)) --p;
  C* q = p;
  while (IsDigit(*q)) {
    if (q == name) return p;
    --q;
  }
  // An earlier digit before any dot counts (a.b1c2.kiv counts up the 1), but
  // only when the name part has a dot further left.
  const C* namePart = NamePart(name);
  for (; q > name; --q) {
    if (*q == '.') return p;
    if (IsDigit(*q)) {
      for (const C* d = namePart; d < q; ++d)
        if (*d == '.') return q;
      return p;
    }
  }
  return p;
}

// Inserts a '1' at `at`, moving the rest of the name one to the right.
template <typename C>
void InsertOne(C* at) {
  size_t rest = Length(at);
  std::memmove(at + 1, at, (rest + 1) * sizeof(C));
  *at = '1';
}

// Makes sure there is an extension, then counts up. Old numbering changes only the extension:
// a.kiv becomes a.k00, then a.k01. New numbering counts up the number in the name and leaves a
// normal extension alone.
template <typename C>
void NextName(C* name, bool oldNumbering) {
  const C* dot = ExtensionOf(name);
  C* ext;
  if (dot == nullptr) {
    // ext must point just past the dot, so the appended text starts one element earlier, on the
    // old terminator.
    ext = name + Length(name) + 1;
    Append(ext - 1, ".kiv");
  } else {
    ext = name + (dot - name) + 1;
    if (*ext == 0 || IsExtension(ext, "exe") || IsExtension(ext, "sfx")) Append(ext, "kiv");
  }

  if (oldNumbering) {
    if (IsDigit(ext[1]) && IsDigit(ext[2])) {
      C* d = ext + 2;
      for (;;) {
        // The carry has passed both digits and reached the extension's first character, which is
        // counted up as a letter: a.k99 becomes a.l00. A 9 there goes on to A, so a.999 becomes
        // a.A00.
        if (d == ext) {
          *d = *d == '9' ? C('A') : C(*d + 1);
          break;
        }
        if (*d != '9') {
          ++*d;
          break;
        }
        *d-- = '0';
      }
    } else {
      Append(ext + 1, "00");
    }
    return;
  }

  C* d = FindNumber(name);
  for (;;) {
    if (*d != '9') {
      ++*d;
      return;
    }
    *d = '0';
    // The carry has run out of digits, so the number gets longer. For vol9.kiv the 9 is already 0
    // here, and the inserted 1 makes vol10.kiv.
    if (d == name || !IsDigit(d[-1])) {
      InsertOne(d);
      return;
    }
    --d;
  }
}

// Forms the successor of `name` in a scratch buffer; false when it would not
// fit in maxLength elements.
template <typename C>
bool FormInto(const C* name, C* scratch, size_t maxLength, bool oldNumbering) {
  size_t length = Length(name);
  // The scratch buffers have room for kNameCap elements plus the growth, so a longer name must be
  // refused before the copy.
  if (length >= kNameCap) return false;
  std::memcpy(scratch, name, (length + 1) * sizeof(C));
  NextName(scratch, oldNumbering);
  return Length(scratch) < maxLength;
}

}  // namespace

char* FindVolumeNumber(char* name) { return FindNumber(name); }
wchar* FindVolumeNumber(wchar* name) { return FindNumber(name); }

bool FormNextVolumeName(char* name, wchar* nameW, size_t maxLength, bool oldNumbering) {
  const bool narrow = name != nullptr && name[0] != 0;
  const bool wide = nameW != nullptr && nameW[0] != 0;
  char scratch[kNameCap + kMaxGrowth];
  wchar scratchW[kNameCap + kMaxGrowth];
  // Both successors are formed before either is copied back, so a refusal of the wide name also
  // leaves the narrow one unchanged.
  if (narrow && !FormInto(name, scratch, maxLength, oldNumbering)) return false;
  if (wide && !FormInto(nameW, scratchW, maxLength, oldNumbering)) return false;
  if (narrow) std::memcpy(name, scratch, (Length(scratch) + 1) * sizeof(char));
  if (wide) std::memcpy(nameW, scratchW, (Length(scratchW) + 1) * sizeof(wchar));
  return true;
}

const FileHeader* SplitEntry(const ArchiveReader& archive) {
  const BlockType type = archive.headerType;
  if (type != kBlockFile && type != kBlockSub) return nullptr;
  const FileHeader& header = type == kBlockSub ? archive.subHeader : archive.fileHeader;
  return (header.flags & kFileToNextVolume) != 0 ? &header : nullptr;
}

VolumeSwitch OpenNextVolume(ArchiveReader& archive, char commandChar) {
  VolumeSwitch result;
  // Everything needed from the old volume is taken before it is closed. The split state is kept as
  // a bool because the header that SplitEntry points to belongs to the reader and is replaced when
  // the next volume's headers are read.
  const BlockType startType = archive.headerType;
  const bool isSplit = SplitEntry(archive) != nullptr;
  const int64_t position = archive.Tell();

  char previous[kNameCap];
  wchar previousW[kNameCap];
  CopyBounded(previous, archive.NarrowName(), kNameCap);
  CopyBounded(previousW, archive.WideName(), kNameCap);
  archive.Close();

  const bool oldNumbering = (archive.mainHeader.flags & kMainNewNumbering) == 0;
  char next[kNameCap];
  wchar nextW[kNameCap];
  CopyBounded(next, previous, kNameCap);
  CopyBounded(nextW, previousW, kNameCap);
  // A successor that does not fit is not tried; the user may still name one.
  bool formed = FormNextVolumeName(next, nextW, kNameCap, oldNumbering);

  bool alternativeTried = false;
  bool opened = formed && archive.Open(next, nextW, false, false);
  // Set from the first attempt only; a volume opened later in the loop came from another name.
  result.namedAsExpected = opened;
  while (!opened) {
    // The old-numbering name is tried once, before the first prompt. It is formed from the
    // previous name again, so that next keeps the expected name for the prompt.
    if (!alternativeTried) {
      alternativeTried = true;
      char alternative[kNameCap];
      wchar alternativeW[kNameCap];
      CopyBounded(alternative, previous, kNameCap);
      CopyBounded(alternativeW, previousW, kNameCap);
      if (FormNextVolumeName(alternative, alternativeW, kNameCap, true) &&
          archive.Open(alternative, alternativeW, false, false))
        break;
    }
    if (!UI().NextVolumePrompt(next, nextW)) {
      wchar archiveName[kNameCap];
      DisplayName(previous, previousW, archiveName, kNameCap);
      ReportArchiveMessage(archiveName, UI().LoadText(kMsgVolumeMissing));
      // The switch still counts as failed: opened stays false, and the reopened volume only gets
      // its old position back.
      if (archive.Open(previous, previousW, false, false)) archive.SeekOrFail(position, SeekOrigin::kBegin);
      return result;
    }
    opened = archive.Open(next, nextW, false, false);
  }

  archive.RequireArchive();
  UI().ShowVolumeNotice(wchar(uint8_t(commandChar)), archive.NarrowName(), archive.WideName());

  // A split entry goes on in a block of the same type, so other blocks before it are passed over.
  // With nothing split, the first header is taken.
  uint32_t found = isSplit ? archive.SeekBlockOfType(uint8_t(startType)) : archive.FetchHeader();
  if (found != 0 && archive.headerType == kBlockFile) {
    FileHeader& header = archive.fileHeader;
    if (header.hostOS > 2) header.attributes = header.IsDirectory() ? kAttrDirectory : kAttrArchive;
    // The packed data ends where the next header begins. With the next header at 1000 and 300
    // packed bytes, reading starts at 700.
    archive.SeekOrFail(archive.nextHeaderPos - header.packedSize64, SeekOrigin::kBegin);
  }
  result.opened = true;
  result.headerFound = found != 0;
  return result;
}

}  // namespace kiv
