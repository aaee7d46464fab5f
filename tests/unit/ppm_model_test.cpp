// The PPM model and its allocator pinned to the format's rules: order codes,
// the allocator's layout and size classes, a split, and a short stream whose
// intervals were worked out by hand from the model's rules and range coded
// by the small independent coder below (not by kivpack's encoder).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kivpack/ppm_encoder.h"
#include "unpack/ppm_model.h"

namespace kiv {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(PpmOrderCode, MapsCodesToOrders) {
  const int expected[][2] = {{0, 1}, {1, 2}, {5, 6}, {15, 16}, {16, 19}, {17, 22}, {30, 61}, {31, 64}};
  for (const auto& e : expected) EXPECT_EQ(PpmModel::OrderOfCode(e[0]), e[1]) << "code " << e[0];
  // Bits above the low five are flags, not part of the code.
  EXPECT_EQ(PpmModel::OrderOfCode(0x80 | 0x40 | 0x20 | 5), 6);
  for (int order = 2; order <= 64; ++order) {
    const bool encodable = pack::PpmOrderEncodable(order);
    EXPECT_EQ(encodable, order <= 16 || (order - 16) % 3 == 0) << order;
    if (encodable) EXPECT_EQ(PpmModel::OrderOfCode(pack::PpmOrderCode(order)), order);
  }
}

TEST(PpmAllocatorTest, LayoutOfOneMebibyte) {
  PpmAllocator a;
  ASSERT_TRUE(a.Reserve(1));
  a.ResetAreas();
  EXPECT_EQ(a.sizeBytes, 1u << 20);
  EXPECT_EQ(a.textPos, 0u);
  EXPECT_EQ(a.textLimit, 131128u);  // s1 = 2^20 - 84 * 10922
  EXPECT_EQ(a.unitsBase, 131136u);
  EXPECT_EQ(a.lowFree, 131136u);
  EXPECT_EQ(a.highFree, 131136u + 917448u);
  EXPECT_EQ(a.highFree, a.areaEnd);
  // Contexts come from the top of the gap, other blocks from its bottom.
  EXPECT_EQ(a.TakeContextUnit(), a.areaEnd - 12);
  EXPECT_EQ(a.TakeUnits(5), 131136u);
  EXPECT_EQ(a.lowFree, 131136u + 6 * 12) << "5 units take a 6-unit class";
}

TEST(PpmAllocatorTest, SizeClasses) {
  const struct {
    int units, cls, classUnits;
  } cases[] = {{1, 0, 1}, {4, 3, 4}, {5, 4, 6}, {12, 7, 12}, {13, 8, 15}, {25, 12, 28}, {128, 37, 128}};
  for (const auto& c : cases) {
    EXPECT_EQ(kPpmClasses.indexOfUnits[c.units - 1], c.cls) << c.units << " units";
    EXPECT_EQ(kPpmClasses.unitsOfIndex[c.cls], c.classUnits);
  }
}

TEST(PpmAllocatorTest, SplittingTwelveUnitsForThree) {
  PpmAllocator a;
  ASSERT_TRUE(a.Reserve(1));
  a.ResetAreas();
  const uint32_t block = a.TakeUnits(12);
  a.FreeBlock(block, 12);
  while (a.highFree != a.lowFree) a.TakeContextUnit();
  a.mergeCountdown = 5;  // no merge on this slow allocation
  EXPECT_EQ(a.TakeUnits(3), block);
  EXPECT_EQ(a.freeLists[7], 0u);
  EXPECT_EQ(a.freeLists[5], block + 3 * 12) << "8 of the 9 spare units";
  EXPECT_EQ(a.freeLists[0], block + 11 * 12) << "the last spare unit";
}

TEST(PpmAllocatorTest, TextAreaFeedsUnitsWhenAllElseIsUsed) {
  PpmAllocator a;
  ASSERT_TRUE(a.Reserve(1));
  a.ResetAreas();
  while (a.highFree != a.lowFree) a.TakeContextUnit();
  a.mergeCountdown = 5;
  const uint32_t limit = a.textLimit, base = a.unitsBase;
  EXPECT_EQ(a.TakeUnits(2), base - 24);
  EXPECT_EQ(a.unitsBase, base - 24);
  EXPECT_EQ(a.textLimit, limit - 24);
  EXPECT_EQ(a.mergeCountdown, 4);
  a.textPos = a.textLimit - 36;  // 36 bytes left: a 3-unit block no longer fits
  EXPECT_EQ(a.TakeUnits(3), 0u);
  EXPECT_NE(a.TakeUnits(2), 0u);
}

// Range codes hand-derived intervals: what the decoder must read back.
class IntervalCoder {
 public:
  void Code(uint32_t cumLow, uint32_t cumHigh, uint32_t total) {
    range_ /= total;
    Narrow(cumLow, cumHigh);
  }
  void CodeShift14(uint32_t cumLow, uint32_t cumHigh) {
    range_ >>= 14;
    Narrow(cumLow, cumHigh);
  }
  Bytes Finish() {
    for (int i = 0; i < 4; ++i, low_ <<= 8) out_.push_back(uint8_t(low_ >> 24));
    return out_;
  }

 private:
  void Narrow(uint32_t cumLow, uint32_t cumHigh) {
    low_ += cumLow * range_;
    range_ *= cumHigh - cumLow;
    while ((low_ ^ (low_ + range_)) < (1u << 24) || (range_ < (1u << 15) && ((range_ = (0 - low_) & 0x7FFF), true))) {
      out_.push_back(uint8_t(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  uint32_t low_ = 0, range_ = 0xFFFFFFFF;
  Bytes out_;
};

// The model with its state open to the tests, reading from a byte string.
class OpenModel : public PpmModel {
 public:
  explicit OpenModel(const Bytes& stream) {
    std::memset(reader_.buffer, 0, BitReader::kBufferSize);
    std::memcpy(reader_.buffer, stream.data(), stream.size());
    in_.reader = &reader_;
    in_.owner = nullptr;
    in_.refill = [](void*) { return false; };
    input = in_;
  }
  int Consumed() const { return reader_.bytePos; }
  uint32_t Cur() const { return curCtx; }
  uint32_t Count(uint32_t c) const { return StateCount(c); }
  uint32_t Total(uint32_t c) const { return TotalFreq(c); }
  uint32_t StateAt(uint32_t c, uint32_t i) const { return StateArray(c) + 6 * i; }
  uint32_t SymOf(uint32_t s) const { return Sym(s); }
  uint32_t WeightOf(uint32_t s) const { return Weight(s); }
  uint32_t Inline(uint32_t c) const { return InlineState(c); }
  uint32_t ShorterOf(uint32_t c) const { return Shorter(c); }
  uint8_t Epoch() const { return maskEpoch; }
  uint16_t Bin(int row, int col) const { return binProb[row][col]; }
  void SetRange(uint32_t low, uint32_t width, uint32_t code) {
    rangeLow = low;
    rangeWidth = width;
    rangeCode = code;
  }
  void SetTotal(uint32_t c, uint32_t t) { SetTotalFreq(c, t); }
  PpmInput input;

 private:
  BitReader reader_;
};

// "ABAB" at order 2 in a 1 MiB model. By the rules:
//  A: root, 256 states of weight 1, total 257; A is state 65: [65, 66).
//     A becomes weight 5 and moves before symbol 64 (state 64); total 261.
//  B: state 66, after 64 states of 1, A (5) and symbol 64 (1): [70, 71) of
//     261. B moves before symbol 64; total 265.
//  A: state 64: [64, 69) of 265. A's link points into the text, so an
//     order-1 context "A" is built whose one state is B (the byte after the
//     first A) with weight 1 + (5 * 4 > 9) = 2: cf = 5 - 1, s0 = 269 - 256 - 4.
//  B: the binary context: row weight - 1 = 1, column 0 (no hit) + 6 (root
//     has 256 states) + 8 (A is >= 64) + 16 (B is >= 64) + 32 (run count
//     below zero) = 62; 0x4000 - 0x6632 / 3 = 7664: [0, 7664) of 2^14.
TEST(PpmModelTest, HandCheckedStream) {
  IntervalCoder coder;
  coder.Code(65, 66, 257);
  coder.Code(70, 71, 261);
  coder.Code(64, 69, 265);
  coder.CodeShift14(0, 7664);
  Bytes stream = {0x80 | 0x20 | 1, 0};  // order code 1 (order 2), 1 MiB
  const Bytes body = coder.Finish();
  stream.insert(stream.end(), body.begin(), body.end());

  OpenModel m(stream);
  uint32_t escape = 2;
  ASSERT_TRUE(m.BeginBlock(m.input, escape));
  const uint32_t root = m.Cur();
  EXPECT_EQ(m.Count(root), 256u);
  EXPECT_EQ(m.Total(root), 257u);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(m.WeightOf(m.StateAt(root, i)), 1u);

  EXPECT_EQ(m.DecodeByte(), 'A');
  EXPECT_EQ(m.SymOf(m.StateAt(root, 64)), uint32_t('A'));
  EXPECT_EQ(m.WeightOf(m.StateAt(root, 64)), 5u);
  EXPECT_EQ(m.Total(root), 261u);
  EXPECT_EQ(m.DecodeByte(), 'B');
  EXPECT_EQ(m.DecodeByte(), 'A');
  const uint32_t order1 = m.Cur();
  ASSERT_NE(order1, root);
  EXPECT_EQ(m.Count(order1), 1u);
  EXPECT_EQ(m.ShorterOf(order1), root);
  EXPECT_EQ(m.SymOf(m.Inline(order1)), uint32_t('B'));
  EXPECT_EQ(m.WeightOf(m.Inline(order1)), 2u);
  EXPECT_EQ(m.Bin(1, 62), 7664);
  EXPECT_EQ(m.DecodeByte(), 'B');
  EXPECT_EQ(m.Bin(1, 62), 7664 - ((7664 + 32) >> 7) + 128);
  EXPECT_EQ(m.Consumed(), int(stream.size())) << "every byte read, none beyond";
}

TEST(PpmModelTest, BlockHeaderFailures) {
  // Order code 0 is order 1: refused, and the memory released.
  OpenModel a(Bytes{0x80 | 0x20, 0, 0, 0, 0, 0});
  uint32_t escape = 2;
  EXPECT_FALSE(a.BeginBlock(a.input, escape));
  EXPECT_FALSE(a.alloc.Held());
  // No model to continue.
  OpenModel b(Bytes{0x80 | 0x40 | 5, 7, 0, 0, 0, 0});
  EXPECT_FALSE(b.BeginBlock(b.input, escape));
  // The escape byte and the memory size (255 is 256 MiB; kept when the
  // next header asks for the same size).
  OpenModel c(Bytes{0x80 | 0x60 | 5, 255, 9, 0, 0, 0, 0, 0x80 | 0x60 | 5, 255, 11, 0, 0, 0, 0});
  ASSERT_TRUE(c.BeginBlock(c.input, escape));
  EXPECT_EQ(escape, 9u);
  EXPECT_EQ(c.alloc.sizeBytes, 256u << 20);
  const uint8_t* block = c.alloc.Base();
  ASSERT_TRUE(c.BeginBlock(c.input, escape));
  EXPECT_EQ(escape, 11u);
  EXPECT_EQ(c.alloc.Base(), block);
}

// Codes the model cannot follow end the block (-1), never read beyond the
// model. The root's 256 states of weight 1 and escape share a total of 257,
// so the first count is code / (0xFFFFFFFF / 257 = 0xFF00FF): 255 is the
// last symbol, 256 escapes from the root, which has nothing shorter to go
// to, and 257 lies beyond the total.
TEST(PpmModelTest, CodesBeyondTheModelEndTheBlock) {
  const struct {
    uint32_t code;
    int result;
  } cases[] = {{255 * 0xFF00FFu, 255}, {256 * 0xFF00FFu, -1}, {0xFFFFFFFFu, -1}};
  for (const auto& c : cases) {
    OpenModel m(Bytes{0x80 | 0x20 | 5, 0, uint8_t(c.code >> 24), uint8_t(c.code >> 16), uint8_t(c.code >> 8),
                      uint8_t(c.code)});
    uint32_t escape = 2;
    ASSERT_TRUE(m.BeginBlock(m.input, escape));
    EXPECT_EQ(m.DecodeByte(), c.result) << std::hex << c.code;
  }
}

// After normalising, the range can be as narrow as 0x8000 (its low end just
// below a multiple of 2^24), while the total of a context with many
// unmasked states plus its escape estimate can exceed that; a hostile
// stream can steer the decoder into exactly that state, and dividing the
// range by the total then leaves nothing to divide by. The root's total is
// raised by hand here to stand for such a context.
TEST(PpmModelTest, TotalAboveTheRangeEndsTheBlock) {
  OpenModel m(Bytes{0x80 | 0x20 | 5, 0, 0, 0, 0, 0});
  uint32_t escape = 2;
  ASSERT_TRUE(m.BeginBlock(m.input, escape));
  m.SetTotal(m.Cur(), 0x9000);
  m.SetRange(0x00FF8000u, 0x8000, 0x00FF8123u);
  EXPECT_EQ(m.DecodeByte(), -1);
}

// Decodes kivpack's stream of noise through the open model: every escape
// down to the root lifts the mask epoch, which wraps many times over.
TEST(PpmModelTest, MaskEpochWrapsAndClears) {
  std::mt19937 rng(9);
  Bytes data(60000);
  for (uint8_t& b : data) b = uint8_t(rng() % 200);
  pack::PpmEncoderOptions options;
  options.order = 4;
  options.memoryMb = 4;
  options.matches = false;
  pack::PpmEncoder encoder(options);
  encoder.WriteHeader(true, -1);
  for (uint8_t b : data) encoder.CodeByte(b == 2 ? 3 : b);  // 2 stays the escape
  encoder.FlushCoder();
  Bytes stream = encoder.TakeOutput();
  stream.resize(std::min<size_t>(stream.size(), BitReader::kBufferSize));

  OpenModel m(stream);
  uint32_t escape = 2;
  ASSERT_TRUE(m.BeginBlock(m.input, escape));
  int wraps = 0;
  uint8_t previous = m.Epoch();
  for (size_t i = 0; i < data.size() && m.Consumed() + 8 < int(stream.size()); ++i) {
    ASSERT_EQ(m.DecodeByte(), data[i] == 2 ? 3 : data[i]) << "byte " << i;
    ASSERT_NE(m.Epoch(), 0) << "an epoch of 0 is cleared before the next symbol";
    if (m.Epoch() < previous) ++wraps;
    previous = m.Epoch();
  }
  EXPECT_GT(wraps, 2);
}

}  // namespace
}  // namespace kiv
