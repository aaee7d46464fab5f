// File-system helpers on names (existence, attributes, folders, times) and
// the directory scanner. Every name is a narrow/wide pair.
#pragma once
#include <cstdint>

#include "support/common.h"
#include "support/platform/file_api.h"
#include "support/time_fields.h"

namespace kiv {

inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrHidden = 0x02;
inline constexpr uint32_t kAttrSystem = 0x04;
inline constexpr uint32_t kAttrVolumeLabel = 0x08;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;

enum MakeFolderResult { kFolderCreated = 0, kFolderFailed = 1, kFolderParentMissing = 2 };

// The name-pair rule: the wide system call is used when the system has the
// wide API and the wide name is present and not empty.
bool UseWideName(const wchar* wide);

bool PathExists(const char* narrow, const wchar* wide);
uint32_t ReadAttributes(const char* narrow, const wchar* wide);
bool WriteAttributes(const char* narrow, const wchar* wide, uint32_t attributes);
inline bool ClearAttributes(const char* narrow, const wchar* wide) { return WriteAttributes(narrow, wide, 0); }
inline bool IsDirectoryAttribute(uint32_t attributes) {
  return attributes != kInvalidAttributes && (attributes & kAttrDirectory) != 0;
}
bool RemoveFile(const char* narrow, const wchar* wide);
int MakeFolder(const char* narrow, const wchar* wide, bool setAttributes, uint32_t attributes);
bool MakeFolderChain(const char* narrow, const wchar* wide, bool skipLast);
void SetTimesByName(const char* narrow, const wchar* wide, const TimeFields* modification,
                    const TimeFields* creation, const TimeFields* access);

struct ScanEntry {
  char narrowName[kNameCap];
  wchar wideName[kNameCap];
  uint64_t size = 0;
  uint32_t attributes = 0;
  bool isDirectory = false;
  TimeFields mtime;
  wchar shortName[kNameCap];
  FileTime creationTime = 0, accessTime = 0, writeTime = 0;
  ScanEntry() { narrowName[0] = 0; wideName[0] = 0; shortName[0] = 0; }
};

// One search step: a new search without a handle, the next entry with one.
// Returns the handle on success, kNoFind when nothing (more) was found; a
// handle passed in stays open and belongs to the caller.
platform::FindHandle ScanOne(platform::FindHandle find, const char* narrowMask, const wchar* wideMask,
                             ScanEntry& entry);
// The entry of one name (no wildcards allowed).
bool LookUpEntry(const char* narrow, const wchar* wide, ScanEntry& entry);

class DirScanner {
 public:
  DirScanner();
  ~DirScanner();
  DirScanner(const DirScanner&) = delete;
  DirScanner& operator=(const DirScanner&) = delete;
  void StartScan(const wchar* wideMask);
  bool NextEntry(ScanEntry& entry);

 private:
  char narrowMask_[kNameCap];
  wchar wideMask_[kNameCap];
  bool firstCall_ = true;
  platform::FindHandle find_;
};

}  // namespace kiv
