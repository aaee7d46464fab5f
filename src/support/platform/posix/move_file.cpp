#include "support/platform/move_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/platform/last_error.h"
#include "support/text.h"

namespace kiv::platform {
namespace {

bool ToPosixPath(const wchar* wide, char* out) {
  if (!WideToUtf8(wide, out, kNameCap * 4)) return false;
  for (char* p = out; *p; ++p)
    if (*p == '\\') *p = '/';
  return true;
}

}  // namespace

bool MoveFileWide(const wchar* from, const wchar* to) {
  char src[kNameCap * 4], dst[kNameCap * 4];
  if (!ToPosixPath(from, src) || !ToPosixPath(to, dst)) {
    SetLastErrorCode(kErrorInvalidName);
    return false;
  }
  struct stat st;
  if (lstat(dst, &st) == 0) {  // MoveFileW never replaces an existing target
    SetLastErrorCode(kErrorAlreadyExists);
    return false;
  }
  if (rename(src, dst) != 0) {
    SetLastErrorCode(errno == ENOENT ? kErrorFileNotFound : kErrorAccessDenied);
    return false;
  }
  return true;
}

}  // namespace kiv::platform
