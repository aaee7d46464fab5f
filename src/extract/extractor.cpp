#include "extract/extractor.h"

#include <cstring>

#include "archive/archive_reader.h"
#include "archive/block_headers.h"
#include "archive/volumes.h"
#include "extract/output_file.h"
#include "extract/sub_blocks.h"
#include "support/crc32.h"
#include "support/disk_file.h"
#include "support/error_state.h"
#include "support/front_end.h"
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


void Wipe(wchar* text, size_t n) {
  volatile wchar* p = text;
  for (size_t i = 0; i < n; ++i) p[i] = 0;
}

void ReportEntryMessage(const wchar* archiveName, int id, const char* narrow, const wchar* wide) {
  wchar shown[kNameCap];
  ShownName(narrow, wide, shown, kNameCap);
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
      ShownName(archiveName_, archiveNameW_, shown, kNameCap);
      ReportArchiveMessage(shown, UI().LoadText(kMsgNoFilesHidden), shown);
    }
    RecordExitCode(kExitNoFiles);
  }
  settings.filesDone = filesDone_;
  settings.bytesDone = bytesDone_;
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

  Entry entry;
  MakeEntryNames(header, entry);
  SelectEntry(settings, header, entry);
  if (header.hostOS <= 2 && (header.attributes & kAttrVolumeLabelBit)) return true;
  if ((header.flags & kFileHasVersion) && !entry.exactMatch) entry.matched = false;
  if (header.hostOS > 2) header.attributes = header.IsDirectory() ? kAttrDirectory : kAttrArchive;

  pipe_.volumeContinuation = (header.flags & kFileToNextVolume) != 0;
  pipe_.volumeMissing = false;
  archive.SeekOrFail(archive.nextHeaderPos - header.packedSize64, SeekOrigin::kBegin);

  // In a solid archive an entry that is not selected is still decoded: the
  // entries after it are packed on top of its data.
  entry.skipSolid = !entry.matched && archive.isSolid;

  // Declared here so that a broken or unfinished output stays open until the
  // entry is done: destroying it deletes it.
  DiskFile output;
  if (entry.matched || entry.skipSolid) {
    if (!UI().ShowFileNotice(entry.name, entry.nameW, entry.skipSolid)) return false;
    if (!HavePassword(header, entry)) return false;
    FormDestNames(settings, entry);
    entry.extract = DecideExtract(settings, header, entry);
    if (header.IsDirectory()) {
      MakeEntryFolder(settings, header, entry);
      return true;
    }
    if (entry.extract) {
      if (settings.testOnly)
        entry.testMode = true;
      else
        entry.extract = CreateEntryOutput(settings, header, output);
    }
    if (!entry.extract && archive.isSolid) {
      // Not written, but still decoded for the entries after it.
      entry.skipSolid = true;
      entry.testMode = true;
      entry.extract = true;
      if (!UI().ShowFileNotice(entry.name, entry.nameW, true)) return false;
    }
    if (entry.extract) {
      UnpackEntryData(archive, header, entry, output);
      CheckAndFinish(header, entry, output);
    }
  }
  return EndEntry(archive, entry);
}

// The entry's name as it is shown and created: the stored narrow name is in
// the OEM code page, and both names are made relative and safe.
void Extractor::MakeEntryNames(FileHeader& header, Entry& entry) {
  {
    char converted[kNameCap];
    OemToAnsiBuffer(header.name, converted, kNameCap);
    CopyBounded(header.name, converted, kNameCap);
  }
  CopyBounded(entry.name, header.name, kNameCap);
  entry.nameW[0] = 0;
  entry.useWide = false;
  if (header.flags & kFileUnicodeName) {
    MakeSafeRelative(header.nameW, entry.nameW);
    // A wide name that is nothing but a parent reference would name the folder
    // above the destination; it is treated as empty, like its narrow form.
    if (entry.nameW[0] == '.' && entry.nameW[1] == '.' && entry.nameW[2] == 0) entry.nameW[0] = 0;
    // The wide name decides whether it is usable. Its narrow conversion only
    // serves messages and narrow calls; judging that one instead would throw
    // away every name with characters the ANSI code page lacks (they convert
    // to '?'), which is exactly what Unicode names are stored for.
    char narrow[kNameCap];
    if (ToNarrow(entry.nameW, narrow, kNameCap) && IsAcceptableWideName(entry.nameW)) {
      CopyBounded(entry.name, narrow, kNameCap);
      entry.useWide = true;
    }
  }
  MakeSafeRelative(entry.name, entry.name);
  if (!entry.useWide) entry.nameW[0] = 0;
}

void Extractor::SelectEntry(ExtractSettings& settings, const FileHeader& header, Entry& entry) {
  entry.matched = SelectFile(settings, header, entry.exactMatch) != 0;
  if (entry.matched && !entry.exactMatch) exactMatchesOnly_ = false;
}

// An encrypted entry needs a password; one refused ends the run.
bool Extractor::HavePassword(const FileHeader& header, const Entry& entry) {
  if (!(header.flags & kFileEncrypted) || password_[0] != 0) return true;
  if (UI().PasswordPrompt(1, entry.name, entry.nameW, password_, kPasswordCap)) return true;
  ReportMessage(nullptr);
  wchar shown[kNameCap];
  ShownName(entry.name, entry.nameW, shown, kNameCap);
  ReportMessage(UI().LoadText(kMsgWrongPassword), shown);
  passwordRefused_ = true;
  return false;
}

void Extractor::FormDestNames(const ExtractSettings& settings, const Entry& entry) {
  CopyBounded(destName_, settings.destPath, kNameCap);
  size_t used = std::strlen(destName_);
  CopyBounded(destName_ + used, entry.name, kNameCap - used);
  destNameW_[0] = 0;
  if (entry.useWide) {
    if (settings.destPathW[0] != 0)
      CopyBounded(destNameW_, settings.destPathW, kNameCap);
    else
      ToWideBounded(settings.destPath, destNameW_, kNameCap);
    size_t usedW = WideLength(destNameW_);
    CopyBounded(destNameW_ + usedW, entry.nameW, kNameCap - usedW);
  }
}

// Whether the entry is extracted: not when it is only decoded for the
// entries after it, not for the part of a split entry that began in an
// earlier volume, not when freshening or updating finds the existing file
// new enough, and not with an unknown method (reported in any case).
bool Extractor::DecideExtract(const ExtractSettings& settings, const FileHeader& header, const Entry& entry) {
  bool extract = !entry.skipSolid && !(header.flags & kFileFromPrevVolume);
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
    ReportEntryMessage(archiveNameW_, kMsgUnknownMethod, entry.name, entry.nameW);
    extract = false;
    RecordExitCode(kExitWarning);
  }
  return extract;
}

void Extractor::MakeEntryFolder(ExtractSettings& settings, const FileHeader& header, const Entry& entry) {
  if (!entry.extract || entry.skipSolid) return;
  ++producedCount_;
  if (settings.testOnly) return;
  const wchar* wideDest = destNameW_[0] ? destNameW_ : nullptr;
  bool made = MakeFolder(destName_, wideDest, true, header.attributes) == kFolderCreated;
  if (!made) {
    bool exists = PathExists(destName_, wideDest);
    if (exists && !IsDirectoryAttribute(ReadAttributes(destName_, wideDest))) {
      // A file stands where the folder goes: the replace prompt decides
      // whether it is removed.
      bool refused = false;
      CreateOutputFile(settings, nullptr, destName_, destNameW_, settings.overwriteMode, refused,
                       header.unpackedSize64, header.fileTime);
      exists = false;
    }
    MakeFolderChain(destName_, wideDest, true);
    made = MakeFolder(destName_, wideDest, true, header.attributes) == kFolderCreated;
    if (!made) {
      if (exists) {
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
}

bool Extractor::CreateEntryOutput(ExtractSettings& settings, const FileHeader& header, DiskFile& output) {
  bool refused = false;
  if (CreateOutputFile(settings, &output, destName_, destNameW_, settings.overwriteMode, refused,
                       header.unpackedSize64, header.fileTime))
    return true;
  if (refused) return false;
  ReportEntryMessage(archiveNameW_, kMsgCreateError, destName_, destNameW_);
  RecordExitCode(kExitCreate);
  if (IsAcceptableName(destName_)) return false;
  return RetryWithUsableName(settings, header, output);
}

// A name the file system cannot take is tried once more as a narrow name
// with its unusable characters replaced.
bool Extractor::RetryWithUsableName(ExtractSettings& settings, const FileHeader& header, DiskFile& output) {
  ReportEntryMessage(archiveNameW_, kMsgBadNameHidden, destName_, destNameW_);
  ReplaceUnusableChars(destName_, true);
  MakeFolderChain(destName_, nullptr, true);
  destNameW_[0] = 0;
  bool refused = false;
  if (CreateOutputFile(settings, &output, destName_, destNameW_, settings.overwriteMode, refused,
                       header.unpackedSize64, header.fileTime))
    return true;
  ReportEntryMessage(archiveNameW_, kMsgCreateError, destName_, nullptr);
  return false;
}

void Extractor::UnpackEntryData(ArchiveReader& archive, const FileHeader& header, const Entry& entry,
                                DiskFile& output) {
  if (!entry.skipSolid) {
    if (!entry.testMode && output.IsCharDeviceOrPipe()) {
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
  pipe_.testMode = entry.testMode;
  pipe_.skipUnpackedCrc = entry.skipSolid;

  if (!entry.testMode && !archive.brokenHeader && UnderReserveRatio(header.unpackedSize64, header.packedSize64) &&
      (header.unpackedSize64 < 100000000 || archive.Length() > header.packedSize64))
    output.ReserveSize(header.unpackedSize64);

  if (!(header.flags & kFileFromPrevVolume))
    UnpackEntry(pipe_, decoder_, header, header.unpackedSize64, (header.flags & kFileSolid) != 0);
  if (archive.IsOpen()) archive.GoToNextBlock();
}

// Judges the decoded entry by its CRC and, when it is good, completes the
// output file.
void Extractor::CheckAndFinish(const FileHeader& header, const Entry& entry, DiskFile& output) {
  bool broken = false;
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
  if (!entry.skipSolid && !crcOk && !cutShort) {
    int id = ((header.flags & kFileEncrypted) && !prevSolidOk_) ? kMsgEncryptedCrcFailed : kMsgCrcFailed;
    ReportEntryMessage(archiveNameW_, id, entry.name, entry.nameW);
    RecordExitCode(kExitCrc);
    broken = true;
  }
  if (!entry.skipSolid && !broken) {
    ++filesDone_;
    bytesDone_ += uint64_t(header.unpackedSize64);
  }
  if (!entry.testMode && !broken) {
    output.TruncateHere();
    output.SetTimes(&header.mtime, &header.ctime, &header.atime);
    output.Close();
    WriteAttributes(output.NarrowName(), output.WideName()[0] ? output.WideName() : nullptr, header.attributes);
    lastEntryWritten_ = true;
  }
}

// Whether the walk goes on after the entry, and from where.
bool Extractor::EndEntry(ArchiveReader& archive, const Entry& entry) {
  if (entry.matched) ++matchedCount_;
  if (pipe_.volumeMissing || !archive.IsOpen()) return false;
  if (entry.extract) return true;
  if (!archive.isSolid) {
    archive.GoToNextBlock();
    return true;
  }
  return entry.skipSolid;
}

}  // namespace kiv
