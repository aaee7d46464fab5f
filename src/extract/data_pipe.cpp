#include "extract/data_pipe.h"

#include "archive/archive_reader.h"
#include "archive/volumes.h"
#include "crypt/key_derivation.h"
#include "support/crc32.h"
#include "support/disk_file.h"
#include "support/front_end.h"
#include "support/memory.h"
#include "support/message_ids.h"
#include "support/text.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {


}  // namespace

void DataPipe::ResetPipe() {
  memoryOutput = false;
  memoryLeft = 0;
  memoryDest = nullptr;
  packedLeft = 0;
  showProgress = true;
  testMode = false;
  skipUnpackedCrc = false;
  volumeContinuation = false;
  volumeMissing = false;
  archive = nullptr;
  output = nullptr;
  entryHeader = nullptr;
  decryptVersion = 0;
  commandChar = 0;
  volumePackRead = 0;
  entryUnpWritten = 0;
  finishedVolumeBytes = 0;
  allVolumeBytes = 0;
  unpackedCrc = 0xFFFFFFFFu;
  partCrc = 0xFFFFFFFFu;
}

void DataPipe::AttachFiles(ArchiveReader* archiveIn, DiskFile* outputIn) {
  if (archiveIn) archive = archiveIn;
  if (outputIn) output = outputIn;
}

void DataPipe::DirectOutputToMemory(uint8_t* dest, uint32_t size) {
  memoryOutput = true;
  memoryDest = dest;
  memoryLeft = size;
}

void DataPipe::SetDecryption(uint8_t version, const wchar* password, const uint8_t* salt, bool protectInput) {
  bool havePassword = password != nullptr && password[0] != 0;
  decryptVersion = havePassword ? version : 0;
  // Versions below 29 use older encryption methods, which are not supported:
  // no key is derived for them.
  DeriveKey(decryptor, password, salt, version < 29, protectInput);
}

int32_t DataPipe::ReadPacked(uint8_t* dest, uint32_t count) {
  int64_t total = 0;
  uint8_t* p = dest;
  int64_t lastRead = 0;
  while (count > 0) {
    int64_t n = packedLeft < int64_t(count) ? packedLeft : int64_t(count);
    if (archive == nullptr || !archive->IsOpen()) return -1;
    // At the end of the entry's data the decoder keeps asking until its read
    // position passes the end; those empty reads need no system call.
    lastRead = n > 0 ? archive->Read(p, uint32_t(n)) : 0;
    if (lastRead < 0) break;
    const FileHeader& header = entryHeader ? *entryHeader : archive->fileHeader;
    if (header.flags & kFileToNextVolume) partCrc = Crc32(partCrc, p, size_t(lastRead));
    volumePackRead += lastRead;
    total += lastRead;
    p += lastRead;
    count -= uint32_t(lastRead);
    packedLeft -= lastRead;
    if (packedLeft != 0 || !volumeContinuation) break;
    if (!MergeNextVolume(*archive)) {
      volumeMissing = true;
      return -1;
    }
  }
  if (archive != nullptr) ReportProgress(archive->blockStartPos + volumePackRead);
  int32_t result;
  if (lastRead < 0) {
    result = -1;
  } else {
    if (decryptVersion != 0 && total > 0) decryptor.DecryptInPlace(dest, size_t((total + 15) & ~int64_t(15)));
    result = int32_t(total);
  }
  UI().PollUserInterface();
  return result;
}

bool DataPipe::MergeNextVolume(ArchiveReader& volume) {
  const BlockType startType = volume.headerType;
  // The header of the entry being read; it holds the continuing part's header
  // once the next volume is open.
  const FileHeader& entry = startType == kBlockSub ? volume.subHeader : volume.fileHeader;
  const bool isSplit = SplitEntry(volume) != nullptr;

  if (isSplit && entry.unpVersion >= 20 && entry.fileCrc != 0xFFFFFFFFu && partCrc != ~entry.fileCrc) {
    // Only a hint: the whole entry's CRC check decides whether it is good.
    wchar archiveName[kNameCap], entryName[kNameCap];
    DisplayName(volume.NarrowName(), volume.WideName(), archiveName, kNameCap);
    ShownName(entry.name, entry.nameW, entryName, kNameCap);
    ReportArchiveMessage(archiveName, UI().LoadText(kMsgPackedCrcFailed), entryName);
  }

  finishedVolumeBytes += volume.Length();
  const VolumeSwitch next = OpenNextVolume(volume, char(commandChar));
  if (!next.namedAsExpected) allVolumeBytes = 0;  // the total is no longer known
  if (!next.opened) return false;

  if (startType == kBlockEnd) {
    volumeContinuation = false;
  } else if (isSplit && !next.headerFound) {
    // The continuing part is not in this volume: nothing more is read for
    // the entry, rather than taking whatever follows as its data.
    volumeContinuation = false;
    packedLeft = 0;
  } else {
    volumeContinuation = (entry.flags & kFileToNextVolume) != 0;
    packedLeft = entry.packedSize64;
  }
  currentVolumeSize = volume.Length();
  volumePackRead = 0;
  partCrc = 0xFFFFFFFFu;
  return true;
}

void DataPipe::ReportProgress(int64_t position) {
  if (!showProgress || archive == nullptr) return;
  if (allVolumeBytes != 0)
    UI().ShowProgress(position + finishedVolumeBytes, allVolumeBytes);
  else
    UI().ShowProgress(position, currentVolumeSize);
}

void DataPipe::WriteUnpacked(const uint8_t* data, uint32_t size) {
  if (memoryOutput) {
    if (size <= memoryLeft) {
      if (size) std::memcpy(memoryDest, data, size);
      memoryDest += size;
      memoryLeft -= size;
    }
  } else if (!testMode && output != nullptr) {
    output->Write(data, size);
  }
  entryUnpWritten += size;
  if (!skipUnpackedCrc) unpackedCrc = Crc32(unpackedCrc, data, size);
  UI().PollUserInterface();
}

void CopyStored(DataPipe& pipe, int64_t size) {
  constexpr uint32_t kBufferSize = 65536;
  GrowArray<uint8_t> buffer(kBufferSize);
  int64_t expected = size;
  int32_t r = pipe.ReadPacked(buffer.Data(), kBufferSize);
  while (r != 0 && r != -1) {
    int64_t n = r < expected ? r : expected;
    pipe.WriteUnpacked(buffer.Data(), uint32_t(n));
    expected -= n;
    r = pipe.ReadPacked(buffer.Data(), kBufferSize);
  }
}

void UnpackEntry(DataPipe& pipe, LzDecoder& decoder, const FileHeader& header, int64_t unpackedSize, bool solid) {
  if (header.method == '0') {
    CopyStored(pipe, unpackedSize);
  } else {
    decoder.outputLimit = unpackedSize;
    decoder.Decode(header.unpVersion, solid);
  }
}

}  // namespace kiv
