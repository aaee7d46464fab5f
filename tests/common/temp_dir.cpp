/*
 * Creates uniquely named folders for tests, deletes them again and turns system paths into
 * backslash names. Each constructed TempDir enters itself in a process-wide list and leaves it in
 * its destructor, so a child process that ends without destructors can still find its folders
 * through that list. Remove may run more than once: it clears root_, and a later call returns
 * early.
 */
#include "common/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace kiv::test {
namespace fs = std::filesystem;

namespace {
// A function-local static exists from its first use, whatever the order of static initialisation.
std::vector<TempDir*>& LiveDirs() {
  static std::vector<TempDir*> dirs;
  return dirs;
}
}  // namespace

void RemoveTempDirsOfDeathTestChild() {
  if (GTEST_FLAG_GET(internal_run_death_test).empty()) return;
  std::vector<TempDir*> dirs = LiveDirs();
  for (TempDir* dir : dirs) dir->Remove();
}

TempDir::TempDir(bool enter) {
  static unsigned serial = 0;
  auto stamp = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::error_code ec;
  for (;;) {
    // create_directory returns false without an error when the name is taken, so the loop tries
    // the next serial; a real error aborts instead of looping for ever.
    fs::path candidate = fs::temp_directory_path() /
                         ("kivtest-" + std::to_string(stamp % 1000000007ULL) + "-" + std::to_string(++serial));
    if (fs::create_directory(candidate, ec)) {
      // The canonical form has links resolved, so that Remove can compare it with the current
      // folder by text alone.
      root_ = fs::canonical(candidate);
      break;
    }
    if (ec) std::abort();
  }
  LiveDirs().push_back(this);
  if (enter) {
    previous_ = fs::current_path();
    fs::current_path(root_);
    entered_ = true;
  }
}

TempDir::~TempDir() {
  Remove();
  auto& dirs = LiveDirs();
  dirs.erase(std::remove(dirs.begin(), dirs.end(), this), dirs.end());
}

void TempDir::Remove() {
  std::error_code ec;
  if (entered_) {
    fs::current_path(previous_, ec);
    entered_ = false;
  }
  if (root_.empty()) return;
  // Windows cannot remove the current folder: step out when still inside.
  fs::path inside = fs::current_path(ec).lexically_relative(root_);
  // With the current folder at root_/sub the relative path is "sub", at root_ itself ".", and
  // outside it starts with "..", where no step is needed.
  if (!ec && !inside.empty() && *inside.begin() != "..") fs::current_path(root_.parent_path(), ec);
  // Tests leave read-only files behind; make them deletable first.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
  root_.clear();
}

fs::path TempDir::Native(const std::u16string& relative) const {
  std::u16string forward = relative;
  for (char16_t& c : forward)
    if (c == u'\\') c = u'/';
  return (root_ / fs::path(forward)).make_preferred();
}

std::u16string TempDir::Path(const std::u16string& relative) const { return CoreName(Native(relative)); }

std::u16string CoreName(const fs::path& path) {
  std::u16string name = path.u16string();
  for (char16_t& c : name)
    if (c == u'/') c = u'\\';
  return name;
}

void WriteTestFile(const fs::path& path, size_t size, int fill) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(fill >= 0 ? fill : (i * 7 + 1) & 0xFF);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadTestFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kiv::test
