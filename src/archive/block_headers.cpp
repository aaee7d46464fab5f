#include "archive/block_headers.h"

#include <cstring>

#include "archive/unicode_names.h"
#include "crypt/aes_decryptor.h"
#include "support/crc32.h"
#include "support/disk_file.h"
#include "support/fs.h"
#include "support/text.h"

namespace kiv {

// --- HeaderBuffer ----------------------------------------------------------

void HeaderBuffer::Fill(uint32_t n) {
  if (decryptor_ == nullptr) {
    if (n == 0) return;
    data_.Add(n);
    std::memset(data_.Data() + size_, 0, n);
    int64_t got = archive_.Read(data_.Data() + size_, n);
    if (got > 0) size_ += uint32_t(got);
    return;
  }
  // Encrypted headers are stored in whole AES blocks: fetch only what is
  // missing beyond the bytes already decrypted, rounded up to a block.
  int32_t missing = int32_t(size_ + n - uint32_t(data_.Count()));
  if (missing == 0) {
    size_ += n;
    return;
  }
  missing += int32_t(uint32_t(-missing) & 15);
  // -15 .. -1 round to 0: the bytes are already there but size does not grow
  // (only headers of 8 to 15 bytes get here).
  if (missing <= 0) return;
  size_t at = data_.Count();
  data_.Add(uint32_t(missing));
  std::memset(data_.Data() + at, 0, size_t(missing));
  int64_t got = archive_.Read(data_.Data() + at, uint32_t(missing));
  decryptor_->DecryptInPlace(data_.Data() + at, size_t(missing));
  if (got > 0) size_ += n;
}

uint8_t HeaderBuffer::ReadU8() {
  if (!Fits(1)) return 0;
  return data_[pos_++];
}

uint16_t HeaderBuffer::ReadU16() {
  if (!Fits(2)) return 0;
  uint16_t v = uint16_t(data_[pos_] | (data_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint32_t HeaderBuffer::ReadU32() {
  if (!Fits(4)) return 0;
  const uint8_t* p = data_.Data() + pos_;
  uint32_t v = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  pos_ += 4;
  return v;
}

void HeaderBuffer::ReadBytes(void* dest, uint32_t n) {
  if (n == 0) return;
  if (Fits(n)) {
    std::memcpy(dest, data_.Data() + pos_, n);
    pos_ += n;
  } else {
    std::memset(dest, 0, n);
  }
}

uint32_t HeaderBuffer::Checksum(bool partial) const {
  if (size_ <= 2) return 0xFFFFFFFFu;
  uint32_t end = partial ? pos_ : size_;
  if (end <= 2) return 0xFFFFFFFFu;
  return Crc32(0xFFFFFFFFu, data_.Data() + 2, end - 2);
}

// --- decoding --------------------------------------------------------------

BlockHeader ReadBlockHeader(HeaderBuffer& buffer) {
  BlockHeader common;
  common.crc = buffer.ReadU16();
  common.type = buffer.ReadU8();
  common.flags = buffer.ReadU16();
  common.headerSize = buffer.ReadU16();
  return common;
}

uint32_t RestOfHeaderSize(const BlockHeader& common) {
  // An old-style comment block, and the old comment embedded in a main
  // header, are not read: only their fixed fields are.
  if (common.type == kBlockOldComment) return 6;
  if (common.type == kBlockMain && (common.flags & kMainOldComment)) return 6;
  return common.headerSize > kBlockHeaderSize ? common.headerSize - kBlockHeaderSize : 0;
}

bool ChecksumIsPartial(const BlockHeader& common) {
  return (common.type == kBlockFile || common.type == kBlockSub) && (common.flags & kFileInlineComment) != 0;
}

void DecodeMainHeader(HeaderBuffer& buffer, const BlockHeader& common, MainHeader& header) {
  header.crc = common.crc;
  header.type = common.type;
  header.flags = common.flags;
  header.headerSize = common.headerSize;
  header.reserved1 = buffer.ReadU16();
  header.reserved2 = buffer.ReadU32();
  // With an embedded old comment only 13 bytes were fetched, so the version
  // byte reads as 0 here.
  header.encryptVersion = (common.flags & kMainHasEncryptVersion) ? buffer.ReadU8() : 0;
}

void DecodeEndHeader(HeaderBuffer& buffer, const BlockHeader& common, EndHeader& header) {
  header.crc = common.crc;
  header.type = common.type;
  header.flags = common.flags;
  header.headerSize = common.headerSize;
  header.dataCrc = (common.flags & kEndHasDataCrc) ? buffer.ReadU32() : 0;
  header.volumeNumber = (common.flags & kEndHasVolumeNumber) ? buffer.ReadU16() : 0;
}

uint32_t DecodeUnknownBlock(HeaderBuffer& buffer, const BlockHeader& common) {
  return (common.flags & kBlockHasDataSize) ? buffer.ReadU32() : 0;
}

namespace {

// Separators become backslashes and colons underscores, so a stored name can
// neither use the other separator nor name an alternate stream. The narrow
// name is walked by characters, so a trail byte is never taken for one.
void NormaliseSeparators(char* name, wchar* nameW) {
  for (char* p = name; *p != 0;) {
    if (IsLeadByte(uint8_t(*p)) && p[1] != 0) {
      p += 2;
      continue;
    }
    if (*p == '/' || *p == '\\') *p = '\\';
    else if (*p == ':') *p = '_';
    ++p;
  }
  for (wchar* p = nameW; *p != 0; ++p) {
    if (*p == u'/' || *p == u'\\') *p = u'\\';
    else if (*p == u':') *p = u'_';
  }
}

void ReadExtendedTimes(HeaderBuffer& buffer, FileHeader& header) {
  uint16_t timeFlags = buffer.ReadU16();
  TimeFields* times[4] = {&header.mtime, &header.ctime, &header.atime, &header.arcTime};
  for (int k = 0; k < 4; ++k) {
    uint32_t group = (timeFlags >> (12 - 4 * k)) & 0xF;
    if ((group & 8) == 0) continue;
    TimeFields& t = *times[k];
    if (k != 0) t.FromDosTime(buffer.ReadU32());
    if (group & 4) t.second += 1;
    // The stored bytes are the most significant ones of a 24-bit remainder,
    // least significant first.
    uint32_t count = group & 3;
    uint32_t remainder = 0;
    for (uint32_t j = 0; j < count; ++j) remainder |= uint32_t(buffer.ReadU8()) << (8 * (3 - count + j));
    t.remainder = int32_t(remainder);
  }
}

}  // namespace

void DecodeFileHeader(HeaderBuffer& buffer, const BlockHeader& common, FileHeader& header,
                      bool normaliseNames) {
  header.crc = common.crc;
  header.type = common.type;
  header.flags = common.flags;
  header.headerSize = common.headerSize;
  header.packSize = buffer.ReadU32();
  header.unpSize = buffer.ReadU32();
  header.hostOS = buffer.ReadU8();
  header.fileCrc = buffer.ReadU32();
  header.fileTime = buffer.ReadU32();
  header.unpVersion = buffer.ReadU8();
  header.method = buffer.ReadU8();
  header.nameSize = buffer.ReadU16();
  header.attributes = buffer.ReadU32();

  if (header.flags & kFileHighSizes) {
    header.packSizeHigh = buffer.ReadU32();
    header.unpSizeHigh = buffer.ReadU32();
  } else {
    header.packSizeHigh = 0;
    header.unpSizeHigh = 0;
    if (header.unpSize == 0xFFFFFFFFu) {  // size unknown
      header.unpSize = 0x7FFFFFFF;
      header.unpSizeHigh = 0x7FFFFFFF;
    }
  }
  header.packedSize64 = int64_t((uint64_t(header.packSizeHigh) << 32) | header.packSize);
  header.unpackedSize64 = int64_t((uint64_t(header.unpSizeHigh) << 32) | header.unpSize);

  // Zeroed: compact names may copy narrow bytes beyond the stored name.
  uint8_t scratch[kNameFieldCap + 1] = {};
  uint32_t fieldRead = header.nameSize < kNameFieldCap ? header.nameSize : uint32_t(kNameFieldCap);
  buffer.ReadBytes(scratch, fieldRead);
  scratch[fieldRead] = 0;
  CopyBounded(header.name, reinterpret_cast<const char*>(scratch), kNameCap);

  if (common.type == kBlockSub) {
    int32_t extraSize = int32_t(header.headerSize) - int32_t(header.nameSize) - 32;
    if (header.flags & kFileHasSalt) extraSize -= int32_t(kSaltSize);
    if (extraSize > 0) {
      header.extraData.SetCount(uint32_t(extraSize));
      buffer.ReadBytes(header.extraData.Data(), uint32_t(extraSize));
    } else {
      header.extraData.SetCount(0);
    }
  } else {
    header.nameW[0] = 0;
    if (header.flags & kFileUnicodeName) {
      size_t length = std::strlen(reinterpret_cast<const char*>(scratch));
      if (length == header.nameSize) {
        // No terminator in the field: the whole field is the name in UTF-8.
        // The narrow name is rebuilt from it.
        DecodeUtf8(reinterpret_cast<const char*>(scratch), header.nameW, kNameCap - 1);
        ToNarrowBounded(header.nameW, header.name, kNameCap);
        AnsiToOemInPlace(header.name);
      } else {
        size_t encodedSize = fieldRead > length + 1 ? fieldRead - length - 1 : 0;
        DecodeCompactName(scratch, sizeof scratch, scratch + length + 1, encodedSize, header.nameW, kNameCap);
      }
      if (header.nameW[0] == 0) header.flags &= uint16_t(~kFileUnicodeName);
    }

    if (header.unpVersion < 20 && (header.attributes & kAttrDirectory)) header.flags |= kFileDirectoryMask;
    if (header.hostOS >= 6) header.attributes = header.IsDirectory() ? kAttrDirectory : kAttrArchive;
    if (normaliseNames) NormaliseSeparators(header.name, header.nameW);
  }

  if (header.flags & kFileHasSalt) buffer.ReadBytes(header.salt, kSaltSize);

  header.mtime.FromDosTime(header.fileTime);
  header.ctime.Clear();
  header.atime.Clear();
  header.arcTime.Clear();
  if (header.flags & kFileExtendedTime) ReadExtendedTimes(buffer, header);
}

}  // namespace kiv
