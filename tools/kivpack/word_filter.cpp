#include "kivpack/word_filter.h"

#include <algorithm>
#include <map>

#include "kivpack/vm_assembler.h"
#include "unpack/filter_vm.h"

namespace kiv::pack {
namespace {

// Text below this is not worth the program and its word list.
constexpr uint64_t kMinText = 1 << 20;
// Longest word in the list (its length is one byte of the list).
constexpr size_t kMaxWord = 64;
constexpr size_t kMaxSingles = 128;
constexpr size_t kPrefixes = 4;
constexpr uint64_t kTextPerListByte = 1024;
// Static data: the global area's 8 KB less its 64-byte header.
constexpr uint32_t kStaticLimit = kVmGlobalSize - kVmFixedHeaderSize;
// Layout of the static data in the machine: a kind per byte value, the
// number of words, the first word index of the two-byte codes, the words.
constexpr uint32_t kStatic = kVmGlobalAddress + kVmFixedHeaderSize;
constexpr uint32_t kWordCount = kStatic + 256;
constexpr uint32_t kSingleCount = kStatic + 260;
constexpr uint32_t kWordList = kStatic + 264;
// The program's table of words (length << 24 | address), built each run.
constexpr uint32_t kWordTable = kWordWorkArea;
static_assert(kWordTable + 4 * (kMaxSingles + 256 * kPrefixes) <= kVmGlobalAddress);
// Byte kinds: 0 stands for itself; escape, capital, all capitals, the
// prefixes, then the one-byte codes.
constexpr uint8_t kKindEscape = 1, kKindCapital = 2, kKindAllCapitals = 3, kKindPrefix = 4,
                  kKindSingle = 16;

bool IsLetter(uint8_t b) { return uint8_t((b | 0x20) - 'a') < 26; }
bool IsLower(uint8_t b) { return uint8_t(b - 'a') < 26; }
bool IsUpper(uint8_t b) { return uint8_t(b - 'A') < 26; }

// How a run of letters is spelt: all small, a capital then small letters,
// all capitals (two or more), or anything else.
enum class Spelling { kLower, kCapital, kAllCapitals, kOther };
Spelling SpellingOf(const uint8_t* w, size_t n) {
  bool restLower = true, restUpper = true;
  for (size_t i = 1; i < n; ++i) {
    restLower = restLower && IsLower(w[i]);
    restUpper = restUpper && IsUpper(w[i]);
  }
  if (IsLower(w[0])) return restLower ? Spelling::kLower : Spelling::kOther;
  if (restLower) return Spelling::kCapital;
  return restUpper ? Spelling::kAllCapitals : Spelling::kOther;
}

// The decoding program. R0 reads the block (0 up to R4), R1 writes the text
// right behind it; R2, R3, R5 and R6 are scratch. One item is a byte that
// stands for itself, an escaped byte, a word code, or a marker with the
// item after it; the main loop and a subroutine (for the markers) each
// have a copy of the item code.
class ProgramBuilder {
 public:
  std::vector<uint8_t> Build(const std::vector<uint8_t>& staticData) {
    // The word table: for each word, its length and where it starts.
    a_.Emit(kVmMov, Reg(0), Imm(kWordTable));
    a_.Emit(kVmMov, Reg(6), Mem(kWordCount));
    a_.Emit(kVmMov, Reg(5), Imm(kWordList));
    const uint32_t table = a_.Next();
    a_.Emit(kVmTest, Reg(6), Reg(6));
    Jump(kVmJz, "table done");
    a_.Emit(kVmMovzx, Reg(3), MemAt(5));
    a_.Emit(kVmMov, Reg(2), Reg(3));
    a_.Emit(kVmShl, Reg(3), Imm(24));
    a_.Emit(kVmInc, Reg(5));
    a_.Emit(kVmOr, Reg(3), Reg(5));
    a_.Emit(kVmMov, MemAt(0), Reg(3));
    a_.Emit(kVmAdd, Reg(0), Imm(4));
    a_.Emit(kVmAdd, Reg(5), Reg(2));
    a_.Emit(kVmDec, Reg(6));
    a_.JumpTo(kVmJmp, table);
    Label("table done");
    a_.Emit(kVmMov, Reg(0), Imm(0));
    a_.Emit(kVmMov, Reg(1), Reg(4));
    Jump(kVmJmp, "check");
    Label("loop");
    Item("main", [this] { Jump(kVmJmp, "check"); }, [this] {
      // The likely path: on to the next byte without the jump back.
      a_.Emit(kVmCmp, Reg(0), Reg(4));
      Jump(kVmJb, "loop");
      Jump(kVmJmp, "end");
    });
    Label("check");
    a_.Emit(kVmCmp, Reg(0), Reg(4));
    Jump(kVmJb, "loop");
    Label("end");
    a_.Emit(kVmMov, Mem(kVmGlobalAddress + kVmOutputStartWord), Reg(4));
    a_.Emit(kVmMov, Reg(2), Reg(1));
    a_.Emit(kVmSub, Reg(2), Reg(4));
    a_.Emit(kVmMov, Mem(kVmGlobalAddress + kVmOutputSizeWord), Reg(2));
    a_.Emit(kVmRet);
    Label("item");
    Item("sub", [this] { a_.Emit(kVmRet); }, [this] { a_.Emit(kVmRet); });
    for (const auto& [command, name] : fixups_) a_.Retarget(command, labels_.at(name));
    a_.StaticData(staticData);
    return a_.Finish();
  }

 private:
  void Jump(VmOp op, const std::string& label) { fixups_.push_back({a_.JumpTo(op, 0), label}); }
  void Label(const std::string& name) { labels_[name] = a_.Next(); }

  // After a marker: keeps where the next item's text starts (on the stack)
  // and decodes that item, unless the block ends (then on to `fix`).
  void MarkedItem(const std::string& fix) {
    a_.Emit(kVmPush, Reg(1));
    a_.Emit(kVmCmp, Reg(0), Reg(4));
    Jump(kVmJae, fix);
    Jump(kVmCall, "item");
  }
  // Makes the byte at R5 a capital when it is a small letter; on to `next`
  // either way.
  void CapitalAtR5(const std::string& next) {
    a_.Emit(kVmMovzx, Reg(2), MemAt(5));
    a_.Emit(kVmSub, Reg(2), Imm('a'));
    a_.Emit(kVmCmp, Reg(2), Imm(26));
    Jump(kVmJae, next);
    a_.EmitByte(kVmSub, MemAt(5), Imm(32));
  }

  // One item; `done` continues after it, `literalDone` after a byte that
  // stands for itself.
  template <typename Done, typename LiteralDone>
  void Item(const std::string& p, Done done, LiteralDone literalDone) {
    a_.Emit(kVmMovzx, Reg(2), MemAt(0));
    a_.Emit(kVmInc, Reg(0));
    a_.Emit(kVmMovzx, Reg(3), MemAt(2, kStatic));
    a_.Emit(kVmTest, Reg(3), Reg(3));
    Jump(kVmJnz, p + "special");
    a_.EmitByte(kVmMov, MemAt(1), Reg(2));
    a_.Emit(kVmInc, Reg(1));
    literalDone();

    Label(p + "special");
    a_.Emit(kVmCmp, Reg(3), Imm(kKindSingle));
    Jump(kVmJae, p + "single");
    a_.Emit(kVmCmp, Reg(3), Imm(kKindPrefix));
    Jump(kVmJae, p + "prefix");
    a_.Emit(kVmCmp, Reg(3), Imm(kKindCapital));
    Jump(kVmJb, p + "escape");
    Jump(kVmJz, p + "capital");

    // All capitals: the next item, then the small letters that follow it
    // (a word spelt out), all made capitals.
    MarkedItem(p + "all fix");
    Label(p + "all run");
    a_.Emit(kVmCmp, Reg(0), Reg(4));
    Jump(kVmJae, p + "all fix");
    a_.Emit(kVmMovzx, Reg(2), MemAt(0));
    a_.Emit(kVmMovzx, Reg(3), MemAt(2, kStatic));
    a_.Emit(kVmTest, Reg(3), Reg(3));
    Jump(kVmJnz, p + "all fix");
    a_.Emit(kVmMov, Reg(3), Reg(2));
    a_.Emit(kVmSub, Reg(3), Imm('a'));
    a_.Emit(kVmCmp, Reg(3), Imm(26));
    Jump(kVmJae, p + "all fix");
    a_.EmitByte(kVmMov, MemAt(1), Reg(2));
    a_.Emit(kVmInc, Reg(1));
    a_.Emit(kVmInc, Reg(0));
    Jump(kVmJmp, p + "all run");
    Label(p + "all fix");
    a_.Emit(kVmPop, Reg(5));
    Label(p + "all next");
    a_.Emit(kVmCmp, Reg(5), Reg(1));
    Jump(kVmJae, p + "done");
    CapitalAtR5(p + "all skip");
    Label(p + "all skip");
    a_.Emit(kVmInc, Reg(5));
    Jump(kVmJmp, p + "all next");

    // Capital: the next item with its first letter made a capital.
    Label(p + "capital");
    MarkedItem(p + "capital fix");
    Label(p + "capital fix");
    a_.Emit(kVmPop, Reg(5));
    a_.Emit(kVmCmp, Reg(5), Reg(1));
    Jump(kVmJae, p + "done");
    CapitalAtR5(p + "done");
    Jump(kVmJmp, p + "done");

    // Escape: the next byte stands for itself.
    Label(p + "escape");
    a_.Emit(kVmCmp, Reg(0), Reg(4));
    Jump(kVmJae, p + "done");
    a_.Emit(kVmMovzx, Reg(2), MemAt(0));
    a_.Emit(kVmInc, Reg(0));
    a_.EmitByte(kVmMov, MemAt(1), Reg(2));
    a_.Emit(kVmInc, Reg(1));
    Jump(kVmJmp, p + "done");

    // Two-byte code: the prefix picks 256 words, the next byte one of them.
    Label(p + "prefix");
    a_.Emit(kVmCmp, Reg(0), Reg(4));
    Jump(kVmJae, p + "done");
    a_.Emit(kVmSub, Reg(3), Imm(kKindPrefix));
    a_.Emit(kVmShl, Reg(3), Imm(8));
    a_.Emit(kVmMovzx, Reg(2), MemAt(0));
    a_.Emit(kVmInc, Reg(0));
    a_.Emit(kVmAdd, Reg(3), Reg(2));
    a_.Emit(kVmAdd, Reg(3), Mem(kSingleCount));
    Jump(kVmJmp, p + "word");
    Label(p + "single");
    a_.Emit(kVmSub, Reg(3), Imm(kKindSingle));
    // Word R3: copied from the list.
    Label(p + "word");
    a_.Emit(kVmCmp, Reg(3), Mem(kWordCount));
    Jump(kVmJae, p + "done");
    a_.Emit(kVmShl, Reg(3), Imm(2));
    a_.Emit(kVmMov, Reg(5), MemAt(3, kWordTable));
    a_.Emit(kVmMov, Reg(3), Reg(5));
    a_.Emit(kVmShr, Reg(3), Imm(24));
    a_.Emit(kVmAnd, Reg(5), Imm(0xFFFFFF));
    a_.Emit(kVmTest, Reg(3), Reg(3));
    Jump(kVmJz, p + "done");
    const uint32_t copy = a_.Next();
    a_.Emit(kVmMovzx, Reg(2), MemAt(5));
    a_.EmitByte(kVmMov, MemAt(1), Reg(2));
    a_.Emit(kVmInc, Reg(5));
    a_.Emit(kVmInc, Reg(1));
    a_.Emit(kVmDec, Reg(3));
    a_.JumpTo(kVmJnz, copy);
    Label(p + "done");
    done();
  }

  VmAssembler a_;
  std::map<std::string, uint32_t> labels_;
  std::vector<std::pair<uint32_t, std::string>> fixups_;
};

void AppendLe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

}  // namespace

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

bool StartsLikeText(const uint8_t* data, size_t size) {
  return LooksLikeText(data, std::min(size, kTextLook));
}

void WordCounter::Add(const uint8_t* data, size_t size) {
  textBytes_ += size;
  for (size_t i = 0; i < size; ++i) ++bytes_[data[i]];
  std::string w;
  for (size_t i = 0; i < size;) {
    if (!IsLetter(data[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < size && IsLetter(data[end])) ++end;
    const size_t n = end - i;
    if (n >= 2 && n <= kMaxWord && SpellingOf(data + i, n) != Spelling::kOther) {
      w.assign(reinterpret_cast<const char*>(data + i), n);
      for (char& c : w) c = char(c | 0x20);
      ++counts_[w];
    }
    i = end;
  }
}

void WordCounter::Merge(const WordCounter& other) {
  for (const auto& [word, count] : other.counts_) counts_[word] += count;
  for (int b = 0; b < 256; ++b) bytes_[b] += other.bytes_[b];
  textBytes_ += other.textBytes_;
}

std::shared_ptr<const WordDictionary> WordCounter::Build() const {
  if (textBytes_ < kMinText) return nullptr;
  // Code bytes: the rarest bytes that are neither letters, digits nor
  // white space. Those that occur cost an escape each time.
  std::vector<uint8_t> candidates;
  for (int b = 0; b < 256; ++b) {
    const uint8_t c = uint8_t(b);
    if (IsLetter(c) || (c >= '0' && c <= '9') || c == ' ' || c == '\t' || c == '\n' || c == '\r')
      continue;
    candidates.push_back(c);
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](uint8_t x, uint8_t y) { return bytes_[x] < bytes_[y]; });
  const size_t markers = 3 + kPrefixes;
  uint64_t escaped = 0;
  for (size_t i = 0; i < markers; ++i) escaped += bytes_[candidates[i]];
  if (escaped * 1000 > textBytes_) return nullptr;
  auto dict = std::make_shared<WordDictionary>();
  dict->escape = candidates[0];
  dict->capital = candidates[1];
  dict->allCapitals = candidates[2];
  dict->prefixes.assign(candidates.begin() + 3, candidates.begin() + ptrdiff_t(markers));
  // One-byte codes from bytes the text hardly uses (up to about one in
  // 100,000: a code for a frequent word saves far more than their escapes).
  for (size_t i = markers; i < candidates.size() && dict->singles.size() < kMaxSingles; ++i)
    if (bytes_[candidates[i]] <= textBytes_ / 100000) dict->singles.push_back(candidates[i]);

  // Words by what their codes save: one-byte codes for the best of all,
  // two-byte codes for the best of the rest, while the list fits.
  struct Scored {
    const std::string* word;
    uint64_t count;
  };
  std::vector<Scored> all;
  for (const auto& [word, count] : counts_)
    if (count >= 4) all.push_back({&word, count});
  auto bySaving = [](size_t codeLength) {
    return [codeLength](const Scored& x, const Scored& y) {
      const uint64_t sx = x.count * (x.word->size() - std::min(x.word->size(), codeLength));
      const uint64_t sy = y.count * (y.word->size() - std::min(y.word->size(), codeLength));
      return sx != sy ? sx > sy : *x.word < *y.word;
    };
  };
  std::sort(all.begin(), all.end(), bySaving(1));
  uint32_t listBytes = 0;
  // The list goes out once, packed: a list of a kilobyte per megabyte of
  // text pays best (measured on text of 1 to 25 MB); the machine's static
  // area takes at most about 8 KB.
  const uint32_t listLimit = uint32_t(
      std::min<uint64_t>(kStaticLimit - (kWordList - kStatic), textBytes_ / kTextPerListByte));
  uint64_t saving = 0;
  size_t taken = std::min(dict->singles.size(), all.size());
  for (size_t i = 0; i < taken; ++i) {
    dict->words.push_back(*all[i].word);
    listBytes += uint32_t(all[i].word->size() + 1);
    saving += all[i].count * (all[i].word->size() - 1);
  }
  dict->singles.resize(taken);
  std::sort(all.begin() + ptrdiff_t(taken), all.end(), bySaving(2));
  for (size_t i = taken; i < all.size() && dict->words.size() < taken + 256 * kPrefixes; ++i) {
    const std::string& w = *all[i].word;
    if (w.size() < 3) continue;
    if (listBytes + w.size() + 1 > listLimit) break;
    dict->words.push_back(w);
    listBytes += uint32_t(w.size() + 1);
    saving += all[i].count * (w.size() - 2);
  }
  // The filter must take out a fair share of the text to pay for itself.
  if (saving * 50 < textBytes_) return nullptr;
  for (uint32_t i = 0; i < dict->words.size(); ++i) dict->index[dict->words[i]] = i;

  std::vector<uint8_t> data(256, 0);
  data[dict->escape] = kKindEscape;
  data[dict->capital] = kKindCapital;
  data[dict->allCapitals] = kKindAllCapitals;
  for (size_t k = 0; k < dict->prefixes.size(); ++k)
    data[dict->prefixes[k]] = uint8_t(kKindPrefix + k);
  for (size_t k = 0; k < dict->singles.size(); ++k)
    data[dict->singles[k]] = uint8_t(kKindSingle + k);
  for (int b = 0; b < 256; ++b) dict->isCode[b] = data[b] != 0;
  AppendLe32(data, uint32_t(dict->words.size()));
  AppendLe32(data, uint32_t(dict->singles.size()));
  for (const std::string& w : dict->words) {
    data.push_back(uint8_t(w.size()));
    data.insert(data.end(), w.begin(), w.end());
  }
  dict->program = ProgramBuilder().Build(data);
  return dict;
}

std::vector<uint8_t> ForwardWords(const WordDictionary& dict, const uint8_t* data, uint32_t size) {
  std::vector<uint8_t> out;
  out.reserve(size);
  auto word = [&](const uint8_t* w, size_t n) {
    std::string lower(reinterpret_cast<const char*>(w), n);
    for (char& c : lower) c = char(c | 0x20);
    const auto it = dict.index.find(lower);
    if (it == dict.index.end()) {
      out.insert(out.end(), lower.begin(), lower.end());
      return;
    }
    const uint32_t i = it->second;
    if (i < dict.singles.size()) {
      out.push_back(dict.singles[i]);
    } else {
      const uint32_t k = i - uint32_t(dict.singles.size());
      out.push_back(dict.prefixes[k >> 8]);
      out.push_back(uint8_t(k));
    }
  };
  for (uint32_t i = 0; i < size;) {
    const uint8_t b = data[i];
    if (!IsLetter(b)) {
      if (dict.isCode[b]) out.push_back(dict.escape);
      out.push_back(b);
      ++i;
      continue;
    }
    uint32_t end = i;
    while (end < size && IsLetter(data[end])) ++end;
    const uint8_t* w = data + i;
    const size_t n = end - i;
    switch (SpellingOf(w, n)) {
      case Spelling::kLower: word(w, n); break;
      case Spelling::kCapital:
        out.push_back(dict.capital);
        word(w, n);
        break;
      case Spelling::kAllCapitals:
        out.push_back(dict.allCapitals);
        word(w, n);
        break;
      case Spelling::kOther: out.insert(out.end(), w, w + n); break;
    }
    i = end;
  }
  if (out.size() + size > kWordWorkArea) out.clear();
  return out;
}

uint32_t WordBlockEnd(const uint8_t* data, uint32_t size) {
  for (uint32_t end = size; end > 0; --end)
    if (!IsLetter(data[end - 1])) return end;
  return size;
}

}  // namespace kiv::pack
