// kivpack's word filter: the word list it chooses, the coded form of text,
// and the program that the decoder's filter machine runs to turn it back.
// Blocks are decoded by the machine exactly as the extractor sets it up;
// whole archives go through `kivpack extract`.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "kivpack/archive_writer.h"
#include "kivpack/file_scan.h"
#include "kivpack/kivpack_cli.h"
#include "kivpack/word_filter.h"
#include "unpack/filter_vm.h"

namespace kiv::pack {
namespace {
namespace fs = std::filesystem;

// Prose of a few hundred made-up words with a skewed frequency: sentences
// start with a capital, some words are all capitals or of mixed case, and
// there are numbers, punctuation and a few UTF-8 letters.
Bytes Prose(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> vocabulary;
  const char* const syllables[] = {"ka", "lo", "mi", "ter", "on", "ex", "re", "pa", "stru", "ing",
                                   "al", "de", "ver", "qui", "zo", "th", "e", "an", "sh", "ou"};
  for (int i = 0; i < 400; ++i) {
    std::string w;
    for (int k = 1 + int(rng() % 4); k > 0; --k) w += syllables[rng() % 20];
    vocabulary.push_back(w);
  }
  std::string out;
  bool sentenceStart = true;
  while (out.size() < n) {
    // Zipf-like: small indexes are much more frequent.
    const double u = double(rng()) / double(rng.max());
    std::string w = vocabulary[size_t(u * u * u * 399)];
    const uint32_t r = rng() % 100;
    if (sentenceStart || r < 8) w[0] = char(w[0] - 32);
    else if (r < 11) for (char& c : w) c = char(c - 32);
    else if (r < 12 && w.size() > 2) w[1] = char(w[1] - 32);
    out += w;
    sentenceStart = false;
    const uint32_t p = rng() % 40;
    if (p == 0) out += ". ", sentenceStart = true;
    else if (p == 1) out += ",\n";
    else if (p == 2) out += " " + std::to_string(rng() % 5000) + " ";
    else if (p == 3) out += " caf\xC3\xA9 ";
    else out += ' ';
  }
  out.resize(n);
  return Bytes(out.begin(), out.end());
}

// Runs the word filter's program over one coded block, set up as the
// extractor sets up a filter run: block at 0, its length in R4, static data
// behind the 64-byte header.
Bytes RunProgram(const WordDictionary& dict, const Bytes& coded) {
  FilterVm vm;
  vm.EnsureMemory();
  FilterProgram program;
  vm.ParseProgram(dict.program.data(), uint32_t(dict.program.size()), program);
  EXPECT_GT(program.commandTotal, 1u) << "the check byte is right";
  uint8_t header[kVmFixedHeaderSize] = {};
  StoreLe32(header + kVmOutputSizeWord, uint32_t(coded.size()));
  program.globalBlock.Append(header, kVmFixedHeaderSize);
  program.startRegs[3] = kVmGlobalAddress;
  program.startRegs[4] = uint32_t(coded.size());
  if (!coded.empty()) vm.LoadMemory(0, coded.data(), uint32_t(coded.size()));
  vm.RunProgram(program);
  EXPECT_EQ(vm.ExhaustedRuns(), 0u);
  return Bytes(program.outputData, program.outputData + program.outputSize);
}

std::shared_ptr<const WordDictionary> DictionaryOf(const Bytes& text) {
  WordCounter counter;
  counter.Add(text.data(), text.size());
  return counter.Build();
}

TEST(WordFilter, ListAndCodesComeFromTheText) {
  const Bytes prose = Prose(1500000, 1);
  const auto dict = DictionaryOf(prose);
  ASSERT_TRUE(dict);
  // Frequent words get codes; the list fits the machine's static data with
  // the program's tables.
  EXPECT_GE(dict->words.size(), 100u);
  EXPECT_GE(dict->singles.size(), 20u);
  size_t listBytes = 0;
  for (const std::string& w : dict->words) {
    EXPECT_GE(w.size(), 2u);
    for (char c : w) EXPECT_TRUE(c >= 'a' && c <= 'z') << w;
    listBytes += w.size() + 1;
  }
  EXPECT_LE(listBytes + 264, size_t(kVmGlobalSize - kVmFixedHeaderSize));
  // No code is a letter, a digit, a space or a line or tab character.
  for (int b = 0; b < 256; ++b) {
    const bool plain = std::isalnum(b) || b == ' ' || b == '\t' || b == '\n' || b == '\r';
    if (dict->isCode[b]) EXPECT_FALSE(plain) << b;
  }

  // Too little text, or data that uses every byte value often, get no
  // filter.
  EXPECT_FALSE(DictionaryOf(Prose(300000, 2)));
  Bytes noisy = prose;
  std::mt19937 rng(3);
  for (size_t i = 0; i < noisy.size(); i += 5) noisy[i] = uint8_t(rng());
  EXPECT_FALSE(DictionaryOf(noisy));

  // Texts counted apart (kivpack counts its files on several threads) and
  // merged give the list and codes of one count, whatever the order.
  const Bytes other = Prose(700000, 4);
  WordCounter whole, first, second;
  whole.Add(prose.data(), prose.size());
  whole.Add(other.data(), other.size());
  first.Add(other.data(), other.size());
  second.Add(prose.data(), prose.size());
  first.Merge(second);
  const auto one = whole.Build(), merged = first.Build();
  ASSERT_TRUE(one && merged);
  EXPECT_EQ(merged->words, one->words);
  EXPECT_EQ(merged->singles, one->singles);
  EXPECT_EQ(merged->prefixes, one->prefixes);
  EXPECT_EQ(merged->escape, one->escape);
  EXPECT_TRUE(merged->program == one->program);
  EXPECT_NE(dict->words, one->words) << "the second text changes the list";
}

TEST(WordFilter, ProgramRestoresEveryBlockExactly) {
  const Bytes prose = Prose(1500000, 4);
  const auto dict = DictionaryOf(prose);
  ASSERT_TRUE(dict);
  const std::string common = dict->words[0], coded2 = dict->words.back();
  auto bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  std::string codes;  // every code byte standing for itself
  for (int b = 0; b < 256; ++b)
    if (dict->isCode[b]) codes += char(b);
  std::string upper = common, capital = common;
  for (char& c : upper) c = char(c - 32);
  capital[0] = char(capital[0] - 32);
  const std::vector<Bytes> cases = {
      Bytes(prose.begin(), prose.begin() + 100000),
      bytes(common + " " + capital + " " + upper + " " + coded2 + "."),
      bytes(upper + coded2),  // one run of letters: not a listed word
      bytes("A I x Y " + capital),  // single letters, a capital word at the end
      bytes(codes + common + codes + capital + codes),
      bytes(std::string(1, char(dict->capital)) + upper + std::string(1, char(dict->escape))),
      bytes("MiXeD " + capital + "Tail iPhone " + std::string(300, 'q') + " " + upper),
      bytes("\xC3\xA9t\xC3\xA9 " + upper + "\xC3\xA9"),
      bytes(""),
      bytes(capital),
      bytes(upper),
  };
  for (const Bytes& block : cases) {
    const Bytes coded = ForwardWords(*dict, block.data(), uint32_t(block.size()));
    ASSERT_EQ(coded.empty(), block.empty());
    EXPECT_TRUE(RunProgram(*dict, coded) == block)
        << std::string(block.begin(), block.begin() + std::min<size_t>(block.size(), 80));
  }
  // Prose shrinks: words become codes.
  const Bytes coded = ForwardWords(*dict, prose.data(), kWordBlockLimit);
  EXPECT_LT(coded.size(), kWordBlockLimit * 3 / 4);
  EXPECT_TRUE(RunProgram(*dict, coded) == Bytes(prose.begin(), prose.begin() + kWordBlockLimit));
  // A block that would not fit the machine with its result is refused.
  const Bytes escapes(kWordBlockLimit, dict->escape);
  EXPECT_TRUE(ForwardWords(*dict, escapes.data(), uint32_t(escapes.size())).empty());
  // Blocks end after a byte that is not a letter.
  const Bytes cut = bytes("one two thr");
  EXPECT_EQ(WordBlockEnd(cut.data(), uint32_t(cut.size())), 8u);
  EXPECT_EQ(WordBlockEnd(cut.data(), 3), 3u);
}

int Kivpack(std::vector<std::string> args) {
  std::ostringstream out, err;
  return RunKivpack(args, out, err);
}

TEST(WordFilter, ArchivesOfTextExtractWhole) {
  test::TempDir dir;
  const fs::path in = dir.Root() / "in";
  fs::create_directories(in / "sub");
  // Many small files and one that spans several blocks; a binary file in
  // between keeps its own handling.
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < 20; ++i)
    files.push_back({"sub/f" + std::to_string(i) + ".txt", Prose(10000 + i * 997, 10 + i)});
  files.push_back({"big.txt", Prose(1300000, 99)});
  Bytes binary(70000);
  std::mt19937 rng(5);
  for (auto& b : binary) b = uint8_t(rng());
  files.push_back({"noise.bin", binary});
  files.push_back({"tiny.txt", Prose(30, 7)});
  for (const auto& [name, data] : files) {
    std::ofstream(in / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                     std::streamsize(data.size()));
  }
  for (const std::string method : {"ppm", "auto"}) {
    for (const bool solid : {true, false}) {
      SCOPED_TRACE(method + (solid ? " solid" : " plain"));
      const fs::path with = dir.Root() / ("w" + method + (solid ? "s" : "p") + ".kiv");
      const fs::path without = dir.Root() / ("n" + method + (solid ? "s" : "p") + ".kiv");
      // The automatic choice takes PPM at level 5 only.
      std::vector<std::string> args = {"create", "--method", method, "--level", method == "auto" ? "5" : "3"};
      if (!solid) args.push_back("--no-solid");
      std::vector<std::string> plain = args;
      plain.insert(plain.end(), {"--filter", "none", PathToUtf8(without), PathToUtf8(in)});
      args.insert(args.end(), {PathToUtf8(with), PathToUtf8(in)});
      ASSERT_EQ(Kivpack(args), 0);
      ASSERT_EQ(Kivpack(plain), 0);
      // The words went through the filter (in a solid group in every text
      // file, in a plain archive in the large one): nothing else differs
      // between the two archives. What it saves on real text is measured by
      // bench/ppm.sh; made-up prose says little about that.
      std::ifstream a(with, std::ios::binary), b(without, std::ios::binary);
      EXPECT_FALSE(Bytes(std::istreambuf_iterator<char>(a), {}) ==
                   Bytes(std::istreambuf_iterator<char>(b), {}));
      const fs::path out = dir.Root() / ("o" + method + (solid ? "s" : "p"));
      ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(with), "-C", PathToUtf8(out)}), 0);
      for (const auto& [name, data] : files) {
        std::ifstream got(out / "in" / name, std::ios::binary);
        EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == data) << name;
      }
    }
  }
}

}  // namespace
}  // namespace kiv::pack
