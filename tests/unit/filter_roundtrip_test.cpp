// Filters through real archives: kivpack chooses or is told a filter, the
// extraction driver decodes the records (symbol 257), runs the native
// routines and checks every file's CRC. Files sit behind others in solid
// groups and span several filter blocks, so file positions (R6) differ from
// window positions and from 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "kivpack/archive_lister.h"
#include "kivpack/file_scan.h"
#include "kivpack/kivpack_cli.h"
#include "kivpack/name_encoding.h"

namespace kiv::pack {
namespace {
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v with the low byte first. It overwrites and never grows b, so b must
// already hold at + 2 bytes.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
// Put16 drops everything above bit 15, so v goes in unmasked for the low half: 0x00012345 becomes
// 45 23 01 00.
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// Code-like bytes with calls and jumps to a few hundred routines, behind an
// ELF header for x86-64.
Bytes X86Like(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(64, 0);
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 2, b[5] = 1;
  Put16(b, 18, 62);
  std::vector<uint32_t> routines(300);
  for (auto& r : routines) r = rng() % uint32_t(n);
  static const uint8_t kOps[][3] = {{0x48, 0x89, 0xE5}, {0x55, 0x53, 0x41}, {0x48, 0x8B, 0x45}, {0x31, 0xC0, 0x5D}};
  while (b.size() < n) {
    uint32_t r = rng() % 8;
    if (r < 3) {
      b.push_back(r == 0 ? 0xE9 : 0xE8);
      // The operand is relative to the byte after it. The opcode is already pushed, so b.size() is
      // where the operand starts and + 4 is the next instruction. With the opcode at 100 and a
      // routine at 50, this gives 50 - 105 = -55, stored as 0xFFFFFFC9 by unsigned wraparound.
      // Calls to one routine from different places therefore hold different bytes.
      uint32_t rel = routines[rng() % routines.size()] - uint32_t(b.size() + 4);
      for (int i = 0; i < 4; ++i) b.push_back(uint8_t(rel >> (8 * i)));
    } else {
      const uint8_t* op = kOps[rng() % 4];
      b.insert(b.end(), op, op + 3);
      // One random byte now and then keeps the three-byte groups from staying aligned, and it can
      // itself be 0xE8 or 0xE9 with no real operand behind it.
      if (r == 7) b.push_back(uint8_t(rng()));
    }
  }
  // The last step may overshoot n by up to four bytes; the cut can split an instruction.
  b.resize(n);
  return b;
}

Bytes Bmp(int width, int height, uint32_t seed) {
  std::mt19937 rng(seed);
  // Rows are padded to a multiple of 4 bytes: width 160 gives 480 with no padding, width 101 gives
  // 303 rounded up to 304.
  const uint32_t stride = (uint32_t(width) * 3 + 3) & ~3u;
  Bytes b(54 + stride * uint32_t(height), 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 2, uint32_t(b.size()));
  Put32(b, 10, 54);
  Put32(b, 14, 40);
  Put32(b, 18, uint32_t(width));
  Put32(b, 22, uint32_t(height));
  Put16(b, 26, 1);
  Put16(b, 28, 24);
  // Each colour is a smooth slope plus noise of 0 to 4, kept modulo 256, so neighbouring pixels
  // predict each other. At x = 10, y = 3, c = 2 the value is 36 to 40. Padding bytes stay 0.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        b[54 + uint32_t(y) * stride + uint32_t(x) * 3 + uint32_t(c)] =
            uint8_t(x * (c + 1) + y * 2 + int(rng() % 5));
  return b;
}

Bytes Wav(uint32_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(44, 0);
  std::memcpy(b.data(), "RIFF", 4);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  Put32(b, 16, 16);
  Put16(b, 20, 1);
  Put16(b, 22, 2);
  Put32(b, 24, 44100);
  Put32(b, 28, 44100 * 4);
  Put16(b, 32, 4);
  Put16(b, 34, 16);
  std::memcpy(b.data() + 36, "data", 4);
  Put32(b, 40, frames * 4);
  for (uint32_t i = 0; i < frames; ++i) {
    for (int c = 0; c < 2; ++c) {
      // The range is about -9032 to 9031, so the sample fits in 16 signed bits. The two channels
      // run at different frequencies.
      int v = int(9000 * std::sin(i * (0.01 + 0.003 * c)) + int(rng() % 64) - 32);
      b.push_back(uint8_t(v));
      b.push_back(uint8_t(v >> 8));
    }
  }
  // The RIFF size leaves out its own first 8 bytes and is known only once the samples are
  // appended.
  Put32(b, 4, uint32_t(b.size() - 8));
  return b;
}

// Bundles of template 16 whose third slot is a branch.
Bytes ItaniumLike(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t p = 0; p < n; ++p) b[p] = uint8_t(rng());
  for (size_t p = 0; p + 16 <= n; p += 16) {
    // The template is the low five bits of a bundle; the upper three belong to the first slot and
    // stay random.
    b[p] = uint8_t((b[p] & 0xE0) | 16);
    // The top four bits of the bundle are the third slot's major opcode; 5 is the IP-relative
    // call.
    b[p + 15] = uint8_t((b[p + 15] & 0x0F) | 0x50);
  }
  return b;
}

Bytes Text(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* const kWords[] = {"The", "Filter", "block", "Window", "of", "DATA", "and", "Record"};
  Bytes b;
  while (b.size() < n) {
    const std::string w = kWords[rng() % 8];
    b.insert(b.end(), w.begin(), w.end());
    b.push_back(rng() % 9 ? ' ' : '\n');
  }
  b.resize(n);
  // Needs n of at least 1. It replaces one character after the cut, so the length stays n.
  b[n / 2] = 2;  // the escape byte itself
  return b;
}

// A failure is recorded here with the tool's error text, but the code goes on; callers assert on
// the returned value to stop.
int Kivpack(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int rc = RunKivpack(args, out, err);
  EXPECT_EQ(rc, 0) << err.str();
  return rc;
}

// Keyed by the name stored in the archive. Callers index the result with [], so an absent name
// reads as size 0.
std::map<std::u16string, uint64_t> PackSizes(const fs::path& archive) {
  ArchiveListing listing;
  std::string error;
  EXPECT_TRUE(ReadListing(archive, listing, error)) << error;
  std::map<std::u16string, uint64_t> sizes;
  for (const auto& e : listing.entries) sizes[e.name] = e.packSize;
  return sizes;
}

// The name also forms the source folder, both archive names and the output folder, so it must be
// unique within a list and differ from "lead.txt". It must be ASCII, because RoundTrip widens it
// character by character.
struct Sample {
  std::string name;
  Bytes data;
  std::string filter;  // what --filter is given, or "auto"
  bool changes;        // the filter must change the packed stream
};

void RoundTrip(const std::vector<Sample>& samples, bool solid) {
  SCOPED_TRACE(solid ? "solid" : "plain");
  test::TempDir dir;
  // A text file first, so that in the solid group every later file starts
  // well after window position 0.
  std::vector<Sample> files = samples;
  files.insert(files.begin(), Sample{"lead.txt", Text(150000, 99), "auto", false});
  for (const Sample& s : files) {
    const fs::path src = dir.Root() / ("src-" + s.name);
    fs::create_directories(src);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // kivpack reads it.
    std::ofstream(src / s.name, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
  }
  // Each file is packed after the lead file with its filter, and with
  // --filter none.
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name + " " + s.filter);
    const fs::path archive = dir.Root() / (s.name + ".kiv"), plain = dir.Root() / (s.name + ".none.kiv");
    std::vector<std::string> common = {PathToUtf8(dir.Root() / "src-lead.txt" / "lead.txt"),
                                       PathToUtf8(dir.Root() / ("src-" + s.name) / s.name)};
    if (solid) common.push_back("--solid");
    std::vector<std::string> args = {"create", PathToUtf8(archive)};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"--filter", s.filter});
    ASSERT_EQ(Kivpack(args), 0);
    args = {"create", PathToUtf8(plain)};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"--filter", "none"});
    ASSERT_EQ(Kivpack(args), 0);
    const std::u16string name(s.name.begin(), s.name.end());
    // The two archives differ only in the --filter argument, so a size difference shows that the
    // filter had an effect. The round trip alone would also pass if no filter ran.
    const uint64_t filtered = PackSizes(archive)[name], unfiltered = PackSizes(plain)[name];
    if (s.changes) EXPECT_NE(filtered, unfiltered);
    else EXPECT_EQ(filtered, unfiltered);

    const fs::path out = dir.Root() / ("out-" + s.name);
    ASSERT_EQ(Kivpack({"extract", "--quiet", PathToUtf8(archive), "-C", PathToUtf8(out)}), 0);
    // If the file is missing, the stream yields no bytes and the comparison fails for any sample
    // that has data.
    std::ifstream got(out / s.name, std::ios::binary);
    EXPECT_TRUE(Bytes(std::istreambuf_iterator<char>(got), {}) == s.data);
  }
}

TEST(FilterRoundTrip, AutomaticChoices) {
  RoundTrip({{"prog", X86Like(700000, 1), "auto", true},
             {"image.bmp", Bmp(160, 500, 2), "auto", true},      // rows of 480 bytes: RGB
             {"odd.bmp", Bmp(101, 90, 3), "auto", true},         // rows of 304 bytes: delta
             {"sound.wav", Wav(40000, 4), "auto", true},
             {"notes.txt", Text(50000, 5), "auto", false}},
            true);
}

// The parameters follow the generators: delta:4 is the 4-byte stereo frame of Wav, rgb:192 is a
// row of 64 pixels at 3 bytes with no padding, and audio:2 is its two channels.
TEST(FilterRoundTrip, ForcedFilters) {
  const Bytes code = X86Like(300000, 6);
  const std::vector<Sample> samples = {
      {"e8", code, "e8", true},
      {"e8e9", code, "e8e9", true},
      {"ia64", ItaniumLike(260000, 7), "itanium", true},
      {"table", Wav(30000, 8), "delta:4", true},
      {"rgb", Bmp(64, 200, 9), "rgb:192:2", true},
      {"pcm", Wav(30000, 10), "audio:2", true},
      {"text", Text(130000, 11), "text", true},
  };
  RoundTrip(samples, false);
  RoundTrip(samples, true);
}

// Calls RunKivpack directly because the Kivpack helper expects success. The message must name
// --filter, so a failure for some other reason does not count.
TEST(FilterRoundTrip, FilterOptionIsChecked) {
  for (const char* bad : {"x86", "delta", "delta:0", "delta:33", "rgb:100:2", "rgb:99:3", "e8:1", "audio:x"}) {
    std::ostringstream out, err;
    EXPECT_NE(RunKivpack({"create", "never.kiv", ".", "--filter", bad}, out, err), 0) << bad;
    EXPECT_NE(err.str().find("--filter"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace kiv::pack
