// Filter records and their scheduling over a window, without the LZ decoder
// around them: records are read as a PPM block would hand them over, and the
// flush pass writes into a recording output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivpack/filter_programs.h"
#include "kivpack/vm_assembler.h"
#include "unpack/filter_stream.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

using pack::Imm;
using pack::Mem;
using pack::MemAt;
using pack::Reg;
using Bytes = std::vector<uint8_t>;

Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// XORs every byte of the block with the low byte of R0, in place.
Bytes XorProgram() {
  pack::VmAssembler a;
  a.Emit(kVmMov, Reg(1), Imm(0));        // 0
  a.Emit(kVmCmp, Reg(1), Reg(4));        // 1
  a.JumpTo(kVmJae, 6);                   // 2
  a.EmitByte(kVmXor, MemAt(1), Reg(0));  // 3
  a.Emit(kVmInc, Reg(1));                // 4
  a.JumpTo(kVmJmp, 1);                   // 5
  a.Emit(kVmRet);                        // 6
  return a.Finish();
}

// Replaces the block by three bytes: its length, the use count and the file
// position (low bytes of R4, R5, R6).
Bytes ProbeProgram() {
  pack::VmAssembler a;
  a.EmitByte(kVmMov, Mem(0), Reg(4));
  a.EmitByte(kVmMov, Mem(1), Reg(5));
  a.EmitByte(kVmMov, Mem(2), Reg(6));
  a.Emit(kVmMov, Mem(kVmGlobalAddress + kVmOutputSizeWord), Imm(3));
  return a.Finish();
}

// Counts its runs in its global data, keeps it, and writes the count over
// the block's first byte.
Bytes CounterProgram() {
  pack::VmAssembler a;
  a.Emit(kVmMov, Reg(0), Mem(kVmGlobalAddress + 0x40));
  a.Emit(kVmInc, Reg(0));
  a.Emit(kVmMov, Mem(kVmGlobalAddress + 0x40), Reg(0));
  a.Emit(kVmMov, Mem(kVmGlobalAddress + kVmKeepWord), Imm(4));
  a.EmitByte(kVmMov, Mem(0), Reg(0));
  return a.Finish();
}

class Source final : public FilterByteSource {
 public:
  explicit Source(Bytes b) : bytes_(std::move(b)) {}
  int NextByte() override { return pos_ < bytes_.size() ? bytes_[pos_++] : -1; }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
};

class FilterStreamTest : public ::testing::Test, public FilterOutput {
 protected:
  void WriteSpan(uint32_t start, uint32_t end) override {
    for (uint32_t p = start; p != end; p = (p + 1) & kWindowMask) out.push_back(window[p]);
  }
  void WriteFiltered(const uint8_t* data, uint32_t size) override {
    out.insert(out.end(), data, data + size);
  }
  uint64_t OutputCount() const override { return out.size(); }

  void Put(const Bytes& b) {
    for (uint8_t x : b) {
      window[writePos] = x;
      writePos = (writePos + 1) & kWindowMask;
    }
  }
  bool Record(const pack::FilterRecordFields& f) {
    Source s(pack::MakeFilterRecord(f));
    return filters.ReadPpmFilterRecord(s, writePos, flushedPos);
  }
  // A record for filter number `number`; a program makes it a new number.
  static pack::FilterRecordFields Fields(int number, uint32_t start, int length,
                                         const Bytes* program = nullptr, int r0 = -1) {
    pack::FilterRecordFields f;
    f.hasNumber = number >= 0;
    f.numberItem = uint32_t(number + 1);
    f.startOffset = start;
    f.hasLength = length >= 0;
    f.length = uint32_t(length);
    f.program = program;
    if (r0 >= 0) {
      f.regMask = 1;
      f.regs[0] = uint32_t(r0);
    }
    return f;
  }
  void Flush() { flushedPos = filters.RunFilters(window.data(), flushedPos, writePos, *this); }
  std::string Out() const { return std::string(out.begin(), out.end()); }

  Bytes window = Bytes(kWindowSize, 0);
  FilterStream filters;
  Bytes out;
  uint32_t writePos = 0, flushedPos = 0;
  const Bytes xorCode = XorProgram(), probeCode = ProbeProgram(), counterCode = CounterProgram();
};

TEST_F(FilterStreamTest, LengthMemoryUseCountAndPosition) {
  ASSERT_TRUE(Record(Fields(0, 2, 3, &probeCode)));
  Put(Of("0123456789"));
  // No number: the previous one; no length: the one it used last.
  ASSERT_TRUE(Record(Fields(-1, 1, -1)));
  Put(Of("abcdefghij"));
  // A new number never given a length uses 0.
  ASSERT_TRUE(Record(Fields(1, 0, -1, &probeCode)));
  Put(Of("XY"));
  Flush();
  EXPECT_EQ(out, (Bytes{'0', '1', 3, 0, 2, '5', '6', '7', '8', '9', 'a', 3, 1, 11,
                        'e', 'f', 'g', 'h', 'i', 'j', 0, 0, 20, 'X', 'Y'}));
  EXPECT_EQ(flushedPos, writePos);
  EXPECT_EQ(filters.StoredCount(), 2u);
}

TEST_F(FilterStreamTest, FirstRecordWithoutNumberIsNumberZero) {
  ASSERT_TRUE(Record(Fields(-1, 0, 3, &xorCode, 0x20)));
  Put(Of("abcd"));
  Flush();
  EXPECT_EQ(Out(), "ABCd");
}

TEST_F(FilterStreamTest, NumberZeroClearsAndBadRecordsFail) {
  ASSERT_TRUE(Record(Fields(0, 0, 2, &probeCode)));
  Put(Of("ab"));
  // Item 0: every stored program and pending instance goes, then number 0.
  pack::FilterRecordFields clear = Fields(0, 0, 2, &xorCode, 0x20);
  clear.numberItem = 0;
  ASSERT_TRUE(Record(clear));
  Put(Of("cd"));
  Flush();
  EXPECT_EQ(Out(), "abCD");
  EXPECT_EQ(filters.StoredCount(), 1u);

  // A number beyond the stored ones fails.
  EXPECT_FALSE(Record(Fields(5, 0, 1)));
  // A program of size 0 fails; its instance stays and drops its block.
  const Bytes none;
  EXPECT_FALSE(Record(Fields(1, 0, 3, &none)));
  Put(Of("xyz!"));
  Flush();
  EXPECT_EQ(Out(), "abCD!");

  // Numbers go up to 1024.
  const Bytes tiny{0};
  for (uint32_t k = 2; k <= kMaxFilterNumber; ++k) ASSERT_TRUE(Record(Fields(int(k), 0, 0, &tiny)));
  EXPECT_FALSE(Record(Fields(int(kMaxFilterNumber) + 1, 0, 0, &tiny)));
}

TEST_F(FilterStreamTest, IncompleteBlocksWaitAndLaterLapsAreDeferredOnce) {
  ASSERT_TRUE(Record(Fields(0, 1, 6, &xorCode, 0x20)));
  Put(Of("xabc"));
  Flush();
  EXPECT_EQ(Out(), "x");  // stops at the incomplete block's start
  EXPECT_EQ(flushedPos, 1u);
  Put(Of("defg"));
  Flush();
  EXPECT_EQ(Out(), "xABCDEFg");

  // A block that starts at the oldest unflushed byte belongs to the next
  // lap: the next flush skips it, the one after runs it on the new bytes.
  out.clear();
  Put(Of("ij"));  // unflushed: two bytes
  const uint32_t lap = (flushedPos - writePos) & kWindowMask;
  ASSERT_TRUE(Record(Fields(-1, lap, 2, nullptr, 0x20)));
  Flush();
  EXPECT_EQ(Out(), "ij");
  // A flush before the write position reaches the block again leaves it.
  Put(Bytes(kWindowSize - 5, '.'));
  Flush();
  Put(Of("...klm"));
  Flush();
  EXPECT_EQ(out.size(), kWindowSize + 3);
  EXPECT_EQ(std::string(out.end() - 4, out.end()), ".KLm");
}

TEST_F(FilterStreamTest, ChainsAndBlocksAcrossTheWindowEnd) {
  // Two records for the same block: the second takes the first's output.
  ASSERT_TRUE(Record(Fields(0, 0, 4, &xorCode, 0x01)));
  ASSERT_TRUE(Record(Fields(0, 0, 4, nullptr, 0x02)));
  Put(Bytes{0x10, 0x20, 0x30, 0x40});
  Flush();
  EXPECT_EQ(out, (Bytes{0x13, 0x23, 0x33, 0x43}));

  out.clear();
  Put(Bytes(kWindowSize - 7, '-'));
  Flush();
  ASSERT_TRUE(Record(Fields(0, 1, 6, nullptr, 0x20)));
  Put(Of("wrapped!"));
  Flush();
  EXPECT_EQ(std::string(out.end() - 8, out.end()), "wRAPPED!");
}

TEST_F(FilterStreamTest, GlobalDataStaysWithItsProgram) {
  pack::FilterRecordFields first = Fields(0, 0, 1, &counterCode);
  const Bytes five{5, 0, 0, 0}, sixteen{0x10, 0, 0, 0};
  first.globalData = &five;
  ASSERT_TRUE(Record(first));
  Put(Of("a"));
  Flush();
  ASSERT_TRUE(Record(Fields(0, 0, 1)));
  Put(Of("b"));
  Flush();
  pack::FilterRecordFields other = Fields(1, 0, 1, &counterCode);
  other.globalData = &sixteen;
  ASSERT_TRUE(Record(other));
  Put(Of("c"));
  Flush();
  ASSERT_TRUE(Record(Fields(0, 0, 1)));
  Put(Of("d"));
  Flush();
  EXPECT_EQ(out, (Bytes{6, 7, 0x11, 8}));
}

}  // namespace
}  // namespace kiv
