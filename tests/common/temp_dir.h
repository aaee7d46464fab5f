// A unique temporary folder for one test, removed with everything in it when
// the object goes. It can be made the current folder for the test's duration.
#pragma once
#include <filesystem>
#include <string>

namespace kiv::test {

class TempDir {
 public:
  // With `enter` set the folder becomes the current folder until destruction.
  explicit TempDir(bool enter = false);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // `relative` (written with '\\' or '/') below the folder, as a system path.
  std::filesystem::path Native(const std::u16string& relative) const;
  // The same as a core name: UTF-16 with '\\' separators.
  std::u16string Path(const std::u16string& relative) const;
  // Removes the folder now (used by child processes that end without
  // running destructors).
  void Remove();

 private:
  std::filesystem::path root_;
  std::filesystem::path previous_;
  bool entered_ = false;
};

// A death-test child that was started afresh (always on Windows, and with the
// "threadsafe" style) made its own folders and ends without destructors; the
// fatal exit hook of the test doubles removes them here. A forked child shares
// its folders with the parent and leaves them alone.
void RemoveTempDirsOfDeathTestChild();

// Core form of a system path: UTF-16 with '\\' separators.
std::u16string CoreName(const std::filesystem::path& path);

// Writes `size` bytes (byte i = i * 7 + 1 mod 256, or `fill` when given) to
// `path`, replacing it.
void WriteTestFile(const std::filesystem::path& path, size_t size, int fill = -1);
std::string ReadTestFile(const std::filesystem::path& path);

}  // namespace kiv::test
