/*
 * Builds archive header blocks as byte vectors, with integers stored least significant byte first.
 * The main, end, file and unknown-type encoders fill a RawBlock with flags and body bytes and hand
 * it to EncodeBlock, which puts the 7 common bytes in front and computes size and checksum. Flags
 * announce the optional fields and nothing else marks where one begins, so the order of the body
 * writes is part of the format.
 */
#include "kivpack/block_writer.h"

#include "support/crc32.h"

namespace kiv::pack {
namespace {

void PutU8(Bytes& out, uint8_t v) { out.push_back(v); }

void PutU16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void StoreU16(Bytes& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

// Packs, from the top bit down, 7 bits of years since 1980, 4 of month, 5 of day, 5 of hour, 6 of
// minute and 5 of second pairs. 2024-05-17 13:45:31 gives 0x58B16DAF, with 31 / 2 = 15 in the last
// field. Nothing is masked, so a month of 16 would change the year bits.
uint32_t PackDos(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 |
         uint32_t(hour) << 11 | uint32_t(minute) << 5 | uint32_t(second / 2);
}

// Group nibble of one extended time and its bytes.
uint8_t AppendTime(Bytes& out, const TimeValue& t, bool withDosWord) {
  if (withDosWord) PutU32(out, t.dosTime);
  const uint32_t remainder = t.remainder & 0xFFFFFF;
  // For a remainder of 0x123400 the count is 2, and the loop shifts by 8 and then 16, storing 0x34
  // and 0x12.
  const int count = RemainderByteCount(remainder);
  // The reader shifts byte j of c by 8 * (3 - c + j): the stored bytes are
  // the top c bytes of the 24-bit value, least significant first.
  for (int j = 0; j < count; ++j) PutU8(out, uint8_t(remainder >> (8 * (3 - count + j))));
  // Bit 3 marks the time as present, bit 2 adds the odd second, and the low two bits hold the byte
  // count: an odd second with two remainder bytes gives 0xE.
  return uint8_t(0x8 | (t.oddSecond ? 0x4 : 0) | count);
}

}  // namespace

Bytes ArchiveMarker() {
  Bytes marker(kMarkerSize);
  BuildArchiveMarker(marker.data());
  return marker;
}

TimeValue ToTimeValue(const LocalTime& time) {
  TimeValue v;
  // Years outside the range return early because the 7-bit year field holds only 0 to 127.
  if (time.year < 1980) {
    v.dosTime = PackDos(1980, 1, 1, 0, 0, 0);
    return v;
  }
  if (time.year > 2107) {
    v.dosTime = PackDos(2107, 12, 31, 23, 59, 58);
    v.oddSecond = true;
    return v;
  }
  v.dosTime = PackDos(time.year, time.month, time.day, time.hour, time.minute, time.second);
  v.oddSecond = (time.second & 1) != 0;
  v.remainder = time.remainder < 10000000 ? time.remainder : 9999999;
  return v;
}

int RemainderByteCount(uint32_t remainder) {
  remainder &= 0xFFFFFF;
  if (remainder == 0) return 0;
  // Only zero low bytes may be dropped: 0x120000 needs one byte, 0x123400 two, 0x000001 all three.
  if ((remainder & 0xFFFF) == 0) return 1;
  if ((remainder & 0xFF) == 0) return 2;
  return 3;
}

uint16_t HeaderChecksum(const uint8_t* header, size_t checkedEnd) {
  // Without this test, checkedEnd - 2 would wrap around to a huge length for 0 and 1.
  if (checkedEnd <= 2) return HeaderCheckValue(0xFFFFFFFFu);
  return HeaderCheckValue(Crc32(0xFFFFFFFFu, header + 2, checkedEnd - 2));
}

Bytes EncodeBlock(const RawBlock& block) {
  const size_t total = kBlockHeaderSize + block.body.size();
  if (total > kMaxHeaderSize) return {};
  Bytes out;
  out.reserve(total);
  // Holds the checksum's place; the sum covers the size and body that follow, so it is stored
  // last.
  PutU16(out, 0);
  PutU8(out, block.type);
  PutU16(out, block.flags);
  PutU16(out, block.headerSize ? *block.headerSize : uint16_t(total));
  Append(out, block.body);
  size_t checked = block.checkedSize == 0 ? out.size() : block.checkedSize;
  if (checked > out.size()) checked = out.size();
  StoreU16(out, 0, block.crc ? *block.crc : HeaderChecksum(out.data(), checked));
  return out;
}

Bytes EncodeUnknownBlock(uint8_t type, uint32_t dataSize, const Bytes& extra) {
  RawBlock b;
  b.type = type;
  b.flags = kBlockHasDataSize;
  PutU32(b.body, dataSize);
  Append(b.body, extra);
  return EncodeBlock(b);
}

Bytes EncodeMainHeader(const MainHeaderFields& fields) {
  RawBlock b;
  b.type = kBlockMain;
  b.flags = fields.flags;
  PutU16(b.body, 0);  // reserved
  PutU32(b.body, 0);  // reserved
  if (fields.encryptVersion) {
    b.flags |= kMainHasEncryptVersion;
    PutU8(b.body, *fields.encryptVersion);
  }
  Append(b.body, fields.embedded);
  // The 7 common bytes and the 6 reserved ones make up the checked part; whatever was appended
  // after them stays outside the checksum.
  if (b.flags & kMainOldComment) b.checkedSize = kMainHeaderSize;
  b.crc = fields.crc;
  return EncodeBlock(b);
}

Bytes EncodeEndHeader(const EndHeaderFields& fields) {
  RawBlock b;
  b.type = kBlockEnd;
  b.flags = fields.flags;
  if (fields.dataCrc) {
    b.flags |= kEndHasDataCrc;
    PutU32(b.body, *fields.dataCrc);
  }
  if (fields.volumeNumber) {
    b.flags |= kEndHasVolumeNumber;
    PutU16(b.body, *fields.volumeNumber);
  }
  b.crc = fields.crc;
  return EncodeBlock(b);
}

Bytes EncodeExtendedTimes(const TimeValue& mtime, const std::optional<TimeValue>& ctime,
                          const std::optional<TimeValue>& atime,
                          const std::optional<TimeValue>& arcTime) {
  // The group word comes first but depends on all the times, so two bytes are reserved and filled
  // in at the end. An absent time leaves its nibble 0; an mtime alone, with an even second and no
  // remainder, gives 0x8000.
  Bytes out{0, 0};
  uint16_t groups = uint16_t(AppendTime(out, mtime, false) << 12);
  if (ctime) groups |= uint16_t(AppendTime(out, *ctime, true) << 8);
  if (atime) groups |= uint16_t(AppendTime(out, *atime, true) << 4);
  if (arcTime) groups |= uint16_t(AppendTime(out, *arcTime, true));
  StoreU16(out, 0, groups);
  return out;
}

Bytes EncodeFileHeader(const FileHeaderFields& f) {
  if (f.name.size() > 0xFFFF) return {};
  RawBlock b;
  b.type = f.type;
  b.flags = f.flags;
  // A 32-bit unpSize of 0xFFFFFFFF means "size unknown" to readers, so a
  // file of exactly that size needs the high words as well.
  const bool high = f.forceHighSizes || (f.packSize >> 32) != 0 || f.unpSize >= 0xFFFFFFFFu;
  if (high) b.flags |= kFileHighSizes;
  if (f.unicodeName) b.flags |= kFileUnicodeName;
  if (f.salt) b.flags |= kFileHasSalt;
  if (f.extendedTime) b.flags |= kFileExtendedTime;
  if (!f.inlineComment.empty()) b.flags |= kFileInlineComment;

  Bytes& body = b.body;
  // Only the low words go here: a packSize of 0x100000005 is stored as 5, and its high word 1
  // follows the attributes.
  PutU32(body, uint32_t(f.packSize));
  PutU32(body, uint32_t(f.unpSize));
  PutU8(body, f.hostOS);
  PutU32(body, f.fileCrc);
  PutU32(body, f.mtime.dosTime);
  PutU8(body, f.unpVersion);
  PutU8(body, f.method);
  PutU16(body, uint16_t(f.name.size()));
  PutU32(body, f.attributes);
  if (high) {
    PutU32(body, uint32_t(f.packSize >> 32));
    PutU32(body, uint32_t(f.unpSize >> 32));
  }
  Append(body, f.name);
  Append(body, f.extraData);
  if (f.salt) body.insert(body.end(), f.salt->begin(), f.salt->end());
  if (f.extendedTime) Append(body, EncodeExtendedTimes(f.mtime, f.ctime, f.atime, f.arcTime));
  // With inlineComment the reader checks only the fields it has read.
  b.checkedSize = f.inlineComment.empty() ? 0 : kBlockHeaderSize + body.size();
  // Appended after checkedSize was taken, so the comment counts in the computed header size but
  // not in the checksum.
  Append(body, f.inlineComment);
  b.crc = f.crc;
  b.headerSize = f.headerSize;
  return EncodeBlock(b);
}

FileHeaderFields CommentHeaderFields(const Bytes& data, bool utf16) {
  FileHeaderFields f;
  f.type = kBlockSub;
  f.packSize = data.size();
  f.unpSize = data.size();
  f.fileCrc = ~Crc32(0xFFFFFFFFu, data.data(), data.size());
  f.attributes = utf16 ? 0x01 : 0x00;
  f.name = {'C', 'M', 'T'};
  // Readers size a sub-block's extra data from headerSize alone, so an
  // extended-time record would be taken for extra data.
  f.extendedTime = false;
  return f;
}

Bytes EncodeCommentBlock(const Bytes& data, bool utf16) {
  Bytes out = EncodeFileHeader(CommentHeaderFields(data, utf16));
  Append(out, data);
  return out;
}

}  // namespace kiv::pack
