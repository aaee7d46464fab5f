// Round trips through kivpack's PPM compressor and the LZ decoder's PPM
// blocks: orders, memory sizes with restarts, escape-byte literals, match
// and run items, solid continuation, and switches between block kinds in one
// entry. The hand-checked streams in ppm_model_test.cpp pin the decoder to
// the format; these show that both sides agree on real amounts of data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "extract/data_pipe.h"
#include "kivpack/filter_programs.h"
#include "kivpack/filter_transforms.h"
#include "kivpack/lz_encoder.h"
#include "kivpack/ppm_encoder.h"
#include "unpack/standard_filters.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Sentences built from a small vocabulary with random choices: text whose
// statistics a context model learns, with no long exact repeats.
Bytes Prose(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "model",  "context", "symbol", "escape", "order",   "memory", "the",   "of",
      "a",      "with",    "state",  "which",  "returns", "frequency", "and", "unit",
      "counts", "rescale", "range",  "decoder", "while",  "every",  "text",  "block"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    std::string w = kWords[rng() % 24];
    if (rng() % 11 == 0) w[0] = char(w[0] - 32);
    out.insert(out.end(), w.begin(), w.end());
    const uint32_t r = rng() % 17;
    out.push_back(r == 0 ? '\n' : r == 1 ? ',' : r == 2 ? '.' : ' ');
    if (rng() % 40 == 0) {
      std::string n = std::to_string(rng() % 1000000);
      out.insert(out.end(), n.begin(), n.end());
    }
  }
  out.resize(size);
  return out;
}

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

class PpmRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override { decoder.Setup(); }

  Bytes Decode(const Bytes& packed, uint64_t size, bool solid) {
    fs::path path = dir.Root() / ("packed" + std::to_string(files++) + ".bin");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    if (reader.IsOpen()) reader.Close();
    EXPECT_TRUE(reader.Open(nullptr, test::CoreName(path).c_str(), false, false));
    pipe.ResetPipe();
    pipe.showProgress = false;
    pipe.AttachFiles(&reader, nullptr);
    pipe.packedLeft = int64_t(packed.size());
    Bytes out(size_t(size) + 64, 0xEE);
    pipe.DirectOutputToMemory(out.data(), uint32_t(out.size()));
    decoder.outputLimit = int64_t(size);
    decoder.Decode(29, solid);
    out.resize(out.size() - pipe.memoryLeft);
    return out;
  }
  void ExpectSame(const Bytes& expected, const Bytes& got, const std::string& what) {
    ASSERT_EQ(expected.size(), got.size()) << what;
    auto diff = std::mismatch(expected.begin(), expected.end(), got.begin());
    EXPECT_TRUE(diff.first == expected.end())
        << what << ": first difference at byte " << (diff.first - expected.begin());
  }

  test::TempDir dir;
  test::ScriptedFrontEnd ui;
  ArchiveReader reader;
  DataPipe pipe;
  LzDecoder decoder{pipe};
  int files = 0;
};

TEST_F(PpmRoundTripTest, OrdersAndData) {
  struct Case {
    const char* name;
    int order;
    Bytes data;
  };
  Bytes mixed = Prose(60000, 3);
  Bytes noise = Noise(20000, 4);
  mixed.insert(mixed.begin() + 30000, noise.begin(), noise.end());
  const Case cases[] = {
      {"order 2 prose", 2, Prose(200000, 1)},
      {"order 6 prose", 6, Prose(200000, 1)},
      {"order 16 prose", 16, Prose(150000, 2)},
      {"order 64 prose", 64, Prose(150000, 2)},
      {"order 8 prose and noise", 8, mixed},
      {"order 4 noise", 4, Noise(50000, 5)},
      {"one byte", 6, Bytes{'x'}},
  };
  for (const Case& c : cases) {
    pack::PpmEncoderOptions options;
    options.order = c.order;
    options.memoryMb = 16;
    pack::PpmEncoder encoder(options);
    const Bytes packed = encoder.Encode(c.data.data(), c.data.size(), false);
    ExpectSame(c.data, Decode(packed, c.data.size(), false), c.name);
  }
}

// A model sized to its input is small, yet does not fill up on text: the
// decoder follows with the memory the header names.
TEST_F(PpmRoundTripTest, ModelSizedToItsInputDoesNotFill) {
  const Bytes data = Prose(400000, 7);
  for (const int order : {6, 16}) {
    pack::PpmEncoderOptions options;
    options.order = order;
    options.memoryMb = 256;
    pack::PpmEncoder encoder(options);
    encoder.SizeModel(data.size());
    const Bytes packed = encoder.Encode(data.data(), data.size(), false);
    EXPECT_EQ(encoder.Stats().restarts, 0u) << order;
    EXPECT_LE(encoder.ModelMemoryMb(), 16) << order;
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed[1] + 1, encoder.ModelMemoryMb());
    ExpectSame(data, Decode(packed, data.size(), false), "sized model");
  }
}

TEST_F(PpmRoundTripTest, OneMebibyteModelRestarts) {
  const Bytes data = Prose(1500000, 6);
  pack::PpmEncoderOptions options;
  options.order = 16;
  options.memoryMb = 1;
  pack::PpmEncoder encoder(options);
  const Bytes packed = encoder.Encode(data.data(), data.size(), false);
  EXPECT_GE(encoder.Stats().restarts, 2u);
  // The decoder must restart at the very same symbols to decode this.
  ExpectSame(data, Decode(packed, data.size(), false), "1 MiB model");
}

TEST_F(PpmRoundTripTest, EscapeLiteralsMatchesAndRuns) {
  // Every byte value occurs, so the escape byte appears as data; long
  // repeats and runs become match and run items.
  Bytes data = Prose(40000, 7);
  for (int i = 0; i < 256; ++i) data.push_back(uint8_t(i));
  const Bytes again(data.begin() + 1000, data.begin() + 5000);
  data.insert(data.end(), again.begin(), again.end());  // matches at distance ~40000
  data.insert(data.end(), 1000, 'z');                    // runs of distance 1
  data.insert(data.end(), data.begin() + 200, data.begin() + 500);
  const Bytes tail = Prose(5000, 8);
  data.insert(data.end(), tail.begin(), tail.end());
  for (int i = 0; i < 300; ++i) data.push_back(uint8_t(i * 7));
  pack::PpmEncoderOptions options;
  pack::PpmEncoder encoder(options);
  const Bytes packed = encoder.Encode(data.data(), data.size(), false);
  EXPECT_GT(encoder.Stats().escapedBytes, 0u);
  EXPECT_GT(encoder.Stats().matches, 10u);
  EXPECT_GE(encoder.Stats().runs, 3u);
  ExpectSame(data, Decode(packed, data.size(), false), "escapes and matches");

  pack::PpmEncoderOptions plain;
  plain.matches = false;
  pack::PpmEncoder without(plain);
  EXPECT_LT(packed.size(), without.Encode(data.data(), data.size(), false).size())
      << "matches must pay where they are used";
}

TEST_F(PpmRoundTripTest, SolidEntriesContinueTheModel) {
  pack::PpmEncoder encoder(pack::PpmEncoderOptions{});
  const Bytes a = Prose(80000, 10), b = Prose(20000, 10), c = Prose(30000, 11);
  const Bytes pa = encoder.Encode(a.data(), a.size(), false);
  const Bytes pb = encoder.Encode(b.data(), b.size(), true);
  const Bytes pc = encoder.Encode(c.data(), c.size(), true);
  EXPECT_EQ(pb[0] & 0x20, 0) << "a continued model sends no memory size";
  EXPECT_LT(pb.size(), 600u) << "the second entry repeats the first one's start (a fresh model needs ~5000)";
  ExpectSame(a, Decode(pa, a.size(), false), "first");
  ExpectSame(b, Decode(pb, b.size(), true), "second, solid");
  ExpectSame(c, Decode(pc, c.size(), true), "third, solid");
}

TEST_F(PpmRoundTripTest, FilterRecordInsidePpm) {
  // A delta filter over 3000 bytes: the record and the filtered bytes are
  // PPM symbols; the decoder's filter restores the original.
  Bytes plain(3000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 3 + (i / 100));
  const Bytes coded = pack::ForwardDelta(plain.data(), uint32_t(plain.size()), 1);
  pack::FilterRecordFields f;
  f.hasNumber = true;
  f.numberItem = 1;
  f.hasLength = true;
  f.length = uint32_t(coded.size());
  f.regMask = 1;
  f.regs[0] = 1;
  f.program = &pack::StandardProgramBytes(kStdDelta);
  const Bytes record = pack::MakeFilterRecord(f);

  pack::PpmEncoder encoder(pack::PpmEncoderOptions{});
  encoder.WriteHeader(true, 2);
  for (char ch : std::string("head")) encoder.CodeByte(uint8_t(ch));
  encoder.CodeControl(3);
  for (uint8_t b : record) encoder.CodeByte(b);
  for (uint8_t b : coded) {
    if (b == 2) encoder.CodeControl(1);
    else encoder.CodeByte(b);
  }
  encoder.CodeControl(2);
  encoder.FlushCoder();
  Bytes expected = {'h', 'e', 'a', 'd'};
  expected.insert(expected.end(), plain.begin(), plain.end());
  ExpectSame(expected, Decode(encoder.TakeOutput(), expected.size(), false), "filtered");
}

// Damaged PPM data ends the entry without a crash; the model is left
// minimal and the decoder in LZ mode, so the next entries decode normally.
TEST_F(PpmRoundTripTest, DamagedStreamsEndCleanly) {
  const Bytes text = Prose(30000, 12);
  pack::PpmEncoderOptions options;
  options.order = 8;
  pack::PpmEncoder encoder(options);
  const Bytes good = encoder.Encode(text.data(), text.size(), false);
  pack::LzEncoder lz(3);
  const Bytes lzPacked = lz.Encode(text.data(), text.size(), false);
  std::mt19937 rng(13);
  for (int run = 0; run < 12; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Bytes bad = good;
    if (run % 3 == 2) {
      bad.resize(bad.size() / 2);
    } else {
      for (int k = 0; k < 1 + run % 4; ++k) bad[7 + rng() % (bad.size() - 7)] ^= uint8_t(1 + rng() % 255);
    }
    Bytes out = Decode(bad, text.size(), false);
    EXPECT_NE(out, text);
    // A solid successor that continues the model finds the minimal one.
    Bytes tail = {0x80, 0, 0, 0, 0};
    Decode(tail, 100, true);
    ExpectSame(text, Decode(lzPacked, text.size(), false), "LZ after damage");
    ExpectSame(text, Decode(good, text.size(), false), "PPM after damage");
  }
}

}  // namespace
}  // namespace kiv
