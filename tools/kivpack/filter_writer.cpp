/*
 * Cuts an entry's bytes into blocks, codes them for the decoder's routine and hands each to the
 * encoder behind its record. BeginEntry must come first; the first Write settles the plan, by
 * DetectFilter in automatic mode, and bytes gather in held_; EmitBlock codes them and calls
 * WriteRecord; Finish flushes the rest. position_ counts source bytes passed on, so position_ plus
 * held_.size() is the place of the next input byte. storedKinds_, lengthMemory_ and prevNumber_
 * mirror what the decoder remembers and must change in step with the records written.
 */
#include "kivpack/filter_writer.h"

#include <algorithm>
#include <cstring>

#include "kivpack/filter_programs.h"
#include "kivpack/filter_transforms.h"
#include "kivpack/lz_encoder.h"
#include "kivpack/word_filter.h"
#include "unpack/standard_filters.h"

namespace kiv::pack {
namespace {

// Blocks shorter than this go out plain: the record would cost more.
constexpr uint32_t kMinBlock = 64;
// x86 blocks: large, and a multiple of 16 so that Itanium bundles stay aligned.
constexpr uint32_t kX86Block = 0x3B000;
constexpr uint32_t kTableBlock = 0x1D000;

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

bool ParseUint(const std::string& s, uint32_t& v) {
  // Nine digits at most keep the value below 2^32. An empty string is refused, so "delta:" fails
  // here.
  if (s.empty() || s.size() > 9) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  return true;
}

// The whole stride must fit in a block with at least one row above the next.
bool GoodStride(uint32_t stride) { return stride >= 3 && stride % 3 == 0 && stride <= 0x8000; }

}  // namespace

bool ParseFilterOption(const std::string& text, FilterOption& option, std::string& error) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t colon = text.find(':', from);
    // At the last part colon is npos, and substr cuts the huge length down to the end of the text.
    parts.push_back(text.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  const std::string& name = parts[0];
  // Reset before anything is checked, so settings of an earlier call do not leak into this one.
  option = FilterOption{};
  auto params = [&](size_t n) {
    if (parts.size() != n + 1) {
      error = "--filter " + name + " takes " + std::to_string(n) + " parameter(s)";
      return false;
    }
    return true;
  };
  if (name == "auto" || name == "none") {
    if (!params(0)) return false;
    option.mode = name == "auto" ? FilterOption::kAuto : FilterOption::kNone;
    return true;
  }
  option.mode = FilterOption::kForced;
  if (name == "e8" || name == "e8e9" || name == "itanium" || name == "text") {
    if (!params(0)) return false;
    option.kind = name == "e8" ? kStdE8 : name == "e8e9" ? kStdE8E9
                : name == "itanium" ? kStdItanium : kStdUpperCase;
    return true;
  }
  if (name == "delta" || name == "audio") {
    if (!params(1)) return false;
    if (!ParseUint(parts[1], option.param0) || option.param0 < 1 || option.param0 > 32) {
      error = "--filter " + name + ":N needs N from 1 to 32 channels";
      return false;
    }
    option.kind = name == "delta" ? kStdDelta : kStdAudio;
    return true;
  }
  if (name == "rgb") {
    if (!params(2)) return false;
    if (!ParseUint(parts[1], option.param0) || !GoodStride(option.param0)) {
      error = "--filter rgb:W:R needs a row width W in bytes, a multiple of 3 up to 32768";
      return false;
    }
    if (!ParseUint(parts[2], option.param1) || option.param1 > 2) {
      error = "--filter rgb:W:R needs the red byte's place R, 0 to 2";
      return false;
    }
    option.kind = kStdRgb;
    return true;
  }
  error = "--filter must be auto, none, e8, e8e9, itanium, delta:N, rgb:W:R, audio:N or text";
  return false;
}

FilterPlan DetectFilter(const uint8_t* h, size_t size, uint64_t fileSize) {
  FilterPlan plan;
  if (size >= 64 && h[0] == 'M' && h[1] == 'Z') {
    const uint32_t pe = Le32(h + 60);
    // size is at least 64, so size - 6 cannot wrap; the bound keeps both the signature and the two
    // machine bytes inside the buffer.
    if (pe <= size - 6 && std::memcmp(h + pe, "PE\0\0", 4) == 0) {
      const uint32_t machine = Le16(h + pe + 4);
      if (machine == 0x14C || machine == 0x8664) plan.kind = kStdE8;
      if (machine == 0x200) plan.kind = kStdItanium;
    }
    return plan;
  }
  if (size >= 20 && std::memcmp(h, "\x7f" "ELF", 4) == 0) {
    // e_machine, in the file's byte order.
    const uint32_t machine = h[5] == 2 ? (uint32_t(h[18]) << 8 | h[19]) : Le16(h + 18);
    if (machine == 3 || machine == 62) plan.kind = kStdE8;
    if (machine == 50) plan.kind = kStdItanium;
    return plan;
  }
  if (size >= 54 && h[0] == 'B' && h[1] == 'M') {
    const uint32_t offset = Le32(h + 10);
    const int32_t width = int32_t(Le32(h + 18));
    const int32_t height = int32_t(Le32(h + 22));
    const uint32_t bpp = Le16(h + 28), compression = Le32(h + 30);
    if (bpp == 24 && compression == 0 && width > 0 && width < 0x100000 && height != 0) {
      // Rows are padded to a multiple of four bytes. A width of 4 gives 12, which GoodStride
      // accepts; a width of 5 gives 16, not a multiple of 3, so the image falls back to a
      // 3-channel delta.
      const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
      plan.start = offset;
      // A negative height marks rows stored top-down, hence abs; the end is also capped at the
      // file's size.
      plan.end = std::min<uint64_t>(fileSize, offset + uint64_t(stride) * uint32_t(std::abs(height)));
      if (GoodStride(stride)) {
        plan.kind = kStdRgb;
        plan.param0 = stride;
        plan.param1 = 2;  // pixels are stored blue, green, red
      } else {
        plan.kind = kStdDelta;
        plan.param0 = 3;
      }
    }
    return plan;
  }
  if (size >= 44 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
    uint32_t channels = 0, bits = 0;
    bool pcm = false;
    for (size_t p = 12; p + 8 <= size;) {
      const uint32_t len = Le32(h + p + 4);
      if (std::memcmp(h + p, "fmt ", 4) == 0 && p + 24 <= size) {
        pcm = Le16(h + p + 8) == 1;
        channels = Le16(h + p + 10);
        bits = Le16(h + p + 22);
      } else if (std::memcmp(h + p, "data", 4) == 0) {
        if (pcm && (bits == 8 || bits == 16) && channels >= 1 && channels * bits / 8 <= 32) {
          plan.kind = kStdAudio;
          // Each byte of a sample frame becomes a channel of its own: 16-bit stereo gives 4.
          plan.param0 = channels * bits / 8;
          plan.start = p + 8;
          plan.end = std::min<uint64_t>(fileSize, p + 8 + uint64_t(len));
        }
        break;
      }
      // Chunks are padded to even length: one of 5 bytes moves p by 8 + 5 + 1 = 14.
      p += 8 + uint64_t(len) + (len & 1);
    }
  }
  return plan;
}

void FilterWriter::BeginEntry(bool continues, const FilterOption& option, uint64_t fileSize,
                              const WordDictionary* words) {
  if (!continues) {
    // The decoder starts such an entry with no stored filters.
    storedKinds_.clear();
    lengthMemory_.clear();
    prevNumber_ = 0;
  }
  option_ = option;
  words_ = option.mode == FilterOption::kAuto ? words : nullptr;
  plan_ = FilterPlan{};
  // In automatic mode the plan waits for the first Write, which sees the data.
  planned_ = option.mode != FilterOption::kAuto;
  if (option.mode == FilterOption::kForced) {
    plan_.kind = option.kind;
    plan_.param0 = option.param0;
    plan_.param1 = option.param1;
  }
  fileSize_ = fileSize;
  position_ = 0;
  held_.clear();
}

uint32_t FilterWriter::BlockLimit() const {
  switch (plan_.kind) {
    case kStdE8: case kStdE8E9: case kStdItanium: return kX86Block;
    // A whole number of rows, so that blocks start at the first byte of a row, counted from
    // plan_.start: a stride of 1000 gives 118000. GoodStride allows at most 0x8000, so three rows
    // or more fit.
    case kStdRgb: return kTableBlock / plan_.param0 * plan_.param0;
    case kStdDelta: case kStdAudio: return kTableBlock / plan_.param0 * plan_.param0;
    case kStdUpperCase: return kTableBlock / 2;  // the coded form is at most twice as long
    case kWordFilterKind: return kWordBlockLimit;
    default: return 0;
  }
}

void FilterWriter::Write(FilterTarget& encoder, const uint8_t* data, size_t size) {
  if (!planned_) {
    // The first piece holds the headers that decide the filter.
    plan_ = DetectFilter(data, size, fileSize_);
    if (plan_.kind == 0 && words_ && StartsLikeText(data, size))
      plan_.kind = kWordFilterKind;
    planned_ = true;
  }
  while (size > 0) {
    if (plan_.kind == 0 || position_ + held_.size() < plan_.start ||
        position_ + held_.size() >= plan_.end) {
      // Outside the filtered range: plain, up to where it starts.
      uint64_t upTo = size;
      const uint64_t at = position_ + held_.size();
      if (plan_.kind != 0 && at < plan_.start) upTo = std::min<uint64_t>(size, plan_.start - at);
      // Held bytes come before this piece in the entry, so they must go out first.
      if (!held_.empty()) EmitBlock(encoder, uint32_t(held_.size()));
      encoder.Write(data, size_t(upTo));
      position_ += upTo;
      data += upTo;
      size -= size_t(upTo);
      continue;
    }
    const uint64_t rangeLeft = plan_.end - (position_ + held_.size());
    const size_t take = size_t(std::min<uint64_t>(
        {uint64_t(size), uint64_t(BlockLimit() - held_.size()), rangeLeft}));
    held_.insert(held_.end(), data, data + take);
    data += take;
    size -= take;
    // At the end of the range nothing may be held back; a block that is merely full passes last =
    // false, which lets the word filter keep a word's start.
    if (take == rangeLeft) EmitBlock(encoder, uint32_t(held_.size()));
    else if (held_.size() == BlockLimit()) EmitBlock(encoder, uint32_t(held_.size()), false);
  }
}

bool FilterWriter::KeepsLength() const {
  return plan_.kind != kStdUpperCase && plan_.kind != kWordFilterKind;
}

void FilterWriter::Finish(FilterTarget& encoder) {
  if (!held_.empty()) EmitBlock(encoder, uint32_t(held_.size()));
}

void FilterWriter::WriteRecord(FilterTarget& encoder, uint32_t blockSize) {
  const uint32_t kind = plan_.kind;
  FilterRecordFields f;
  // The index in storedKinds_ serves as the filter number. On a first use it equals the size, so
  // the push below gives the kind that same number.
  uint32_t number = uint32_t(std::find(storedKinds_.begin(), storedKinds_.end(), kind) -
                             storedKinds_.begin());
  const bool isNew = number == storedKinds_.size();
  if (isNew) {
    storedKinds_.push_back(kind);
    // A remembered length of 0 cannot match a block, so a new filter's first record carries its
    // length.
    lengthMemory_.push_back(0);
    f.program = kind == kWordFilterKind ? &words_->program : &StandardProgramBytes(kind);
  }
  // A record without a number uses the previous one; a new number must be
  // given unless it is 0 and nothing is stored, but giving it is always right.
  if (isNew || number != prevNumber_) {
    f.hasNumber = true;
    f.numberItem = number + 1;
  }
  prevNumber_ = number;
  // The length is left out when this filter's previous block had the same one: of three new
  // 118000-byte RGB blocks in a row, just the first record gives it.
  if (lengthMemory_[number] != blockSize) {
    f.hasLength = true;
    f.length = blockSize;
    lengthMemory_[number] = blockSize;
  }
  if (kind == kStdDelta || kind == kStdAudio) {
    f.regMask = 1;
    f.regs[0] = plan_.param0;
  } else if (kind == kStdRgb) {
    f.regMask = 3;
    f.regs[0] = plan_.param0 + 3;
    f.regs[1] = plan_.param1;
  }
  encoder.WriteFilterRecord(MakeFilterRecord(f));
  ++blocks_;
}

void FilterWriter::EmitBlock(FilterTarget& encoder, uint32_t size, bool last) {
  std::vector<uint8_t> block;
  // Takes the bytes and leaves held_ empty, ready for the tail that the word filter may put back.
  block.swap(held_);
  if (plan_.kind == kWordFilterKind && !last) {
    // A word cut in two would lose its code: its start waits for the next
    // block.
    size = WordBlockEnd(block.data(), size);
    held_.assign(block.begin() + size, block.end());
    block.resize(size);
  }
  const uint32_t pos = uint32_t(position_);
  bool filtered = size >= kMinBlock;
  std::vector<uint8_t> coded;
  switch (plan_.kind) {
    case kStdE8: case kStdE8E9:
      // Coded in a copy, since ForwardX86 can fail after changing part of the data and the plain
      // bytes are then still needed.
      coded = block;
      filtered = filtered && ForwardX86(coded.data(), size, pos, plan_.kind == kStdE8E9);
      break;
    case kStdItanium:
      coded = block;
      ForwardItanium(coded.data(), size, pos);
      break;
    case kStdDelta: coded = ForwardDelta(block.data(), size, plan_.param0); break;
    case kStdRgb: coded = ForwardRgb(block.data(), size, plan_.param0, plan_.param1); break;
    case kStdAudio: coded = ForwardAudio(block.data(), size, plan_.param0); break;
    case kStdUpperCase: {
      uint32_t used = 0;
      coded = ForwardUpperCase(block.data(), size, kMaxOutputBlock, used);
      // The block limit keeps the coded form inside the routine's limit.
      filtered = filtered && used == size;
      break;
    }
    case kWordFilterKind:
      coded = ForwardWords(*words_, block.data(), size);
      filtered = filtered && !coded.empty();
      break;
    default: filtered = false; break;
  }
  if (filtered) {
    // The record gives the coded size, which can differ from size for the text and word filters,
    // and has to go out before the data it governs.
    WriteRecord(encoder, uint32_t(coded.size()));
    encoder.Write(coded.data(), coded.size());
  } else {
    encoder.Write(block.data(), block.size());
  }
  // Counts source bytes, not coded ones: the ranges in Write and the positions for x86 and Itanium
  // are offsets in the entry.
  position_ += size;
}

}  // namespace kiv::pack
