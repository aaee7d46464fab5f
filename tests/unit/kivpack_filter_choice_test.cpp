// kivpack's automatic filter choice from the first bytes of a file, and the
// records it writes around blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivpack/filter_programs.h"
#include "kivpack/filter_writer.h"
#include "unpack/standard_filters.h"

namespace kiv::pack {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits of v, low byte first, and drops the rest, so Put32 can pass its value
// unmasked. There is no bounds check: b must already reach at + 2.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}

// Offset 60 holds the position of the PE signature, here 128, and the machine number follows the
// four signature bytes at 132.
Bytes Pe(uint32_t machine) {
  Bytes b(512, 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 60, 128);
  std::memcpy(b.data() + 128, "PE\0\0", 4);
  Put16(b, 132, machine);
  return b;
}
Bytes Elf(uint32_t machine, bool bigEndian = false) {
  Bytes b(64, 0);
  // The literal is split because a hex escape takes every hex digit after it, so the E would
  // otherwise become part of \x7f.
  std::memcpy(b.data(), "\x7f" "ELF", 4);
  b[5] = bigEndian ? 2 : 1;
  if (bigEndian) b[18] = uint8_t(machine >> 8), b[19] = uint8_t(machine);
  else Put16(b, 18, machine);
  return b;
}
// Rows are padded to four bytes: 12 pixels at 24 bits fill 36 bytes, while 5 pixels need 15 and
// take 16, which is no longer a multiple of the 3-byte pixel. Ten rows then end at 54 + 360 or 54
// + 160.
Bytes Bmp(uint32_t width, uint32_t bpp) {
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  Put32(b, 10, 54);
  Put32(b, 18, width);
  Put32(b, 22, uint32_t(-10));  // top-down rows
  Put16(b, 28, bpp);
  return b;
}
// The byte rate and block align fields stay zero, so the expected frame size has to follow from
// channels and bits: 2 * 16 / 8 = 4.
Bytes Wav(uint32_t channels, uint32_t bits, uint32_t format = 1) {
  Bytes b(44, 0);
  std::memcpy(b.data(), "RIFF", 4);
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  Put32(b, 16, 16);
  Put16(b, 20, format);
  Put16(b, 22, channels);
  Put16(b, 34, bits);
  std::memcpy(b.data() + 36, "data", 4);
  Put32(b, 40, 1000);
  return b;
}

TEST(KivpackFilterChoice, DetectsExecutablesImagesAndSound) {
  struct Case {
    const char* name;
    Bytes head;
    uint32_t kind, param0, param1;
    uint64_t start, end;
  };
  const uint64_t kAll = UINT64_MAX;
  const Case cases[] = {
      {"PE i386", Pe(0x14C), kStdE8, 0, 0, 0, kAll},
      {"PE x86-64", Pe(0x8664), kStdE8, 0, 0, 0, kAll},
      {"PE Itanium", Pe(0x200), kStdItanium, 0, 0, 0, kAll},
      {"PE ARM", Pe(0x1C0), 0, 0, 0, 0, kAll},
      {"ELF x86-64", Elf(62), kStdE8, 0, 0, 0, kAll},
      {"ELF i386", Elf(3), kStdE8, 0, 0, 0, kAll},
      {"ELF Itanium", Elf(50), kStdItanium, 0, 0, 0, kAll},
      {"ELF big-endian SPARC", Elf(2, true), 0, 0, 0, 0, kAll},
      {"BMP rows of 36 bytes", Bmp(12, 24), kStdRgb, 36, 2, 54, 54 + 360},
      {"BMP rows of 16 bytes", Bmp(5, 24), kStdDelta, 3, 0, 54, 54 + 160},
      {"BMP 8-bit", Bmp(10, 8), 0, 0, 0, 0, kAll},
      {"WAV 16-bit stereo", Wav(2, 16), kStdAudio, 4, 0, 44, 1044},
      {"WAV 8-bit mono", Wav(1, 8), kStdAudio, 1, 0, 44, 1044},
      {"WAV float", Wav(2, 32, 3), 0, 0, 0, 0, kAll},
      {"text", Bytes(100, 'a'), 0, 0, 0, 0, kAll},
  };
  for (const Case& c : cases) {
    const FilterPlan p = DetectFilter(c.head.data(), c.head.size(), 100000);
    EXPECT_EQ(p.kind, c.kind) << c.name;
    // With kind 0 no filter is chosen, so the remaining columns of those rows are placeholders and
    // are not compared.
    if (p.kind != c.kind || c.kind == 0) continue;
    EXPECT_EQ(p.param0, c.param0) << c.name;
    EXPECT_EQ(p.param1, c.param1) << c.name;
    EXPECT_EQ(p.start, c.start) << c.name;
    EXPECT_EQ(p.end, c.end) << c.name;
  }
}

// Record framing: the three length codes and the numbers the decoder reads.
TEST(KivpackFilterChoice, RecordLengthCodes) {
  struct Case {
    size_t body;
    Bytes head;
  };
  // The low three bits hold size - 1 up to 6 bytes; 6 there means one more byte holding size - 7
  // (262 gives 255), and 7 means two bytes with the plain size, high byte first (263 = 0x0107).
  const Case cases[] = {{1, {0x80}}, {6, {0x85}}, {7, {0x86, 0}}, {262, {0x86, 255}}, {263, {0x87, 1, 7}}};
  for (const Case& c : cases) {
    Bytes r = FrameFilterRecord(0x80, Bytes(c.body, 0xAB));
    EXPECT_EQ(Bytes(r.begin(), r.begin() + c.head.size()), c.head) << c.body;
    EXPECT_EQ(r.size(), c.head.size() + c.body) << c.body;
  }
}

}  // namespace
}  // namespace kiv::pack
