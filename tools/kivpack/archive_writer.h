// Builds a Kiv archive entry by entry into a byte sink (memory, a file or a
// volume set). File data is stored (method "0") or packed (methods "1" to
// "5" for levels 1 to 5) by LZ, PPM or both; a packed entry that would not
// be smaller is stored. The writer checks only what the container needs
// (name limits, sizes, order of the comment), not whether names are safe
// relative paths: that is the caller's job, and tests rely on being able to
// write hostile names. Its parts: the volume splitter (output, volumes,
// sealed headers), the method planner and the solid-group encoder.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kivpack/archive_io.h"
#include "kivpack/block_writer.h"
#include "kivpack/entry_precoder.h"
#include "kivpack/lz_parse_ahead.h"
#include "kivpack/method_planner.h"
#include "kivpack/solid_group_encoder.h"
#include "kivpack/volume_splitter.h"
#include "kivpack/writer_options.h"

namespace kiv::pack {

struct EntryInfo {
  std::u16string name;  // archive name, components separated by backslashes
  uint32_t attributes = 0;
  LocalTime mtime;
  std::optional<LocalTime> ctime;  // written when set
  std::optional<LocalTime> atime;  // written when set
  std::optional<Bytes> narrowName;  // replaces the OEM conversion of name
};

// Limits that keep a name intact through a reader: 1023 bytes of narrow name
// and 1023 UTF-16 units (1022 for a UTF-8 name), in a field of at most
// kNameFieldCap bytes.
inline constexpr size_t kMaxNameUnits = 1023;
inline constexpr size_t kMaxUtf8NameUnits = 1022;

// The header record of a stored entry, as ArchiveWriter writes it (sizes and
// CRC zero). False with a message when the name breaks a limit.
bool MakeEntryHeader(const EntryInfo& entry, const WriterOptions& options, bool directory,
                     FileHeaderFields& out, std::string& error);

class ArchiveWriter {
 public:
  explicit ArchiveWriter(Sink& sink, WriterOptions options = {});
  // A multi-volume set: entries are split where a volume is full.
  ArchiveWriter(VolumeSink& volumes, WriterOptions options);

  // A stored "CMT" comment; only before the first entry, because readers
  // look for it among the blocks right after the main header.
  bool AddComment(const Bytes& data, bool utf16);
  bool AddFile(const EntryInfo& entry, const Bytes& data);
  // Streams size bytes from source; fails when the source delivers a
  // different amount (the file changed while being read). A packed entry
  // that would not be smaller is stored when the source can be rewound.
  // foreseen: the file's index among those given to Foresee.
  bool AddFile(const EntryInfo& entry, DataSource& source, uint64_t size,
               std::optional<size_t> foreseen = std::nullopt);
  // The files that will be added, in order: their methods may be planned
  // ahead, on a thread of their own (see MethodPlanner::Foresee).
  // In a plain archive, with threads to spare, they are packed ahead on
  // threads of their own (see EntryPrecoder); in a solid one the chunks of
  // the LZ stream are parsed ahead (see LzParseAhead).
  void Foresee(std::vector<ForeseenFile> files);
  bool AddDirectory(const EntryInfo& entry);
  // Sub-blocks that belong to the entry added last (a file or a folder):
  // its security descriptor (self-relative, as the system gives it) and its
  // alternate streams (name ":name:$DATA" or ":name"). Stored, and
  // encrypted when the entries are.
  bool AddSecurityDescriptor(const Bytes& descriptor);
  bool AddStream(const std::u16string& name, const Bytes& data);
  // Any bytes, written as they are (crafted blocks, data after them).
  bool AddRawBlock(const Bytes& bytes);
  // Writes the end-of-archive block. No call succeeds afterwards.
  bool Finish(const EndHeaderFields& end = {});
  // Ends without an end-of-archive block (the walk then stops at the end of
  // the file).
  bool FinishWithoutEnd();

  const std::string& Error() const { return error_; }
  // Bytes of entry data written (packed or stored), headers not counted.
  uint64_t DataBytes() const { return dataBytes_; }
  const MethodCounts& Methods() const { return group_.Methods(); }
  uint64_t FilteredBlocks() const { return group_.FilteredBlocks(); }

  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter();

 private:
  ArchiveWriter(Sink& sink, VolumeSink* volumes, WriterOptions options);
  bool Begin();
  bool Fail(std::string message);
  bool FailFatally(std::string message);
  // A failure of the volume splitter ends the archive.
  bool FailInOutput() { return FailFatally(output_.Error()); }
  // Entry data that did not reach the output.
  bool FailWriting() { return FailFatally(output_.Error().empty() ? "write error" : output_.Error()); }
  bool AddEncryptedComment(const Bytes& data, bool utf16);
  bool AddEntrySubBlock(const char* kind, const Bytes& extraData, const Bytes& data);
  // Plans the entry's method and codes it through the solid group.
  bool WritePacked(const std::string& name, DataSource& source, uint64_t size, Sink& out,
                   FileHeaderFields& fields, std::optional<size_t> foreseen);
  // The loop every entry's data goes through: reads the source in pieces
  // (so the packed bytes reach the sink, and a hopeless entry is noticed, as
  // they come), checks that it keeps its size, and writes what `coding`
  // makes of each piece, or without a coding the piece itself. On success
  // fields get the packed size and the CRC. An entry that may be stored
  // (canStore) and has not got smaller is written again stored, from the
  // start of the source, and `stored` set; fields then say so.
  bool PumpEntry(const std::string& name, DataSource& source, uint64_t size, Sink& out,
                 const EntryCoding* coding, bool canStore, FileHeaderFields& fields, bool& stored);

  WriterOptions options_;
  std::string error_;
  bool begun_ = false;
  bool finished_ = false;
  size_t entries_ = 0;
  uint64_t dataBytes_ = 0;
  VolumeSplitter output_;
  MethodPlanner planner_;
  SolidGroupEncoder group_;
  const bool splitting_;  // into volumes
  std::unique_ptr<EntryPrecoder> precoder_;
  std::unique_ptr<LzParseAhead> parseAhead_;
};

}  // namespace kiv::pack
