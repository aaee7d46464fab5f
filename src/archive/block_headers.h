// The in-memory records of the block headers, the header byte buffer (plain
// or decrypted) and the decoding of each header type; the layout itself is
// in block_format.h. Walking the archive and judging checksums is the
// archive reader's job.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/block_format.h"
#include "support/common.h"
#include "support/memory.h"
#include "support/time_fields.h"

namespace kiv {

class AesDecryptor;
class DiskFile;

struct BlockHeader {
  uint16_t crc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t headerSize = 0;
};

struct MainHeader {
  uint16_t crc = 0;
  uint8_t type = kBlockMain;
  uint16_t flags = 0;
  uint16_t headerSize = kMainHeaderSize;
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint8_t encryptVersion = 0;
};

struct FileHeader {
  FileHeader() {
    name[0] = 0;
    nameW[0] = 0;
  }
  FileHeader(const FileHeader&) = delete;
  FileHeader& operator=(const FileHeader&) = delete;

  bool IsDirectory() const { return (flags & kFileDirectoryMask) == kFileDirectoryMask; }

  uint16_t crc = 0;
  uint8_t type = 0;
  uint16_t flags = 0;
  uint16_t headerSize = 0;
  uint32_t packSize = 0;
  uint32_t unpSize = 0;
  uint8_t hostOS = 0;
  uint32_t fileCrc = 0;
  uint32_t fileTime = 0;
  uint8_t unpVersion = 0;
  uint8_t method = 0;
  uint16_t nameSize = 0;
  uint32_t attributes = 0;
  uint32_t packSizeHigh = 0;
  uint32_t unpSizeHigh = 0;
  char name[kNameCap];    // OEM code page of the creating system
  wchar nameW[kNameCap];  // empty when the entry has no Unicode name
  GrowArray<uint8_t> extraData;  // sub-blocks only
  uint8_t salt[kSaltSize] = {};
  TimeFields mtime, ctime, atime, arcTime;
  int64_t packedSize64 = 0;
  int64_t unpackedSize64 = 0;
};

struct EndHeader {
  uint16_t crc = 0;
  uint8_t type = kBlockEnd;
  uint16_t flags = 0;
  uint16_t headerSize = 0;
  uint32_t dataCrc = 0;
  uint16_t volumeNumber = 0;
};

// The bytes of one header, fetched from the archive's current position and
// read field by field. A field that does not lie wholly within the bytes
// fetched reads as 0, so a short header never makes a reader fail.
class HeaderBuffer {
 public:
  explicit HeaderBuffer(DiskFile& archive) : archive_(archive) {}
  HeaderBuffer(const HeaderBuffer&) = delete;
  HeaderBuffer& operator=(const HeaderBuffer&) = delete;

  // Encrypted headers: bytes are read in whole 16-byte blocks and decrypted
  // in place, continuing the decryptor's chain.
  void SetDecryptor(AesDecryptor* decryptor) { decryptor_ = decryptor; }

  void Fill(uint32_t n);
  uint8_t ReadU8();
  uint16_t ReadU16();
  uint32_t ReadU32();
  // All n bytes or none: on a short header `dest` is zero-filled and the
  // position stays.
  void ReadBytes(void* dest, uint32_t n);
  // CRC-32 register over bytes 2 .. pos (partial) or 2 .. size; 0xFFFFFFFF
  // for a header of 2 bytes or less.
  uint32_t Checksum(bool partial) const;

  uint32_t Size() const { return size_; }
  uint32_t Pos() const { return pos_; }
  // Bytes fetched (and decrypted) so far; above Size() for encrypted headers
  // by the block padding.
  size_t Fetched() const { return data_.Count(); }
  const uint8_t* Data() const { return data_.Data(); }

 private:
  bool Fits(uint32_t width) const { return pos_ <= size_ && size_ - pos_ >= width; }

  GrowArray<uint8_t> data_;
  DiskFile& archive_;
  uint32_t size_ = 0;
  uint32_t pos_ = 0;
  AesDecryptor* decryptor_ = nullptr;
};

// Decoding steps, called in this order by the archive reader: the common
// fields, one Fill of the rest, then the decoder of the type.
BlockHeader ReadBlockHeader(HeaderBuffer& buffer);
uint32_t RestOfHeaderSize(const BlockHeader& common);
void DecodeMainHeader(HeaderBuffer& buffer, const BlockHeader& common, MainHeader& header);
void DecodeEndHeader(HeaderBuffer& buffer, const BlockHeader& common, EndHeader& header);
// Types 0x74 and 0x7A. The names of file headers get backslashes for
// separators and underscores for colons unless normaliseNames is cleared.
void DecodeFileHeader(HeaderBuffer& buffer, const BlockHeader& common, FileHeader& header,
                      bool normaliseNames = true);
// Any other type: the size of the data that follows the header, 0 if none.
uint32_t DecodeUnknownBlock(HeaderBuffer& buffer, const BlockHeader& common);
// The checksum range of a header: file headers and sub-blocks with an inline
// comment cover only the fields read.
bool ChecksumIsPartial(const BlockHeader& common);

}  // namespace kiv
