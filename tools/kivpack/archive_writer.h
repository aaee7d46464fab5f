// Builds a Kiv archive entry by entry into a byte sink (memory or file).
// File data is stored (method "0") or packed by the LZ compressor (methods
// "1" to "5" for levels 1 to 5); a packed entry that would not be smaller is
// stored. The writer checks only what the container needs (name limits,
// sizes, order of the comment), not whether names are safe relative paths:
// that is the caller's job, and tests rely on being able to write hostile
// names.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivpack/block_writer.h"
#include "kivpack/filter_writer.h"
#include "kivpack/name_encoding.h"
#include "kivpack/ppm_encoder.h"
#include "kivpack/word_filter.h"

namespace kiv::pack {

class LzEncoder;
struct CipherKey;

// Where the archive goes. Patch rewrites bytes already written (the header of
// an entry gets its CRC after the data has been streamed). Truncate drops
// everything from a position on (a packed entry that turned out no smaller
// is written again stored).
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

struct WriterOptions {
  uint16_t mainFlags = 0;  // kMainSolid, kMainIsVolume, ...
  std::optional<uint8_t> encryptVersion;
  NameEncoding names = NameEncoding::kCompact;
  uint8_t unpVersion = kDefaultUnpVersion;
  uint8_t hostOS = kHostWindows;
  // 0 stores file data; 1..5 packs it at that level. With kMainSolid the
  // packed entries form one solid group.
  int level = 0;
  // Filters for packed entries: automatic where they pay, none, or forced.
  FilterOption filter;
  // With a VolumeSink: the most bytes of each volume file (a module written
  // before the archive included). The writer sets the volume flags of the
  // main headers; kMainNewNumbering is the caller's choice.
  uint64_t volumeSize = 0;
  // Not empty: entry data is encrypted (AES-128-CBC, a fresh salt for each
  // entry; the key variant follows unpVersion). With encryptHeaders every
  // header after the main header, and the comment, are encrypted as well
  // (variant by encryptVersion).
  std::u16string password;
  bool encryptHeaders = false;
  // How packed entries are coded: auto picks PPM or LZ per entry (and
  // starts a new solid group where the choice changes).
  PackMethod method = PackMethod::kAuto;
  PpmEncoderOptions ppm;
  // The word list of the word filter, for text in PPM entries (filters
  // automatic); none leaves text unfiltered.
  std::shared_ptr<const WordDictionary> words;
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
  // Bytes of entry data written (packed or stored), headers not counted.
  uint64_t DataBytes() const { return dataBytes_; }
  // Volumes begun so far (1 for a single archive).
  size_t VolumeCount() const { return volumeIndex_ + 1; }
  // Packed entries by method (mixed: entries that hold blocks of both
  // kinds), and how often the stream switched from one block kind to the
  // other, between entries of a solid group or inside an entry.
  struct MethodCounts {
    size_t lz = 0, ppm = 0, mixed = 0, switches = 0;
  };
  const MethodCounts& Methods() const { return methods_; }
  // Consecutive stretches of an entry and the method each gets.
  struct Stretch {
    uint64_t size;
    PackMethod method;
  };
  // Blocks that went through a filter, in entries of either method.
  uint64_t FilteredBlocks() const { return filterWriter_.FilteredBlocks(); }

  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  ~ArchiveWriter();

 private:
  bool Begin();
  bool Fail(std::string message);
  bool FailFatally(std::string message);
  bool Put(const Bytes& bytes);
  // Writes a header, sealed with a fresh salt when headers are encrypted;
  // `key` keeps that salt's key so the header can be patched later.
  bool PutHeader(const Bytes& header, CipherKey* key = nullptr);
  Bytes SealIfEncrypted(const Bytes& header, const CipherKey& key) const;
  bool EncryptsHeaders() const { return options_.encryptHeaders && !options_.password.empty(); }
  bool AddEncryptedComment(const Bytes& data, bool utf16);
  // Writes the entry's data after its provisional header; fields get the
  // sizes, CRC, method and flags the final header needs.
  bool WriteStored(const std::string& name, DataSource& source, uint64_t size,
                   FileHeaderFields& fields);
  // Where entry data goes: the archive, or an encrypting layer over it.
  Sink& DataSink() { return dataSink_ ? *dataSink_ : entrySink_; }
  // Returns false on a failure; packed is false when the entry did not get
  // smaller (nothing is then kept of it).
  bool WritePacked(const std::string& name, DataSource& source, uint64_t size,
                   FileHeaderFields& fields, bool& packed);
  // The loop every packing path shares: reads the source in pieces (so the
  // packed bytes reach the sink, and a hopeless entry is noticed, as they
  // come), checks that it keeps its size, gives each piece to `feed` and
  // ends with `finish`; both return the packed bytes they produced, which
  // are written here, after `lead` (the bytes that end the group's previous
  // block, part of this entry's data). On success fields get the packed
  // size and the CRC. When the entry may be stored and has not got smaller,
  // its packed data (lead included) is dropped, the source rewound and
  // `stored` set instead.
  bool PumpEntry(const std::string& name, DataSource& source, uint64_t size, bool canStore,
                 const Bytes& lead, const std::function<Bytes(const uint8_t*, size_t)>& feed,
                 const std::function<Bytes()>& finish, FileHeaderFields& fields, bool& stored);
  // PPM packing (archive_writer_ppm.cpp).
  PackMethod ChooseMethod(DataSource& source, uint64_t size);
  bool WritePpm(const std::string& name, DataSource& source, uint64_t size,
                FileHeaderFields& fields, bool& packed, bool continues, bool solid);
  // The automatic choice over a large entry whose parts differ (text inside
  // binary data, say): more than one stretch when it pays to switch inside
  // the entry, none when the entry is left to ChooseMethod.
  std::vector<Stretch> PlanStretches(DataSource& source, uint64_t size);
  bool WriteMixed(const std::string& name, DataSource& source, uint64_t size,
                  FileHeaderFields& fields, bool& packed, bool continues, bool solid,
                  const std::vector<Stretch>& plan);
  LzEncoder& Lz();
  // A PPM block comes next while the group's last block is LZ: the bytes
  // that end the LZ block, to be put first; none, with continues cleared,
  // when the LZ encoder has no block to end (the entry then starts afresh).
  Bytes LeaveLzBlock(bool& continues);

  // Multi-volume output (archive_volumes.cpp).
  // Entry data on its way to the archive: split into parts where a volume is
  // full (below encryption, so that parts hold whole encrypted bytes).
  class EntryDataSink : public Sink {
   public:
    explicit EntryDataSink(ArchiveWriter& writer) : writer_(writer) {}
    bool Write(const uint8_t* data, size_t size) override { return writer_.PutData(data, size); }
    uint64_t Position() const override { return writer_.sink_.Position(); }
    bool Patch(uint64_t, const uint8_t*, size_t) override { return false; }
    bool Truncate(uint64_t position) override;

   private:
    ArchiveWriter& writer_;
  };
  // Bytes a header of `size` bytes takes in the archive (sealed when headers
  // are encrypted).
  uint64_t HeaderBytes(uint64_t size) const;
  Bytes VolumeStart() const;
  EndHeaderFields VolumeEnd(bool more) const;
  uint64_t EndBlockSize() const;
  int64_t Room() const;
  // Makes room for `needed` bytes before the end block, in a new volume when
  // the current one has too little; false when no volume can hold them.
  bool EnsureRoom(uint64_t needed);
  bool SwitchVolume();
  // Starts the entry whose provisional header is `header`, at the current
  // position, and writes that header.
  bool BeginEntryData(FileHeaderFields& fields, const Bytes& header);
  // Entry data, split into parts where a volume is full.
  bool PutData(const uint8_t* data, size_t size);
  bool SplitEntry();
  // Drops the entry's data written so far (it was not split yet).
  void RestartEntryData();

  VolumeSink* volumes_ = nullptr;
  size_t volumeIndex_ = 0;
  uint64_t volumeStartEnd_ = 0;  // position after the current volume's main header
  // The part of the entry being written: its header and data so far.
  FileHeaderFields* partFields_ = nullptr;
  uint64_t partHeaderPos_ = 0;
  uint64_t partBytes_ = 0;
  uint32_t partCrc_ = 0xFFFFFFFFu;
  bool partSplit_ = false;  // the entry reaches into a later volume
  std::unique_ptr<CipherKey> partKey_;  // seals the part's header when headers are encrypted
  EntryDataSink entrySink_{*this};

  Sink& sink_;
  WriterOptions options_;
  std::string error_;
  bool begun_ = false;
  bool finished_ = false;
  size_t entries_ = 0;
  uint64_t dataBytes_ = 0;
  std::unique_ptr<LzEncoder> encoder_;
  FilterWriter filterWriter_;
  // The decoder state after the last packed entry matches the encoder's, so
  // the next packed entry of a solid archive may continue it.
  bool solidChain_ = false;
  Sink* dataSink_ = nullptr;
  std::unique_ptr<PpmEncoder> ppmEncoder_;
  // Method of the last packed entry: a solid group goes on across a change,
  // which ends the LZ block or starts the LZ encoder afresh.
  PackMethod chainMethod_ = PackMethod::kLz;
  // Whether the LZ encoder's window is the decoder's (it saw the bytes of
  // the group's PPM blocks too), so that an LZ block may go on with it.
  bool lzFollows_ = false;
  MethodCounts methods_;
};

}  // namespace kiv::pack
