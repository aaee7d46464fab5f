// File-system calls of the platform, with Win32 meanings on every platform:
// the same access, sharing and disposition words, the Win32 attribute word,
// file times in 100-ns units since 1601 UTC, and failures reported through
// the last-error value with the Win32 numbering (last_error.h).
#pragma once
#include <cstdint>

#include "support/common.h"
#include "support/time_fields.h"

namespace kiv::platform {

using FileHandle = intptr_t;
inline constexpr FileHandle kInvalidFile = -1;
using FindHandle = intptr_t;
inline constexpr FindHandle kNoFind = -1;

// Desired access.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
// Sharing.
inline constexpr uint32_t kShareRead = 0x1;
inline constexpr uint32_t kShareWrite = 0x2;
// Disposition.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
// Flags.
inline constexpr uint32_t kFlagBackupSemantics = 0x02000000u;  // lets folders be opened
inline constexpr uint32_t kFlagSequentialScan = 0x08000000u;

// Seek origins (the numbers are those of SeekOrigin in disk_file.h).
inline constexpr uint32_t kFileBegin = 0;
inline constexpr uint32_t kFileCurrent = 1;
inline constexpr uint32_t kFileEnd = 2;
// SetFilePointer's failure value; a real failure also leaves a non-zero last error.
inline constexpr uint32_t kInvalidSetFilePointer = 0xFFFFFFFFu;

// File types.
inline constexpr uint32_t kFileTypeUnknown = 0;
inline constexpr uint32_t kFileTypeDisk = 1;
inline constexpr uint32_t kFileTypeChar = 2;
inline constexpr uint32_t kFileTypePipe = 3;

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

FileHandle CreateFileNarrow(const char* name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);
FileHandle CreateFileWide(const wchar* name, uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags);
bool CloseFile(FileHandle handle);
// `*done` receives the bytes transferred, also when the call fails.
bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* done);
bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* done);
// Moves by the 64-bit distance high:low when `high` is given (else by `low`
// alone), writes the new position's high half back into `*high` and returns
// its low half.
uint32_t SetFilePointer(FileHandle handle, int32_t low, int32_t* high, uint32_t origin);
bool SetEndOfFile(FileHandle handle);
// A null time is left unchanged.
bool SetFileTime(FileHandle handle, const FileTime* creation, const FileTime* access, const FileTime* write);
uint32_t GetFileType(FileHandle handle);

bool DeleteFileNarrow(const char* name);
bool DeleteFileWide(const wchar* name);
uint32_t GetFileAttributesNarrow(const char* name);
uint32_t GetFileAttributesWide(const wchar* name);
bool SetFileAttributesNarrow(const char* name, uint32_t attributes);
bool SetFileAttributesWide(const wchar* name, uint32_t attributes);
bool CreateDirectoryNarrow(const char* name);
bool CreateDirectoryWide(const wchar* name);

// One entry found by a search, in the width of the call.
template <typename Char>
struct FindData {
  Char name[kNameCap];
  Char shortName[kNameCap];  // empty when the system has none
  uint64_t size;
  uint32_t attributes;
  FileTime creationTime;
  FileTime accessTime;
  FileTime writeTime;
};

FindHandle FindFirstNarrow(const char* mask, FindData<char>& data);
FindHandle FindFirstWide(const wchar* mask, FindData<wchar>& data);
bool FindNextNarrow(FindHandle find, FindData<char>& data);
bool FindNextWide(FindHandle find, FindData<wchar>& data);
void FindClose(FindHandle find);

// Test-only fault injection. Nothing in the product sets it; while `armed` is
// false the calls above neither count nor fail. Counts start at 0 and the
// fail*At values are 1-based positions among the calls counted since arming
// (0: never fail).
struct FaultPlan {
  bool armed = false;
  uint32_t readCalls = 0, writeCalls = 0, createCalls = 0, closeCalls = 0;
  uint32_t failReadAt = 0;
  uint32_t failWriteAt = 0;
  uint32_t writeBytesBeforeFail = 0;  // the failing write stores and reports this many bytes first
  uint32_t failCreateAt = 0;          // counts creations only (every disposition but kOpenExisting)
  uint32_t failCloseAt = 0;           // the handle is closed all the same
  // This handle reports itself as a pipe and fails reads of more than 20000 bytes.
  FileHandle pipeHandle = kInvalidFile;
};
FaultPlan& Faults();

}  // namespace kiv::platform
