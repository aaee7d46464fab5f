// Win32 file calls. Wide names are UTF-16 already: char16_t and wchar_t have
// the same representation here.
#include "support/platform/file_api.h"

#include <windows.h>

#include "support/platform/last_error.h"

// W() below reinterprets char16_t strings as wchar_t. With a 4-byte wchar_t the system calls would
// take two units as one character, so such a build has to stop here.
static_assert(sizeof(wchar_t) == sizeof(kiv::wchar), "UTF-16 wchar_t expected");

namespace kiv::platform {
namespace {

// One plan for the whole process, handed out by Faults(). Counters advance only while it is armed,
// and a failure is matched by equality: with readCalls at 0 and failReadAt at 3, the third read
// fails and the fourth goes through again.
FaultPlan gFaults;

const wchar_t* W(const wchar* s) { return reinterpret_cast<const wchar_t*>(s); }
// Also takes FindHandle values, as the search calls below do.
HANDLE H(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// Translates the system's failure value, so callers compare with kInvalidFile alone.
FileHandle Result(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(handle);
}

// The order of the conditions matters: opening an existing file ends the test before the increment
// and is not counted. With failCreateAt at 2, the sequence create, open existing, create fails on
// the last call.
bool InjectCreateFailure(uint32_t disposition) {
  if (gFaults.armed && disposition != kOpenExisting && ++gFaults.createCalls == gFaults.failCreateAt) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return true;
  }
  return false;
}

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1
// and low 0 give 4294967296.
FileTime FromFiletime(const FILETIME& ft) {
  return (static_cast<FileTime>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME ToFiletime(FileTime time) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(time);
  ft.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return ft;
}

// Needs a capacity of at least 1, because the terminator is stored in any case. Longer text is
// cut: "abcdef" with capacity 4 becomes "abc" and the terminator.
template <typename Char, typename Source>
void CopyString(Char* out, const Source* in, size_t capacity) {
  size_t i = 0;
  for (; i + 1 < capacity && in[i]; ++i) out[i] = static_cast<Char>(in[i]);
  out[i] = 0;
}

// Serves both the A and W find structures, whose fields differ only in character type. Sizes
// arrive as two 32-bit halves and are joined in the same way as the times.
template <typename Char, typename Win>
void Fill(FindData<Char>& data, const Win& found) {
  CopyString(data.name, found.cFileName, kNameCap);
  CopyString(data.shortName, found.cAlternateFileName, kNameCap);
  data.size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
  data.attributes = found.dwFileAttributes;
  data.creationTime = FromFiletime(found.ftCreationTime);
  data.accessTime = FromFiletime(found.ftLastAccessTime);
  data.writeTime = FromFiletime(found.ftLastWriteTime);
}

}  // namespace

FaultPlan& Faults() { return gFaults; }

FileHandle CreateFileNarrow(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                            uint32_t flags) {
  // Tested before the system is called, so an injected failure neither creates nor truncates a
  // file. The remaining arguments go through unchanged and must therefore hold Win32 values.
  if (InjectCreateFailure(disposition)) return kInvalidFile;
  return Result(::CreateFileA(name, access, share, nullptr, disposition, flags, nullptr));
}

FileHandle CreateFileWide(const wchar* name, uint32_t access, uint32_t share, uint32_t disposition,
                          uint32_t flags) {
  if (InjectCreateFailure(disposition)) return kInvalidFile;
  return Result(::CreateFileW(W(name), access, share, nullptr, disposition, flags, nullptr));
}

bool CloseFile(FileHandle handle) {
  // Counted first, but the handle is really closed even when a failure is injected, so the test
  // leaks nothing. If the real close fails, its own error code is kept.
  bool injected = gFaults.armed && ++gFaults.closeCalls == gFaults.failCloseAt;
  if (!::CloseHandle(H(handle))) return false;
  if (injected) {
    ::SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  return true;
}

bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (gFaults.armed) {
    // The count advances before the pipe check, so a read refused for its size still counts
    // towards failReadAt.
    if (++gFaults.readCalls == gFaults.failReadAt) {
      ::SetLastError(ERROR_READ_FAULT);
      return false;
    }
    // Consoles and pipes refuse large reads this way.
    if (handle == gFaults.pipeHandle && count > 20000) {
      ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  DWORD n = 0;
  BOOL ok = ::ReadFile(H(handle), buffer, count, &n, nullptr);
  *done = n;
  // At the end of a disk file the system reports success with 0 bytes, so callers must look at
  // *done as well as the result.
  return ok != FALSE;
}

bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  bool injected = gFaults.armed && ++gFaults.writeCalls == gFaults.failWriteAt;
  // Imitates a disk filling up midway: with count 4096 and writeBytesBeforeFail 1000, 1000 bytes
  // really reach the file, *done is 1000 and the result is false. The error code is set after the
  // real write, which could otherwise overwrite it.
  if (injected && gFaults.writeBytesBeforeFail < count) count = gFaults.writeBytesBeforeFail;
  DWORD n = 0;
  BOOL ok = ::WriteFile(H(handle), buffer, count, &n, nullptr);
  *done = n;
  if (injected) {
    ::SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return ok != FALSE;
}

// When high is given, it supplies the upper half of the distance and receives that of the new
// position. A result of 0xFFFFFFFF can then be a valid low half; only the last error tells it from
// a failure.
uint32_t SetFilePointer(FileHandle handle, int32_t low, int32_t* high, uint32_t origin) {
  return ::SetFilePointer(H(handle), low, reinterpret_cast<PLONG>(high), origin);
}

bool SetEndOfFile(FileHandle handle) { return ::SetEndOfFile(H(handle)) != FALSE; }

// A null time leaves that stamp of the file unchanged. Its local stays uninitialised, which is
// harmless because null is passed in its place.
bool SetFileTime(FileHandle handle, const FileTime* creation, const FileTime* access, const FileTime* write) {
  FILETIME c, a, w;
  if (creation) c = ToFiletime(*creation);
  if (access) a = ToFiletime(*access);
  if (write) w = ToFiletime(*write);
  return ::SetFileTime(H(handle), creation ? &c : nullptr, access ? &a : nullptr, write ? &w : nullptr) != FALSE;
}

uint32_t GetFileType(FileHandle handle) {
  // Matches ReadFile above, which refuses more than 20000 bytes at once for this same handle.
  if (gFaults.armed && handle == gFaults.pipeHandle) return kFileTypePipe;
  return ::GetFileType(H(handle));
}

bool DeleteFileNarrow(const char* name) { return ::DeleteFileA(name) != FALSE; }
bool DeleteFileWide(const wchar* name) { return ::DeleteFileW(W(name)) != FALSE; }
// Failure comes back as INVALID_FILE_ATTRIBUTES, which has all bits set, so test for it before
// testing single attribute bits.
uint32_t GetFileAttributesNarrow(const char* name) { return ::GetFileAttributesA(name); }
uint32_t GetFileAttributesWide(const wchar* name) { return ::GetFileAttributesW(W(name)); }
bool SetFileAttributesNarrow(const char* name, uint32_t attributes) {
  return ::SetFileAttributesA(name, attributes) != FALSE;
}
bool SetFileAttributesWide(const wchar* name, uint32_t attributes) {
  return ::SetFileAttributesW(W(name), attributes) != FALSE;
}
// Creates the last path component only; a missing parent or an existing directory gives false.
bool CreateDirectoryNarrow(const char* name) { return ::CreateDirectoryA(name, nullptr) != FALSE; }
bool CreateDirectoryWide(const wchar* name) { return ::CreateDirectoryW(W(name), nullptr) != FALSE; }

// On success the caller owns the search and ends it with FindClose. On failure data is left
// untouched.
FindHandle FindFirstNarrow(const char* mask, FindData<char>& data) {
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA(mask, &found);
  if (find == INVALID_HANDLE_VALUE) return kNoFind;
  Fill(data, found);
  return reinterpret_cast<FindHandle>(find);
}

FindHandle FindFirstWide(const wchar* mask, FindData<wchar>& data) {
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW(W(mask), &found);
  if (find == INVALID_HANDLE_VALUE) return kNoFind;
  Fill(data, found);
  return reinterpret_cast<FindHandle>(find);
}

// False means either the end of the listing or an error; the last error is ERROR_NO_MORE_FILES in
// the first case.
bool FindNextNarrow(FindHandle find, FindData<char>& data) {
  WIN32_FIND_DATAA found;
  if (!::FindNextFileA(H(find), &found)) return false;
  Fill(data, found);
  return true;
}

bool FindNextWide(FindHandle find, FindData<wchar>& data) {
  WIN32_FIND_DATAW found;
  if (!::FindNextFileW(H(find), &found)) return false;
  Fill(data, found);
  return true;
}

void FindClose(FindHandle find) {
  // Accepting kNoFind lets callers close without checking whether the search ever started.
  if (find != kNoFind) ::FindClose(H(find));
}

}  // namespace kiv::platform
