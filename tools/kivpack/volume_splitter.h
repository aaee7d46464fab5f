// The archive's bytes on their way to the sink. Every volume starts with the
// marker and a main header and ends with an end block; the end block of
// every volume but the last says that another follows. An entry whose data
// does not fit is split into parts, each with its own header: all parts but
// the last carry toNextVolume and the CRC-32 of their own packed bytes, all
// but the first fromPrevVolume, and the last one the CRC-32 of the whole
// unpacked entry. Without a volume set the archive is a single volume that
// never fills up. Headers are sealed here when the headers are encrypted.
#pragma once
#include <cstdint>
#include <string>

#include "kivpack/archive_io.h"
#include "kivpack/encryption.h"
#include "kivpack/writer_options.h"

namespace kiv::pack {

class VolumeSplitter {
 public:
  // volumes: the sink itself when it is a volume set, else null.
  VolumeSplitter(Sink& sink, VolumeSink* volumes, const WriterOptions& options);
  VolumeSplitter(const VolumeSplitter&) = delete;
  VolumeSplitter& operator=(const VolumeSplitter&) = delete;

  bool SealsHeaders() const { return options_.encryptHeaders && !options_.password.empty(); }
  // The marker and the main header of the first volume.
  bool Start();
  bool Put(const Bytes& bytes);
  // Writes a header, sealed with a fresh salt when headers are encrypted.
  bool PutHeader(const Bytes& header) { return PutHeader(header, nullptr); }
  // Bytes a header of `size` bytes takes in the archive.
  uint64_t HeaderBytes(uint64_t size) const;
  // Makes room for `needed` bytes before the end block, in a new volume when
  // the current one has too little; false when no volume can hold them.
  bool EnsureRoom(uint64_t needed);
  // Whether what is written so far leaves no room for the end block.
  bool Overfull() const { return volumes_ && Room() < 0; }

  // Starts an entry whose provisional header is `header`, at the current
  // position, and writes that header. `fields` stays the entry's record
  // until FinishEntry: parts finished in earlier volumes take its method
  // and flags as they are then.
  bool BeginEntry(FileHeaderFields& fields, const Bytes& header);
  // The entry's data, split into parts where a volume is full. Truncating it
  // back to where the data started writes the entry again from there.
  Sink& EntryData() { return entryData_; }
  // Whether the entry already reaches into a later volume.
  bool EntrySplit() const { return partSplit_; }
  // Writes the header of the entry's (last) part over its provisional one;
  // fields and sizes never change a header's length.
  bool FinishEntry(FileHeaderFields& fields, size_t provisionalSize);

  // The end block, numbered in a volume set unless the caller gives a
  // number or headers are sealed.
  bool End(const EndHeaderFields& end);
  // The last failure.
  const std::string& Error() const { return error_; }

 private:
  class EntryDataSink : public Sink {
   public:
    explicit EntryDataSink(VolumeSplitter& splitter) : splitter_(splitter) {}
    bool Write(const uint8_t* data, size_t size) override { return splitter_.PutData(data, size); }
    uint64_t Position() const override { return splitter_.sink_.Position(); }
    bool Patch(uint64_t, const uint8_t*, size_t) override { return false; }
    bool Truncate(uint64_t position) override;

   private:
    VolumeSplitter& splitter_;
  };

  bool Fail(std::string message);
  // `key` keeps the salt's key so that the header can be patched later.
  bool PutHeader(const Bytes& header, CipherKey* key);
  Bytes SealIfEncrypted(const Bytes& header, const CipherKey& key) const;
  Bytes VolumeStart() const;
  // An encrypted end block of more than 7 bytes would not decrypt whole, so
  // with sealed headers the volume number is left out.
  EndHeaderFields VolumeEnd(bool more) const;
  uint64_t EndBlockSize() const;
  int64_t Room() const;
  bool SwitchVolume();
  bool PutData(const uint8_t* data, size_t size);
  bool SplitEntry();
  // Drops the entry's data written so far (it was not split yet).
  void RestartEntryData();

  Sink& sink_;
  VolumeSink* volumes_;
  const WriterOptions& options_;
  std::string error_;
  size_t volumeIndex_ = 0;
  uint64_t volumeStartEnd_ = 0;  // position after the current volume's main header
  // The part of the entry being written: its header and data so far.
  FileHeaderFields* partFields_ = nullptr;
  uint64_t partHeaderPos_ = 0;
  uint64_t partBytes_ = 0;
  uint32_t partCrc_ = 0xFFFFFFFFu;
  bool partSplit_ = false;  // the entry reaches into a later volume
  CipherKey partKey_;  // seals the part's header when headers are encrypted
  EntryDataSink entryData_{*this};
};

}  // namespace kiv::pack
