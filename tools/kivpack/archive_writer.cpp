#include "kivpack/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "kivpack/encryption.h"
#include "kivpack/lz_encoder.h"
#include "support/crc32.h"

namespace kiv::pack {

bool MemorySink::Write(const uint8_t* data, size_t size) {
  out_.insert(out_.end(), data, data + size);
  return true;
}

bool MemorySink::Patch(uint64_t position, const uint8_t* data, size_t size) {
  if (position > out_.size() || size > out_.size() - position) return false;
  std::memcpy(out_.data() + position, data, size);
  return true;
}

bool MemorySink::Truncate(uint64_t position) {
  if (position > out_.size()) return false;
  out_.resize(size_t(position));
  return true;
}

FileSink::FileSink(const std::filesystem::path& path)
    : path_(path), file_(path, std::ios::binary | std::ios::out | std::ios::trunc) {}

bool FileSink::Write(const uint8_t* data, size_t size) {
  if (!file_.write(reinterpret_cast<const char*>(data), std::streamsize(size))) return false;
  position_ += size;
  highWater_ = std::max(highWater_, position_);
  return true;
}

bool FileSink::Truncate(uint64_t position) {
  if (position > position_ || !file_.seekp(std::streamoff(position))) return false;
  position_ = position;
  return true;
}

bool FileSink::Patch(uint64_t position, const uint8_t* data, size_t size) {
  if (position > position_ || size > position_ - position) return false;
  if (!file_.seekp(std::streamoff(position))) return false;
  const bool ok = bool(file_.write(reinterpret_cast<const char*>(data), std::streamsize(size)));
  return bool(file_.seekp(std::streamoff(position_))) && ok;
}

bool FileSink::Close() {
  if (!file_.is_open()) return false;
  file_.flush();
  const bool ok = bool(file_);
  file_.close();
  if (!ok || file_.fail()) return false;
  if (highWater_ > position_) {
    std::error_code ec;
    std::filesystem::resize_file(path_, position_, ec);
    if (ec) return false;
  }
  return true;
}

bool MemorySource::Read(uint8_t* buffer, size_t capacity, size_t& got) {
  got = std::min(capacity, size_ - pos_);
  if (got) std::memcpy(buffer, data_ + pos_, got);
  pos_ += got;
  return true;
}

FileSource::FileSource(const std::filesystem::path& path) : file_(path, std::ios::binary) {}

bool FileSource::Rewind() {
  file_.clear();
  return bool(file_.seekg(0));
}

bool FileSource::Read(uint8_t* buffer, size_t capacity, size_t& got) {
  file_.read(reinterpret_cast<char*>(buffer), std::streamsize(capacity));
  got = size_t(file_.gcount());
  // A short read that is not the end of the file is a read error.
  return !file_.bad() && (got == capacity || file_.eof());
}

bool MakeEntryHeader(const EntryInfo& entry, const WriterOptions& options, bool directory,
                     FileHeaderFields& out, std::string& error) {
  const std::u16string& name = entry.name;
  if (name.empty()) return error = "empty entry name", false;
  if (name.find(u'\0') != std::u16string::npos) return error = "entry name holds a zero", false;
  if (entry.narrowName && std::memchr(entry.narrowName->data(), 0, entry.narrowName->size()))
    return error = "narrow name holds a zero byte", false;

  NameField field = EncodeNameField(name, options.names,
                                    entry.narrowName ? &*entry.narrowName : nullptr);
  const bool utf8 = field.unicode && options.names == NameEncoding::kUtf8;
  const size_t narrowSize =
      utf8 ? 0 : (field.unicode ? size_t(std::find(field.bytes.begin(), field.bytes.end(), 0) -
                                         field.bytes.begin())
                                : field.bytes.size());
  if (name.size() > (utf8 ? kMaxUtf8NameUnits : kMaxNameUnits) || narrowSize > kMaxNameUnits ||
      field.bytes.size() > kNameFieldCap)
    return error = "entry name too long: " + Utf16ToUtf8(name), false;

  out = FileHeaderFields{};
  out.type = kBlockFile;
  out.hostOS = options.hostOS;
  out.unpVersion = options.unpVersion;
  out.method = kMethodStore;
  out.attributes = entry.attributes | (directory ? kAttrDirectory : 0);
  if (directory) out.flags |= kFileDirectoryMask;
  out.name = std::move(field.bytes);
  out.unicodeName = field.unicode;
  out.mtime = ToTimeValue(entry.mtime);
  out.extendedTime = true;
  if (entry.ctime) out.ctime = ToTimeValue(*entry.ctime);
  if (entry.atime) out.atime = ToTimeValue(*entry.atime);
  return true;
}

ArchiveWriter::ArchiveWriter(Sink& sink, WriterOptions options)
    : partKey_(std::make_unique<CipherKey>()), sink_(sink), options_(options) {
  options_.level = std::clamp(options_.level, 0, 5);
  if (EncryptsHeaders()) options_.mainFlags |= kMainEncryptedHeaders;
}

ArchiveWriter::ArchiveWriter(VolumeSink& volumes, WriterOptions options)
    : ArchiveWriter(static_cast<Sink&>(volumes), options) {
  volumes_ = &volumes;
}

ArchiveWriter::~ArchiveWriter() { WipePassword(options_.password); }

bool ArchiveWriter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool ArchiveWriter::FailFatally(std::string message) {
  finished_ = true;  // the output is incomplete: refuse further work
  return Fail(std::move(message));
}

bool ArchiveWriter::Put(const Bytes& bytes) {
  if (!sink_.Write(bytes.data(), bytes.size())) return FailFatally("write error");
  return true;
}

Bytes ArchiveWriter::SealIfEncrypted(const Bytes& header, const CipherKey& key) const {
  return EncryptsHeaders() ? SealHeader(header, key) : header;
}

bool ArchiveWriter::PutHeader(const Bytes& header, CipherKey* key) {
  if (!EncryptsHeaders()) return Put(header);
  CipherKey fresh;
  CipherKey& k = key ? *key : fresh;
  if (!MakeCipherKey(options_.password, options_.encryptVersion.value_or(0) > 35, k))
    return FailFatally("the system gave no random bytes for a salt");
  return Put(SealHeader(header, k));
}

bool ArchiveWriter::Begin() {
  if (finished_) return Fail("the archive is already finished");
  if (begun_) return true;
  begun_ = true;
  if (!Put(VolumeStart())) return false;
  volumeStartEnd_ = sink_.Position();
  return true;
}

bool ArchiveWriter::AddComment(const Bytes& data, bool utf16) {
  if (!Begin()) return false;
  if (entries_ != 0) return Fail("the comment must come before the first entry");
  if (data.size() > 0xFFFFFFFFu) return Fail("comment too large");
  const bool written = EncryptsHeaders() ? AddEncryptedComment(data, utf16) : Put(EncodeCommentBlock(data, utf16));
  // The comment is read from the first volume only.
  if (written && volumes_ && Room() < 0) return FailFatally("the volume size is too small for the comment");
  return written;
}

bool ArchiveWriter::AddFile(const EntryInfo& entry, const Bytes& data) {
  MemorySource source(data.data(), data.size());
  return AddFile(entry, source, data.size());
}

bool ArchiveWriter::AddFile(const EntryInfo& entry, DataSource& source, uint64_t size) {
  FileHeaderFields fields;
  std::string error;
  if (!MakeEntryHeader(entry, options_, false, fields, error)) return Fail(error);
  if (!Begin()) return false;
  fields.packSize = size;
  fields.unpSize = size;
  const bool encrypted = !options_.password.empty();
  CipherKey dataKey;
  if (encrypted) {
    if (!MakeCipherKey(options_.password, options_.unpVersion >= 36, dataKey))
      return FailFatally("the system gave no random bytes for a salt");
    fields.flags |= kFileEncrypted;
    fields.salt = dataKey.salt;
    fields.packSize = PaddedSize(size);
  }
  const Bytes provisional = EncodeFileHeader(fields);
  if (!EnsureRoom(HeaderBytes(provisional.size()) + (size ? 1 : 0)) || !BeginEntryData(fields, provisional))
    return false;

  const std::string name = Utf16ToUtf8(entry.name);
  bool packed = false;
  std::optional<EncryptingSink> cipherSink;
  if (encrypted) dataSink_ = &cipherSink.emplace(entrySink_, dataKey);
  const bool written = (options_.level == 0 || size == 0 || WritePacked(name, source, size, fields, packed)) &&
                       (packed || WriteStored(name, source, size, fields));
  dataSink_ = nullptr;
  if (!written) return false;
  if (encrypted) {
    // The stored data ends on a whole block; the header counts the padding.
    if (!cipherSink->Finish()) return FailFatally("write error");
    dataBytes_ += cipherSink->StoredBytes() - fields.packSize;
    fields.packSize = cipherSink->StoredBytes();
  }

  // The header written last is that of the entry's last part.
  if (partSplit_) fields.packSize = partBytes_;
  // Method, flags and sizes never change the header's length.
  const Bytes final = EncodeFileHeader(fields);
  partFields_ = nullptr;
  const Bytes stored = SealIfEncrypted(final, *partKey_);
  if (final.size() != provisional.size() || !sink_.Patch(partHeaderPos_, stored.data(), stored.size()))
    return FailFatally("write error");
  ++entries_;
  return true;
}

bool ArchiveWriter::WriteStored(const std::string& name, DataSource& source, uint64_t size,
                                FileHeaderFields& fields) {
  // One byte more than expected is enough to notice a file that grew.
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(size + 1, uint64_t(1) << 20)));
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    if (!source.Read(buffer.data(), buffer.size(), got)) return FailFatally("read error: " + name);
    if (got == 0) break;
    if (got > size - total) return FailFatally("file grew while being read: " + name);
    crc = Crc32(crc, buffer.data(), got);
    total += got;
    if (!DataSink().Write(buffer.data(), got)) return FailFatally(error_.empty() ? "write error" : error_);
  }
  if (total != size) return FailFatally("file shrank while being read: " + name);
  fields.method = kMethodStore;
  fields.flags &= uint16_t(~kFileSolid);
  fields.packSize = size;
  fields.fileCrc = ~crc;
  dataBytes_ += size;
  return true;
}

bool ArchiveWriter::WritePacked(const std::string& name, DataSource& source, uint64_t size,
                                FileHeaderFields& fields, bool& packed) {
  packed = false;
  const bool solid = (options_.mainFlags & kMainSolid) != 0;
  // A solid group goes on across a change of method: the decoder keeps its
  // window, tables, filters and PPM model through blocks of either kind.
  const bool continues = solid && solidChain_;
  const std::vector<Stretch> plan = PlanStretches(source, size);
  if (plan.size() > 1) return WriteMixed(name, source, size, fields, packed, continues, solid, plan);
  const PackMethod method = plan.empty() ? ChooseMethod(source, size) : plan[0].method;
  if (method == PackMethod::kPpm)
    return WritePpm(name, source, size, fields, packed, continues, solid);
  // Whether the entry is stored when packing does not pay. Not in a solid
  // archive: the decoder would not see the entry, so the encoder would have
  // to forget it, and a later copy of it could not refer to it. Packing costs
  // such an entry a fraction of a percent; a copy then costs next to nothing.
  const bool canStore = !solid && source.Rewind();
  // After PPM entries the LZ encoder's window is not the decoder's any more:
  // it starts afresh, with a table set of its own.
  Lz().BeginEntry(continues && lzFollows_);
  filterWriter_.BeginEntry(continues, options_.filter, size);
  // The PPM encoder of the group keeps the bytes as history for its matches
  // when they reach the window unchanged.
  PpmEncoder* ppmHistory = continues && ppmEncoder_ ? ppmEncoder_.get() : nullptr;
  const uint64_t filteredBefore = filterWriter_.FilteredBlocks();
  // Parts finished in earlier volumes carry the final method and flags.
  fields.method = uint8_t(kMethodStore + options_.level);
  if (continues) fields.flags |= kFileSolid;

  bool stored = false;
  auto feed = [&](const uint8_t* data, size_t got) {
    filterWriter_.Write(*encoder_, data, got);
    if (ppmHistory) ppmHistory->Skip(data, got);
    return encoder_->TakeOutput();
  };
  auto finish = [&] {
    filterWriter_.Finish(*encoder_);
    encoder_->EndEntry();
    return encoder_->TakeOutput();
  };
  if (!PumpEntry(name, source, size, canStore, {}, feed, finish, fields, stored))
    return false;
  if (stored) return true;
  if (ppmHistory && filterWriter_.FilteredBlocks() != filteredBefore) {
    // The window holds the filtered form of the entry.
    if (filterWriter_.KeepsLength()) ppmHistory->MarkUnknown(size_t(size));
    else ppmHistory->ForgetHistory();
  }
  ++methods_.lz;
  if (continues && chainMethod_ != PackMethod::kLz) ++methods_.switches;
  solidChain_ = solid;
  chainMethod_ = PackMethod::kLz;
  lzFollows_ = true;
  packed = true;
  return true;
}

bool ArchiveWriter::PumpEntry(const std::string& name, DataSource& source, uint64_t size,
                              bool canStore, const Bytes& lead,
                              const std::function<Bytes(const uint8_t*, size_t)>& feed,
                              const std::function<Bytes()>& finish, FileHeaderFields& fields,
                              bool& stored) {
  stored = false;
  const uint64_t dataPos = DataSink().Position();
  uint64_t packedSize = 0;
  auto put = [&](const Bytes& out) {
    packedSize += out.size();
    return DataSink().Write(out.data(), out.size());
  };
  if (!put(lead)) return FailFatally(error_.empty() ? "write error" : error_);
  // Going back to store the entry is possible only while it has not reached
  // into a later volume; after that, packed it stays.
  auto storeInstead = [&] { return canStore && !partSplit_ && packedSize >= size; };
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(size + 1, uint64_t(1) << 20)));
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    if (!source.Read(buffer.data(), buffer.size(), got)) return FailFatally("read error: " + name);
    if (got == 0) break;
    if (got > size - total) return FailFatally("file grew while being read: " + name);
    crc = Crc32(crc, buffer.data(), got);
    total += got;
    if (!put(feed(buffer.data(), got))) return FailFatally(error_.empty() ? "write error" : error_);
    if (storeInstead()) break;  // it cannot get smaller any more
  }
  if (!storeInstead()) {
    if (total != size) return FailFatally("file shrank while being read: " + name);
    if (!put(finish())) return FailFatally(error_.empty() ? "write error" : error_);
  }
  if (storeInstead()) {
    // Stored instead, from the start of the source.
    if (!DataSink().Truncate(dataPos)) return FailFatally("write error");
    if (!source.Rewind()) return FailFatally("read error: " + name);
    stored = true;
    return true;
  }
  fields.packSize = packedSize;
  fields.fileCrc = ~crc;
  dataBytes_ += packedSize;
  return true;
}

LzEncoder& ArchiveWriter::Lz() {
  if (!encoder_) {
    LzEncoderOptions encoderOptions;
    encoderOptions.level = options_.level;
    encoderOptions.solidGroups = (options_.mainFlags & kMainSolid) != 0;
    encoder_ = std::make_unique<LzEncoder>(encoderOptions);
  }
  return *encoder_;
}

bool ArchiveWriter::AddDirectory(const EntryInfo& entry) {
  FileHeaderFields fields;
  std::string error;
  if (!MakeEntryHeader(entry, options_, true, fields, error)) return Fail(error);
  if (!Begin()) return false;
  const Bytes header = EncodeFileHeader(fields);
  if (!EnsureRoom(HeaderBytes(header.size())) || !PutHeader(header)) return false;
  ++entries_;
  return true;
}

bool ArchiveWriter::AddRawBlock(const Bytes& bytes) { return Begin() && Put(bytes); }

bool ArchiveWriter::Finish(const EndHeaderFields& end) {
  EndHeaderFields last = end;
  // An encrypted end block of more than 7 bytes would not decrypt whole.
  if (volumes_ && !last.volumeNumber && !EncryptsHeaders()) last.volumeNumber = uint16_t(volumeIndex_);
  if (!Begin() || !PutHeader(EncodeEndHeader(last))) return false;
  finished_ = true;
  return true;
}

bool ArchiveWriter::FinishWithoutEnd() {
  if (!Begin()) return false;
  finished_ = true;
  return true;
}

bool ArchiveWriter::AddEncryptedComment(const Bytes& data, bool utf16) {
  // With encrypted headers the comment is encrypted too: a reader asks for
  // the password before it can see the comment's header anyway.
  FileHeaderFields fields = CommentHeaderFields(data, utf16);
  CipherKey dataKey;
  if (!MakeCipherKey(options_.password, options_.unpVersion >= 36, dataKey))
    return FailFatally("the system gave no random bytes for a salt");
  fields.flags |= kFileEncrypted;
  fields.salt = dataKey.salt;
  fields.unpVersion = options_.unpVersion;
  Bytes body = data;
  body.resize(size_t(PaddedSize(body.size())), 0);
  fields.packSize = body.size();
  AesEncryptor cipher;
  cipher.Init(dataKey.key, dataKey.iv);
  cipher.EncryptInPlace(body.data(), body.size());
  return PutHeader(EncodeFileHeader(fields)) && Put(body);
}

}  // namespace kiv::pack
