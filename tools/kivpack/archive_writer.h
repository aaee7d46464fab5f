// Builds a Kiv archive entry by entry into a byte sink (memory or file).
// Entries are stored (method "0"); the writer checks only what the container
// needs (name limits, sizes, order of the comment), not whether names are
// safe relative paths: that is the caller's job, and tests rely on being able
// to write hostile names.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kivpack/block_writer.h"
#include "kivpack/name_encoding.h"

namespace kiv::pack {

// Where the archive goes. Patch rewrites bytes already written (the header of
// an entry gets its CRC after the data has been streamed).
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Write(const uint8_t* data, size_t size) = 0;
  virtual uint64_t Position() const = 0;
  virtual bool Patch(uint64_t position, const uint8_t* data, size_t size) = 0;
};

class MemorySink : public Sink {
 public:
  explicit MemorySink(Bytes& out) : out_(out) {}
  bool Write(const uint8_t* data, size_t size) override;
  uint64_t Position() const override { return out_.size(); }
  bool Patch(uint64_t position, const uint8_t* data, size_t size) override;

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
  bool Close();

 private:
  std::ofstream file_;
  uint64_t position_ = 0;
};

// Entry data. Read returns false on a read error; got 0 means the end.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual bool Read(uint8_t* buffer, size_t capacity, size_t& got) = 0;
};

class MemorySource : public DataSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(uint8_t* buffer, size_t capacity, size_t& got) override;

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

 private:
  std::ifstream file_;
};

struct WriterOptions {
  uint16_t mainFlags = 0;  // kMainSolid, kMainVolume, ...
  std::optional<uint8_t> encryptVersion;
  NameEncoding names = NameEncoding::kCompact;
  uint8_t unpVersion = kDefaultUnpVersion;
  uint8_t hostOS = kHostWindows;
};

struct EntryInfo {
  std::u16string name;  // archive name, components separated by backslashes
  uint32_t attributes = 0;
  LocalTime mtime;
  std::optional<LocalTime> ctime;  // written when set
  std::optional<LocalTime> atime;  // written when set
  std::optional<Bytes> narrowName;  // replaces the OEM conversion of name
};

// Limits that keep a name intact through a reader: 1023 bytes of narrow name
// and 1023 UTF-16 units (1022 for a UTF-8 name), in a field of at most 4095
// bytes.
inline constexpr size_t kMaxNameUnits = 1023;
inline constexpr size_t kMaxUtf8NameUnits = 1022;
inline constexpr size_t kMaxNameField = 4095;

// The header record of a stored entry, as ArchiveWriter writes it (sizes and
// CRC zero). False with a message when the name breaks a limit.
bool MakeEntryHeader(const EntryInfo& entry, const WriterOptions& options, bool directory,
                     FileHeaderFields& out, std::string& error);

class ArchiveWriter {
 public:
  explicit ArchiveWriter(Sink& sink, WriterOptions options = {});

  // A stored "CMT" comment; only before the first entry, because readers
  // look for it among the blocks right after the main header.
  bool AddComment(const Bytes& data, bool utf16);
  bool AddFile(const EntryInfo& entry, const Bytes& data);
  // Streams size bytes from source; fails when the source delivers a
  // different amount (the file changed while being read).
  bool AddFile(const EntryInfo& entry, DataSource& source, uint64_t size);
  bool AddDirectory(const EntryInfo& entry);
  // Any bytes, written as they are (crafted blocks, data after them).
  bool AddRawBlock(const Bytes& bytes);
  // Writes the end-of-archive block. No call succeeds afterwards.
  bool Finish(const EndHeaderFields& end = {});
  // Ends without an end-of-archive block (the walk then stops at the end of
  // the file).
  bool FinishWithoutEnd();

  const std::string& Error() const { return error_; }
  size_t EntryCount() const { return entries_; }

 private:
  bool Begin();
  bool Fail(std::string message);
  bool Put(const Bytes& bytes);

  Sink& sink_;
  WriterOptions options_;
  std::string error_;
  bool begun_ = false;
  bool finished_ = false;
  size_t entries_ = 0;
};

}  // namespace kiv::pack
