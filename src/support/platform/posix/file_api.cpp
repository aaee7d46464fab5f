// POSIX form of the Win32-shaped file calls. Mapping choices:
// - Names: wide names are converted to UTF-8; narrow ("ANSI") names already
//   are UTF-8. '\\' becomes '/' on every call; names handed back (full paths)
//   get '\\' for '/'.
// - Attributes: the directory bit (0x10) comes from stat, every other entry
//   reports the archive bit (0x20); read-only (0x01) is a clear owner write
//   bit. Setting read-only clears all write bits, clearing it sets the owner's.
//   As on Windows, a read-only file can be neither opened for writing nor
//   deleted (also for root, who would otherwise ignore the mode).
// - Sharing modes are not enforced. A folder can only be opened with the
//   backup-semantics flag, and then only to set its times.
// - Times: set with futimens; there is no creation time to set, and the
//   creation time reported by a search is the last-write time. There are no
//   short names.
// - Searches: opendir/readdir with '*' and '?' matched against each name,
//   case-sensitively (names differing only in case are different files here);
//   "*.*" matches every name as on Windows. A mask without wildcards is a
//   single stat.
// - Errors: errno is mapped onto the Win32 numbers of last_error.h.
// - Security descriptors and alternate streams (security_api.cpp): there are
//   none here. Archives' descriptors and streams are still read and checked
//   as on Windows (the same exit codes for damaged data and refused names),
//   but nothing is applied or written and no attribute or time is touched.
#include "support/platform/file_api.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/platform/last_error.h"
#include "support/text.h"

namespace kiv::platform {
namespace {

FaultPlan gFaults;

constexpr size_t kPathMax = 4096;
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorNegativeSeek = 131;
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;  // 1970-01-01 in 100-ns units since 1601

uint32_t MapErrno(int e) {
  switch (e) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EROFS: case EISDIR: case ETXTBSY: return kErrorAccessDenied;
    case EEXIST: return kErrorAlreadyExists;
    case EMFILE: case ENFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case ENOSPC: case EDQUOT: case EFBIG: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EINVAL: case ESPIPE: return kErrorInvalidParameter;
    case EIO: return kErrorGenFailure;
    default: return kErrorGenFailure;
  }
}

void Fail(int e) { SetLastErrorCode(MapErrno(e)); }

// Windows tells a missing file (ERROR_FILE_NOT_FOUND) from a missing folder
// on the way (ERROR_PATH_NOT_FOUND); ENOENT does not.
void FailOnPath(int e, const char* path) {
  uint32_t code = MapErrno(e);
  if (e == ENOENT) {
    const char* slash = std::strrchr(path, '/');
    if (slash != nullptr && slash != path) {
      char parent[kPathMax];
      size_t n = static_cast<size_t>(slash - path);
      std::memcpy(parent, path, n);
      parent[n] = 0;
      struct stat st;
      if (stat(parent, &st) != 0 || !S_ISDIR(st.st_mode)) code = kErrorPathNotFound;
    }
  }
  SetLastErrorCode(code);
}

// System form of a core name: UTF-8 with '/' separators.
bool SystemPath(const char* name, char* out) {
  if (name == nullptr) {
    SetLastErrorCode(kErrorPathNotFound);
    return false;
  }
  size_t n = std::strlen(name);
  if (n >= kPathMax) {
    SetLastErrorCode(kErrorFilenameTooLong);
    return false;
  }
  for (size_t i = 0; i <= n; ++i) out[i] = name[i] == '\\' ? '/' : name[i];
  return true;
}

bool SystemPath(const wchar* name, char* out) {
  if (name == nullptr) {
    SetLastErrorCode(kErrorPathNotFound);
    return false;
  }
  if (!WideToUtf8(name, out, kPathMax)) {
    SetLastErrorCode(kErrorFilenameTooLong);
    return false;
  }
  for (char* p = out; *p; ++p)
    if (*p == '\\') *p = '/';
  return true;
}

int Fd(FileHandle handle) { return static_cast<int>(handle); }

FileTime ToFileTime(const struct timespec& ts) {
  return static_cast<FileTime>(static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kUnixEpochAsFileTime);
}

struct timespec ToTimespec(FileTime time) {
  int64_t t = static_cast<int64_t>(time) - kUnixEpochAsFileTime;
  int64_t seconds = t / 10000000, rest = t % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
  return ts;
}

uint32_t AttributesOf(const struct stat& st) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  return attributes;
}

FileHandle OpenPath(const char* path, uint32_t access, uint32_t disposition, uint32_t flags) {
  if (gFaults.armed && disposition != kOpenExisting && ++gFaults.createCalls == gFaults.failCreateAt) {
    SetLastErrorCode(kErrorAccessDenied);
    return kInvalidFile;
  }
  bool write = (access & kGenericWrite) != 0;
  int oflags = O_CLOEXEC | (write ? ((access & kGenericRead) ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (disposition) {
    case kCreateNew: oflags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: oflags |= O_CREAT | O_TRUNC; break;
    case kOpenAlways: oflags |= O_CREAT; break;
    case kOpenExisting: break;
    default: SetLastErrorCode(kErrorInvalidParameter); return kInvalidFile;
  }
  struct stat st;
  bool existed = stat(path, &st) == 0;
  if (existed) {
    if (S_ISDIR(st.st_mode)) {
      if ((flags & kFlagBackupSemantics) == 0 || disposition != kOpenExisting) {
        SetLastErrorCode(kErrorAccessDenied);
        return kInvalidFile;
      }
      oflags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    } else if (write && (st.st_mode & S_IWUSR) == 0) {
      SetLastErrorCode(kErrorAccessDenied);
      return kInvalidFile;
    }
  }
  int fd;
  do fd = open(path, oflags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) SetLastErrorCode(kErrorFileExists);
    else FailOnPath(errno, path);
    return kInvalidFile;
  }
  if (flags & kFlagSequentialScan) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Like CreateFile: success over an existing file still says so.
  SetLastErrorCode(existed && (disposition == kCreateAlways || disposition == kOpenAlways) ? kErrorAlreadyExists
                                                                                           : kErrorSuccess);
  return fd;
}

// --- searches --------------------------------------------------------------

struct Search {
  DIR* dir;  // null for a single-name search, whose one result was given out
  char folder[kPathMax];  // with its trailing '/', or empty for the current folder
  size_t folderLength;
  char pattern[kPathMax];
};

bool HasWildcard(const char* s) { return std::strpbrk(s, "*?") != nullptr; }

const char* NextUtf8(const char* s) {
  ++s;
  while ((static_cast<unsigned char>(*s) & 0xC0) == 0x80) ++s;
  return s;
}

bool MatchName(const char* pattern, const char* name) {
  if (std::strcmp(pattern, "*.*") == 0) return true;
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = ++pattern;
      resume = name;
    } else if (*pattern == '?') {
      ++pattern;
      name = NextUtf8(name);
    } else if (*pattern == *name) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star;
      name = resume = NextUtf8(resume);
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

void CopyName(char* out, const char* name) { CopyBounded(out, name, kNameCap); }
void CopyName(wchar* out, const char* name) {
  if (!Utf8ToWide(name, out, kNameCap)) ToWideBounded(name, out, kNameCap);
}

template <typename Char>
void Fill(FindData<Char>& data, const char* name, const struct stat& st) {
  CopyName(data.name, name);
  data.shortName[0] = 0;
  data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data.attributes = AttributesOf(st);
  data.writeTime = ToFileTime(st.st_mtim);
  data.accessTime = ToFileTime(st.st_atim);
  data.creationTime = data.writeTime;
}

// stat of an entry found in the folder; a dangling link is reported as itself.
bool StatEntry(Search& search, const char* name, struct stat& st) {
  size_t n = std::strlen(name);
  if (search.folderLength + n >= kPathMax) return false;
  char path[kPathMax];
  std::memcpy(path, search.folder, search.folderLength);
  std::memcpy(path + search.folderLength, name, n + 1);
  return stat(path, &st) == 0 || lstat(path, &st) == 0;
}

template <typename Char>
bool NextMatch(Search& search, FindData<Char>& data) {
  if (search.dir == nullptr) return false;
  while (struct dirent* entry = readdir(search.dir)) {
    struct stat st;
    if (MatchName(search.pattern, entry->d_name) && StatEntry(search, entry->d_name, st)) {
      Fill(data, entry->d_name, st);
      return true;
    }
  }
  return false;
}

void FreeSearch(Search* search) {
  if (search->dir != nullptr) closedir(search->dir);
  std::free(search);
}

template <typename Char>
FindHandle FindFirst(const char* path, FindData<Char>& data) {
  const char* slash = std::strrchr(path, '/');
  const char* pattern = slash ? slash + 1 : path;
  if (*pattern == 0) {
    SetLastErrorCode(kErrorFileNotFound);
    return kNoFind;
  }
  auto* search = static_cast<Search*>(std::malloc(sizeof(Search)));
  if (search == nullptr) {
    SetLastErrorCode(kErrorNotEnoughMemory);
    return kNoFind;
  }
  search->dir = nullptr;
  search->folderLength = static_cast<size_t>(pattern - path);
  std::memcpy(search->folder, path, search->folderLength);
  search->folder[search->folderLength] = 0;
  std::strcpy(search->pattern, pattern);

  if (!HasWildcard(pattern)) {
    struct stat st;
    if (stat(path, &st) != 0 && lstat(path, &st) != 0) {
      FailOnPath(errno, path);
      FreeSearch(search);
      return kNoFind;
    }
    Fill(data, pattern, st);
    return reinterpret_cast<FindHandle>(search);
  }
  search->dir = opendir(search->folderLength ? search->folder : ".");
  if (search->dir == nullptr) {
    SetLastErrorCode(errno == ENOENT ? kErrorPathNotFound : MapErrno(errno));
    FreeSearch(search);
    return kNoFind;
  }
  if (!NextMatch(*search, data)) {
    FreeSearch(search);
    SetLastErrorCode(kErrorFileNotFound);
    return kNoFind;
  }
  return reinterpret_cast<FindHandle>(search);
}

template <typename Char>
bool FindNext(FindHandle find, FindData<Char>& data) {
  if (find == kNoFind) {
    SetLastErrorCode(kErrorInvalidHandle);
    return false;
  }
  if (!NextMatch(*reinterpret_cast<Search*>(find), data)) {
    SetLastErrorCode(kErrorNoMoreFiles);
    return false;
  }
  return true;
}

// --- operations by name ----------------------------------------------------

bool DeletePath(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    FailOnPath(errno, path);
    return false;
  }
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
    SetLastErrorCode(kErrorAccessDenied);
    return false;
  }
  if (unlink(path) != 0) {
    FailOnPath(errno, path);
    return false;
  }
  return true;
}

uint32_t AttributesOfPath(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) {
    FailOnPath(errno, path);
    return kInvalidFileAttributes;
  }
  return AttributesOf(st);
}

bool SetAttributesOfPath(const char* path, uint32_t attributes) {
  struct stat st;
  if (stat(path, &st) != 0) {
    FailOnPath(errno, path);
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = (attributes & kAttrReadOnly) ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  if (wanted != mode && chmod(path, wanted) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool MakeDirectory(const char* path) {
  if (mkdir(path, 0777) != 0) {
    SetLastErrorCode(errno == ENOENT ? kErrorPathNotFound : MapErrno(errno));
    return false;
  }
  return true;
}

}  // namespace

FaultPlan& Faults() { return gFaults; }

FileHandle CreateFileNarrow(const char* name, uint32_t access, uint32_t share, uint32_t disposition,
                            uint32_t flags) {
  char path[kPathMax];
  if (!SystemPath(name, path)) return kInvalidFile;
  return OpenPath(path, access, disposition, flags);
}

FileHandle CreateFileWide(const wchar* name, uint32_t access, uint32_t share, uint32_t disposition,
                          uint32_t flags) {
  char path[kPathMax];
  if (!SystemPath(name, path)) return kInvalidFile;
  return OpenPath(path, access, disposition, flags);
}

bool CloseFile(FileHandle handle) {
  bool injected = gFaults.armed && ++gFaults.closeCalls == gFaults.failCloseAt;
  if (close(Fd(handle)) != 0 && errno != EINTR) {
    Fail(errno);
    return false;
  }
  if (injected) {
    SetLastErrorCode(kErrorGenFailure);
    return false;
  }
  return true;
}

bool ReadFile(FileHandle handle, void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  if (gFaults.armed) {
    if (++gFaults.readCalls == gFaults.failReadAt) {
      SetLastErrorCode(kErrorReadFault);
      return false;
    }
    if (handle == gFaults.pipeHandle && count > 20000) {
      SetLastErrorCode(kErrorNotEnoughMemory);
      return false;
    }
  }
  ssize_t n;
  do n = read(Fd(handle), buffer, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    Fail(errno);
    return false;
  }
  *done = static_cast<uint32_t>(n);
  return true;
}

bool WriteFile(FileHandle handle, const void* buffer, uint32_t count, uint32_t* done) {
  *done = 0;
  bool injected = gFaults.armed && ++gFaults.writeCalls == gFaults.failWriteAt;
  if (injected && gFaults.writeBytesBeforeFail < count) count = gFaults.writeBytesBeforeFail;
  const char* p = static_cast<const char*>(buffer);
  uint32_t total = 0;
  while (total < count) {
    ssize_t n = write(Fd(handle), p + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *done = total;
      Fail(errno);
      return false;
    }
    total += static_cast<uint32_t>(n);
  }
  *done = total;
  if (injected) {
    SetLastErrorCode(kErrorDiskFull);
    return false;
  }
  return true;
}

uint32_t SetFilePointer(FileHandle handle, int32_t low, int32_t* high, uint32_t origin) {
  int64_t distance = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                                 static_cast<uint32_t>(low))
                          : low;
  int whence = origin == kFileBegin ? SEEK_SET : origin == kFileCurrent ? SEEK_CUR : origin == kFileEnd ? SEEK_END : -1;
  if (whence < 0) {
    SetLastErrorCode(kErrorInvalidParameter);
    return kInvalidSetFilePointer;
  }
  off_t position = lseek(Fd(handle), static_cast<off_t>(distance), whence);
  if (position < 0) {
    SetLastErrorCode(errno == EINVAL ? kErrorNegativeSeek : MapErrno(errno));
    return kInvalidSetFilePointer;
  }
  if (high) *high = static_cast<int32_t>(static_cast<uint64_t>(position) >> 32);
  uint32_t result = static_cast<uint32_t>(position);
  // A position whose low half looks like the failure value is a success.
  if (result == kInvalidSetFilePointer) SetLastErrorCode(kErrorSuccess);
  return result;
}

bool SetEndOfFile(FileHandle handle) {
  off_t position = lseek(Fd(handle), 0, SEEK_CUR);
  if (position < 0 || ftruncate(Fd(handle), position) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

bool SetFileTime(FileHandle handle, const FileTime* creation, const FileTime* access, const FileTime* write) {
  (void)creation;
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 0;
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  if (access) times[0] = ToTimespec(*access);
  if (write) times[1] = ToTimespec(*write);
  if (futimens(Fd(handle), times) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

uint32_t GetFileType(FileHandle handle) {
  if (gFaults.armed && handle == gFaults.pipeHandle) return kFileTypePipe;
  struct stat st;
  if (fstat(Fd(handle), &st) != 0) {
    Fail(errno);
    return kFileTypeUnknown;
  }
  if (S_ISCHR(st.st_mode)) return kFileTypeChar;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return kFileTypePipe;
  return kFileTypeDisk;
}

bool DeleteFileNarrow(const char* name) {
  char path[kPathMax];
  return SystemPath(name, path) && DeletePath(path);
}
bool DeleteFileWide(const wchar* name) {
  char path[kPathMax];
  return SystemPath(name, path) && DeletePath(path);
}

uint32_t GetFileAttributesNarrow(const char* name) {
  char path[kPathMax];
  return SystemPath(name, path) ? AttributesOfPath(path) : kInvalidFileAttributes;
}
uint32_t GetFileAttributesWide(const wchar* name) {
  char path[kPathMax];
  return SystemPath(name, path) ? AttributesOfPath(path) : kInvalidFileAttributes;
}

bool SetFileAttributesNarrow(const char* name, uint32_t attributes) {
  char path[kPathMax];
  return SystemPath(name, path) && SetAttributesOfPath(path, attributes);
}
bool SetFileAttributesWide(const wchar* name, uint32_t attributes) {
  char path[kPathMax];
  return SystemPath(name, path) && SetAttributesOfPath(path, attributes);
}

bool CreateDirectoryNarrow(const char* name) {
  char path[kPathMax];
  return SystemPath(name, path) && MakeDirectory(path);
}
bool CreateDirectoryWide(const wchar* name) {
  char path[kPathMax];
  return SystemPath(name, path) && MakeDirectory(path);
}

FindHandle FindFirstNarrow(const char* mask, FindData<char>& data) {
  char path[kPathMax];
  return SystemPath(mask, path) ? FindFirst(path, data) : kNoFind;
}
FindHandle FindFirstWide(const wchar* mask, FindData<wchar>& data) {
  char path[kPathMax];
  return SystemPath(mask, path) ? FindFirst(path, data) : kNoFind;
}
bool FindNextNarrow(FindHandle find, FindData<char>& data) { return FindNext(find, data); }
bool FindNextWide(FindHandle find, FindData<wchar>& data) { return FindNext(find, data); }

void FindClose(FindHandle find) {
  if (find != kNoFind) FreeSearch(reinterpret_cast<Search*>(find));
}

}  // namespace kiv::platform
