// The open archive: finds the archive inside its file (which may be a program
// with the archive appended), reads one block header at a time into the
// header records, checks it, and knows where the next block starts.
#pragma once
#include <cstdint>

#include "archive/block_headers.h"
#include "crypt/aes_decryptor.h"
#include "support/common.h"
#include "support/disk_file.h"

namespace kiv {

// The marker is searched at offset 0 and then in one block read from
// offset 7 (positions 7 to kLastMarkerOffset).
inline constexpr uint32_t kMarkerSearchBuffer = 1048576;
inline constexpr uint32_t kMarkerSearchRead = kMarkerSearchBuffer - 16;
static_assert(kMarkerSearchRead == kLastMarkerOffset);

class ArchiveReader : public DiskFile {
 public:
  // `password` is a buffer of kPasswordCap units shared with the caller: the
  // header password is read from it, and one asked for is stored there for
  // the rest of the run. Without one (or with null) the reader keeps its own.
  ArchiveReader();
  explicit ArchiveReader(wchar* password);
  ~ArchiveReader() override;

  // On a freshly opened file: finds the marker, reads the main header and
  // looks ahead for a comment sub-block. The position is then at the first
  // block after the main header.
  bool RecogniseArchive(bool tolerateBrokenMain);
  // The same without the version check and the look-ahead: a header walk
  // that goes through every block itself (a listing) starts here.
  bool ReadArchiveStart(bool tolerateBrokenMain);
  // Open and recognise; message 120 and the file closed when it is not an
  // archive.
  bool OpenAndCheck(const char* narrow, const wchar* wide);
  // Recognise a file that must be an archive (a further volume); otherwise
  // message 120 and the fatal stop.
  void RequireArchive();
  // Reads and decodes the header at the current position: the header's byte
  // count, or 0 when there is no further usable header.
  uint32_t FetchHeader();
  void GoToNextBlock();
  // Reads headers until one of `type` (an end-of-archive block ends the
  // search unless it is the type searched for).
  uint32_t SeekBlockOfType(uint8_t type);
  // Reads headers until a sub-block named `name` (exact).
  uint32_t SeekNamedSubBlock(const char* name);
  // Message 103 and a warning when the walk stopped beyond the file's end.
  void ReportUnexpectedEnd();

  AesDecryptor headerDecryptor;
  uint8_t headerSalt[kSaltSize] = {};

 private:
  wchar ownPassword_[kPasswordCap] = {};  // used when no buffer is given

 public:
  wchar* const password;
  uint8_t markerBytes[kMarkerSize] = {};
  // Names as stored, with their separators and colons: for a listing only,
  // extraction needs them made safe.
  bool keepStoredNames = false;
  // The common fields of the header read last, and its type.
  BlockHeader blockHeader;
  BlockType headerType = BlockType(0);
  MainHeader mainHeader;
  FileHeader fileHeader;
  EndHeader endHeader;
  FileHeader subHeader;
  int64_t blockStartPos = 0;
  int64_t nextHeaderPos = 0;
  bool isSolid = false;
  bool isVolume = false;
  bool hasComment = false;
  bool encryptedHeaders = false;
  uint32_t sfxOffset = 0;
  // Where a signature's certificate table starts behind the archive of a
  // signed Windows module; 0 when there is none.
  int64_t certificateTableStart = 0;
  bool brokenHeader = false;
  uint16_t lastHeaderCrc = 0;

 private:
  bool FindMarker(const uint8_t marker[kMarkerSize]);
  void FindCertificateTable();
  bool AtCertificateTable();
  void LookAheadForComment();
  // Shows message `id` for this archive; `argument` defaults to its name.
  void ShowMessage(int id, const wchar* argument = nullptr);
  // The encrypted-header checksum failed: the password is wrong.
  uint32_t RejectEncryptedHeader();
};

}  // namespace kiv
