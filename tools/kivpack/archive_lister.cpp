#include "kivpack/archive_lister.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "archive/archive_reader.h"
#include "support/error_state.h"
#include "support/front_end.h"
#include "kivpack/file_scan.h"
#include "kivpack/name_encoding.h"
#include "kivpack/volume_files.h"
#include "support/secure_zero.h"
#include "support/text.h"

namespace kiv::pack {
namespace {

std::string FormatSize(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  return buf;
}

// The reader speaks through the process-wide front end and records exit
// codes; a listing is quiet and leaves both as it found them. Its damage
// reports come from what the reader leaves behind instead.
class QuietWalk {
 public:
  QuietWalk() : frontEnd_(UI()), errors_(Errors()) {
    SetFrontEnd(nullptr);
    InitLeadByteTable();
  }
  ~QuietWalk() {
    SetFrontEnd(&frontEnd_);
    Errors() = errors_;
  }
  QuietWalk(const QuietWalk&) = delete;
  QuietWalk& operator=(const QuietWalk&) = delete;

 private:
  FrontEnd& frontEnd_;
  ErrorState errors_;
};

// Why a file cannot be opened, in words.
std::string CannotOpen(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return "cannot open (no such file)";
  if (std::filesystem::is_directory(status)) return "cannot open (a folder, not a file)";
  return "cannot open (no permission to read, or not a regular file)";
}

bool OpenFile(ArchiveReader& reader, const std::filesystem::path& path) {
  reader.Close();
  const std::u16string name = CorePath(path);
  return reader.Open(nullptr, name.c_str(), false, false);
}

// Reads the marker and the main header of the file just opened; the reader
// is then at the block after the main header. A damaged main header is
// tolerated (the caller notes it).
bool ReadArchiveStart(ArchiveReader& reader, std::string& error) {
  if (reader.Length() < int64_t(kMarkerSize)) return error = "not an archive (file too small)", false;
  if (reader.ReadArchiveStart(true) && reader.headerType == kBlockMain) return true;
  uint8_t marker[kMarkerSize];
  BuildArchiveMarker(marker);
  if (std::memcmp(reader.markerBytes, marker, kMarkerSize) != 0)
    return error = "not an archive (no marker found)", false;
  return error = "not an archive (no main header)", false;
}

// Opens the volume after `current` as the extracting side finds it: by the
// set's numbering, or else by old numbering.
bool OpenNextVolume(std::filesystem::path& current, uint16_t mainFlags, ArchiveReader& reader,
                    std::string& error) {
  const VolumeNaming naming = (mainFlags & kMainNewNumbering) ? VolumeNaming::kNew : VolumeNaming::kOld;
  std::filesystem::path next;
  for (VolumeNaming tried : {naming, VolumeNaming::kOld}) {
    if (!NextVolumeName(current, tried, next) || !OpenFile(reader, next)) continue;
    current = next;
    return ReadArchiveStart(reader, error);
  }
  error.clear();
  return false;
}

// The name a header holds, as a reader shows it.
std::u16string ShownName(const FileHeader& header, bool subBlock) {
  if (!subBlock && header.nameW[0] != 0) return header.nameW;
  wchar wide[kNameCap];
  ToWideBounded(OemToAnsi(header.name), wide, kNameCap);
  return wide;
}

// The reader stands in 0x7FFFFFFF:0x7FFFFFFF for a 32-bit size of
// 0xFFFFFFFF (size unknown); a listing shows the stored value.
uint64_t StoredUnpackedSize(const FileHeader& header) {
  if (!(header.flags & kFileHighSizes) && header.unpSizeHigh != 0) return 0xFFFFFFFFu;
  return uint64_t(header.unpackedSize64);
}

ListedEntry MakeEntry(const FileHeader& header, bool subBlock, bool checksumOk) {
  ListedEntry e;
  e.name = ShownName(header, subBlock);
  e.flags = header.flags;
  e.packSize = uint64_t(header.packedSize64);
  e.unpSize = StoredUnpackedSize(header);
  e.hostOS = header.hostOS;
  e.fileCrc = header.fileCrc;
  e.mtime = LocalTime{header.mtime.year,   header.mtime.month,  header.mtime.day,
                      header.mtime.hour,   header.mtime.minute, header.mtime.second,
                      uint32_t(header.mtime.remainder)};
  e.unpVersion = header.unpVersion;
  e.method = header.method;
  e.attributes = header.attributes;
  e.directory = !subBlock && header.IsDirectory();
  e.checksumOk = checksumOk;
  return e;
}

// The walk, from the block after the first volume's main header to the end
// block of the last volume, or to the first damage.
void WalkBlocks(ArchiveReader& reader, std::filesystem::path volume, ArchiveListing& listing,
                std::string& error) {
  const bool encrypted = reader.encryptedHeaders;
  int64_t length = reader.Length();
  bool afterMain = true;  // a comment counts only among the blocks right after the main header
  for (;;) {
    const int64_t pos = reader.Tell();
    reader.brokenHeader = false;
    const uint32_t size = reader.FetchHeader();
    if (size == 0) {
      // Ending exactly at the end of the file is a valid end; beyond it, the
      // last block's data is cut off. A header cut off inside its first
      // (encrypted: salt and first block) bytes counts as the end of the file.
      const int64_t left = length - pos;
      if (encrypted && reader.brokenHeader && left >= int64_t(kSaltSize + 16)) {
        // A header that does not decrypt to its own checksum: the password
        // is wrong, or the archive is damaged there.
        if (listing.entries.empty() && !listing.hasComment && listing.otherBlocks == 0)
          error = "wrong password (the headers do not decrypt)", listing.failure = ListFailure::kPassword;
        else
          listing.problems.push_back("encrypted header does not check at offset " + FormatSize(uint64_t(pos)));
      } else if (!encrypted && reader.brokenHeader && left >= int64_t(kBlockHeaderSize)) {
        listing.problems.push_back("broken header at offset " + FormatSize(uint64_t(pos)));
      } else if ((!encrypted && reader.brokenHeader) || pos > length) {
        listing.problems.push_back("unexpected end of archive");
      }
      return;
    }
    const BlockHeader& common = reader.blockHeader;
    const uint32_t expected = common.type == kBlockOldComment ? kMainHeaderSize : common.headerSize;
    if (size < expected) {
      listing.problems.push_back("unexpected end of archive");
      return;
    }
    if (common.type == kBlockFile || common.type == kBlockSub) {
      const bool subBlock = common.type == kBlockSub;
      FileHeader& header = subBlock ? reader.subHeader : reader.fileHeader;
      const bool checksumOk = !reader.brokenHeader;
      // The reader marks the name of a damaged sub-block.
      const size_t nameLength = std::strlen(header.name);
      if (subBlock && !checksumOk && nameLength >= 5 && std::strcmp(header.name + nameLength - 5, "- ???") == 0)
        header.name[nameLength - 5] = 0;
      ListedEntry e = MakeEntry(header, subBlock, checksumOk);
      if (!checksumOk) listing.problems.push_back("header checksum mismatch: " + Utf16ToUtf8(e.name));
      if (!subBlock) {
        afterMain = false;
        listing.entries.push_back(std::move(e));
      } else if (afterMain && e.name == u"CMT" && !listing.hasComment) {
        listing.hasComment = true;
        listing.commentSize = uint32_t(e.unpSize);
        listing.commentUtf16 = (e.attributes & 0x01) != 0;
      } else if ((e.name == u"ACL" || e.name == u"STM") && !listing.entries.empty()) {
        ListedSubBlock sub;
        sub.kind = Utf16ToUtf8(e.name);
        sub.unpSize = e.unpSize;
        sub.encrypted = (header.flags & kFileEncrypted) != 0;
        if (e.name == u"STM")
          for (size_t i = 0; i + 1 < header.extraData.Count(); i += 2)
            sub.streamName.push_back(char16_t(header.extraData[i] | header.extraData[i + 1] << 8));
        listing.entries.back().subBlocks.push_back(std::move(sub));
      } else {
        ++listing.otherBlocks;
      }
    } else if (common.type == kBlockEnd) {
      if ((common.flags & kEndNextVolume) && (listing.mainFlags & kMainIsVolume)) {
        const std::filesystem::path previous = volume;
        std::string volumeError;
        if (!OpenNextVolume(volume, listing.mainFlags, reader, volumeError)) {
          if (volumeError.empty())
            listing.problems.push_back("the volume after " + PathToUtf8(previous.filename()) + " is missing");
          else
            listing.problems.push_back(PathToUtf8(volume.filename()) + ": " + volumeError);
          return;
        }
        if (reader.encryptedHeaders && reader.password[0] == 0) {
          listing.problems.push_back(PathToUtf8(volume.filename()) + ": the headers are encrypted");
          return;
        }
        listing.volumes.push_back(PathToUtf8(volume.filename()));
        length = reader.Length();
        afterMain = false;
        continue;
      }
      listing.endFound = true;
      return;
    } else {
      afterMain = false;
      ++listing.otherBlocks;
    }
    if (reader.nextHeaderPos > length) {
      listing.problems.push_back("unexpected end of archive");
      return;
    }
    reader.GoToNextBlock();
  }
}

}  // namespace

bool ProbeArchive(const std::filesystem::path& path, ListFailure& failure, std::string& error,
                  bool* encryptedHeaders) {
  QuietWalk quiet;
  wchar passwordBuffer[kPasswordCap] = {};
  ArchiveReader reader(passwordBuffer);
  reader.SetReportErrors(false);
  failure = ListFailure::kNone;
  if (!OpenFile(reader, path)) {
    failure = ListFailure::kCannotOpen;
    return error = CannotOpen(path), false;
  }
  if (!ReadArchiveStart(reader, error)) {
    failure = ListFailure::kNotArchive;
    return false;
  }
  if (encryptedHeaders) *encryptedHeaders = reader.encryptedHeaders;
  return true;
}

bool ReadListing(const std::filesystem::path& path, ArchiveListing& listing, std::string& error,
                 const std::u16string& password) {
  listing = ArchiveListing{};
  QuietWalk quiet;
  wchar passwordBuffer[kPasswordCap] = {};
  ArchiveReader reader(passwordBuffer);
  reader.SetReportErrors(false);
  reader.keepStoredNames = true;
  if (!OpenFile(reader, path)) {
    listing.failure = ListFailure::kCannotOpen;
    return error = CannotOpen(path), false;
  }
  if (!ReadArchiveStart(reader, error)) {
    listing.failure = ListFailure::kNotArchive;
    return false;
  }
  listing.sfxOffset = reader.sfxOffset;
  if (listing.sfxOffset != 0) {
    // The module is found within the first MiB, so it is read whole.
    const int64_t walkStart = reader.Tell();
    Bytes head(listing.sfxOffset);
    if (reader.Seek(0, SeekOrigin::kBegin) &&
        reader.Read(head.data(), uint32_t(head.size())) == int64_t(head.size()))
      listing.module = InspectModule(head, uint64_t(reader.Length()));
    else
      listing.problems.push_back("cannot read the module in front of the archive");
    reader.SeekOrFail(walkStart, SeekOrigin::kBegin);
  }
  listing.mainFlags = reader.mainHeader.flags;
  listing.mainChecksumOk = reader.lastHeaderCrc == reader.mainHeader.crc;
  if (!listing.mainChecksumOk) listing.problems.push_back("main header checksum mismatch");
  if (reader.encryptedHeaders && password.empty())
    return listing.failure = ListFailure::kPassword, error = "the headers are encrypted; give the password (--password-file FILE or --password)",
           false;
  CopyBounded(passwordBuffer, password.c_str(), kPasswordCap);
  error.clear();
  WalkBlocks(reader, path, listing, error);
  SecureZero(passwordBuffer, sizeof passwordBuffer);
  if (!error.empty()) {
    if (listing.failure == ListFailure::kNone) listing.failure = ListFailure::kDamaged;
    return false;
  }
  if (listing.mainFlags & kMainOldComment) listing.hasComment = true;
  return true;
}

void PrintListing(const ArchiveListing& listing, const std::string& archiveName, std::ostream& out) {
  out << "Archive: " << archiveName << "\n";
  if (listing.sfxOffset) out << "Self-extracting module: " << DescribeModule(listing.module) << "\n";
  std::string kinds;
  if (listing.mainFlags & kMainSolid) kinds += " solid";
  if (listing.mainFlags & kMainIsVolume) kinds += " volume";
  if (listing.mainFlags & kMainFirstVolume) kinds += " first-volume";
  if (!kinds.empty()) out << "Archive flags:" << kinds << "\n";
  if (!listing.volumes.empty()) {
    out << "Further volumes:";
    for (const std::string& v : listing.volumes) out << " " << v;
    out << "\n";
  }
  if (listing.hasComment) {
    if (listing.mainFlags & kMainOldComment)
      out << "Comment: old style\n";
    else
      out << "Comment: " << listing.commentSize << " bytes" << (listing.commentUtf16 ? " (UTF-16)" : "")
          << "\n";
  }

  out << "      Packed     Unpacked Ratio Modified            Attr  CRC32    Method   Flags Name\n";
  uint64_t totalPacked = 0, totalUnpacked = 0;
  size_t files = 0, folders = 0;
  for (const ListedEntry& e : listing.entries) {
    char ratio[8] = "    -";
    if (!e.directory && e.unpSize > 0)
      std::snprintf(ratio, sizeof ratio, "%4u%%",
                    unsigned(std::min(999.0, 100.0 * double(e.packSize) / double(e.unpSize) + 0.5)));
    char attrs[6] = ".....";
    if (e.hostOS <= 2) {
      if (e.directory || (e.attributes & kAttrDirectory)) attrs[0] = 'D';
      if (e.attributes & kAttrReadOnly) attrs[1] = 'R';
      if (e.attributes & kAttrHidden) attrs[2] = 'H';
      if (e.attributes & kAttrSystem) attrs[3] = 'S';
      if (e.attributes & kAttrArchive) attrs[4] = 'A';
    } else if (e.directory) {
      attrs[0] = 'D';
    }
    char method[16];
    if (e.method == kMethodStore)
      std::snprintf(method, sizeof method, "store/%u", e.unpVersion);
    else
      std::snprintf(method, sizeof method, "m%c/%u", e.method, e.unpVersion);
    // S solid, E encrypted, < continued from the previous volume, > continued
    // in the next one, ! damaged header.
    char flags[6] = ".....";
    if (e.flags & kFileSolid) flags[0] = 'S';
    if (e.flags & kFileEncrypted) flags[1] = 'E';
    if (e.flags & kFileFromPrevVolume) flags[2] = '<';
    if (e.flags & kFileToNextVolume) flags[3] = '>';
    if (!e.checksumOk) flags[4] = '!';
    char line[160];
    std::snprintf(line, sizeof line, "%12s %12s %s %04d-%02d-%02d %02d:%02d:%02d %s %08X %-8s %s ",
                  FormatSize(e.packSize).c_str(), FormatSize(e.unpSize).c_str(), ratio, e.mtime.year,
                  e.mtime.month, e.mtime.day, e.mtime.hour, e.mtime.minute, e.mtime.second, attrs,
                  unsigned(e.fileCrc), method, flags);
    std::u16string name = e.name;
#ifndef _WIN32
    // Names are shown with the system's separators.
    std::replace(name.begin(), name.end(), u'\\', u'/');
#endif
    out << line << Utf16ToUtf8(name) << "\n";
    for (const ListedSubBlock& sub : e.subBlocks) {
      out << std::string(68, ' ') << "+ ";
      if (sub.kind == "ACL") out << "security descriptor";
      else out << "stream " << Utf16ToUtf8(sub.streamName);
      out << ", " << sub.unpSize << (sub.unpSize == 1 ? " byte" : " bytes") << (sub.encrypted ? ", encrypted" : "")
          << "\n";
    }
    totalPacked += e.packSize;
    // The later parts of a split entry are the same entry again.
    if (e.flags & kFileFromPrevVolume) continue;
    totalUnpacked += e.unpSize;
    (e.directory ? folders : files) += 1;
  }
  out << files << (files == 1 ? " file, " : " files, ") << folders
      << (folders == 1 ? " folder, " : " folders, ") << totalUnpacked << " bytes unpacked, "
      << totalPacked << " bytes packed\n";
  if (!listing.endFound) out << "No end-of-archive block.\n";
  for (const std::string& p : listing.problems) out << "Warning: " << p << "\n";
}

}  // namespace kiv::pack
