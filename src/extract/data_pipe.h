// The bridge between the packed data of one entry and wherever its unpacked
// bytes go: reads (and decrypts) packed bytes from the archive, follows split
// entries into the next volume, writes unpacked bytes to the output file or a
// memory block, checksums and counts them, and drives the progress display.
#pragma once
#include <cstdint>

#include "crypt/aes_decryptor.h"
#include "support/common.h"
#include "unpack/unpack_io.h"

namespace kiv {

class ArchiveReader;
class DiskFile;
class LzDecoder;
struct FileHeader;

class DataPipe final : public UnpackIo {
 public:
  DataPipe() { ResetPipe(); }
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  void ResetPipe();
  // A null argument leaves that side unchanged.
  void AttachFiles(ArchiveReader* archive, DiskFile* output);
  void DirectOutputToMemory(uint8_t* dest, uint32_t size);
  void SetDecryption(uint8_t version, const wchar* password, const uint8_t* salt, bool protectInput);

  // Bytes stored at dest, 0 at the end of the entry's data, -1 when reading
  // must stop.
  int32_t ReadPacked(uint8_t* dest, uint32_t count) override;
  void WriteUnpacked(const uint8_t* data, uint32_t size) override;
  // Goes on in the volume after `volume`: checks the part just read, opens
  // the next volume and sets up reading of the continuing part. False when
  // the next volume could not be had (the previous one is open again).
  bool MergeNextVolume(ArchiveReader& volume);

  bool memoryOutput = false;
  uint32_t memoryLeft = 0;
  uint8_t* memoryDest = nullptr;
  int64_t packedLeft = 0;
  bool showProgress = true;
  bool testMode = false;
  bool skipUnpackedCrc = false;
  ArchiveReader* archive = nullptr;
  DiskFile* output = nullptr;
  const FileHeader* entryHeader = nullptr;  // null: the archive's fileHeader
  AesDecryptor decryptor;
  uint8_t commandChar = 0;
  bool volumeContinuation = false;
  bool volumeMissing = false;
  int64_t currentVolumeSize = 0;
  int64_t volumePackRead = 0;
  int64_t entryUnpWritten = 0;
  int64_t finishedVolumeBytes = 0;
  int64_t allVolumeBytes = 0;
  uint32_t unpackedCrc = 0xFFFFFFFFu;
  uint32_t partCrc = 0xFFFFFFFFu;
  uint8_t decryptVersion = 0;

 private:
  void ReportProgress(int64_t position);
};

void CopyStored(DataPipe& pipe, int64_t size);
// Stored entries are copied; packed ones go through the decoder.
void UnpackEntry(DataPipe& pipe, LzDecoder& decoder, const FileHeader& header, int64_t unpackedSize, bool solid);

}  // namespace kiv
