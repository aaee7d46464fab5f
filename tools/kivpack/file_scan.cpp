/*
 * Turns the paths a user names into a flat list of archive entries, and converts paths between the
 * host's form, UTF-8 and the core's UTF-16. Scanner reads each input's attributes and times
 * through ReadHostFileInfo and adds it under a backslash-separated name; for folders AddPath and
 * AddChildren call each other down the tree. An input that cannot be read or named, a folder that
 * cannot be listed or a clash of names stops the scan. A child that cannot be read or named only
 * leaves a warning.
 */
#include "kivpack/file_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace kiv::pack {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// A time that cannot be converted comes back as a default LocalTime, not as an error.
LocalTime FromFileTime(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME st;
  LocalTime t;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  const uint64_t ticks = uint64_t(local.dwHighDateTime) << 32 | local.dwLowDateTime;
  // SYSTEMTIME stops at milliseconds, so the part below a second comes from the 100 ns ticks,
  // 10,000,000 to the second: 12,345,678 ticks leave 2,345,678.
  t.remainder = uint32_t(ticks % 10000000u);
  return t;
}
#else
LocalTime FromUnixTime(time_t seconds, long nanoseconds) {
  LocalTime t;
  struct tm tm;
  if (!localtime_r(&seconds, &tm)) return t;
  // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = std::min(tm.tm_sec, 59);  // a leap second has no DOS form
  // In 100 ns units, like the Windows branch: 123,456,789 ns become 1,234,567.
  t.remainder = uint32_t(nanoseconds / 100);
  return t;
}
#endif

// One component of an archive name from a host name.
bool ComponentName(const fs::path& component, std::u16string& out, std::string& problem) {
#ifdef _WIN32
  const std::wstring& w = component.native();
  out.assign(w.begin(), w.end());
  (void)problem;  // Windows names are UTF-16 already and cannot hold a backslash
#else
  // A POSIX file name may hold nearly any bytes, so this conversion can fail.
  if (!Utf8ToUtf16(component.native(), out)) {
    problem = "name is not valid UTF-8";
    return false;
  }
  // A backslash is a separator inside the archive.
  if (out.find(u'\\') != std::u16string::npos) {
    problem = "name contains a backslash";
    return false;
  }
#endif
  return true;
}

// Serves one scan over all its inputs and writes straight into the caller's result, which must
// outlive it.
class Scanner {
 public:
  Scanner(bool allTimes, ScanResult& result) : allTimes_(allTimes), result_(result) {}

  bool AddInput(const fs::path& input, std::string& error) {
    const fs::path normal = input.lexically_normal();
    // "docs/" has an empty last component after normalising, so the name is taken from its parent
    // path, "docs". "a/.." becomes "." and "/" stays without a name; both go to the branch for
    // nameless folders.
    fs::path own = normal.has_filename() ? normal.filename() : normal.parent_path().filename();
    HostFileInfo info;
    // Reads the path as given, not the normalised one: dropping "link/.." from the text can lead
    // to another folder when link is a symbolic link.
    if (!ReadHostFileInfo(input, info, error)) return false;
    if (own.empty() || own == "." || own == "..") {
      if (!info.isDirectory) return error = PathToUtf8(input) + ": not a folder", false;
      return AddChildren(input, u"", error);
    }
    std::u16string name;
    std::string problem;
    if (!ComponentName(own, name, problem)) return error = PathToUtf8(input) + ": " + problem, false;
    return AddPath(input, info, name, error);
  }

 private:
  bool AddPath(const fs::path& source, const HostFileInfo& info, const std::u16string& name,
               std::string& error) {
    if (!info.isDirectory && !info.isRegular) {
      result_.warnings.push_back(PathToUtf8(source) + ": not a regular file or folder, skipped");
      return true;
    }
    // Inputs a/x and b/x would both be stored as x, and the second one ends the scan here. Names
    // are compared exactly, so X and x count as different.
    if (!names_.insert(name).second)
      return error = "two inputs give the same entry name: " + Utf16ToUtf8(name), false;
    ScanItem item;
    item.source = source;
    item.directory = info.isDirectory;
    item.size = info.isDirectory ? 0 : info.size;
    item.entry.name = name;
    item.entry.attributes = info.attributes;
    item.entry.mtime = info.mtime;
    if (allTimes_) {
      item.entry.ctime = info.ctime;
      item.entry.atime = info.atime;
    }
    result_.items.push_back(std::move(item));
    return info.isDirectory ? AddChildren(source, name, error) : true;
  }

  bool AddChildren(const fs::path& folder, const std::u16string& prefix, std::string& error) {
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    // The whole folder is read and its handle closed before any child is entered, so deep trees do
    // not pile up open handles. A failing increment also ends the loop, and the error is caught
    // just after it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      children.push_back(*it);
    if (ec) return error = PathToUtf8(folder) + ": " + ec.message(), false;
    // Hosts list a folder in no fixed order; sorting by the native name makes the entry order
    // repeatable. The comparison is by code unit, so "B" comes before "a".
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) {
                return a.path().filename().native() < b.path().filename().native();
              });
    for (const fs::directory_entry& child : children) {
      const fs::path& path = child.path();
      std::u16string component;
      std::string problem;
      if (!ComponentName(path.filename(), component, problem)) {
        result_.warnings.push_back(PathToUtf8(path) + ": " + problem + ", skipped");
        continue;
      }
      HostFileInfo info;
      if (!ReadHostFileInfo(path, info, error)) {
        // A dangling link or a file that vanished is not worth the whole run.
        result_.warnings.push_back(error + ", skipped");
        // The message now lives in the warning; left in place, it would remain set after a scan
        // that succeeds.
        error.clear();
        continue;
      }
      // The info was read through the link, so only this test tells a linked folder from a real
      // one. Skipping it keeps a link that points back up the tree from recursing without end.
      if (info.isDirectory && child.is_symlink(ec)) {
        result_.warnings.push_back(PathToUtf8(path) + ": link to a folder, skipped");
        continue;
      }
      // Prefix "docs" and child "a.txt" give "docs\a.txt"; an empty prefix puts the child at the
      // top level.
      const std::u16string name = prefix.empty() ? component : prefix + u'\\' + component;
      if (!AddPath(path, info, name, error)) return false;
    }
    return true;
  }

  bool allTimes_;
  ScanResult& result_;
  std::set<std::u16string> names_;
};

}  // namespace

fs::path PathFromUtf8(const std::string& utf8) {
#ifdef _WIN32
  std::u16string wide;
  if (!Utf8ToUtf16(utf8, wide)) wide.assign(utf8.begin(), utf8.end());
  return fs::path(std::wstring(wide.begin(), wide.end()));
#else
  return fs::path(utf8);
#endif
}

std::string PathToUtf8(const fs::path& path) {
#ifdef _WIN32
  const std::wstring& w = path.native();
  return Utf16ToUtf8(std::u16string(w.begin(), w.end()));
#else
  return path.native();
#endif
}

// The slashes are turned on every host, so "/home/a" becomes "\home\a".
std::u16string CorePath(const fs::path& path) {
  std::u16string name;
  Utf8ToUtf16(PathToUtf8(path), name);
  for (char16_t& c : name)
    if (c == u'/') c = u'\\';
  return name;
}

bool ReadHostFileInfo(const fs::path& path, HostFileInfo& info, std::string& error) {
  // Clears what an earlier call left, above all the optional times, which are not set on every
  // path.
  info = HostFileInfo{};
#ifdef _WIN32
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    error = PathToUtf8(path) + ": " + std::system_category().message(int(GetLastError()));
    return false;
  }
  const DWORD attr = data.dwFileAttributes;
  info.isDirectory = (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isDirectory && (attr & FILE_ATTRIBUTE_DEVICE) == 0;
  info.size = uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  // Other bits Windows reports, such as compressed or reparse point, are dropped here.
  info.attributes = attr & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive);
  info.mtime = FromFileTime(data.ftLastWriteTime);
  info.ctime = FromFileTime(data.ftCreationTime);
  info.atime = FromFileTime(data.ftLastAccessTime);
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = PathToUtf8(path) + ": " + std::strerror(errno);
    return false;
  }
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.size = info.isRegular ? uint64_t(st.st_size) : 0;
  info.attributes = info.isDirectory ? kAttrDirectory : kAttrArchive;
  if ((st.st_mode & S_IWUSR) == 0) info.attributes |= kAttrReadOnly;
  info.mtime = FromUnixTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  info.atime = FromUnixTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
#if defined(__linux__) && defined(STATX_BTIME)
  // The inode change time is not a creation time; only a real birth time is.
  struct statx stx;
  // Success alone is not enough: the returned mask says whether the file system supplied a birth
  // time. Without one, ctime stays empty.
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME))
    info.ctime = FromUnixTime(time_t(stx.stx_btime.tv_sec), long(stx.stx_btime.tv_nsec));
#endif
#endif
  return true;
}

bool ScanInputs(const std::vector<fs::path>& inputs, bool allTimes, ScanResult& result,
                std::string& error) {
  Scanner scanner(allTimes, result);
  // The first failing input ends the scan; the result then still holds the items found before it.
  for (const fs::path& input : inputs)
    if (!scanner.AddInput(input, error)) return false;
  return true;
}

bool MarkExecutable(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  const mode_t read = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit shifted right by two lands on the execute bit of the same class: 0644 gives 0111
  // and so 0755, while 0600 gives 0700. The mask 07777 leaves the file type out and keeps the
  // set-id and sticky bits.
  return chmod(path.c_str(), (st.st_mode & 07777) | (read >> 2)) == 0;
#endif
}

}  // namespace kiv::pack
