/*
 * Opens the output for one entry, first settling what happens to anything already at that path.
 * CreateOutputFile loops while the path exists: it tries to free a path taken only by another
 * file's short alias, then asks the front end and acts on the one-letter answer. After that it
 * creates the file, and if this fails it clears attributes, builds the folders and tries once
 * more.
 */
#include "extract/output_file.h"

#include "extract/extract_settings.h"
#include "support/disk_file.h"
#include "support/error_state.h"
#include "support/front_end.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/platform/move_file.h"
#include "support/text.h"
#include "support/text_format.h"

namespace kiv {
namespace {

// Replaces the name part of `path` (kNameCap units) with `part`.
void ReplaceNamePart(wchar* path, const wchar* part) {
  wchar* at = NamePart(path);
  size_t used = size_t(at - path);
  if (used < kNameCap) CopyBounded(at, part, kNameCap - used);
}

void ReplaceNamePart(char* path, const char* part) {
  char* at = NamePart(path);
  size_t used = size_t(at - path);
  if (used < kNameCap) CopyBounded(at, part, kNameCap - used);
}

bool HasPathPart(const char* name) { return NamePart(name) != name; }
bool HasPathPart(const wchar* name) { return NamePart(name) != name; }

}  // namespace

bool ReleaseShortNameClash(wchar* nameW) {
  ScanEntry found;
  if (!LookUpEntry(nullptr, nameW, found) || found.shortName[0] == 0) return false;
  if (CompareNoCase(NamePart(found.wideName), found.shortName) == 0) return false;  // no alias
  if (CompareNoCase(NamePart(nameW), found.shortName) != 0) return false;  // a real collision

  // Takes the first free name among rtmp0, rtmp123 and so on up to rtmp9963 in the same folder, at
  // most 82 tries, and gives up before anything has been moved.
  wchar temp[kNameCap];
  bool haveTemp = false;
  for (int k = 0; k < 10000; k += 123) {
    CopyBounded(temp, nameW, kNameCap);
    wchar part[32];
    FormatText(part, 32, u"rtmp%d", k);
    ReplaceNamePart(temp, part);
    if (!PathExists(nullptr, temp)) {
      haveTemp = true;
      break;
    }
  }
  if (!haveTemp) return false;

  wchar existing[kNameCap];
  CopyBounded(existing, nameW, kNameCap);
  ReplaceNamePart(existing, NamePart(found.wideName));
  if (!platform::MoveFileWide(existing, temp)) return false;

  // The placeholder occupies the short name while the moved file gets its long name back, so the
  // file system has to choose another alias. Deleting it last frees the path for the caller.
  DiskFile placeholder;
  bool placed = false;
  if (!PathExists(nullptr, nameW)) placed = placeholder.Create(nullptr, nameW, true);
  platform::MoveFileWide(temp, existing);
  if (placed) placeholder.Delete();
  return true;
}

bool CreateOutputFile(ExtractSettings& settings, DiskFile* output, char* name, wchar* nameW, int mode, bool& refused,
                      int64_t size, uint32_t fileTime) {
  (void)settings;
  (void)mode;  // always the asking mode: the prompt applies the script's choice
  refused = false;
  bool aliasTried = false;
  while (PathExists(name, nameW)) {
    // One alias attempt per name: the flag survives the continue, so a path that is still taken
    // goes on to the prompt. It is cleared before the prompt so that a new name gets its own
    // attempt.
    if (!aliasTried) {
      aliasTried = true;
      wchar wide[kNameCap];
      if (nameW[0] != 0)
        CopyBounded(wide, nameW, kNameCap);
      else
        ToWideBounded(name, wide, kNameCap);
      if (ReleaseShortNameClash(wide)) {
        if (nameW[0] != 0) CopyBounded(nameW, wide, kNameCap);
        if (name[0] != 0) ToNarrowBounded(wide, name, kNameCap);
        continue;
      }
    }
    aliasTried = false;
    char askName[kNameCap];
    wchar askNameW[kNameCap];
    CopyBounded(askName, name, kNameCap);
    CopyBounded(askNameW, nameW, kNameCap);
    char answer = UI().ReplacePrompt(askName, askNameW, uint32_t(uint64_t(size)), uint32_t(uint64_t(size) >> 32),
                                     fileTime);
    if (answer == 'Y') break;
    if (answer == 'N') {
      refused = true;
      return false;
    }
    if (answer == 'R') {
      // A bare new name stays in the entry's folder: for docs\a.txt the answer b.txt gives
      // docs\b.txt, while x\b.txt replaces the whole path.
      if (!HasPathPart(askName) && !HasPathPart(askNameW)) {
        ReplaceNamePart(name, askName);
        if (nameW[0] != 0) ReplaceNamePart(nameW, askNameW);
      } else {
        CopyBounded(name, askName, kNameCap);
        if (nameW[0] != 0) CopyBounded(nameW, askNameW, kNameCap);
      }
      continue;
    }
    if (answer == 'C') FatalStop(kExitUserBreak);
  }
  if (output != nullptr && output->Create(name, nameW, true)) return true;
  ClearAttributes(name, nameW);
  MakeFolderChain(name, nameW, true);
  if (output != nullptr) return output->Create(name, nameW, true);
  return RemoveFile(name, nameW);
}

}  // namespace kiv
