// The container's layout as both sides see it: block types, flag bits, field
// sizes and the archive marker. The archive reader decodes these fields and
// kivpack's block writer encodes them; neither keeps a copy of its own.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// The marker that starts every archive ("Kiv!" 0x1A 0x07 0x00).
inline constexpr uint32_t kMarkerSize = 7;
// Readers look for the marker at offset 0 and then at offsets 7 to this one,
// so that a program in front of the archive must end before it.
inline constexpr uint32_t kLastMarkerOffset = 1048560;

// The marker, built at run time: programs that carry an appended archive must
// not contain the marker themselves, or the search would find it in their own
// image.
void BuildArchiveMarker(uint8_t out[kMarkerSize]);

// Type codes the reader knows; any other code is an unknown block.
enum BlockType : uint8_t {
  kBlockMain = 0x73,
  kBlockFile = 0x74,
  kBlockOldComment = 0x75,
  kBlockAuthInfo = 0x76,
  kBlockAuthSign = 0x79,
  kBlockSub = 0x7A,
  kBlockEnd = 0x7B,
};

// Size of the common start of every header: crc, type, flags, headerSize.
inline constexpr uint32_t kBlockHeaderSize = 7;
// Size of a main header without its encryption version byte; readers check
// no more than that when it embeds an old-style comment.
inline constexpr uint32_t kMainHeaderSize = 13;
// headerSize is a 16-bit field.
inline constexpr size_t kMaxHeaderSize = 0xFFFF;

// On a block of unknown type: a 32-bit data size follows the common fields.
inline constexpr uint16_t kBlockHasDataSize = 0x8000;

// Main header flags.
inline constexpr uint16_t kMainIsVolume = 0x0001;
inline constexpr uint16_t kMainOldComment = 0x0002;
inline constexpr uint16_t kMainSolid = 0x0008;
inline constexpr uint16_t kMainNewNumbering = 0x0010;
inline constexpr uint16_t kMainEncryptedHeaders = 0x0080;
inline constexpr uint16_t kMainFirstVolume = 0x0100;
inline constexpr uint16_t kMainHasEncryptVersion = 0x0200;

// File header and sub-block flags.
inline constexpr uint16_t kFileFromPrevVolume = 0x0001;
inline constexpr uint16_t kFileToNextVolume = 0x0002;
inline constexpr uint16_t kFileEncrypted = 0x0004;
inline constexpr uint16_t kFileInlineComment = 0x0008;
inline constexpr uint16_t kFileSolid = 0x0010;
// The dictionary size bits; all three set mark a directory.
inline constexpr uint16_t kFileDirectoryMask = 0x00E0;
inline constexpr uint16_t kFileHighSizes = 0x0100;
inline constexpr uint16_t kFileUnicodeName = 0x0200;
inline constexpr uint16_t kFileHasSalt = 0x0400;
inline constexpr uint16_t kFileHasVersion = 0x0800;
inline constexpr uint16_t kFileExtendedTime = 0x1000;

// End-of-archive flags.
inline constexpr uint16_t kEndNextVolume = 0x0001;
inline constexpr uint16_t kEndHasDataCrc = 0x0002;
inline constexpr uint16_t kEndReservedSpace = 0x0004;
inline constexpr uint16_t kEndHasVolumeNumber = 0x0008;

// File header fields.
inline constexpr uint8_t kHostWindows = 2;  // attributes are Windows attributes
inline constexpr uint8_t kMethodStore = 0x30;  // '0'; '1' to '5' are packed
// The longest name field a reader takes in (the rest is skipped).
inline constexpr size_t kNameFieldCap = 4095;
inline constexpr size_t kSaltSize = 8;

// The value stored in a header's crc field for the CRC-32 register over the
// header's bytes from offset 2.
inline uint16_t HeaderCheckValue(uint32_t checksum) { return uint16_t(~checksum & 0xFFFF); }

}  // namespace kiv
