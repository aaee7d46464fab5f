#include "archive/comment.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "extract/data_pipe.h"
#include "extract/error_state.h"
#include "extract/extract_settings.h"
#include "extract/front_end.h"
#include "support/message_ids.h"
#include "support/crc32.h"
#include "support/disk_file.h"
#include "support/text.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

void ShowHidden(ArchiveReader& reader, int id, const wchar* argument) {
  ReportArchiveMessage(reader.WideName(), UI().LoadText(id), argument);
}

}  // namespace

bool UnpackSubBlockData(ArchiveReader& reader, GrowArray<uint8_t>* byteOut, DiskFile* fileOut) {
  FileHeader& sub = reader.subHeader;
  if (reader.lastHeaderCrc != sub.crc) {
    ShowHidden(reader, kMsgSubBlockHeaderCrc, u"");
    RecordExitCode(kExitCrc);
    return false;
  }
  if (sub.method < '0' || sub.method > '5' || sub.unpVersion > 36) {
    ShowHidden(reader, kMsgSubBlockMethod, u"");
    return false;
  }
  if (sub.packSize == 0 && !(sub.flags & kFileToNextVolume)) return true;

  DataPipe pipe;
  LzDecoder decoder(pipe);
  decoder.Setup();
  if (fileOut == nullptr && byteOut != nullptr) {
    byteOut->SetCount(sub.unpSize);
    pipe.DirectOutputToMemory(byteOut->Data(), sub.unpSize);
  }
  if (sub.flags & kFileEncrypted) {
    const wchar* password = reader.settings.password;
    if (password[0] == 0) return false;
    pipe.SetDecryption(sub.unpVersion, password, (sub.flags & kFileHasSalt) ? sub.salt : nullptr,
                       sub.unpVersion >= 36);
  }
  pipe.packedLeft = sub.packSize;
  pipe.showProgress = false;
  pipe.AttachFiles(&reader, fileOut);
  pipe.volumeContinuation = (sub.flags & kFileToNextVolume) != 0;
  pipe.entryHeader = &sub;
  UnpackEntry(pipe, decoder, sub, sub.unpSize, false);
  if (pipe.unpackedCrc != ~sub.fileCrc) {
    wchar name[kNameCap];
    ToWideBounded(sub.name, name, kNameCap);
    ShowHidden(reader, kMsgSubBlockDataCrc, name);
    RecordExitCode(kExitCrc);
    if (byteOut != nullptr) byteOut->SetCount(0);
    return false;
  }
  return true;
}

size_t LoadCommentText(ArchiveReader& reader, GrowArray<uint8_t>& narrowOut) {
  if (!UnpackSubBlockData(reader, &narrowOut, nullptr)) return 0;
  size_t n = narrowOut.Count();
  if (reader.subHeader.attributes & 0x01) {
    // UTF-16LE text: converted to the ANSI code page.
    size_t units = n / 2;
    GrowArray<wchar> wide(units + 1);
    RawBytesToWide(narrowOut.Data(), units * 2, wide.Data(), units + 1);
    wide[units] = 0;
    narrowOut.SetCount(4 * units + 1);
    ToNarrow(wide.Data(), reinterpret_cast<char*>(narrowOut.Data()), 4 * units);
    narrowOut[4 * units] = 0;
    n = std::strlen(reinterpret_cast<const char*>(narrowOut.Data()));
    narrowOut.SetCount(n);
  }
  return n;
}

bool FindComment(ArchiveReader& reader, GrowArray<uint8_t>& narrowOut) {
  if (!reader.hasComment) return false;
  PositionGuard guard(reader);
  if (reader.mainHeader.flags & kMainOldComment) {
    // An old-style comment is found but carries no text.
    reader.SeekOrFail(int64_t(reader.sfxOffset) + 20, SeekOrigin::kBegin);
    reader.FetchHeader();
    return false;
  }
  reader.SeekOrFail(int64_t(reader.sfxOffset) + reader.mainHeader.headerSize + 7, SeekOrigin::kBegin);
  if (reader.SeekNamedSubBlock("CMT") == 0) return false;
  return LoadCommentText(reader, narrowOut) != 0;
}

bool ReadScriptComment(const wchar* moduleNameW, char*& text, size_t& length) {
  ResetErrors();
  Crc32Table();
  ArchiveReader reader;
  if (!reader.OpenAndCheck(nullptr, moduleNameW)) return false;
  GrowArray<uint8_t> narrow;
  if (!FindComment(reader, narrow)) return false;
  size_t n = narrow.Count();
  char* out = static_cast<char*>(Allocate(n + 1));
  if (out == nullptr) FatalOutOfMemory();
  if (n) std::memcpy(out, narrow.Data(), n);
  out[n] = 0;
  text = out;
  length = n;
  return true;
}

}  // namespace kiv
