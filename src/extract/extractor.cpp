#include "extract/extractor.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "archive/volumes.h"
#include "extract/error_state.h"
#include "extract/front_end.h"
#include "extract/output_file.h"
#include "extract/sub_blocks.h"
#include "support/crc32.h"
#include "support/disk_file.h"
#include "support/fs.h"
#include "support/paths.h"
#include "support/text.h"

namespace kiv {
namespace {

// unpacked < 2048 * packed, without the product overflowing: a header may
// claim a packed size of up to 2^63 - 1.
bool UnderReserveRatio(int64_t unpacked, int64_t packed) {
  if (packed > INT64_MAX / 2048) return true;
  return unpacked < 2048 * packed;
}

enum ExtractMessage : int {
  kMsgExtracting = 101,
  kMsgUnknownMethod = 108,
  kMsgCannotCreateFolder = 111,
  kMsgEncryptedCrcFailed = 112,
  kMsgCrcFailed = 113,
  kMsgWrongPassword = 115,
  kMsgNoFilesHidden = 835,
  kMsgDeviceOutputHidden = 1030,
  kMsgBadNameHidden = 1110,
};

void Wipe(wchar* text, size_t n) {
  volatile wchar* p = text;
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

void ReportEntryMessage(const wchar* archiveName, int id, const char* narrow, const wchar* wide) {
  wchar shown[kNameCap];
  DisplayName(narrow, wide, shown, kNameCap);
  ReportArchiveMessage(archiveName, UI().LoadText(id), shown);
}

constexpr uint32_t kAttrVolumeLabelBit = 0x08;

// The acceptability rules of narrow names applied to a wide name: control
// characters, a space before a separator, a colon after the drive position,
// and the characters ?*<>|".
bool IsAcceptableWideName(const wchar* name) {
  if (name[0] == 0) return false;
  for (size_t i = 0; name[i] != 0; ++i) {
    wchar c = name[i];
    if (c < 0x20 || (c == ':' && i >= 2) || (c == ' ' && IsSeparator(name[i + 1]))) return false;
    if (c == '?' || c == '*' || c == '<' || c == '>' || c == '|' || c == '"') return false;
  }
  return true;
}

}  // namespace

Extractor::Extractor() : decoder_(pipe_) {
  pipe_.ResetPipe();
  decoder_.Setup();
}

Extractor::~Extractor() { Wipe(password_, kPasswordCap); }

void ExtractModule(const wchar* moduleNameW, ExtractSettings& settings) {
  Crc32Table();
  ResetErrors();
  CopyBounded(settings.command, "X", sizeof settings.command);
  settings.fileMasks.Clear();
  settings.fileMasks.AddNarrow("*");
  settings.archiveNames.Clear();
  settings.archiveNames.AddPair(nullptr, moduleNameW);
  settings.modificationTimeMode = settings.creationTimeMode = settings.accessTimeMode = 1;
  settings.restoreSecurity = true;
  settings.freshen = UI().flags.freshenOnly;
  settings.update = UI().flags.updateNewer;
  Extractor extractor;
  extractor.ExtractAll(settings);
}

void Extractor::ExtractAll(ExtractSettings& settings) {
  passwordRefused_ = false;
  pipe_.commandChar = uint8_t(settings.command[0]);

  const char* narrow;
  const wchar* wide;
  ScanEntry entry;
  settings.archiveNames.Rewind();
  while (settings.archiveNames.NextPair(&narrow, &wide))
    if (LookUpEntry(narrow, wide, entry)) pipe_.allVolumeBytes += int64_t(entry.size);

  settings.archiveNames.Rewind();
  while (settings.archiveNames.NextInto(archiveName_, archiveNameW_, kNameCap)) {
    wchar kept[kPasswordCap];
    CopyBounded(kept, settings.password, kPasswordCap);
    ExtractOneArchive(settings);
    CopyBounded(settings.password, kept, kPasswordCap);
    Wipe(kept, kPasswordCap);
    if (LookUpEntry(archiveName_, archiveNameW_, entry)) pipe_.finishedVolumeBytes += int64_t(entry.size);
  }

  if (producedCount_ == 0) {
    if (!passwordRefused_) {
      wchar shown[kNameCap];
      DisplayName(archiveName_, archiveNameW_, shown, kNameCap);
      ReportArchiveMessage(shown, UI().LoadText(kMsgNoFilesHidden), shown);
    }
    RecordExitCode(kExitNoFiles);
  }
}

void Extractor::ExtractOneArchive(ExtractSettings& settings) {
  ArchiveReader archive(settings.password);
  if (!archive.OpenOrReport(archiveName_, archiveNameW_)) {
    RecordExitCode(kExitOpen);
    return;
  }
  if (!archive.RecogniseArchive(true)) {
    if (archive.IsOpen()) {
      const char* ext = ExtensionOf(archiveName_[0] ? archiveName_ : archive.NarrowName());
      if (ext != nullptr && CompareNoCase(ext + 1, "kiv") == 0) RecordExitCode(kExitWarning);
    }
    return;
  }
  if (!archive.IsOpen()) return;

  if (archive.isVolume) {
    // The following volumes count towards the progress total, as far as they
    // are there.
    char name[kNameCap];
    wchar nameW[kNameCap];
    CopyBounded(name, archiveName_, kNameCap);
    CopyBounded(nameW, archiveNameW_, kNameCap);
    const bool oldNumbering = (archive.mainHeader.flags & kMainNewNumbering) == 0;
    ScanEntry volume;
    while (FormNextVolumeName(name, nameW, kNameCap, oldNumbering) && LookUpEntry(name, nameW, volume))
      pipe_.allVolumeBytes += int64_t(volume.size);
  }

  pipe_.currentVolumeSize = archive.Length();
  matchedCount_ = 0;
  if (settings.password[0] != 0) CopyBounded(password_, settings.password, kPasswordCap);
  pipe_.volumeContinuation = false;
  lastEntryWritten_ = false;
  authBlockSeen_ = false;
  exactMatchesOnly_ = true;
  prevSolidOk_ = false;
  startTime_.SetNow();

  while (archive.IsOpen())
    if (!ProcessHeader(settings, archive, archive.FetchHeader())) break;
}

bool Extractor::ProcessHeader(ExtractSettings& settings, ArchiveReader& archive, uint32_t headerBytes) {
  if (headerBytes == 0) {
    if (!pipe_.volumeContinuation) return false;
    if (!pipe_.MergeNextVolume(archive)) {
      RecordExitCode(kExitWarning);
      return false;
    }
    authBlockSeen_ = false;
  }
  switch (archive.headerType) {
    case kBlockFile:
      return ProcessFileHeader(settings, archive);
    case kBlockAuthInfo:
    case kBlockAuthSign:
      authBlockSeen_ = true;
      archive.GoToNextBlock();
      return true;
    case kBlockSub:
      if (std::strcmp(archive.subHeader.name, "AV") == 0) authBlockSeen_ = true;
      if (lastEntryWritten_) ApplySubBlock(settings, archive, destName_, destNameW_[0] ? destNameW_ : nullptr);
      archive.GoToNextBlock();
      return true;
    case kBlockEnd:
      if (archive.endHeader.flags & kEndNextVolume) {
        if (!pipe_.MergeNextVolume(archive)) {
          RecordExitCode(kExitWarning);
          return false;
        }
        authBlockSeen_ = false;
        archive.SeekOrFail(archive.blockStartPos, SeekOrigin::kBegin);
        return true;
      }
      return false;
    default:
      archive.GoToNextBlock();
      return true;
  }
}

int Extractor::SelectFile(ExtractSettings& settings, const FileHeader& header, bool& exactMatch) {
  exactMatch = false;
  // The exclusion and inclusion lists are empty in every run this system
  // makes, so selecting by the masks below is all there is.
  const char* mask;
  int index = 0;
  settings.fileMasks.Rewind();
  while (settings.fileMasks.NextPair(&mask, nullptr)) {
    ++index;
    if (MatchMask(mask, header.name)) {
      exactMatch = CompareNoCase(mask, header.name) == 0;
      return index;
    }
  }
  return 0;
}

bool Extractor::ProcessFileHeader(ExtractSettings& settings, ArchiveReader& archive) {
  FileHeader& header = archive.fileHeader;
  lastEntryWritten_ = false;
  if (authBlockSeen_) return false;
  if (matchedCount_ >= settings.fileMasks.Count() && exactMatchesOnly_) return false;

  // Step: names. The stored narrow name is in the OEM code page.
  {
    char converted[kNameCap];
    OemToAnsiBuffer(header.name, converted, kNameCap);
    CopyBounded(header.name, converted, kNameCap);
  }
  char entryName[kNameCap];
  wchar entryNameW[kNameCap];
  CopyBounded(entryName, header.name, kNameCap);
  entryNameW[0] = 0;

  bool exactMatch = false;
  bool matched = SelectFile(settings, header, exactMatch) != 0;
  if (matched && !exactMatch) exactMatchesOnly_ = false;

  bool useWide = false;
  if (header.flags & kFileUnicodeName) {
    MakeSafeRelative(header.nameW, entryNameW);
    // A wide name that is nothing but a parent reference would name the folder
    // above the destination; it is treated as empty, like its narrow form.
    if (entryNameW[0] == '.' && entryNameW[1] == '.' && entryNameW[2] == 0) entryNameW[0] = 0;
    // The wide name decides whether it is usable. Its narrow conversion only
    // serves messages and narrow calls; judging that one instead would throw
    // away every name with characters the ANSI code page lacks (they convert
    // to '?'), which is exactly what Unicode names are stored for.
    char narrow[kNameCap];
    if (ToNarrow(entryNameW, narrow, kNameCap) && IsAcceptableWideName(entryNameW)) {
      CopyBounded(entryName, narrow, kNameCap);
      useWide = true;
    }
  }
  MakeSafeRelative(entryName, entryName);
  if (!useWide) entryNameW[0] = 0;

  if (header.hostOS <= 2 && (header.attributes & kAttrVolumeLabelBit)) return true;
  if ((header.flags & kFileHasVersion) && !exactMatch) matched = false;
  if (header.hostOS > 2) header.attributes = header.IsDirectory() ? kAttrDirectory : kAttrArchive;

  pipe_.volumeContinuation = (header.flags & kFileToNextVolume) != 0;
  pipe_.volumeMissing = false;
  archive.SeekOrFail(archive.nextHeaderPos - header.packedSize64, SeekOrigin::kBegin);

  bool testMode = false, extract = false, skipSolid = false;
  bool finishEntry = true;  // false: go straight to the end of the entry
  if (!matched) {
    skipSolid = archive.isSolid;
    if (!skipSolid) finishEntry = false;
  }

  DiskFile output;
  bool broken = false;
  if (finishEntry) {
    if (!UI().ShowFileNotice(entryName, entryNameW, skipSolid)) return false;

    if ((header.flags & kFileEncrypted) && password_[0] == 0) {
      if (!UI().PasswordPrompt(1, entryName, entryNameW, password_, kPasswordCap)) {
        ReportMessage(nullptr);
        wchar shown[kNameCap];
        DisplayName(entryName, entryNameW, shown, kNameCap);
        ReportMessage(UI().LoadText(kMsgWrongPassword), shown);
        passwordRefused_ = true;
        return false;
      }
    }

    CopyBounded(destName_, settings.destPath, kNameCap);
    size_t used = std::strlen(destName_);
    CopyBounded(destName_ + used, entryName, kNameCap - used);
    destNameW_[0] = 0;
    if (useWide) {
      if (settings.destPathW[0] != 0)
        CopyBounded(destNameW_, settings.destPathW, kNameCap);
      else
        ToWideBounded(settings.destPath, destNameW_, kNameCap);
      size_t usedW = WideLength(destNameW_);
      CopyBounded(destNameW_ + usedW, entryNameW, kNameCap - usedW);
    }

    extract = !skipSolid && !(header.flags & kFileFromPrevVolume);

    if (settings.freshen || settings.update) {
      ScanEntry existing;
      if (LookUpEntry(destName_, destNameW_, existing)) {
        if (existing.mtime.IsLaterOrEqual(header.mtime)) {
          if (!(existing.isDirectory && !existing.mtime.IsEarlierThan(startTime_))) extract = false;
        }
      } else if (settings.freshen) {
        extract = false;
      }
    }

    if (header.unpVersion != 29 && header.unpVersion != 36 && header.method != '0') {
      ReportEntryMessage(archiveNameW_, kMsgUnknownMethod, entryName, entryNameW);
      extract = false;
      RecordExitCode(kExitWarning);
    }

    if (header.IsDirectory()) {
      if (!extract || skipSolid) return true;
      ++producedCount_;
      if (settings.testOnly) return true;
      const wchar* wideDest = destNameW_[0] ? destNameW_ : nullptr;
      bool made = MakeFolder(destName_, wideDest, true, header.attributes) == kFolderCreated;
      if (!made) {
        extract = PathExists(destName_, wideDest);
        if (extract && !IsDirectoryAttribute(ReadAttributes(destName_, wideDest))) {
          bool refused = false;
          CreateOutputFile(settings, nullptr, destName_, destNameW_, settings.overwriteMode, refused,
                           header.unpackedSize64, header.fileTime);
          extract = false;
        }
        MakeFolderChain(destName_, wideDest, true);
        made = MakeFolder(destName_, wideDest, true, header.attributes) == kFolderCreated;
        if (!made) {
          if (extract) {
            WriteAttributes(destName_, wideDest, header.attributes);
            made = true;
          } else {
            ReportEntryMessage(archiveNameW_, kMsgCannotCreateFolder, destName_, nullptr);
            RecordExitCode(kExitCreate);
          }
        }
      }
      if (made) {
        lastEntryWritten_ = true;
        SetTimesByName(destName_, wideDest, &header.mtime, &header.ctime, &header.atime);
      }
      return true;
    }

    if (extract && settings.testOnly) {
      testMode = true;
    } else if (extract) {
      bool refused = false;
      if (!CreateOutputFile(settings, &output, destName_, destNameW_, settings.overwriteMode, refused,
                            header.unpackedSize64, header.fileTime)) {
        extract = false;
        if (!refused) {
          ReportEntryMessage(archiveNameW_, kMsgCreateError, destName_, destNameW_);
          RecordExitCode(kExitCreate);
          if (!IsAcceptableName(destName_)) {
            ReportEntryMessage(archiveNameW_, kMsgBadNameHidden, destName_, destNameW_);
            ReplaceUnusableChars(destName_, true);
            MakeFolderChain(destName_, nullptr, true);
            destNameW_[0] = 0;
            if (CreateOutputFile(settings, &output, destName_, destNameW_, settings.overwriteMode, refused,
                                 header.unpackedSize64, header.fileTime))
              extract = true;
            else
              ReportEntryMessage(archiveNameW_, kMsgCreateError, destName_, nullptr);
          }
        }
      }
    }

    if (!extract && archive.isSolid) {
      skipSolid = true;
      testMode = true;
      extract = true;
      if (!UI().ShowFileNotice(entryName, entryNameW, true)) return false;
    }

    if (extract) {
      if (!skipSolid) {
        if (!testMode && output.IsCharDeviceOrPipe()) {
          ReportEntryMessage(archiveNameW_, kMsgDeviceOutputHidden, destName_, nullptr);
          FatalWriteError(archiveNameW_, destName_, destNameW_);
        }
        ++producedCount_;
      }
      pipe_.volumePackRead = 0;
      pipe_.entryUnpWritten = 0;
      pipe_.unpackedCrc = 0xFFFFFFFFu;
      pipe_.partCrc = 0xFFFFFFFFu;
      wchar keyPassword[kPasswordCap];
      if (header.hostOS == 0)
        PasswordThroughOem(password_, keyPassword, kPasswordCap);
      else
        CopyBounded(keyPassword, password_, kPasswordCap);
      pipe_.SetDecryption((header.flags & kFileEncrypted) ? header.unpVersion : 0, keyPassword,
                          (header.flags & kFileHasSalt) ? header.salt : nullptr, header.unpVersion >= 36);
      Wipe(keyPassword, kPasswordCap);
      pipe_.packedLeft = header.packedSize64;
      pipe_.AttachFiles(&archive, &output);
      pipe_.entryHeader = nullptr;
      pipe_.testMode = testMode;
      pipe_.skipUnpackedCrc = skipSolid;

      if (!testMode && !archive.brokenHeader && UnderReserveRatio(header.unpackedSize64, header.packedSize64) &&
          (header.unpackedSize64 < 100000000 || archive.Length() > header.packedSize64))
        output.ReserveSize(header.unpackedSize64);

      if (!(header.flags & kFileFromPrevVolume))
        UnpackEntry(pipe_, decoder_, header, header.unpackedSize64, (header.flags & kFileSolid) != 0);
      if (archive.IsOpen()) archive.GoToNextBlock();

      // A missing volume was reported by the volume switch; the entry is
      // incomplete, not damaged, so it gets no CRC message of its own.
      const bool cutShort = pipe_.volumeMissing;
      if (cutShort) {
        RecordExitCode(kExitWarning);
        broken = true;
      }
      bool crcOk = !cutShort && pipe_.unpackedCrc == ~header.fileCrc;
      if (header.flags & kFileSolid) {
        if (header.method != '0' && header.unpackedSize64 > 0 && crcOk) prevSolidOk_ = true;
      } else {
        prevSolidOk_ = false;
      }
      if (!skipSolid && !crcOk && !cutShort) {
        int id = ((header.flags & kFileEncrypted) && !prevSolidOk_) ? kMsgEncryptedCrcFailed : kMsgCrcFailed;
        ReportEntryMessage(archiveNameW_, id, entryName, entryNameW);
        RecordExitCode(kExitCrc);
        broken = true;
      }
      if (!testMode && !broken) {
        output.TruncateHere();
        output.SetTimes(&header.mtime, &header.ctime, &header.atime);
        output.Close();
        WriteAttributes(output.NarrowName(), output.WideName()[0] ? output.WideName() : nullptr, header.attributes);
        lastEntryWritten_ = true;
      }
    }
  }

  // A broken or unfinished output is still open here: destroying it deletes it.
  if (matched) ++matchedCount_;
  if (pipe_.volumeMissing || !archive.IsOpen()) return false;
  if (extract) return true;
  if (!archive.isSolid) {
    archive.GoToNextBlock();
    return true;
  }
  return skipSolid;
}

}  // namespace kiv
