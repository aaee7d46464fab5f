#include "archive/archive_reader.h"

#include <cstring>

#include "crypt/key_derivation.h"
#include "support/error_state.h"
#include "support/front_end.h"
#include "support/memory.h"
#include "support/text.h"

namespace kiv {
namespace {

// Every header after the main header is encrypted; the marker and the 13
// bytes of the main header never are.
constexpr int64_t kFirstEncryptedOffset = kMarkerSize + kMainHeaderSize;
constexpr int kPasswordModeHeaders = 2;
constexpr uint32_t kPollEvery = 128;


}  // namespace

ArchiveReader::ArchiveReader() : password(ownPassword_) {}

ArchiveReader::ArchiveReader(wchar* passwordIn) : password(passwordIn ? passwordIn : ownPassword_) {}

ArchiveReader::~ArchiveReader() {
  volatile wchar* p = ownPassword_;
  for (size_t i = 0; i < kPasswordCap; ++i) p[i] = 0;
}

void ArchiveReader::ShowMessage(int id, const wchar* argument) {
  wchar archiveName[kNameCap];
  ShownName(NarrowName(), WideName(), archiveName, kNameCap);
  ReportArchiveMessage(archiveName, UI().LoadText(id), argument ? argument : archiveName);
}

bool ArchiveReader::FindMarker(const uint8_t marker[kMarkerSize]) {
  GrowArray<uint8_t> buffer(kMarkerSearchBuffer);
  int64_t start = Tell();
  int64_t got = Read(buffer.Data(), kMarkerSearchRead);
  if (got < int64_t(kMarkerSize)) return false;
  const uint8_t* data = buffer.Data();
  for (int64_t i = 0; i + int64_t(kMarkerSize) <= got; ++i) {
    if (data[i] == marker[0] && std::memcmp(data + i, marker, kMarkerSize) == 0) {
      sfxOffset = uint32_t(start + i);
      SeekOrFail(sfxOffset, SeekOrigin::kBegin);
      Read(markerBytes, kMarkerSize);
      return true;
    }
  }
  return false;
}

// Signing a self-extracting file comes last: it pads the file with zeros to
// a multiple of eight bytes and appends its certificate table, which the PE
// header's certificate directory (a file offset and a size) points to. Only a
// table that lies behind the archive and ends the file counts.
void ArchiveReader::FindCertificateTable() {
  certificateTableStart = 0;
  constexpr uint32_t kHeadBytes = 4096;
  GrowArray<uint8_t> buffer(kHeadBytes);
  int64_t got;
  {
    PositionGuard guard(*this);
    if (!Seek(0, SeekOrigin::kBegin)) return;
    got = Read(buffer.Data(), kHeadBytes);
  }
  const uint8_t* data = buffer.Data();
  auto u16 = [&](int64_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
  auto u32 = [&](int64_t at) { return u16(at) | u16(at + 2) << 16; };
  if (got < 0x40 || data[0] != 'M' || data[1] != 'Z') return;
  const int64_t pe = u32(0x3C);
  if (pe + 26 > got || u32(pe) != 0x00004550) return;
  const int64_t optional = pe + 24;
  const uint32_t magic = u16(optional);
  if (magic != 0x10B && magic != 0x20B) return;
  const int64_t count = optional + (magic == 0x10B ? 92 : 108);
  const int64_t security = count + 4 + 4 * 8;  // the fifth data directory
  if (security + 8 > got || security + 8 > optional + u16(pe + 20) || u32(count) <= 4) return;
  const int64_t offset = u32(security);
  const int64_t size = u32(security + 4);
  if (size != 0 && offset >= int64_t(sfxOffset) + int64_t(kMarkerSize) && offset + size == Length())
    certificateTableStart = offset;
}

// True at the certificate table or in the zero padding in front of it: an
// archive without an end block ends there.
bool ArchiveReader::AtCertificateTable() {
  const int64_t pos = blockStartPos;
  if (certificateTableStart == 0 || pos > certificateTableStart || certificateTableStart - pos >= 8) return false;
  uint8_t padding[8];
  const int64_t n = certificateTableStart - pos;
  PositionGuard guard(*this);
  if (Read(padding, uint32_t(n)) != n) return false;
  for (int64_t i = 0; i < n; ++i)
    if (padding[i] != 0) return false;
  return true;
}

bool ArchiveReader::RecogniseArchive(bool tolerateBrokenMain) {
  if (!ReadArchiveStart(tolerateBrokenMain)) return false;
  if (mainHeader.encryptVersion > 36) {
    RecordExitCode(kExitWarning);
    return false;
  }
  LookAheadForComment();
  return true;
}

bool ArchiveReader::ReadArchiveStart(bool tolerateBrokenMain) {
  encryptedHeaders = false;
  // A reader reused for the next volume must not carry the previous volume's
  // main header into this one.
  mainHeader = MainHeader{};
  if (Read(markerBytes, kMarkerSize) != int64_t(kMarkerSize)) return false;
  uint8_t marker[kMarkerSize];
  BuildArchiveMarker(marker);
  sfxOffset = 0;
  certificateTableStart = 0;
  if (std::memcmp(markerBytes, marker, kMarkerSize) != 0) {
    if (!FindMarker(marker)) return false;
    FindCertificateTable();
  }

  // Without a main header there is nothing to go on from: the positions would
  // be those of an earlier header (or 0), so the file is not taken as an
  // archive.
  if (FetchHeader() == 0) return false;
  GoToNextBlock();

  if (lastHeaderCrc != mainHeader.crc || headerType != kBlockMain) {
    ShowMessage(kMsgMainHeaderBroken);
    if (!tolerateBrokenMain) return false;
  }

  isVolume = (mainHeader.flags & kMainIsVolume) != 0;
  isSolid = (mainHeader.flags & kMainSolid) != 0;
  hasComment = (mainHeader.flags & kMainOldComment) != 0;
  encryptedHeaders = (mainHeader.flags & kMainEncryptedHeaders) != 0;
  return true;
}

void ArchiveReader::LookAheadForComment() {
  int64_t savedStart = blockStartPos;
  int64_t savedNext = nextHeaderPos;
  {
    // Restores the position unless a wrong header password closed the file.
    PositionGuard guard(*this);
    while (FetchHeader() != 0) {
      if (headerType != kBlockSub) break;
      if (std::strcmp(subHeader.name, "CMT") == 0) hasComment = true;
      GoToNextBlock();
    }
  }
  blockStartPos = savedStart;
  nextHeaderPos = savedNext;
}

bool ArchiveReader::OpenAndCheck(const char* narrow, const wchar* wide) {
  if (!OpenOrReport(narrow, wide)) return false;
  if (!RecogniseArchive(false)) {
    ShowMessage(kMsgUnknownFormat);
    Close();
    return false;
  }
  return true;
}

void ArchiveReader::RequireArchive() {
  if (RecogniseArchive(true)) return;
  ShowMessage(kMsgUnknownFormat);
  FatalStop(kExitFatal);
}

uint32_t ArchiveReader::RejectEncryptedHeader() {
  ShowMessage(kMsgEncryptedCrcFailed);
  Close();
  brokenHeader = true;
  RecordExitCode(kExitCrc);
  return 0;
}

uint32_t ArchiveReader::FetchHeader() {
  blockStartPos = Tell();
  if (AtCertificateTable()) return 0;
  HeaderBuffer buffer(*this);

  const bool encrypted = encryptedHeaders && blockStartPos >= int64_t(sfxOffset) + kFirstEncryptedOffset;
  if (encrypted) {
    if (Read(headerSalt, kSaltSize) != int64_t(kSaltSize)) {
      ReportUnexpectedEnd();
      return 0;
    }
    if (password[0] == 0 &&
        !UI().PasswordPrompt(kPasswordModeHeaders, NarrowName(), WideName(), password, kPasswordCap)) {
      Close();
      FatalStop(kExitUserBreak);
    }
    DeriveKey(headerDecryptor, password, headerSalt, false, mainHeader.encryptVersion > 35);
    buffer.SetDecryptor(&headerDecryptor);
  }

  buffer.Fill(kBlockHeaderSize);
  if (buffer.Size() == 0) {
    ReportUnexpectedEnd();
    return 0;
  }
  const BlockHeader common = ReadBlockHeader(buffer);
  blockHeader = common;
  if (common.headerSize < kBlockHeaderSize) {
    ShowMessage(kMsgHeaderBroken, u"???");
    brokenHeader = true;
    RecordExitCode(kExitCrc);
    return 0;
  }
  buffer.Fill(RestOfHeaderSize(common));

  // Positions are added as unsigned values: a huge stored size wraps to a
  // position that is not beyond the header and is rejected below, instead of
  // overflowing.
  uint64_t next = uint64_t(blockStartPos) + common.headerSize;
  switch (common.type) {
    case kBlockMain:
      DecodeMainHeader(buffer, common, mainHeader);
      break;
    case kBlockEnd:
      DecodeEndHeader(buffer, common, endHeader);
      break;
    case kBlockFile:
    case kBlockSub: {
      FileHeader& header = common.type == kBlockFile ? fileHeader : subHeader;
      DecodeFileHeader(buffer, common, header, !keepStoredNames);
      next += uint64_t(header.packedSize64);
      if (HeaderCheckValue(buffer.Checksum(ChecksumIsPartial(common))) != common.crc) {
        if (common.type == kBlockSub && std::strlen(header.name) < 1019) std::strcat(header.name, "- ???");
        brokenHeader = true;
        RecordExitCode(kExitWarning);
        // For an encrypted header a mismatch over the whole header means a
        // wrong password, which is reported below instead.
        if (!encrypted || HeaderCheckValue(buffer.Checksum(false)) == common.crc) {
          wchar entryName[kNameCap];
          ToWideBounded(OemToAnsi(header.name), entryName, kNameCap);
          ShowMessage(kMsgHeaderBroken, entryName);
        }
      }
      break;
    }
    default:
      next += DecodeUnknownBlock(buffer, common);
      break;
  }
  lastHeaderCrc = HeaderCheckValue(buffer.Checksum(false));
  headerType = BlockType(common.type);
  nextHeaderPos = int64_t(next);

  if (encrypted) {
    next += (buffer.Fetched() - buffer.Size()) + kSaltSize;
    nextHeaderPos = int64_t(next);
    if (lastHeaderCrc != common.crc) {
      // An end block of 8 to 15 bytes decrypts short (see HeaderBuffer::Fill);
      // it is accepted when the seven bytes reserved before the end of the
      // volume are zero.
      bool accepted = false;
      if (common.type == kBlockEnd && (endHeader.flags & kEndReservedSpace)) {
        PositionGuard guard(*this);
        SeekOrFail(Tell() - 7, SeekOrigin::kBegin);
        accepted = true;
        for (int i = 0; i < 7; ++i)
          if (ReadByte() != 0) accepted = false;
      }
      if (!accepted) return RejectEncryptedHeader();
    }
  }

  if (nextHeaderPos > blockStartPos) return buffer.Size();
  ShowMessage(kMsgHeaderBroken, u"???");
  brokenHeader = true;
  RecordExitCode(kExitCrc);
  return 0;
}

void ArchiveReader::GoToNextBlock() { SeekOrFail(nextHeaderPos, SeekOrigin::kBegin); }

uint32_t ArchiveReader::SeekBlockOfType(uint8_t type) {
  uint32_t headers = 0;
  for (uint32_t size = FetchHeader(); size != 0; size = FetchHeader()) {
    if (type != kBlockEnd && headerType == kBlockEnd) return 0;
    if (++headers % kPollEvery == 0) UI().PollUserInterface();
    if (headerType == type) return size;
    GoToNextBlock();
  }
  return 0;
}

uint32_t ArchiveReader::SeekNamedSubBlock(const char* name) {
  for (uint32_t size = FetchHeader(); size != 0; size = FetchHeader()) {
    if (headerType == kBlockEnd) return 0;
    if (headerType == kBlockSub && std::strcmp(subHeader.name, name) == 0) return size;
    GoToNextBlock();
  }
  return 0;
}

void ArchiveReader::ReportUnexpectedEnd() {
  int64_t length = Length();
  if (blockStartPos > length || nextHeaderPos > length) {
    ShowMessage(kMsgUnexpectedEnd);
    RecordExitCode(kExitWarning);
  }
}

}  // namespace kiv
