// The archive writer's PPM path and the automatic choice between PPM and LZ.
#include <algorithm>

#include "kivpack/archive_writer.h"
#include "kivpack/lz_encoder.h"
#include "support/crc32.h"

namespace kiv::pack {
namespace {

// The start of an entry that the automatic choice codes both ways.
constexpr size_t kSampleSize = 256 * 1024;
// In a running solid group, entries smaller than this keep the group's
// method: a new group would cost them more than the other method saves.
constexpr uint64_t kKeepGroupBelow = 16 * 1024;

// Text and source code: no zero bytes, and control characters other than
// white space are rare. PPM packs such data smaller than LZ, so it gets PPM
// without a trial run of both (which would cost more time than the packing).
bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  size_t odd = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b == 0) return false;
    odd += b < 0x20 && b != '\n' && b != '\r' && b != '\t' && b != '\f';
  }
  return odd * 100 <= size;
}

}  // namespace

bool PpmPaysOff(const uint8_t* sample, size_t size, int level, const PpmEncoderOptions& options) {
  if (size == 0) return false;
  LzEncoder lz(level);
  const size_t lzSize = lz.Encode(sample, size, false).size();
  PpmEncoderOptions trial = options;
  // A quick look: a small model of a moderate order, no match finder.
  trial.memoryMb = std::min(trial.memoryMb, 16);
  trial.order = std::min(trial.order, 6);
  trial.matches = false;
  PpmEncoder ppm(trial);
  const size_t ppmSize = ppm.Encode(sample, size, false).size();
  // PPM decodes several times slower than LZ: it has to win clearly.
  return ppmSize * 100 < lzSize * 97;
}

PackMethod ArchiveWriter::ChooseMethod(DataSource& source, uint64_t size) {
  if (options_.method != PackMethod::kAuto) return options_.method;
  if (options_.filter.mode == FilterOption::kForced) return PackMethod::kLz;
  const bool solid = (options_.mainFlags & kMainSolid) != 0;
  if (solid && solidChain_ && size < kKeepGroupBelow) return chainMethod_;
  // Only a source that can start over may be looked at first.
  if (!source.Rewind()) return PackMethod::kLz;
  std::vector<uint8_t> sample(size_t(std::min<uint64_t>(size, kSampleSize)));
  size_t have = 0;
  while (have < sample.size()) {
    size_t got = 0;
    if (!source.Read(sample.data() + have, sample.size() - have, got) || got == 0) break;
    have += got;
  }
  sample.resize(have);
  if (!source.Rewind()) return PackMethod::kLz;
  // Executables, images and sound get their filters on the LZ path.
  if (options_.filter.mode == FilterOption::kAuto &&
      DetectFilter(sample.data(), sample.size(), size).kind != 0)
    return PackMethod::kLz;
  if (LooksLikeText(sample.data(), sample.size())) return PackMethod::kPpm;
  return PpmPaysOff(sample.data(), sample.size(), options_.level, options_.ppm) ? PackMethod::kPpm
                                                                                : PackMethod::kLz;
}

bool ArchiveWriter::WritePpm(const std::string& name, DataSource& source, uint64_t size,
                             FileHeaderFields& fields, bool& packed, bool continues, bool solid) {
  packed = false;
  const bool canStore = !solid && source.Rewind();
  if (!ppmEncoder_) ppmEncoder_ = std::make_unique<PpmEncoder>(options_.ppm);
  // After an LZ entry the decoder would go on with its LZ tables: the data
  // starts by ending that block, so that a PPM block header follows.
  Bytes switchBytes;
  if (continues && chainMethod_ == PackMethod::kLz) {
    if (!encoder_ || !encoder_->SwitchAway()) continues = false;
    switchBytes = encoder_ ? encoder_->TakeOutput() : Bytes{};
    if (!continues) switchBytes.clear();
  }
  ppmEncoder_->BeginEntry(continues);
  filterWriter_.BeginEntry(continues, options_.filter, size);
  // Parts finished in earlier volumes carry the final method and flags.
  fields.method = uint8_t(kMethodStore + options_.level);
  if (continues) fields.flags |= kFileSolid;

  const uint64_t dataPos = DataSink().Position();
  std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(size + 1, uint64_t(1) << 20)));
  uint32_t crc = 0xFFFFFFFFu;
  uint64_t total = 0, packedSize = switchBytes.size();
  if (!switchBytes.empty() && !DataSink().Write(switchBytes.data(), switchBytes.size()))
    return FailFatally(error_.empty() ? "write error" : error_);
  auto drain = [&] {
    const Bytes out = ppmEncoder_->TakeOutput();
    packedSize += out.size();
    return DataSink().Write(out.data(), out.size());
  };
  // Storing instead is possible only while the entry has not reached into a
  // later volume.
  auto storeInstead = [&] { return canStore && !partSplit_ && packedSize >= size; };
  for (;;) {
    size_t got = 0;
    if (!source.Read(buffer.data(), buffer.size(), got)) return FailFatally("read error: " + name);
    if (got == 0) break;
    if (got > size - total) return FailFatally("file grew while being read: " + name);
    crc = Crc32(crc, buffer.data(), got);
    total += got;
    filterWriter_.Write(*ppmEncoder_, buffer.data(), got);
    if (!drain()) return FailFatally(error_.empty() ? "write error" : error_);
    if (storeInstead()) break;
  }
  if (!storeInstead()) {
    if (total != size) return FailFatally("file shrank while being read: " + name);
    filterWriter_.Finish(*ppmEncoder_);
    ppmEncoder_->EndEntry();
    if (!drain()) return FailFatally(error_.empty() ? "write error" : error_);
  }
  if (storeInstead()) {
    if (!DataSink().Truncate(dataPos)) return FailFatally("write error");
    if (!source.Rewind()) return FailFatally("read error: " + name);
    return true;
  }
  fields.packSize = packedSize;
  fields.fileCrc = ~crc;
  dataBytes_ += packedSize;
  ++methods_.ppm;
  if (!switchBytes.empty()) ++methods_.switches;
  solidChain_ = solid;
  chainMethod_ = PackMethod::kPpm;
  packed = true;
  return true;
}

}  // namespace kiv::pack
