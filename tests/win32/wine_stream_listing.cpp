// Linked into a test build of kivpack for wine only. Wine keeps no alternate
// streams: a CreateFileW on "name:stream" makes a file of that whole name
// beside the file, and FindFirstStreamW lists nothing. This listing reports
// those files as the file's streams, so that kivpack reads each of them
// through the same "name:stream" open as on Windows.
#include <windows.h>

#include <string>

#include "support/platform/security_api.h"

namespace {

bool ListBeside(const kiv::wchar* name, kiv::platform::StreamVisitor visit, void* context) {
  const std::u16string full(name);
  const size_t cut = full.find_last_of(u"\\/");
  const std::u16string folder = cut == std::u16string::npos ? u"." : full.substr(0, cut);
  const std::u16string base = cut == std::u16string::npos ? full : full.substr(cut + 1);
  const std::u16string mask = folder + u"\\*";
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(reinterpret_cast<LPCWSTR>(mask.c_str()), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool going = true;
  do {
    const std::u16string entry(reinterpret_cast<const char16_t*>(found.cFileName));
    if (entry.size() > base.size() + 1 && entry.compare(0, base.size(), base) == 0 && entry[base.size()] == u':')
      going = visit(entry.c_str() + base.size(),
                    uint64_t(found.nFileSizeHigh) << 32 | found.nFileSizeLow, context);
  } while (going && FindNextFileW(find, &found));
  FindClose(find);
  return true;
}

struct Install {
  Install() { kiv::platform::Security().listStreams = ListBeside; }
} install;

}  // namespace
