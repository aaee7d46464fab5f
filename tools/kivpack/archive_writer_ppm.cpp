// The archive writer's PPM path and the automatic choice between PPM and LZ.
#include <algorithm>

#include "kivpack/archive_writer.h"
#include "kivpack/lz_encoder.h"
#include "kivpack/word_filter.h"

namespace kiv::pack {
namespace {

// The start of an entry that the automatic choice codes both ways.
constexpr size_t kSampleSize = 256 * 1024;
// In a running solid group, entries smaller than this keep the group's
// method: a new group would cost them more than the other method saves.
constexpr uint64_t kKeepGroupBelow = 16 * 1024;
// Inside an entry: pieces that are judged text or not, and the shortest
// stretch worth a switch of method (each switch costs an LZ table set, a PPM
// block header and the range coder's final bytes, and a fresh LZ window).
constexpr size_t kPiece = 64 * 1024;
constexpr uint64_t kMinStretch = 256 * 1024;
// Text entries of a plain archive this large get the word filter.
constexpr uint64_t kWordsAlone = 1 << 20;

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

namespace {

// Reads until `size` bytes are there or the source ends.
size_t ReadFull(DataSource& source, uint8_t* data, size_t size) {
  size_t have = 0;
  while (have < size) {
    size_t got = 0;
    if (!source.Read(data + have, size - have, got) || got == 0) break;
    have += got;
  }
  return have;
}

// Joins neighbours of one method; then, shortest first, gives each stretch
// too short for a switch the method of its longer neighbour.
void MergeStretches(std::vector<ArchiveWriter::Stretch>& plan) {
  for (;;) {
    std::vector<ArchiveWriter::Stretch> merged;
    for (const auto& s : plan) {
      if (!merged.empty() && merged.back().method == s.method) merged.back().size += s.size;
      else merged.push_back(s);
    }
    plan.swap(merged);
    if (plan.size() < 2) return;
    size_t shortest = 0;
    for (size_t i = 1; i < plan.size(); ++i)
      if (plan[i].size < plan[shortest].size) shortest = i;
    if (plan[shortest].size >= kMinStretch) return;
    const bool before = shortest > 0 && (shortest + 1 == plan.size() ||
                                         plan[shortest - 1].size >= plan[shortest + 1].size);
    plan[shortest].method = plan[before ? shortest - 1 : shortest + 1].method;
  }
}

}  // namespace

std::vector<ArchiveWriter::Stretch> ArchiveWriter::PlanStretches(DataSource& source, uint64_t size) {
  if (options_.method != PackMethod::kAuto || options_.filter.mode == FilterOption::kForced ||
      size < 2 * kMinStretch || !source.Rewind())
    return {};
  // Text pieces go to PPM, the rest to LZ.
  std::vector<Stretch> plan;
  std::vector<uint8_t> piece(kPiece);
  uint64_t total = 0;
  for (;;) {
    const size_t got = ReadFull(source, piece.data(), piece.size());
    if (got == 0) break;
    // Executables, images and sound get their filters as a whole, on the
    // LZ path.
    if (total == 0 && options_.filter.mode == FilterOption::kAuto &&
        DetectFilter(piece.data(), got, size).kind != 0)
      break;
    plan.push_back({got, LooksLikeText(piece.data(), got) ? PackMethod::kPpm : PackMethod::kLz});
    total += got;
  }
  if (!source.Rewind() || total != size) return {};
  MergeStretches(plan);
  if (plan.size() < 2) return {};
  // The other stretches get PPM too where a trial at their start says so.
  std::vector<uint8_t> sample;
  for (auto& s : plan) {
    uint64_t skip = s.size;  // up to the next stretch
    if (s.method == PackMethod::kLz) {
      sample.resize(size_t(std::min<uint64_t>(s.size, kSampleSize)));
      if (ReadFull(source, sample.data(), sample.size()) != sample.size())
        return source.Rewind(), std::vector<Stretch>{};
      if (PpmPaysOff(sample.data(), sample.size(), options_.level, options_.ppm))
        s.method = PackMethod::kPpm;
      skip -= sample.size();
    }
    while (skip > 0) {
      const size_t got = ReadFull(source, piece.data(), size_t(std::min<uint64_t>(skip, kPiece)));
      if (got == 0) return source.Rewind(), std::vector<Stretch>{};
      skip -= got;
    }
  }
  if (!source.Rewind()) return {};
  MergeStretches(plan);
  return plan;
}

bool ArchiveWriter::WriteMixed(const std::string& name, DataSource& source, uint64_t size,
                               FileHeaderFields& fields, bool& packed, bool continues, bool solid,
                               const std::vector<Stretch>& plan) {
  packed = false;
  const bool canStore = !solid && source.Rewind();
  LzEncoder& lz = Lz();
  if (!ppmEncoder_) ppmEncoder_ = std::make_unique<PpmEncoder>(options_.ppm);
  PpmEncoder& ppm = *ppmEncoder_;
  PackMethod current = plan[0].method;
  size_t switches = 0;
  Bytes switchBytes;
  if (continues && chainMethod_ == PackMethod::kLz && current == PackMethod::kPpm) {
    switchBytes = LeaveLzBlock(continues);
    switches += !switchBytes.empty();
  } else if (continues && chainMethod_ == PackMethod::kPpm && current == PackMethod::kLz) {
    ++switches;
  }
  // Each encoder follows the decoder's window through the other's blocks:
  // the PPM side keeps the model and the history of a running group, the
  // LZ side its window when the group's last block was LZ.
  ppm.BeginEntry(continues);
  const bool lzContinues = continues && lzFollows_;
  if (current == PackMethod::kLz) lz.BeginEntry(lzContinues);
  else if (!lzContinues) lz.ForgetHistory();
  // No filter inside such an entry (a filtered file is planned as a whole),
  // but the filter writer follows the group.
  filterWriter_.BeginEntry(continues, FilterOption{FilterOption::kNone}, size);
  fields.method = uint8_t(kMethodStore + options_.level);
  if (continues) fields.flags |= kFileSolid;

  auto take = [&] { return current == PackMethod::kLz ? lz.TakeOutput() : ppm.TakeOutput(); };
  uint64_t left = plan[0].size;
  size_t next = 1;
  auto feed = [&](const uint8_t* p, size_t got) {
    Bytes out;
    while (got > 0) {
      if (left == 0) {
        // The end of a stretch: the block ends, the other kind follows.
        if (current == PackMethod::kLz) lz.EndBlockInEntry();
        else ppm.EndBlock();
        const Bytes ended = take();
        out.insert(out.end(), ended.begin(), ended.end());
        current = plan[next].method;
        left = plan[next++].size;
        ++switches;
        if (current == PackMethod::kLz) lz.BeginEntry(true);
      }
      const size_t n = size_t(std::min<uint64_t>(got, left));
      if (current == PackMethod::kLz) {
        lz.Write(p, n);
        ppm.Skip(p, n);
      } else {
        ppm.Write(p, n);
        lz.AddHistory(p, n);
      }
      p += n;
      got -= n;
      left -= n;
    }
    const Bytes coded = take();
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
  };
  auto finish = [&] {
    if (current == PackMethod::kLz) lz.EndEntry();
    else ppm.EndEntry();
    return take();
  };
  bool stored = false;
  if (!PumpEntry(name, source, size, canStore, switchBytes, feed, finish, fields, stored))
    return false;
  if (stored) return true;
  ++methods_.mixed;
  methods_.switches += switches;
  solidChain_ = solid;
  chainMethod_ = current;
  lzFollows_ = true;
  packed = true;
  return true;
}

Bytes ArchiveWriter::LeaveLzBlock(bool& continues) {
  LzEncoder& lz = Lz();
  continues = lz.SwitchAway();
  Bytes ending = lz.TakeOutput();
  if (!continues) ending.clear();
  return ending;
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
    switchBytes = LeaveLzBlock(continues);
    // This entry's bytes do not reach the LZ encoder.
    Lz().ForgetHistory();
  }
  ppmEncoder_->BeginEntry(continues);
  // The word filter's program and list cost a few kilobytes in each entry
  // of a plain archive, once in a solid group.
  const bool words = solid || size >= kWordsAlone;
  filterWriter_.BeginEntry(continues, options_.filter, size, words ? options_.words.get() : nullptr);
  // Parts finished in earlier volumes carry the final method and flags.
  fields.method = uint8_t(kMethodStore + options_.level);
  if (continues) fields.flags |= kFileSolid;

  auto feed = [&](const uint8_t* data, size_t got) {
    filterWriter_.Write(*ppmEncoder_, data, got);
    return ppmEncoder_->TakeOutput();
  };
  auto finish = [&] {
    filterWriter_.Finish(*ppmEncoder_);
    ppmEncoder_->EndEntry();
    return ppmEncoder_->TakeOutput();
  };
  bool stored = false;
  if (!PumpEntry(name, source, size, canStore, switchBytes, feed, finish, fields, stored))
    return false;
  if (stored) return true;
  ++methods_.ppm;
  if (!switchBytes.empty()) ++methods_.switches;
  solidChain_ = solid;
  chainMethod_ = PackMethod::kPpm;
  lzFollows_ = false;
  packed = true;
  return true;
}

}  // namespace kiv::pack
