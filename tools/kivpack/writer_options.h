// What an archive writer is asked to make; its parts (volume splitter,
// method planner, solid-group encoder) read the same record.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kivpack/block_writer.h"
#include "kivpack/filter_writer.h"
#include "kivpack/name_encoding.h"
#include "kivpack/ppm_encoder.h"
#include "kivpack/word_filter.h"

namespace kiv::pack {

struct WriterOptions {
  uint16_t mainFlags = 0;  // kMainSolid, kMainIsVolume, ...
  std::optional<uint8_t> encryptVersion;
  NameEncoding names = NameEncoding::kCompact;
  uint8_t unpVersion = kDefaultUnpVersion;
  uint8_t hostOS = kHostWindows;
  // 0 stores file data; 1..5 packs it at that level. With kMainSolid the
  // packed entries form one solid group.
  int level = 0;
  // Filters for packed entries: automatic where they pay, none, or forced.
  FilterOption filter;
  // With a VolumeSink: the most bytes of each volume file (a module written
  // before the archive included). The writer sets the volume flags of the
  // main headers; kMainNewNumbering is the caller's choice.
  uint64_t volumeSize = 0;
  // Not empty: entry data is encrypted (AES-128-CBC, a fresh salt for each
  // entry; the key variant follows unpVersion). With encryptHeaders every
  // header after the main header, and the comment, are encrypted as well
  // (variant by encryptVersion).
  std::u16string password;
  bool encryptHeaders = false;
  // How packed entries are coded: auto picks PPM or LZ per entry, or per
  // stretch of a large entry (a solid group goes on across a change).
  PackMethod method = PackMethod::kAuto;
  // ppm.memoryMb is the most a model gets: each is sized to the bytes it
  // will code (an entry's, or what is left of the input in a solid group).
  PpmEncoderOptions ppm;
  // The bytes of all entries the writer will be given, 0 when not known (a
  // solid group's model then gets the most).
  uint64_t inputBytes = 0;
  // The word list of the word filter, for text in PPM entries (filters
  // automatic); none leaves text unfiltered.
  std::shared_ptr<const WordDictionary> words;
  // Threads the packing may use; the archive is the same for any number.
  int threads = 1;
};

}  // namespace kiv::pack
