/*
 * Passes the archive's bytes to the sink and decides where one volume ends and the next begins.
 * Every decision rests on Room, which holds back space for an end block. An entry goes through
 * BeginEntry, then its data through EntryData, then FinishEntry, which patches the header written
 * at the start. When data meets a full volume, SplitEntry closes the current part, switches
 * volumes and opens another part with the same fields.
 */
#include "kivpack/volume_splitter.h"

#include <algorithm>

#include "support/crc32.h"

namespace kiv::pack {

VolumeSplitter::VolumeSplitter(Sink& sink, VolumeSink* volumes, const WriterOptions& options)
    : sink_(sink), volumes_(volumes), options_(options) {}

bool VolumeSplitter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool VolumeSplitter::Put(const Bytes& bytes) {
  if (!sink_.Write(bytes.data(), bytes.size())) return Fail("write error");
  return true;
}

Bytes VolumeSplitter::SealIfEncrypted(const Bytes& header, const CipherKey& key) const {
  return SealsHeaders() ? SealHeader(header, key) : header;
}

bool VolumeSplitter::PutHeader(const Bytes& header, CipherKey* key) {
  if (!SealsHeaders()) return Put(header);
  CipherKey fresh;
  CipherKey& k = key ? *key : fresh;
  // The key goes to the caller's variable when one is given, since patching the header later must
  // seal it with the same key and salt.
  if (!MakeCipherKey(options_.password, options_.encryptVersion.value_or(0) > 35, k))
    return Fail("the system gave no random bytes for a salt");
  return Put(SealHeader(header, k));
}

uint64_t VolumeSplitter::HeaderBytes(uint64_t size) const {
  // A sealed header is its salt, then the header padded to whole blocks.
  return SealsHeaders() ? kSaltSize + PaddedSize(size) : size;
}

Bytes VolumeSplitter::VolumeStart() const {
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

bool VolumeSplitter::Start() {
  if (!Put(VolumeStart())) return false;
  volumeStartEnd_ = sink_.Position();
  return true;
}

EndHeaderFields VolumeSplitter::VolumeEnd(bool more) const {
  EndHeaderFields end;
  if (more) end.flags = kEndNextVolume;
  if (!SealsHeaders()) end.volumeNumber = uint16_t(volumeIndex_);
  return end;
}

uint64_t VolumeSplitter::EndBlockSize() const { return HeaderBytes(EncodeEndHeader(VolumeEnd(true)).size()); }

// Signed, because what is written may already reach into the space of the end block: size 1000,
// position 990 and an end block of 20 give -10.
int64_t VolumeSplitter::Room() const {
  return int64_t(options_.volumeSize) - int64_t(sink_.Position()) - int64_t(EndBlockSize());
}

bool VolumeSplitter::EnsureRoom(uint64_t needed) {
  if (!volumes_ || Room() >= int64_t(needed)) return true;
  // A volume that holds nothing but its start cannot get any emptier.
  if (sink_.Position() > volumeStartEnd_) {
    if (!SwitchVolume()) return false;
    if (Room() >= int64_t(needed)) return true;
  }
  return Fail("the volume size " + std::to_string(options_.volumeSize) +
              " is too small: a volume must hold at least " +
              std::to_string(sink_.Position() + needed + EndBlockSize()) + " bytes");
}

bool VolumeSplitter::SwitchVolume() {
  if (!PutHeader(EncodeEndHeader(VolumeEnd(true)))) return false;
  // The end block stores the volume index in 16 bits, so 0xFFFF is the last index.
  if (volumeIndex_ + 1 > 0xFFFF) return Fail("too many volumes");
  if (!volumes_->StartNextVolume()) return Fail("cannot create the next volume");
  // Raised after the old volume's end block is written and before Start, which marks the volume
  // with index 0 as the first.
  ++volumeIndex_;
  return Start();
}

bool VolumeSplitter::BeginEntry(FileHeaderFields& fields, const Bytes& header) {
  partFields_ = &fields;
  partHeaderPos_ = sink_.Position();
  partBytes_ = 0;
  partCrc_ = 0xFFFFFFFFu;
  partSplit_ = false;
  return PutHeader(header, &partKey_);
}

bool VolumeSplitter::EntryDataSink::Truncate(uint64_t position) {
  if (!splitter_.sink_.Truncate(position)) return false;
  // The header stays in place; only the byte count and CRC begin again, so the position must be
  // the start of the entry's data.
  splitter_.RestartEntryData();
  return true;
}

void VolumeSplitter::RestartEntryData() {
  partBytes_ = 0;
  partCrc_ = 0xFFFFFFFFu;
}

bool VolumeSplitter::PutData(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t n = size;
    if (volumes_) {
      const int64_t room = Room();
      // Reached only while bytes remain, so an entry that exactly fills the volume is not split.
      // With room for 300 of 1000 bytes, 300 are written, the entry is split and the loop goes on
      // with 700.
      if (room <= 0) {
        if (!SplitEntry()) return false;
        continue;
      }
      n = size_t(std::min<uint64_t>(n, uint64_t(room)));
      partCrc_ = Crc32(partCrc_, data, n);
    }
    if (!sink_.Write(data, n)) return Fail("write error");
    partBytes_ += n;
    data += n;
    size -= n;
  }
  return true;
}

bool VolumeSplitter::SplitEntry() {
  // Works on a copy, so that the "to next volume" flag and this part's size and CRC do not pass to
  // the following parts.
  FileHeaderFields part = *partFields_;
  part.flags |= kFileToNextVolume;
  part.packSize = partBytes_;
  part.fileCrc = ~partCrc_;
  const Bytes header = EncodeFileHeader(part);
  const Bytes stored = SealIfEncrypted(header, partKey_);
  // The header is patched over the provisional one, so a different length would leave a gap or
  // overwrite data.
  if (header.size() != EncodeFileHeader(*partFields_).size() ||
      !sink_.Patch(partHeaderPos_, stored.data(), stored.size()))
    return Fail("write error");
  if (!SwitchVolume()) return false;

  // Set in the entry's own record, so every later part, including the one FinishEntry writes,
  // carries it.
  partFields_->flags |= kFileFromPrevVolume;
  const Bytes next = EncodeFileHeader(*partFields_);
  // The extra byte ensures that the new part can hold some data; otherwise PutData would split
  // again without getting further.
  if (Room() < int64_t(HeaderBytes(next.size())) + 1)
    return Fail("the volume size " + std::to_string(options_.volumeSize) +
                " is too small to continue an entry in the next volume");
  partHeaderPos_ = sink_.Position();
  partBytes_ = 0;
  partCrc_ = 0xFFFFFFFFu;
  partSplit_ = true;
  return PutHeader(next, &partKey_);
}

// An unsplit entry keeps the packed size its caller set; a split one gets the size of its last
// part only. The CRC is left as the caller set it.
bool VolumeSplitter::FinishEntry(FileHeaderFields& fields, size_t provisionalSize) {
  // The header written last is that of the entry's last part.
  if (partSplit_) fields.packSize = partBytes_;
  const Bytes final = EncodeFileHeader(fields);
  partFields_ = nullptr;
  const Bytes stored = SealIfEncrypted(final, partKey_);
  if (final.size() != provisionalSize || !sink_.Patch(partHeaderPos_, stored.data(), stored.size()))
    return Fail("write error");
  return true;
}

bool VolumeSplitter::End(const EndHeaderFields& end) {
  EndHeaderFields last = end;
  if (volumes_ && !last.volumeNumber && !SealsHeaders()) last.volumeNumber = uint16_t(volumeIndex_);
  return PutHeader(EncodeEndHeader(last));
}

}  // namespace kiv::pack
