#include "kivpack/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kivpack/encryption.h"
#include "support/crc32.h"

namespace kiv::pack {
namespace {

WriterOptions Adjusted(WriterOptions options) {
  options.level = std::clamp(options.level, 0, 5);
  if (options.encryptHeaders && !options.password.empty()) options.mainFlags |= kMainEncryptedHeaders;
  return options;
}

}  // namespace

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

ArchiveWriter::ArchiveWriter(Sink& sink, VolumeSink* volumes, WriterOptions options)
    : options_(Adjusted(std::move(options))),
      output_(sink, volumes, options_),
      planner_(options_),
      group_(options_),
      splitting_(volumes != nullptr) {}

void ArchiveWriter::Foresee(std::vector<ForeseenFile> files) {
  // Entries of a plain archive are coded from their own bytes alone. Not
  // with volumes: where an entry is stored instead depends on where its
  // packed bytes cross into the next volume as they come.
  if ((options_.mainFlags & kMainSolid) == 0 && options_.threads > 1 && options_.level > 0 && !splitting_ &&
      !files.empty()) {
    precoder_ = std::make_unique<EntryPrecoder>(options_, std::move(files), options_.threads - 1);
    return;
  }
  if ((options_.mainFlags & kMainSolid) != 0 && options_.threads > 1 && options_.level > 0 &&
      LzEncoder::ParsesInChunks(options_.level) && options_.method != PackMethod::kPpm &&
      entries_ == 0 && !files.empty()) {
    parseAhead_ = std::make_unique<LzParseAhead>(options_.level, files, options_.threads - 1);
    group_.SetChunkSource(parseAhead_.get());
  }
  planner_.Foresee(std::move(files));
}

ArchiveWriter::ArchiveWriter(Sink& sink, WriterOptions options) : ArchiveWriter(sink, nullptr, std::move(options)) {}

ArchiveWriter::ArchiveWriter(VolumeSink& volumes, WriterOptions options)
    : ArchiveWriter(volumes, &volumes, std::move(options)) {}

ArchiveWriter::~ArchiveWriter() { WipePassword(options_.password); }

bool ArchiveWriter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool ArchiveWriter::FailFatally(std::string message) {
  finished_ = true;  // the output is incomplete: refuse further work
  return Fail(std::move(message));
}

bool ArchiveWriter::Begin() {
  if (finished_) return Fail("the archive is already finished");
  if (begun_) return true;
  begun_ = true;
  return output_.Start() || FailInOutput();
}

bool ArchiveWriter::AddComment(const Bytes& data, bool utf16) {
  if (!Begin()) return false;
  if (entries_ != 0) return Fail("the comment must come before the first entry");
  if (data.size() > 0xFFFFFFFFu) return Fail("comment too large");
  if (output_.SealsHeaders()) {
    if (!AddEncryptedComment(data, utf16)) return false;
  } else if (!output_.Put(EncodeCommentBlock(data, utf16))) {
    return FailInOutput();
  }
  // The comment is read from the first volume only.
  if (output_.Overfull()) return FailFatally("the volume size is too small for the comment");
  return true;
}

bool ArchiveWriter::AddFile(const EntryInfo& entry, const Bytes& data) {
  MemorySource source(data.data(), data.size());
  return AddFile(entry, source, data.size());
}

bool ArchiveWriter::AddFile(const EntryInfo& entry, DataSource& source, uint64_t size,
                            std::optional<size_t> foreseen) {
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
  if (!output_.EnsureRoom(output_.HeaderBytes(provisional.size()) + (size ? 1 : 0)) ||
      !output_.BeginEntry(fields, provisional))
    return FailInOutput();

  // Entry data goes to the archive, or through an encrypting layer to it.
  const std::string name = Utf16ToUtf8(entry.name);
  std::optional<EncryptingSink> cipherSink;
  Sink& out = encrypted ? cipherSink.emplace(output_.EntryData(), dataKey) : output_.EntryData();
  bool stored = false;
  const bool written = options_.level == 0 || size == 0
                           ? PumpEntry(name, source, size, out, nullptr, false, fields, stored)
                           : WritePacked(name, source, size, out, fields, foreseen);
  if (!written) return false;
  if (encrypted) {
    // The stored data ends on a whole block; the header counts the padding.
    if (!cipherSink->Finish()) return FailFatally("write error");
    dataBytes_ += cipherSink->StoredBytes() - fields.packSize;
    fields.packSize = cipherSink->StoredBytes();
  }
  if (!output_.FinishEntry(fields, provisional.size())) return FailInOutput();
  ++entries_;
  return true;
}

bool ArchiveWriter::WritePacked(const std::string& name, DataSource& source, uint64_t size, Sink& out,
                                FileHeaderFields& fields, std::optional<size_t> foreseen) {
  // Whether the entry is stored when packing does not pay. Not in a solid
  // archive: the decoder would not see the entry, so the encoder would have
  // to forget it, and a later copy of it could not refer to it. Packing costs
  // such an entry a fraction of a percent; a copy then costs next to nothing.
  const bool canStore = (options_.mainFlags & kMainSolid) == 0 && source.Rewind();
  if (precoder_ && foreseen) {
    if (std::optional<PrecodedEntry> pre = precoder_->Take(*foreseen); pre && pre->size == size) {
      // Packed already, from the bytes (and with the CRC) the precoder read.
      // An entry that did not get smaller is stored, read here.
      if (canStore && pre->packed.size() >= size) {
        bool stored = false;
        return PumpEntry(name, source, size, out, nullptr, false, fields, stored);
      }
      if (!out.Write(pre->packed.data(), pre->packed.size())) return FailWriting();
      fields.method = pre->method;
      fields.packSize = pre->packed.size();
      fields.fileCrc = pre->crc;
      dataBytes_ += pre->packed.size();
      group_.AddCounts(pre->methods, pre->filteredBlocks);
      return true;
    }
  }
  if (parseAhead_) parseAhead_->AtFile(foreseen);
  const std::vector<Stretch> plan = planner_.Plan(source, size, group_.RunningMethod(), foreseen);
  return group_.Encode(plan, size, fields, [&](const EntryCoding& coding, bool& stored) {
    return PumpEntry(name, source, size, out, &coding, canStore, fields, stored);
  });
}

bool ArchiveWriter::PumpEntry(const std::string& name, DataSource& source, uint64_t size, Sink& out,
                              const EntryCoding* coding, bool canStore, FileHeaderFields& fields,
                              bool& stored) {
  stored = coding == nullptr;
  const uint64_t dataPos = out.Position();
  uint64_t written = 0;
  auto put = [&](const uint8_t* data, size_t n) {
    written += n;
    return out.Write(data, n);
  };
  // Going back to store the entry is possible only while it has not reached
  // into a later volume; after that, packed it stays.
  auto storeInstead = [&] { return coding && canStore && !output_.EntrySplit() && written >= size; };
  // One byte more than expected is enough to notice a file that grew.
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(size + 1, uint64_t(1) << 20)));
  uint32_t crc = 0xFFFFFFFFu;
  for (;;) {
    if (coding && !put(coding->lead.data(), coding->lead.size())) return FailWriting();
    crc = 0xFFFFFFFFu;
    uint64_t total = 0;
    for (;;) {
      size_t got = 0;
      if (!source.Read(buffer.data(), buffer.size(), got)) return FailFatally("read error: " + name);
      if (got == 0) break;
      if (got > size - total) return FailFatally("file grew while being read: " + name);
      crc = Crc32(crc, buffer.data(), got);
      total += got;
      if (coding) {
        const Bytes packed = coding->feed(buffer.data(), got);
        if (!put(packed.data(), packed.size())) return FailWriting();
      } else if (!put(buffer.data(), got)) {
        return FailWriting();
      }
      if (storeInstead()) break;  // it cannot get smaller any more
    }
    if (!storeInstead()) {
      if (total != size) return FailFatally("file shrank while being read: " + name);
      if (coding) {
        const Bytes end = coding->finish();
        if (!put(end.data(), end.size())) return FailWriting();
      }
    }
    if (!storeInstead()) break;
    // Stored instead, from the start of the source.
    if (!out.Truncate(dataPos)) return FailFatally("write error");
    if (!source.Rewind()) return FailFatally("read error: " + name);
    coding = nullptr;
    stored = true;
    written = 0;
  }
  if (stored) {
    fields.method = kMethodStore;
    fields.flags &= uint16_t(~kFileSolid);
  }
  fields.packSize = written;
  fields.fileCrc = ~crc;
  dataBytes_ += written;
  return true;
}

bool ArchiveWriter::AddDirectory(const EntryInfo& entry) {
  FileHeaderFields fields;
  std::string error;
  if (!MakeEntryHeader(entry, options_, true, fields, error)) return Fail(error);
  if (!Begin()) return false;
  const Bytes header = EncodeFileHeader(fields);
  if (!output_.EnsureRoom(output_.HeaderBytes(header.size())) || !output_.PutHeader(header))
    return FailInOutput();
  ++entries_;
  return true;
}

bool ArchiveWriter::AddSecurityDescriptor(const Bytes& descriptor) {
  return AddEntrySubBlock("ACL", {}, descriptor);
}

bool ArchiveWriter::AddStream(const std::u16string& name, const Bytes& data) {
  if (name.size() < 2 || name[0] != u':') return Fail("a stream name starts with ':' and names the stream");
  Bytes extra;
  for (char16_t unit : name) {
    extra.push_back(uint8_t(unit));
    extra.push_back(uint8_t(unit >> 8));
  }
  return AddEntrySubBlock("STM", extra, data);
}

bool ArchiveWriter::AddEntrySubBlock(const char* kind, const Bytes& extraData, const Bytes& data) {
  if (!Begin()) return false;
  if (entries_ == 0) return Fail(std::string(kind) + " block without an entry before it");
  if (data.size() > 0xFFFFFFFFu) return Fail(std::string(kind) + " block too large");
  // Readers take the whole header after the name for extra data (less a
  // salt), so it has no extended times.
  FileHeaderFields fields;
  fields.type = kBlockSub;
  fields.name.assign(kind, kind + std::strlen(kind));
  fields.extraData = extraData;
  fields.extendedTime = false;
  fields.unpSize = data.size();
  fields.fileCrc = ~Crc32(0xFFFFFFFFu, data.data(), data.size());
  Bytes body = data;
  if (!options_.password.empty()) {
    CipherKey key;
    if (!MakeCipherKey(options_.password, options_.unpVersion >= 36, key))
      return FailFatally("the system gave no random bytes for a salt");
    fields.flags |= kFileEncrypted;
    fields.salt = key.salt;
    fields.unpVersion = options_.unpVersion;
    body.resize(size_t(PaddedSize(body.size())), 0);
    AesEncryptor cipher;
    cipher.Init(key.key, key.iv);
    cipher.EncryptInPlace(body.data(), body.size());
  }
  fields.packSize = body.size();
  const Bytes header = EncodeFileHeader(fields);
  // Kept whole within one volume.
  if (!output_.EnsureRoom(output_.HeaderBytes(header.size()) + body.size()) || !output_.PutHeader(header) ||
      !output_.Put(body))
    return FailInOutput();
  return true;
}

bool ArchiveWriter::AddRawBlock(const Bytes& bytes) { return Begin() && (output_.Put(bytes) || FailInOutput()); }

bool ArchiveWriter::Finish(const EndHeaderFields& end) {
  if (!Begin()) return false;
  if (!output_.End(end)) return FailInOutput();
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
  if (!output_.PutHeader(EncodeFileHeader(fields)) || !output_.Put(body)) return FailInOutput();
  return true;
}

}  // namespace kiv::pack
