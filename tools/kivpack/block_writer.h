// Byte-level encoders for Kiv block headers (layout in
// archive/block_format.h). Every encoder computes the 16-bit header checksum
// by the format's rule unless the caller supplies an explicit value, so tests
// can build valid archives and deliberately broken ones from the same field
// records.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "archive/block_format.h"
#include "support/fs.h"

namespace kiv::pack {

using Bytes = std::vector<uint8_t>;

// The archive marker's bytes (see BuildArchiveMarker).
Bytes ArchiveMarker();

// The version of the packing and encryption code kivpack writes by default.
inline constexpr uint8_t kDefaultUnpVersion = 29;

// Local broken-down time; remainder is the part below one second in 100-ns
// units (0 .. 9,999,999).
struct LocalTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t remainder = 0;
};

// A time as the header stores it: the DOS word (2-second steps), the second
// that the DOS word loses, and the sub-second remainder.
struct TimeValue {
  uint32_t dosTime = 0;
  bool oddSecond = false;
  uint32_t remainder = 0;  // 100-ns units, below 2^24
};

// Times outside the DOS range (1980 .. 2107) are clamped to its ends, losing
// their sub-second part.
TimeValue ToTimeValue(const LocalTime& time);

// Smallest count of remainder bytes (0..3) that holds the remainder exactly:
// the header keeps only the most significant bytes of a 24-bit value.
int RemainderByteCount(uint32_t remainder);

// The 16-bit checksum stored at offset 0: the low 16 bits of the complement
// of the CRC-32 register over header[2 .. checkedEnd).
uint16_t HeaderChecksum(const uint8_t* header, size_t checkedEnd);

// Any block from its parts. headerSize and crc are computed unless given;
// checkedSize limits the checksum to the first checkedSize bytes (0 = all).
// Empty result when the header would exceed 65535 bytes.
struct RawBlock {
  uint8_t type = 0;
  uint16_t flags = 0;
  Bytes body;  // everything after the common 7 bytes
  std::optional<uint16_t> crc;
  std::optional<uint16_t> headerSize;
  size_t checkedSize = 0;
};
Bytes EncodeBlock(const RawBlock& block);

// A block of another type with hasDataSize: the walk skips dataSize bytes of
// data after it (the data itself is not part of the result).
Bytes EncodeUnknownBlock(uint8_t type, uint32_t dataSize, const Bytes& extra = {});

struct MainHeaderFields {
  uint16_t flags = 0;
  std::optional<uint8_t> encryptVersion;  // sets hasEncryptVersion
  Bytes embedded;  // bytes after the 13 (an old-style comment block when oldComment is set)
  std::optional<uint16_t> crc;
};
// With oldComment the checksum covers the first 13 bytes only, as readers
// check no more than that.
Bytes EncodeMainHeader(const MainHeaderFields& fields);

struct EndHeaderFields {
  uint16_t flags = 0;
  std::optional<uint32_t> dataCrc;       // sets hasDataCrc
  std::optional<uint16_t> volumeNumber;  // sets hasVolumeNumber
  std::optional<uint16_t> crc;
};
Bytes EncodeEndHeader(const EndHeaderFields& fields = {});

// File header (type 0x74) or sub-block (type 0x7A). The encoder adds the
// flags the content implies: highSizes (a packed size of 4 GiB or more, an
// unpacked size of 4 GiB - 1 or more, or forceHighSizes), unicodeName, hasSalt, extendedTime, inlineComment.
struct FileHeaderFields {
  uint8_t type = kBlockFile;
  uint16_t flags = 0;
  uint64_t packSize = 0;
  uint64_t unpSize = 0;
  bool forceHighSizes = false;
  uint8_t hostOS = kHostWindows;
  uint32_t fileCrc = 0;
  uint8_t unpVersion = kDefaultUnpVersion;
  uint8_t method = kMethodStore;
  uint32_t attributes = 0;
  Bytes name;  // the whole name field
  bool unicodeName = false;
  Bytes extraData;  // sub-blocks only
  std::optional<std::array<uint8_t, 8>> salt;
  TimeValue mtime;  // its DOS word is the fileTime field
  bool extendedTime = true;
  std::optional<TimeValue> ctime;
  std::optional<TimeValue> atime;
  std::optional<TimeValue> arcTime;
  Bytes inlineComment;  // trailing bytes outside the checksum
  std::optional<uint16_t> crc;
  std::optional<uint16_t> headerSize;
};
Bytes EncodeFileHeader(const FileHeaderFields& fields);

// The extended-time record alone: the 16-bit group word, then per time
// (mtime, ctime, atime, arcTime) a DOS word (not for mtime) and the
// remainder bytes.
Bytes EncodeExtendedTimes(const TimeValue& mtime, const std::optional<TimeValue>& ctime,
                          const std::optional<TimeValue>& atime,
                          const std::optional<TimeValue>& arcTime);

// The "CMT" sub-block of a stored comment: header fields and the complete
// block (header followed by the data). utf16 marks UTF-16LE text.
FileHeaderFields CommentHeaderFields(const Bytes& data, bool utf16);
Bytes EncodeCommentBlock(const Bytes& data, bool utf16);

}  // namespace kiv::pack
