// The native standard routines on the worked values, their size limits, and
// kivpack's forward transforms undone exactly by them; the forged programs
// are taken for the standard ones by the decoder's recognition.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kivpack/filter_programs.h"
#include "kivpack/filter_transforms.h"
#include "unpack/filter_vm.h"
#include "unpack/standard_filters.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

// The machine's memory with a block at 0 and the fixed header's output words
// as a record would set them.
struct Memory {
  Bytes m = Bytes(kVmMemorySize + 4, 0xCC);
  uint32_t regs[8] = {};

  explicit Memory(const Bytes& block, uint32_t position = 0) {
    std::memcpy(m.data(), block.data(), block.size());
    regs[4] = uint32_t(block.size());
    regs[6] = position;
    StoreLe32(Word(kVmOutputSizeWord), uint32_t(block.size()));
    StoreLe32(Word(kVmOutputStartWord), 0);
  }
  uint8_t* Word(uint32_t w) { return m.data() + kVmGlobalAddress + w; }
  void Run(uint32_t kind) { RunStandard(kind, m.data(), regs); }
  uint32_t Start() { return LoadLe32(Word(kVmOutputStartWord)); }
  Bytes Output() {
    uint32_t start = Start(), size = LoadLe32(Word(kVmOutputSizeWord));
    return Bytes(m.begin() + start, m.begin() + start + size);
  }
};

TEST(StandardFilters, ForgedProgramsAreRecognised) {
  for (const StandardProgramId& id : kStandardPrograms) {
    const Bytes& code = pack::StandardProgramBytes(id.kind);
    ASSERT_EQ(code.size(), id.length) << id.kind;
    EXPECT_EQ(StandardKind(code.data(), uint32_t(code.size())), id.kind);
    uint8_t x = 0;
    for (size_t i = 1; i < code.size(); ++i) x ^= code[i];
    EXPECT_EQ(code[0], x) << "check byte of kind " << id.kind;
    Bytes changed = code;
    changed[code.size() / 2] ^= 0x10;
    EXPECT_EQ(StandardKind(changed.data(), uint32_t(changed.size())), 0u);
    // Parsed, it is one native command before the closing return.
    FilterVm vm;
    FilterProgram program;
    vm.ParseProgram(code.data(), uint32_t(code.size()), program);
    ASSERT_EQ(program.commands.Count(), 2u);
    EXPECT_EQ(program.commands[0].operation, kVmStandardOp);
    EXPECT_EQ(program.commands[0].argA.value, id.kind);
  }
}

TEST(StandardFilters, X86OperandExamples) {
  struct Case {
    const char* name;
    uint32_t kind;
    Bytes in;
    Bytes out;
    uint32_t position = 0;
  };
  const Case cases[] = {
      {"relative 0x10", kStdE8, {0xE8, 0x10, 0, 0, 0, 0x90}, {0xE8, 0x0F, 0, 0, 0, 0x90}},
      {"-1 becomes 0xFFFFFF", kStdE8, {0xE8, 0xFF, 0xFF, 0xFF, 0xFF, 0x90}, {0xE8, 0xFF, 0xFF, 0xFF, 0, 0x90}},
      {"0x1000000 stays", kStdE8, {0xE8, 0, 0, 0, 1, 0x90}, {0xE8, 0, 0, 0, 1, 0x90}},
      {"file position counts", kStdE8, {0xE8, 0x10, 0, 0, 0, 0x90}, {0xE8, 0x0F, 0xF0, 0xFF, 0xFF, 0x90}, 0x1000},
      {"negative below the file start stays", kStdE8, {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}, {0xE8, 0xFE, 0xFF, 0xFF, 0xFF, 0x90}},
      {"e8 leaves e9", kStdE8, {0xE9, 0x10, 0, 0, 0, 0x90}, {0xE9, 0x10, 0, 0, 0, 0x90}},
      {"e8e9 takes e9", kStdE8E9, {0xE9, 0x10, 0, 0, 0, 0x90}, {0xE9, 0x0F, 0, 0, 0, 0x90}},
      {"operand skipped", kStdE8, {0xE8, 0xE8, 0, 0, 0, 0xE8, 0x10, 0, 0, 0, 0}, {0xE8, 0xE7, 0, 0, 0, 0xE8, 0x0A, 0, 0, 0, 0}},
      {"block of 4 unchanged", kStdE8, {0xE8, 0x10, 0, 0}, {0xE8, 0x10, 0, 0}},
      {"e8 in the last four bytes", kStdE8, {0x90, 0x90, 0xE8, 0x10, 0, 0}, {0x90, 0x90, 0xE8, 0x10, 0, 0}},
  };
  for (const Case& c : cases) {
    Memory mem(c.in, c.position);
    mem.Run(c.kind);
    EXPECT_EQ(mem.Output(), c.out) << c.name;
  }
}

TEST(StandardFilters, ItaniumExaminesBundlesBelowTheLimit) {
  // Template 16 (mask 4): slot 2, field at bit 100, opcode field at bit 124.
  Bytes bundle(16, 0);
  bundle[0] = 16;
  bundle[15] = 5 << 4;            // bits 124..127 = 5
  bundle[12] = 0x30;              // field bits 100.. = 0x3 (bit 4 of byte 12 is bit 100)
  for (uint32_t size : {21u, 22u}) {
    Bytes block = bundle;
    block.resize(size, 0);
    Memory mem(block, 0x20);  // fo = 2
    mem.Run(kStdItanium);
    Bytes out = mem.Output();
    uint32_t field = (LoadLe32(out.data() + 12) >> 4) & 0xFFFFF;
    EXPECT_EQ(field, size == 22 ? 1u : 3u) << size;
    EXPECT_EQ(out[15], 5 << 4);
  }
}

TEST(StandardFilters, DeltaRgbAudioAndTextExamples) {
  {
    Memory mem({1, 2, 3, 4});
    mem.regs[0] = 2;
    mem.Run(kStdDelta);
    EXPECT_EQ(mem.Start(), 4u);
    EXPECT_EQ(mem.Output(), (Bytes{255, 253, 253, 249}));
  }
  struct Text {
    Bytes in;
    Bytes out;
  };
  const Text texts[] = {{{2, 0x61}, {0x41}}, {{2, 2}, {2}}, {{'x', 2, 0x62, 'y'}, {'x', 0x42, 'y'}}};
  for (const Text& t : texts) {
    Memory mem(t.in);
    mem.Run(kStdUpperCase);
    EXPECT_EQ(mem.Output(), t.out);
  }
  {
    // A lone 2 at the end pairs with the byte after the block.
    Memory mem({2});
    mem.m[1] = 0x63;
    mem.Run(kStdUpperCase);
    EXPECT_EQ(mem.Output(), Bytes{0x43});
  }
  {
    // RGB over one row: no row above, so each colour is a running difference;
    // then green is added to the bytes at R1 and R1 + 2.
    Memory mem({1, 2, 3, 1, 2, 3});
    mem.regs[0] = 3 + 300;  // a row longer than the block
    mem.regs[1] = 0;
    mem.Run(kStdRgb);
    // The source bytes go channel by channel: before adding green the output
    // is 255,253,254, 253,252,251; green is 253 and 252.
    EXPECT_EQ(mem.Output(), (Bytes{252, 253, 251, 249, 252, 247}));
  }
}

TEST(StandardFilters, OversizedBlocksOnlySetTheOutputStart) {
  const uint32_t kinds[] = {kStdDelta, kStdRgb, kStdAudio};
  for (uint32_t kind : kinds) {
    for (uint32_t n : {0x1E000u, 0x30000u}) {
      Memory mem(Bytes(n, 7));
      mem.regs[0] = 3;
      mem.Run(kind);
      EXPECT_EQ(mem.Start(), n) << kind;
      EXPECT_EQ(mem.m[n], 0xCC) << kind;  // the area behind the block is untouched
    }
  }
  // Text keeps the fixed header: the output is the block itself.
  Memory text(Bytes(0x1E000, 2));
  text.Run(kStdUpperCase);
  EXPECT_EQ(text.Start(), 0u);
  // RGB with a negative red position: the memory behind the block, unchanged.
  Memory rgb(Bytes(30, 9));
  rgb.regs[0] = 9;
  rgb.regs[1] = uint32_t(-1);
  rgb.Run(kStdRgb);
  EXPECT_EQ(rgb.Start(), 30u);
  EXPECT_EQ(rgb.Output(), Bytes(30, 0xCC));
  // x86 blocks from 0x3C000 bytes on stay as they are.
  Bytes big(0x3C000, 0);
  big[0] = 0xE8;
  big[1] = 0x10;
  Memory x86(big);
  x86.Run(kStdE8);
  EXPECT_EQ(x86.m[1], 0x10);
}

Bytes Sample(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  uint8_t v = 0;
  for (auto& x : b) {
    uint32_t r = rng();
    x = (r & 3) == 0 ? 0xE8 : (r & 4) ? uint8_t(v += uint8_t(r >> 8) % 5) : uint8_t(r >> 16);
  }
  return b;
}

// Each forward transform is undone exactly by its routine, at file positions
// where the x86 and Itanium forms depend on them.
TEST(StandardFilters, ForwardTransformsAreUndone) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const Bytes data = Sample(9000 + seed * 7, seed);
    const uint32_t n = uint32_t(data.size());
    for (uint32_t position : {0u, 0x12345u, 0xFFFFFF00u}) {
      for (bool e9 : {false, true}) {
        Bytes coded = data;
        if (!pack::ForwardX86(coded.data(), n, position, e9)) continue;
        EXPECT_NE(coded, data);
        Memory mem(coded, position);
        mem.Run(e9 ? kStdE8E9 : kStdE8);
        EXPECT_EQ(mem.Output(), data) << "x86 at " << position;
      }
      Bytes ia = data;
      for (size_t p = 0; p + 16 <= ia.size(); p += 16) {
        ia[p] = uint8_t(16 + (p / 16) % 16);
        ia[p + 15] = uint8_t((ia[p + 15] & 0x0F) | 0x50);
      }
      Bytes coded = ia;
      pack::ForwardItanium(coded.data(), n, position);
      EXPECT_NE(coded, ia);
      Memory mem(coded, position);
      mem.Run(kStdItanium);
      EXPECT_EQ(mem.Output(), ia) << "itanium at " << position;
    }
    struct Table {
      uint32_t kind;
      Bytes coded;
      uint32_t r0, r1;
    };
    const Table tables[] = {
        {kStdDelta, pack::ForwardDelta(data.data(), n, 3), 3, 0},
        {kStdAudio, pack::ForwardAudio(data.data(), n, 2), 2, 0},
        {kStdRgb, pack::ForwardRgb(data.data(), n, 60, 2), 63, 2},
        {kStdRgb, pack::ForwardRgb(data.data(), n, 3, 0), 6, 0},
    };
    for (const Table& t : tables) {
      Memory mem(t.coded);
      mem.regs[0] = t.r0;
      mem.regs[1] = t.r1;
      mem.Run(t.kind);
      EXPECT_EQ(mem.Output(), data) << "kind " << t.kind;
    }
    uint32_t used = 0;
    Bytes text = {'A', 'b', 2, 'Z', 0xE2, 2, 0x7F, 'Q'};
    text.insert(text.end(), data.begin(), data.end());
    Bytes coded = pack::ForwardUpperCase(text.data(), uint32_t(text.size()), 0x1D000, used);
    ASSERT_EQ(used, text.size());
    Memory mem(coded);
    mem.Run(kStdUpperCase);
    EXPECT_EQ(mem.Output(), text);
  }
}

}  // namespace
}  // namespace kiv
