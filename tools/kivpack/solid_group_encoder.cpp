#include "kivpack/solid_group_encoder.h"

#include <algorithm>

#include "kivpack/lz_encoder.h"
#include "kivpack/ppm_encoder.h"

namespace kiv::pack {
namespace {

// Text entries of a plain archive this large get the word filter.
constexpr uint64_t kWordsAlone = 1 << 20;

}  // namespace

SolidGroupEncoder::SolidGroupEncoder(const WriterOptions& options)
    : options_(options), solid_((options.mainFlags & kMainSolid) != 0) {}

SolidGroupEncoder::~SolidGroupEncoder() = default;

std::optional<PackMethod> SolidGroupEncoder::RunningMethod() const {
  if (solid_ && chain_) return chainMethod_;
  return std::nullopt;
}

LzEncoder& SolidGroupEncoder::Lz() {
  if (!lz_) {
    LzEncoderOptions encoderOptions;
    encoderOptions.level = options_.level;
    encoderOptions.solidGroups = solid_;
    encoderOptions.chunkSource = chunkSource_;
    lz_ = std::make_unique<LzEncoder>(encoderOptions);
  }
  return *lz_;
}

PpmEncoder& SolidGroupEncoder::Ppm() {
  if (!ppm_) ppm_ = std::make_unique<PpmEncoder>(options_.ppm);
  return *ppm_;
}

bool SolidGroupEncoder::Encode(const std::vector<Stretch>& plan, uint64_t size, FileHeaderFields& fields,
                               const EntryPump& pump) {
  const bool continues = solid_ && chain_;
  bool ok;
  if (plan.size() > 1) ok = EncodeMixed(size, fields, continues, plan, pump);
  else if (plan[0].method == PackMethod::kPpm) ok = EncodePpm(size, fields, continues, pump);
  else ok = EncodeLz(size, fields, continues, pump);
  bytesBefore_ += size;
  return ok;
}

void SolidGroupEncoder::SizePpmModel(uint64_t size) {
  // A plain entry starts a model of its own. A solid group keeps the model
  // to its end; with the input's size unknown it gets the most.
  uint64_t ahead = size;
  if (solid_) {
    ahead = options_.inputBytes > bytesBefore_ + size ? options_.inputBytes - bytesBefore_ : size;
    if (options_.inputBytes == 0) ahead = UINT64_MAX;
  }
  Ppm().SizeModel(ahead);
}

bool SolidGroupEncoder::EncodeLz(uint64_t size, FileHeaderFields& fields, bool continues,
                                 const EntryPump& pump) {
  // After PPM entries the LZ encoder's window is not the decoder's any more:
  // it starts afresh, with a table set of its own.
  LzEncoder& lz = Lz();
  lz.BeginEntry(continues && lzFollows_);
  filterWriter_.BeginEntry(continues, options_.filter, size);
  // The PPM encoder of the group keeps the bytes as history for its matches
  // when they reach the window unchanged.
  PpmEncoder* ppmHistory = continues && ppm_ ? ppm_.get() : nullptr;
  const uint64_t filteredBefore = filterWriter_.FilteredBlocks();
  // Parts finished in earlier volumes carry the final method and flags.
  fields.method = uint8_t(kMethodStore + options_.level);
  if (continues) fields.flags |= kFileSolid;

  EntryCoding coding;
  coding.feed = [&](const uint8_t* data, size_t got) {
    filterWriter_.Write(lz, data, got);
    if (ppmHistory) ppmHistory->Skip(data, got);
    return lz.TakeOutput();
  };
  coding.finish = [&] {
    filterWriter_.Finish(lz);
    lz.EndEntry();
    return lz.TakeOutput();
  };
  bool stored = false;
  if (!pump(coding, stored)) return false;
  if (stored) return true;
  if (ppmHistory && filterWriter_.FilteredBlocks() != filteredBefore) {
    // The window holds the filtered form of the entry.
    if (filterWriter_.KeepsLength()) ppmHistory->MarkUnknown(size_t(size));
    else ppmHistory->ForgetHistory();
  }
  ++methods_.lz;
  if (continues && chainMethod_ != PackMethod::kLz) ++methods_.switches;
  chain_ = solid_;
  chainMethod_ = PackMethod::kLz;
  lzFollows_ = true;
  return true;
}

bool SolidGroupEncoder::EncodeMixed(uint64_t size, FileHeaderFields& fields, bool continues,
                                    const std::vector<Stretch>& plan, const EntryPump& pump) {
  LzEncoder& lz = Lz();
  PpmEncoder& ppm = Ppm();
  PackMethod current = plan[0].method;
  size_t switches = 0;
  EntryCoding coding;
  if (continues && chainMethod_ == PackMethod::kLz && current == PackMethod::kPpm) {
    coding.lead = LeaveLzBlock(continues);
    switches += !coding.lead.empty();
  } else if (continues && chainMethod_ == PackMethod::kPpm && current == PackMethod::kLz) {
    ++switches;
  }
  // Each encoder follows the decoder's window through the other's blocks:
  // the PPM side keeps the model and the history of a running group, the
  // LZ side its window when the group's last block was LZ.
  SizePpmModel(size);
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
  coding.feed = [&](const uint8_t* p, size_t got) {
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
  coding.finish = [&] {
    if (current == PackMethod::kLz) lz.EndEntry();
    else ppm.EndEntry();
    return take();
  };
  bool stored = false;
  if (!pump(coding, stored)) return false;
  if (stored) return true;
  ++methods_.mixed;
  methods_.switches += switches;
  chain_ = solid_;
  chainMethod_ = current;
  lzFollows_ = true;
  return true;
}

Bytes SolidGroupEncoder::LeaveLzBlock(bool& continues) {
  LzEncoder& lz = Lz();
  continues = lz.SwitchAway();
  Bytes ending = lz.TakeOutput();
  if (!continues) ending.clear();
  return ending;
}

bool SolidGroupEncoder::EncodePpm(uint64_t size, FileHeaderFields& fields, bool continues,
                                  const EntryPump& pump) {
  PpmEncoder& ppm = Ppm();
  // After an LZ entry the decoder would go on with its LZ tables: the data
  // starts by ending that block, so that a PPM block header follows.
  EntryCoding coding;
  if (continues && chainMethod_ == PackMethod::kLz) {
    coding.lead = LeaveLzBlock(continues);
    // This entry's bytes do not reach the LZ encoder.
    Lz().ForgetHistory();
  }
  SizePpmModel(size);
  ppm.BeginEntry(continues);
  // The word filter's program and list cost a few kilobytes in each entry
  // of a plain archive, once in a solid group.
  const bool words = solid_ || size >= kWordsAlone;
  filterWriter_.BeginEntry(continues, options_.filter, size, words ? options_.words.get() : nullptr);
  // Parts finished in earlier volumes carry the final method and flags.
  fields.method = uint8_t(kMethodStore + options_.level);
  if (continues) fields.flags |= kFileSolid;

  coding.feed = [&](const uint8_t* data, size_t got) {
    filterWriter_.Write(ppm, data, got);
    return ppm.TakeOutput();
  };
  coding.finish = [&] {
    filterWriter_.Finish(ppm);
    ppm.EndEntry();
    return ppm.TakeOutput();
  };
  bool stored = false;
  if (!pump(coding, stored)) return false;
  if (stored) return true;
  ++methods_.ppm;
  if (!coding.lead.empty()) ++methods_.switches;
  chain_ = solid_;
  chainMethod_ = PackMethod::kPpm;
  lzFollows_ = false;
  return true;
}

}  // namespace kiv::pack
