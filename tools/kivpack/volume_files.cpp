/*
 * Derives volume names and sizes from what the user gave, and writes the volumes under temporary
 * names. Each volume is opened under its final name plus a suffix, and the list of final names
 * drives both the renaming in Commit and the cleanup in Discard. An object destroyed without a
 * successful Commit discards its temporary files.
 */
#include "kivpack/volume_files.h"

#include <system_error>

#include "archive/volumes.h"
#include "kivpack/file_scan.h"
#include "kivpack/name_encoding.h"
#include "support/common.h"

namespace kiv::pack {
namespace fs = std::filesystem;

namespace {

bool IsSetExtension(const fs::path& extension) {
  std::string e = PathToUtf8(extension);
  for (char& c : e) c = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return e == ".kiv" || e == ".exe" || e == ".sfx";
}

}  // namespace

fs::path FirstVolumeName(const fs::path& out, VolumeNaming naming, bool hasModule, bool windowsModule) {
  fs::path base = out;
  // Only a known extension is cut: "a.kiv" becomes "a.part1.kiv" with new naming, while "a.v2"
  // keeps its ending and becomes "a.v2.part1.kiv".
  if (IsSetExtension(out.extension())) base.replace_extension();
  std::string name = PathToUtf8(base.filename());
  if (naming == VolumeNaming::kNew) name += ".part1";
  name += !hasModule ? ".kiv" : windowsModule ? ".exe" : ".sfx";
  return base.parent_path() / PathFromUtf8(name);
}

bool NextVolumeName(const fs::path& path, VolumeNaming naming, fs::path& next) {
  std::u16string name;
  // A name of exactly kNameCap units is refused too, because the terminating zero needs a place in
  // the buffer.
  if (!Utf8ToUtf16(PathToUtf8(path), name) || name.size() >= kNameCap) return false;
  wchar buffer[kNameCap];
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = 0;
  if (!FormNextVolumeName(nullptr, buffer, kNameCap, naming == VolumeNaming::kOld)) return false;
  next = PathFromUtf8(Utf16ToUtf8(buffer));
  return true;
}

bool ParseVolumeSize(const std::string& text, uint64_t& size) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // Checked before multiplying, so that value * 10 plus a digit of up to 9 cannot wrap around.
    if (value > (UINT64_MAX - 9) / 10) return false;
    value = value * 10 + uint64_t(text[digits++] - '0');
  }
  if (digits == 0) return false;
  int shift = 0;
  const std::string unit = text.substr(digits);
  if (unit == "k" || unit == "K") shift = 10;
  else if (unit == "m" || unit == "M") shift = 20;
  else if (unit == "g" || unit == "G") shift = 30;
  else if (!unit.empty()) return false;
  // Compares against the limit shifted down, so the shift below loses no bits: "4G" gives 4 << 30
  // = 4294967296.
  if (value == 0 || value > (UINT64_MAX >> shift)) return false;
  size = value << shift;
  return true;
}

bool IsWindowsModule(const Bytes& module) { return module.size() >= 2 && module[0] == 'M' && module[1] == 'Z'; }

FileVolumes::FileVolumes(const fs::path& first, bool split, VolumeNaming naming)
    : split_(split), naming_(naming) {
  Open(first);
}

FileVolumes::~FileVolumes() {
  if (!committed_) Discard();
}

fs::path FileVolumes::TempName(const fs::path& name) {
  fs::path temp = name;
  temp += ".kivpack-tmp";
  return temp;
}

bool FileVolumes::Open(const fs::path& name) {
  // Listed before the file is created, so Discard covers this name even when opening fails. The
  // constructor cannot return that failure; IsOpen shows it.
  names_.push_back(name);
  current_ = std::make_unique<FileSink>(TempName(name));
  return current_->IsOpen();
}

bool FileVolumes::Write(const uint8_t* data, size_t size) { return IsOpen() && current_->Write(data, size); }

bool FileVolumes::Patch(uint64_t position, const uint8_t* data, size_t size) {
  return IsOpen() && current_->Patch(position, data, size);
}

bool FileVolumes::Truncate(uint64_t position) { return IsOpen() && current_->Truncate(position); }

bool FileVolumes::StartNextVolume() {
  fs::path next;
  if (!split_ || !IsOpen() || !NextVolumeName(names_.back(), naming_, next)) return false;
  // A failed close is remembered, so a later Commit fails as well.
  if (!current_->Close()) closedOk_ = false;
  return closedOk_ && Open(next);
}

bool FileVolumes::Commit(std::string& error) {
  if (!IsOpen() || !current_->Close() || !closedOk_) {
    error = "write error";
    Discard();
    return false;
  }
  // The sink is released before the renaming starts.
  current_.reset();
  for (const fs::path& name : names_) {
    std::error_code ec, removeError;
    fs::rename(TempName(name), name, ec);
    if (ec) {
      // Replacing an existing file by rename is not possible everywhere.
      fs::remove(name, removeError);
      ec.clear();
      fs::rename(TempName(name), name, ec);
    }
    if (ec) {
      error = "cannot rename the archive to " + PathToUtf8(name) + ": " + ec.message();
      // If the second of three renames fails, this removes the temporary files of volumes two and
      // three, and the loop below removes the first under its real name.
      Discard();
      // Volumes already renamed would form an incomplete set.
      for (const fs::path& done : names_) {
        if (done == name) break;
        fs::remove(done, removeError);
      }
      return false;
    }
  }
  committed_ = true;
  return true;
}

void FileVolumes::Discard() {
  // Closed first, because some systems refuse to remove an open file.
  if (current_) current_->Close();
  current_.reset();
  std::error_code ec;
  for (const fs::path& name : names_) fs::remove(TempName(name), ec);
}

}  // namespace kiv::pack
