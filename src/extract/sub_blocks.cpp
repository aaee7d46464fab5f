#include "extract/sub_blocks.h"

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "extract/data_pipe.h"
#include "support/disk_file.h"
#include "support/error_state.h"
#include "support/front_end.h"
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
    const wchar* password = reader.password;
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

// Security data and streams are restored by the Windows module only; until it
// does, both are skipped like any other sub-block (kivpack writes neither).
void ApplySubBlock(ExtractSettings& settings, ArchiveReader& archive, const char* name, const wchar* wideName) {
  (void)settings;
  (void)archive;
  (void)name;
  (void)wideName;
}

}  // namespace kiv
