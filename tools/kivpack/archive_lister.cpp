#include "kivpack/archive_lister.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>

#include "crypt/aes_decryptor.h"
#include "crypt/key_derivation.h"
#include "kivpack/file_scan.h"
#include "kivpack/name_encoding.h"
#include "kivpack/volume_files.h"

namespace kiv::pack {
namespace {

// The marker is looked for at offset 0 and then at 7 .. 1,048,560, the range
// the self-extracting module searches.
constexpr size_t kSearchBytes = 1048560;

// Field reader over one header: a field that does not fit reads as 0 and
// does not advance, as in the archive reader.
class FieldReader {
 public:
  explicit FieldReader(const Bytes& h) : h_(h) {}
  size_t pos = 0;
  uint32_t Get(size_t width) {
    if (pos + width > h_.size()) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint32_t(h_[pos + i]) << (8 * i);
    pos += width;
    return v;
  }

 private:
  const Bytes& h_;
};

class ArchiveInput {
 public:
  explicit ArchiveInput(const std::filesystem::path& path) : file_(path, std::ios::binary) {
    if (file_.seekg(0, std::ios::end)) length_ = uint64_t(std::streamoff(file_.tellg()));
  }
  bool IsOpen() const { return file_.is_open(); }
  uint64_t Length() const { return length_; }
  // Reads up to n bytes at offset; the count actually read.
  size_t ReadAt(uint64_t offset, size_t n, Bytes& out) {
    out.resize(n);
    file_.clear();
    if (!file_.seekg(std::streamoff(offset))) return out.clear(), 0;
    file_.read(reinterpret_cast<char*>(out.data()), std::streamsize(n));
    out.resize(size_t(file_.gcount()));
    return out.size();
  }

 private:
  std::ifstream file_;
  uint64_t length_ = 0;
};

// Reads the header at offset: 7 bytes, then the rest. Empty when nothing is
// there; shorter than headerSize when the file ends inside it.
Bytes ReadHeader(ArchiveInput& in, uint64_t offset) {
  Bytes head;
  if (in.ReadAt(offset, 7, head) < 7) return head;
  const uint8_t type = head[2];
  const uint16_t flags = uint16_t(head[3] | head[4] << 8);
  const uint16_t size = uint16_t(head[5] | head[6] << 8);
  if (size < 7) return head;
  size_t rest = size - 7u;
  if (type == kBlockOldComment || (type == kBlockMain && (flags & kMainOldComment))) rest = 6;
  Bytes tail;
  in.ReadAt(offset + 7, rest, tail);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// An encrypted header: the salt, then whole AES blocks. `overhead` gets the
// bytes the header takes beyond its headerSize (salt and padding).
Bytes ReadEncryptedHeader(ArchiveInput& in, uint64_t offset, const std::u16string& password,
                          bool protectInput, uint64_t& overhead) {
  Bytes salt, head;
  overhead = 0;
  if (in.ReadAt(offset, 8, salt) < 8) return {};
  AesDecryptor decryptor;
  DeriveKey(decryptor, password.c_str(), salt.data(), false, protectInput);
  if (in.ReadAt(offset + 8, 16, head) < 16) return {};
  decryptor.DecryptInPlace(head.data(), 16);
  const size_t size = size_t(head[5] | head[6] << 8);
  const size_t padded = (size + 15) & ~size_t(15);
  if (padded > 16) {
    Bytes tail;
    in.ReadAt(offset + 8 + 16, padded - 16, tail);
    decryptor.DecryptInPlace(tail.data(), tail.size() & ~size_t(15));
    head.insert(head.end(), tail.begin(), tail.end());
  }
  if (size >= 7 && head.size() >= padded) {
    overhead = 8 + padded - size;
    head.resize(size);
  }
  return head;
}

uint16_t HeaderSize(const Bytes& h) { return uint16_t(h[5] | h[6] << 8); }
uint16_t StoredCrc(const Bytes& h) { return uint16_t(h[0] | h[1] << 8); }

// Decodes a file header or sub-block; checkedEnd is where its checksum ends.
ListedEntry DecodeEntry(const Bytes& h, size_t& checkedEnd, uint32_t& subExtra) {
  ListedEntry e;
  FieldReader r(h);
  r.pos = 3;
  e.flags = uint16_t(r.Get(2));
  const uint16_t headerSize = uint16_t(r.Get(2));
  const uint32_t packLow = r.Get(4);
  const uint32_t unpLow = r.Get(4);
  e.hostOS = uint8_t(r.Get(1));
  e.fileCrc = r.Get(4);
  TimeValue mtime;
  mtime.dosTime = r.Get(4);
  e.unpVersion = uint8_t(r.Get(1));
  e.method = uint8_t(r.Get(1));
  const uint16_t nameSize = uint16_t(r.Get(2));
  e.attributes = r.Get(4);
  uint64_t packHigh = 0, unpHigh = 0;
  if (e.flags & kFileHighSizes) {
    packHigh = r.Get(4);
    unpHigh = r.Get(4);
  }
  e.packSize = packHigh << 32 | packLow;
  e.unpSize = unpHigh << 32 | unpLow;

  const size_t nameStart = r.pos;
  const size_t nameAvail = std::min<size_t>(nameSize, h.size() > nameStart ? h.size() - nameStart : 0);
  const uint8_t* field = h.data() + nameStart;
  const size_t fieldSize = std::min<size_t>(nameAvail, 4095);
  r.pos = nameAvail == nameSize ? nameStart + nameSize : r.pos;
  const size_t narrowSize =
      size_t(std::find(field, field + fieldSize, uint8_t(0)) - field);

  const bool sub = h[2] == kBlockSub;
  subExtra = 0;
  if (sub) {
    const int64_t extra = int64_t(headerSize) - nameSize - 32 - ((e.flags & kFileHasSalt) ? 8 : 0);
    if (extra > 0 && r.pos + size_t(extra) <= h.size()) {
      subExtra = uint32_t(extra);
      r.pos += size_t(extra);
    }
    e.name = OemToUtf16(field, std::min<size_t>(narrowSize, 1023));
  } else {
    if (e.flags & kFileUnicodeName) {
      e.name = narrowSize == fieldSize ? DecodeUtf8Name(field, fieldSize)
                                       : DecodeCompactName(field, fieldSize, narrowSize);
    }
    if (e.name.empty()) e.name = OemToUtf16(field, std::min<size_t>(narrowSize, 1023));
    e.directory = (e.flags & kFileDirectoryMask) == kFileDirectoryMask ||
                  (e.unpVersion < 20 && (e.attributes & kAttrDirectory));
  }
  if ((e.flags & kFileHasSalt) && r.pos + 8 <= h.size()) r.pos += 8;

  if (e.flags & kFileExtendedTime) {
    const uint16_t groups = uint16_t(r.Get(2));
    for (int t = 0; t < 4; ++t) {
      const unsigned g = (groups >> (12 - 4 * t)) & 0xF;
      if ((g & 8) == 0) continue;
      TimeValue value = t == 0 ? mtime : TimeValue{r.Get(4), false, 0};
      value.oddSecond = (g & 4) != 0;
      const unsigned count = g & 3;
      for (unsigned j = 0; j < count; ++j)
        value.remainder |= r.Get(1) << (8 * (3 - count + j));
      if (t == 0) mtime = value;
    }
  }
  e.mtime = FromTimeValue(mtime);
  checkedEnd = (e.flags & kFileInlineComment) ? r.pos : h.size();
  return e;
}

std::string FormatSize(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  return buf;
}

// Finds the marker and reads the main header; pos is then at the block after
// the main header.
bool ReadArchiveStart(ArchiveInput& in, uint64_t& sfxOffset, Bytes& main, uint64_t& pos,
                      std::string& error) {
  if (!in.IsOpen()) return error = "cannot open the archive", false;
  sfxOffset = 0;
  Bytes probe;
  if (in.ReadAt(0, 7, probe) < 7) return error = "not an archive (file too small)", false;
  const Bytes marker = ArchiveMarker();
  if (std::memcmp(probe.data(), marker.data(), 7) != 0) {
    Bytes area;
    in.ReadAt(7, kSearchBytes, area);
    bool found = false;
    for (size_t i = 0; i + 7 <= area.size(); ++i) {
      if (area[i] == marker[0] && std::memcmp(&area[i], marker.data(), 7) == 0) {
        sfxOffset = 7 + i;
        found = true;
        break;
      }
    }
    if (!found) return error = "not an archive (no marker found)", false;
  }

  pos = sfxOffset + 7;
  main = ReadHeader(in, pos);
  if (main.size() < 7 || main[2] != kBlockMain || HeaderSize(main) < 7)
    return error = "not an archive (no main header)", false;
  pos += HeaderSize(main);
  return true;
}

// Opens the volume after `current` as the extracting side finds it: by the
// set's numbering, or else by old numbering.
bool OpenNextVolume(std::filesystem::path& current, uint16_t mainFlags, ArchiveInput& in) {
  const VolumeNaming naming = (mainFlags & kMainNewNumbering) ? VolumeNaming::kNew : VolumeNaming::kOld;
  std::filesystem::path next;
  for (VolumeNaming tried : {naming, VolumeNaming::kOld}) {
    if (!NextVolumeName(current, tried, next)) continue;
    ArchiveInput candidate(next);
    if (candidate.IsOpen()) {
      in = std::move(candidate);
      current = next;
      return true;
    }
  }
  return false;
}

// The encryption version byte picks the key variant of the headers.
bool ProtectsInput(const Bytes& main, uint16_t mainFlags) {
  return (mainFlags & kMainHasEncryptVersion) && !(mainFlags & kMainOldComment) && main.size() > 13 &&
         main[13] > 35;
}

}  // namespace

bool ReadListing(const std::filesystem::path& path, ArchiveListing& listing, std::string& error,
                 const std::u16string& password) {
  listing = ArchiveListing{};
  ArchiveInput in(path);
  uint64_t pos = 0;
  Bytes main;
  if (!ReadArchiveStart(in, listing.sfxOffset, main, pos, error)) return false;
  listing.mainFlags = uint16_t(main[3] | main[4] << 8);
  listing.mainChecksumOk = HeaderChecksum(main.data(), main.size()) == StoredCrc(main);
  if (!listing.mainChecksumOk) listing.problems.push_back("main header checksum mismatch");
  const bool encrypted = (listing.mainFlags & kMainEncryptedHeaders) != 0;
  if (encrypted && password.empty())
    return error = "the headers are encrypted; give the password (--password-file FILE or --password)",
           false;
  bool protectInput = ProtectsInput(main, listing.mainFlags);
  std::filesystem::path volume = path;

  bool afterMain = true;  // a comment counts only among the blocks right after the main header
  for (;;) {
    uint64_t overhead = 0;
    const Bytes h = encrypted ? ReadEncryptedHeader(in, pos, password, protectInput, overhead) : ReadHeader(in, pos);
    if (encrypted && !h.empty() && (h.size() < 7 || HeaderChecksum(h.data(), h.size()) != StoredCrc(h))) {
      // A header that does not decrypt to its own checksum: the password is
      // wrong, or the archive is damaged there.
      if (listing.entries.empty() && !listing.hasComment && listing.otherBlocks == 0)
        return error = "the password is wrong (the headers do not decrypt)", false;
      listing.problems.push_back("encrypted header does not check at offset " + FormatSize(pos));
      break;
    }
    if (h.empty()) {
      // Ending exactly at the end of the file is a valid end; beyond it, the
      // last block's data is cut off.
      if (pos > in.Length()) listing.problems.push_back("unexpected end of archive");
      break;
    }
    if (h.size() < 7) {
      listing.problems.push_back("unexpected end of archive");
      break;
    }
    const uint16_t headerSize = HeaderSize(h);
    if (headerSize < 7) {
      listing.problems.push_back("broken header at offset " + FormatSize(pos));
      break;
    }
    const uint8_t type = h[2];
    const uint16_t flags = uint16_t(h[3] | h[4] << 8);
    const size_t expected = (type == kBlockOldComment) ? 13 : headerSize;
    if (h.size() < expected) {
      listing.problems.push_back("unexpected end of archive");
      break;
    }
    uint64_t next = pos + headerSize + overhead;
    if (type == kBlockFile || type == kBlockSub) {
      size_t checkedEnd = h.size();
      uint32_t subExtra = 0;
      ListedEntry e = DecodeEntry(h, checkedEnd, subExtra);
      e.checksumOk = HeaderChecksum(h.data(), checkedEnd) == StoredCrc(h);
      next += e.packSize;
      if (!e.checksumOk)
        listing.problems.push_back("header checksum mismatch: " + Utf16ToUtf8(e.name));
      if (type == kBlockFile) {
        afterMain = false;
        listing.entries.push_back(std::move(e));
      } else if (afterMain && e.name == u"CMT" && !listing.hasComment) {
        listing.hasComment = true;
        listing.commentSize = uint32_t(e.unpSize);
        listing.commentUtf16 = (e.attributes & 0x01) != 0;
      } else {
        ++listing.otherBlocks;
      }
    } else if (type == kBlockEnd) {
      if ((flags & kEndNextVolume) && (listing.mainFlags & kMainIsVolume)) {
        if (!OpenNextVolume(volume, listing.mainFlags, in)) {
          listing.problems.push_back("the volume after " + PathToUtf8(volume.filename()) + " is missing");
          break;
        }
        uint64_t sfxOffset = 0;
        std::string volumeError;
        if (!ReadArchiveStart(in, sfxOffset, main, pos, volumeError)) {
          listing.problems.push_back(PathToUtf8(volume.filename()) + ": " + volumeError);
          break;
        }
        protectInput = ProtectsInput(main, uint16_t(main[3] | main[4] << 8));
        listing.volumes.push_back(PathToUtf8(volume.filename()));
        afterMain = false;
        continue;
      }
      listing.endFound = true;
      break;
    } else {
      afterMain = false;
      ++listing.otherBlocks;
      if (flags & kBlockHasDataSize) {
        FieldReader r(h);
        r.pos = 7;
        next += r.Get(4);
      }
    }
    if (next <= pos) {
      listing.problems.push_back("broken header at offset " + FormatSize(pos));
      break;
    }
    pos = next;
  }
  if (listing.mainFlags & kMainOldComment) listing.hasComment = true;
  return true;
}

void PrintListing(const ArchiveListing& listing, const std::string& archiveName, std::ostream& out) {
  out << "Archive: " << archiveName << "\n";
  if (listing.sfxOffset) out << "Self-extracting module: " << listing.sfxOffset << " bytes\n";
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
    out << line << Utf16ToUtf8(e.name) << "\n";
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
