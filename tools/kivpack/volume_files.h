// Volume files of kivpack's output: their names, and the sink that writes a
// single archive or a multi-volume set under temporary names and gives the
// files their real names only when everything was written.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kivpack/archive_io.h"

namespace kiv::pack {

enum class VolumeNaming { kNew, kOld };

// The name of the first volume made from OUT: OUT without a kiv, exe or sfx
// extension, then ".part1" (new numbering) and the extension: ".exe" for a
// Windows module, ".sfx" for another module, ".kiv" without one.
std::filesystem::path FirstVolumeName(const std::filesystem::path& out, VolumeNaming naming,
                                      bool hasModule, bool windowsModule);
// The volume after `path`, named as the extracting side expects it. False
// when the name would get too long.
bool NextVolumeName(const std::filesystem::path& path, VolumeNaming naming,
                    std::filesystem::path& next);
// A volume size: a number of bytes, or of KiB, MiB or GiB with the suffix
// k, M or G (either case). False for anything else, and for 0.
bool ParseVolumeSize(const std::string& text, uint64_t& size);
// True for a module that is a Windows program (it starts with "MZ").
bool IsWindowsModule(const Bytes& module);

class FileVolumes : public VolumeSink {
 public:
  // One file, `first`; with `split` set, further volumes get the following
  // names.
  FileVolumes(const std::filesystem::path& first, bool split, VolumeNaming naming);
  ~FileVolumes() override;

  bool IsOpen() const { return current_ && current_->IsOpen(); }
  bool Write(const uint8_t* data, size_t size) override;
  uint64_t Position() const override { return current_ ? current_->Position() : 0; }
  bool Patch(uint64_t position, const uint8_t* data, size_t size) override;
  bool Truncate(uint64_t position) override;
  bool StartNextVolume() override;

  // Closes the last volume and renames every file to its real name; on
  // failure nothing is left under either name.
  bool Commit(std::string& error);
  // Removes every file written.
  void Discard();
  const std::vector<std::filesystem::path>& Names() const { return names_; }

 private:
  static std::filesystem::path TempName(const std::filesystem::path& name);
  bool Open(const std::filesystem::path& name);

  bool split_;
  VolumeNaming naming_;
  std::vector<std::filesystem::path> names_;
  std::unique_ptr<FileSink> current_;
  bool closedOk_ = true;
  bool committed_ = false;
};

}  // namespace kiv::pack
