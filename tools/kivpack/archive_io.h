// Where an archive goes (sinks: memory, a file, a set of volume files) and
// where entry data comes from (sources: memory, a file).
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kivpack/block_writer.h"

namespace kiv::pack {

// Patch rewrites bytes already written (the header of an entry gets its CRC
// after the data has been streamed). Truncate drops everything from a
// position on (a packed entry that turned out no smaller is written again
// stored).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  virtual uint64_t Position() const = 0;
  virtual bool Patch(uint64_t position, const uint8_t* data, size_t size) = 0;
  virtual bool Truncate(uint64_t position) = 0;
};

class MemorySink : public Sink {
 public:
  explicit MemorySink(Bytes& out) : out_(out) {}
  bool Write(const uint8_t* data, size_t size) override;
  uint64_t Position() const override { return out_.size(); }
  bool Patch(uint64_t position, const uint8_t* data, size_t size) override;
  bool Truncate(uint64_t position) override;

 private:
  Bytes& out_;
};

class FileSink : public Sink {
 public:
  // Creates or truncates the file.
  explicit FileSink(const std::filesystem::path& path);
  bool IsOpen() const { return file_.is_open(); }
  bool Write(const uint8_t* data, size_t size) override;
  uint64_t Position() const override { return position_; }
  bool Patch(uint64_t position, const uint8_t* data, size_t size) override;
  // Later writes go from the position; bytes beyond the last written one are
  // cut off when the file is closed.
  bool Truncate(uint64_t position) override;
  bool Close();

 private:
  std::filesystem::path path_;
  std::ofstream file_;
  uint64_t position_ = 0;
  uint64_t highWater_ = 0;
};

// The files of a multi-volume set as one sink: Write, Patch and Truncate act
// on the current volume, and StartNextVolume ends it (its bytes are
// complete) and continues in a new, empty one.
class VolumeSink : public Sink {
 public:
  virtual bool StartNextVolume() = 0;
};

// Volumes kept in memory, for tests.
class MemoryVolumes : public VolumeSink {
 public:
  MemoryVolumes() : volumes(1) {}
  bool Write(const uint8_t* data, size_t size) override;
  uint64_t Position() const override { return volumes.back().size(); }
  bool Patch(uint64_t position, const uint8_t* data, size_t size) override;
  bool Truncate(uint64_t position) override;
  bool StartNextVolume() override;

  std::vector<Bytes> volumes;
};

// Entry data. Read returns false on a read error; got 0 means the end.
// Rewind starts over from the first byte, where the source can.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual bool Read(uint8_t* buffer, size_t capacity, size_t& got) = 0;
  virtual bool Rewind() { return false; }
};

class MemorySource : public DataSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t& got) override;
  bool Rewind() override {
    pos_ = 0;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

class FileSource : public DataSource {
 public:
  explicit FileSource(const std::filesystem::path& path);
  bool IsOpen() const { return file_.is_open(); }
  bool Read(uint8_t* buffer, size_t capacity, size_t& got) override;
  bool Rewind() override;

 private:
  std::ifstream file_;
};

}  // namespace kiv::pack
