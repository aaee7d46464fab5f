// Round trips through kivpack's LZ compressor and the decoder: varied data at
// every level, data longer than the window, and solid groups extracted from
// an archive. The decoder's hand-built stream tests pin it to the format;
// these show that the two sides agree on real data.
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
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "kivpack/block_writer.h"
#include "kivpack/lz_encoder.h"
#include "support/crc32.h"
#include "support/error_state.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- sample data -----------------------------------------------------------

Bytes TextLike(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the",    "window", "decoder", "of",    "a",      "match",  "literal",
                                       "symbol", "table",  "and",     "bytes", "length", "solid",  "archive",
                                       "entry",  "into",   "from",    "which", "distance", "output"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    std::string w = kWords[rng() % 20];
    if (rng() % 9 == 0) w[0] = char(w[0] - 32);
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 13 == 0 ? '\n' : rng() % 7 == 0 ? ',' : ' ');
    if (rng() % 50 == 0) {
      std::string number = std::to_string(rng() % 100000);
      out.insert(out.end(), number.begin(), number.end());
    }
  }
  out.resize(size);
  return out;
}

// Records with counters, small fields and call-like opcodes: many short
// matches at record-sized distances.
Bytes BinaryLike(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  uint32_t id = 1000;
  while (out.size() < size) {
    uint8_t rec[24] = {};
    for (int i = 0; i < 4; ++i) rec[i] = uint8_t(id >> (8 * i));
    rec[4] = 0xE8;
    uint32_t target = uint32_t(rng() % 4096) * 16;
    for (int i = 0; i < 4; ++i) rec[5 + i] = uint8_t(target >> (8 * i));
    rec[9] = uint8_t(rng() % 4);
    rec[12] = uint8_t(rng());
    for (int i = 16; i < 24; ++i) rec[i] = uint8_t(rng() % 3 == 0 ? rng() : 0);
    out.insert(out.end(), rec, rec + 24);
    id += 1 + rng() % 3;
  }
  out.resize(size);
  return out;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// Long runs of one byte and of short patterns.
Bytes Runs(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    size_t n = 1 + rng() % 3000;
    uint32_t period = 1 + rng() % 7;
    uint8_t pattern[7];
    for (auto& b : pattern) b = uint8_t(rng() % 4 ? 0 : rng());
    for (size_t i = 0; i < n; ++i) out.push_back(pattern[i % period]);
  }
  out.resize(size);
  return out;
}

// --- decoding through a pipe -----------------------------------------------

class LzRoundTripTest : public ::testing::Test {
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
  static std::string FirstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return "size " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return "byte " + std::to_string(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
  }

  test::TempDir dir;
  test::ScriptedFrontEnd ui;
  ArchiveReader reader;
  DataPipe pipe;
  LzDecoder decoder{pipe};
  int files = 0;
};

TEST_F(LzRoundTripTest, VariedDataAtEveryLevel) {
  struct Sample {
    const char* name;
    Bytes data;
  };
  const Sample samples[] = {
      {"empty", {}},
      {"one byte", {0x42}},
      {"text", TextLike(70000, 1)},
      {"records", BinaryLike(50000, 2)},
      {"random", RandomBytes(20000, 3)},
      {"runs", Runs(80000, 4)},
  };
  for (int level = 1; level <= 5; ++level) {
    for (const Sample& s : samples) {
      pack::LzEncoder encoder(level);
      Bytes packed = encoder.Encode(s.data.data(), s.data.size(), false);
      Bytes got = Decode(packed, s.data.size(), false);
      EXPECT_TRUE(got == s.data) << s.name << " at level " << level << ": " << FirstDifference(got, s.data);
      EXPECT_EQ(pipe.unpackedCrc, Crc32(0xFFFFFFFFu, s.data.data(), s.data.size())) << s.name;
    }
  }
}

// Over 4 MiB in one entry: the window wraps, and parts repeat from almost a
// whole window back.
TEST_F(LzRoundTripTest, DataLongerThanTheWindow) {
  Bytes data = TextLike(1500000, 5);
  Bytes records = BinaryLike(1500000, 6);
  data.insert(data.end(), records.begin(), records.end());
  Bytes noise = RandomBytes(1000000, 7);
  data.insert(data.end(), noise.begin(), noise.end());
  // A copy of the start, 4,000,000 bytes after it, and one of the records
  // across the point where the window wraps.
  data.insert(data.end(), data.begin() + 100000, data.begin() + 400000);
  data.insert(data.end(), data.begin() + 1600000, data.begin() + 2100000);
  ASSERT_GT(data.size(), size_t(kWindowSize) + 500000);

  pack::LzEncoder encoder(1);
  Bytes packed = encoder.Encode(data.data(), data.size(), false);
  Bytes got = Decode(packed, data.size(), false);
  EXPECT_TRUE(got == data) << FirstDifference(got, data);
}

// A solid group written with one encoder: later entries refer to earlier
// ones and, in the last, to data more than a window back in the group.
TEST_F(LzRoundTripTest, SolidGroupsContinueAcrossEntries) {
  std::vector<Bytes> entries;
  entries.push_back(TextLike(300000, 8));
  entries.push_back(entries[0]);  // all of it again
  entries.back().insert(entries.back().end(), 100, 'x');
  entries.push_back({});  // an empty entry in the middle
  entries.push_back(BinaryLike(3000000, 9));
  Bytes last(entries[0].begin(), entries[0].begin() + 50000);
  Bytes tail = BinaryLike(900000, 9);
  last.insert(last.end(), tail.begin(), tail.end());
  entries.push_back(last);

  for (int level : {1, 3}) {
    SCOPED_TRACE("level " + std::to_string(level));
    pack::LzEncoder encoder(level);
    for (size_t i = 0; i < entries.size(); ++i) {
      bool solid = i > 0;
      // Written in uneven pieces, as files are read.
      encoder.BeginEntry(solid);
      for (size_t at = 0; at < entries[i].size();) {
        size_t n = std::min<size_t>(entries[i].size() - at, 70001);
        encoder.Write(entries[i].data() + at, n);
        at += n;
      }
      encoder.EndEntry();
      Bytes packed = encoder.TakeOutput();
      Bytes got = Decode(packed, entries[i].size(), solid);
      EXPECT_TRUE(got == entries[i]) << "entry " << i << ": " << FirstDifference(got, entries[i]);
    }
  }
}

// The same through an archive: solid and plain entries, extracted by the
// extraction driver with checksums.
TEST(LzRoundTripArchiveTest, SolidArchiveExtracts) {
  test::TempDir dir;
  test::ScriptedFrontEnd ui;
  fs::create_directory(dir.Root() / "dest");

  struct File {
    std::string name;
    Bytes data;
    bool solid;
  };
  std::vector<File> files = {
      {"a.txt", TextLike(200000, 10), false},
      {"b.txt", TextLike(150000, 10), true},  // the same text, shorter
      {"c.bin", BinaryLike(250000, 11), true},
      {"d.txt", TextLike(5000, 12), false},  // a new solid group starts
      {"e.txt", TextLike(7000, 12), true},
  };
  pack::LzEncoder encoder(3);
  Bytes archive = pack::ArchiveMarker();
  pack::MainHeaderFields main;
  main.flags = kMainSolid;
  Bytes m = pack::EncodeMainHeader(main);
  archive.insert(archive.end(), m.begin(), m.end());
  for (const File& f : files) {
    Bytes packed = encoder.Encode(f.data.data(), f.data.size(), f.solid);
    pack::FileHeaderFields h;
    h.name = Bytes(f.name.begin(), f.name.end());
    h.method = '3';
    h.unpVersion = 29;
    h.packSize = packed.size();
    h.unpSize = f.data.size();
    h.fileCrc = ~Crc32(0xFFFFFFFFu, f.data.data(), f.data.size());
    h.attributes = 0x20;
    h.flags = f.solid ? kFileSolid : 0;
    Bytes header = pack::EncodeFileHeader(h);
    archive.insert(archive.end(), header.begin(), header.end());
    archive.insert(archive.end(), packed.begin(), packed.end());
  }
  Bytes end = pack::EncodeEndHeader();
  archive.insert(archive.end(), end.begin(), end.end());
  fs::path path = dir.Root() / "solid.kiv";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));

  fs::path previous = fs::current_path();
  fs::current_path(dir.Root() / "dest");
  ExtractSettings settings;
  ExtractModule(test::CoreName(path).c_str(), settings);
  fs::current_path(previous);
  EXPECT_EQ(Errors().exitCode, 0);
  EXPECT_EQ(ui.countedErrors, 0);
  for (const File& f : files)
    EXPECT_EQ(test::ReadTestFile(dir.Root() / "dest" / f.name), std::string(f.data.begin(), f.data.end()))
        << f.name;
}

}  // namespace
}  // namespace kiv
