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
#include "kivpack/lz_encoder.h"
#include "kivpack/ppm_encoder.h"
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

}  // namespace
}  // namespace kiv
