// The multi-volume side of ArchiveWriter: every volume starts with the marker
// and a main header and ends with an end block; the end block of every volume
// but the last says that another follows. An entry whose data does not fit is
// split into parts, each with its own header: all parts but the last carry
// toNextVolume and the CRC-32 of their own packed bytes, all but the first
// fromPrevVolume, and the last one the CRC-32 of the whole unpacked entry.
#include <algorithm>

#include "kivpack/archive_writer.h"
#include "kivpack/encryption.h"
#include "support/crc32.h"

namespace kiv::pack {
bool MemoryVolumes::Write(const uint8_t* data, size_t size) {
  volumes.back().insert(volumes.back().end(), data, data + size);
  return true;
}

bool MemoryVolumes::Patch(uint64_t position, const uint8_t* data, size_t size) {
  return MemorySink(volumes.back()).Patch(position, data, size);
}

bool MemoryVolumes::Truncate(uint64_t position) { return MemorySink(volumes.back()).Truncate(position); }

bool MemoryVolumes::StartNextVolume() {
  volumes.emplace_back();
  return true;
}

bool ArchiveWriter::EntryDataSink::Truncate(uint64_t position) {
  if (!writer_.sink_.Truncate(position)) return false;
  writer_.RestartEntryData();
  return true;
}

uint64_t ArchiveWriter::HeaderBytes(uint64_t size) const {
  // A sealed header is its salt, then the header padded to whole blocks.
  return EncryptsHeaders() ? kSaltSize + PaddedSize(size) : size;
}

Bytes ArchiveWriter::VolumeStart() const {
  MainHeaderFields main;
  main.flags = options_.mainFlags;
  if (volumes_) {
    main.flags |= kMainIsVolume;
    if (volumeIndex_ == 0) main.flags |= kMainFirstVolume;
  }
  main.encryptVersion = options_.encryptVersion;
  Bytes start = ArchiveMarker();
  const Bytes header = EncodeMainHeader(main);
  start.insert(start.end(), header.begin(), header.end());
  return start;
}

// An encrypted end block of more than 7 bytes would not decrypt whole, so
// with encrypted headers the volume number is left out.
EndHeaderFields ArchiveWriter::VolumeEnd(bool more) const {
  EndHeaderFields end;
  if (more) end.flags = kEndNextVolume;
  if (!EncryptsHeaders()) end.volumeNumber = uint16_t(volumeIndex_);
  return end;
}

uint64_t ArchiveWriter::EndBlockSize() const { return HeaderBytes(EncodeEndHeader(VolumeEnd(true)).size()); }

int64_t ArchiveWriter::Room() const {
  return int64_t(options_.volumeSize) - int64_t(sink_.Position()) - int64_t(EndBlockSize());
}

bool ArchiveWriter::EnsureRoom(uint64_t needed) {
  if (!volumes_ || Room() >= int64_t(needed)) return true;
  // A volume that holds nothing but its start cannot get any emptier.
  if (sink_.Position() > volumeStartEnd_) {
    if (!SwitchVolume()) return false;
    if (Room() >= int64_t(needed)) return true;
  }
  return FailFatally("the volume size " + std::to_string(options_.volumeSize) +
                     " is too small: a volume must hold at least " +
                     std::to_string(sink_.Position() + needed + EndBlockSize()) + " bytes");
}

bool ArchiveWriter::SwitchVolume() {
  if (!PutHeader(EncodeEndHeader(VolumeEnd(true)))) return false;
  if (volumeIndex_ + 1 > 0xFFFF) return FailFatally("too many volumes");
  if (!volumes_->StartNextVolume()) return FailFatally("cannot create the next volume");
  ++volumeIndex_;
  if (!Put(VolumeStart())) return false;
  volumeStartEnd_ = sink_.Position();
  return true;
}

bool ArchiveWriter::BeginEntryData(FileHeaderFields& fields, const Bytes& header) {
  partFields_ = &fields;
  partHeaderPos_ = sink_.Position();
  partBytes_ = 0;
  partCrc_ = 0xFFFFFFFFu;
  partSplit_ = false;
  return PutHeader(header, partKey_.get());
}

void ArchiveWriter::RestartEntryData() {
  partBytes_ = 0;
  partCrc_ = 0xFFFFFFFFu;
}

bool ArchiveWriter::PutData(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t n = size;
    if (volumes_) {
      const int64_t room = Room();
      if (room <= 0) {
        if (!SplitEntry()) return false;
        continue;
      }
      n = size_t(std::min<uint64_t>(n, uint64_t(room)));
      partCrc_ = Crc32(partCrc_, data, n);
    }
    if (!sink_.Write(data, n)) return FailFatally("write error");
    partBytes_ += n;
    data += n;
    size -= n;
  }
  return true;
}

bool ArchiveWriter::SplitEntry() {
  FileHeaderFields part = *partFields_;
  part.flags |= kFileToNextVolume;
  part.packSize = partBytes_;
  part.fileCrc = ~partCrc_;
  const Bytes header = EncodeFileHeader(part);
  const Bytes stored = SealIfEncrypted(header, *partKey_);
  if (header.size() != EncodeFileHeader(*partFields_).size() ||
      !sink_.Patch(partHeaderPos_, stored.data(), stored.size()))
    return FailFatally("write error");
  if (!SwitchVolume()) return false;

  partFields_->flags |= kFileFromPrevVolume;
  const Bytes next = EncodeFileHeader(*partFields_);
  if (Room() < int64_t(HeaderBytes(next.size())) + 1)
    return FailFatally("the volume size " + std::to_string(options_.volumeSize) +
                       " is too small to continue an entry in the next volume");
  partHeaderPos_ = sink_.Position();
  partBytes_ = 0;
  partCrc_ = 0xFFFFFFFFu;
  partSplit_ = true;
  return PutHeader(next, partKey_.get());
}

}  // namespace kiv::pack
