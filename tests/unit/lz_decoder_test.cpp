// The LZ decoder on hand-built bit streams. The streams come from a small bit
// writer and canonical code assignment written here from the format's rules,
// not from kivpack's compressor, so a misreading shared by both sides cannot
// hide. A plain byte-at-a-time decoder written straight from the decoding
// rules (TextDecoder below) is the reference for damaged and random streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "common/scripted_front_end.h"
#include "common/temp_dir.h"
#include "extract/comment_text.h"
#include "extract/data_pipe.h"
#include "extract/extract_settings.h"
#include "extract/extractor.h"
#include "kivpack/block_writer.h"
#include "kivpack/ppm_encoder.h"
#include "support/crc32.h"
#include "support/error_state.h"
#include "support/memory.h"
#include "unpack/bit_reader.h"
#include "unpack/huffman.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Lengths = std::array<uint8_t, lz::kTableSetSize>;

constexpr uint32_t kMask = kWindowSize - 1;

// ---------------------------------------------------------------------------
// The format's tables, written out again for the test side.

const uint32_t kLenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,   10,  12,  14,  16,  20,
                               24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint32_t kLenExtra[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
const uint32_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint32_t kShortExtra[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistTable {
  uint32_t base[60];
  uint32_t extra[60];
  DistTable() {
    for (int s = 0; s < 60; ++s) extra[s] = s < 4 ? 0 : s < 34 ? uint32_t(s - 2) / 2 : s < 48 ? 16 : 18;
    base[0] = 0;
    for (int s = 0; s < 59; ++s) base[s + 1] = base[s] + (1u << extra[s]);
  }
};
const DistTable kDistT;

// ---------------------------------------------------------------------------
// Bit writer: most significant bit first, bytes in order.

class BitWriter {
 public:
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
      if (bits_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  void Align() {
    while (bits_ % 8) Put(0, 1);
  }
  const Bytes& Data() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t bits_ = 0;
};

struct Code {
  uint32_t value = 0;
  uint32_t length = 0;
};

// Canonical codes: shorter codes first, codes of one length in symbol order.
std::vector<Code> CanonicalCodes(const uint8_t* lengths, size_t count) {
  std::vector<Code> codes(count);
  uint32_t next = 0;
  for (uint32_t L = 1; L <= 15; ++L) {
    for (size_t s = 0; s < count; ++s)
      if (lengths[s] == L) codes[s] = {next++, L};
    next <<= 1;
  }
  return codes;
}

uint32_t SlotOf(const uint32_t* base, const uint32_t* extra, int slots, uint32_t value) {
  for (int s = 0; s < slots; ++s)
    if (value >= base[s] && value - base[s] < (1u << extra[s])) return uint32_t(s);
  ADD_FAILURE() << "no slot for " << value;
  return 0;
}

// Writes LZ symbols. It keeps the code lengths in force, the previous table
// set for delta coding and the low-distance repeat count, as an encoder must.
class LzStream {
 public:
  BitWriter w;

  // A table set: byte alignment, the two flag bits (LZ, delta), a pre-code in
  // which all 20 symbols are 5 bits long (so symbol s is written as s), and
  // the 404 lengths as deltas against the previous set (or against zeros).
  // With `escape` pre-code symbol 19 is written as "15 0" (length 15, never
  // used), which moves everything after it by four bits.
  void Tables(const Lengths& l, bool delta = false, bool escape = false) {
    w.Align();
    w.Put(delta ? 1 : 0, 2);
    if (!delta) prev_.fill(0);
    for (int i = 0; i < 20; ++i) {
      if (escape && i == 19) w.Put(0xF0, 8);
      else w.Put(5, 4);
    }
    for (size_t i = 0; i < l.size(); ++i) w.Put((l[i] - prev_[i]) & 15, 5);
    Use(l);
  }
  // The decoder side of a table set written by other means.
  void Use(const Lengths& l) {
    prev_ = l;
    main_ = CanonicalCodes(l.data(), 299);
    dist_ = CanonicalCodes(l.data() + 299, 60);
    low_ = CanonicalCodes(l.data() + 359, 17);
    rep_ = CanonicalCodes(l.data() + 376, 28);
    lowPrev = 0;
    lowRepeat = 0;
  }
  void ForgetPrevious() { prev_.fill(0); }

  void Literal(uint8_t b) { Sym(main_, b); }
  void Literals(const std::string& text) {
    for (char c : text) Literal(uint8_t(c));
  }
  // Main symbols 271-298: `length` as coded (before the distance adjustment).
  // With `low16` the low distance bits are sent as repeat symbol 16.
  void Match(uint32_t length, uint32_t distance, bool low16 = false) {
    uint32_t slot = SlotOf(kLenBase, kLenExtra, 28, length - 3);
    Sym(main_, 271 + slot);
    w.Put(length - 3 - kLenBase[slot], kLenExtra[slot]);
    uint32_t d = distance - 1;
    uint32_t ds = SlotOf(kDistT.base, kDistT.extra, 60, d);
    Sym(dist_, ds);
    uint32_t n = kDistT.extra[ds], v = d - kDistT.base[ds];
    if (n == 0) return;
    if (ds <= 9) {
      w.Put(v, n);
      return;
    }
    if (n > 4) w.Put(v >> 4, n - 4);
    if (lowRepeat > 0) {
      --lowRepeat;
      EXPECT_EQ(v & 15, lowPrev) << "low bits must repeat";
    } else if (low16) {
      EXPECT_EQ(v & 15, lowPrev) << "symbol 16 repeats the previous low bits";
      Sym(low_, 16);
      lowRepeat = 15;
    } else {
      Sym(low_, v & 15);
      lowPrev = v & 15;
    }
  }
  // Main symbols 263-270: length 2.
  void Short(uint32_t distance) {
    uint32_t k = SlotOf(kShortBase, kShortExtra, 8, distance - 1);
    Sym(main_, 263 + k);
    w.Put(distance - 1 - kShortBase[k], kShortExtra[k]);
  }
  // Main symbols 259-262.
  void Rep(uint32_t k, uint32_t length) {
    Sym(main_, 259 + k);
    uint32_t slot = SlotOf(kLenBase, kLenExtra, 28, length - 2);
    Sym(rep_, slot);
    w.Put(length - 2 - kLenBase[slot], kLenExtra[slot]);
  }
  void Repeat() { Sym(main_, 258); }
  void Filter() { Sym(main_, 257); }
  // 256 and a clear bit 15; bit 14 set makes a following solid entry start
  // with a table set.
  void End(bool tablesFollow = false) {
    Sym(main_, 256);
    w.Put(tablesFollow ? 1 : 0, 2);
  }
  // 256 and a set bit 15, then whatever follows at the next byte (a PPM
  // block).
  void SwitchBlock() {
    Sym(main_, 256);
    w.Put(1, 1);
    w.Align();
  }
  void Raw(const Bytes& bytes) {
    for (uint8_t b : bytes) w.Put(b, 8);
  }
  // 256, a set bit 15 and a new table set.
  void NewTables(const Lengths& l, bool delta = false) {
    Sym(main_, 256);
    w.Put(1, 1);
    Tables(l, delta);
  }
  Bytes Take() {
    Bytes out = w.Data();
    w = BitWriter();
    return out;
  }

  uint32_t lowPrev = 0;
  int lowRepeat = 0;

 private:
  void Sym(const std::vector<Code>& codes, uint32_t s) {
    if (s >= codes.size() || codes[s].length == 0) {
      ADD_FAILURE() << "symbol " << s << " has no code";
      return;
    }
    w.Put(codes[s].value, codes[s].length);
  }
  Lengths prev_{};
  std::vector<Code> main_, dist_, low_, rep_;
};

// Every symbol of every table present: main 9 bits, distances 6, low
// distances 5, repeat lengths 5 (incomplete codes, which the format allows).
Lengths FlatLengths() {
  Lengths l{};
  std::fill(l.begin(), l.begin() + 299, 9);
  std::fill(l.begin() + 299, l.begin() + 359, 6);
  std::fill(l.begin() + 359, l.begin() + 376, 5);
  std::fill(l.begin() + 376, l.end(), 5);
  return l;
}

// Expected output: the window as the format defines it, one byte at a time.
class Model {
 public:
  Model() : win_(kWindowSize, 0) {}
  void Literal(uint8_t b) { Put(b); }
  void Literals(const std::string& text) {
    for (char c : text) Put(uint8_t(c));
  }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) Put(win_[(pos_ - distance) & kMask]);
  }
  // A new entry: solid ones continue the window position.
  Bytes TakeEntry() {
    Bytes out;
    out.swap(out_);
    return out;
  }
  void NonSolidReset() { pos_ = 0; }
  uint32_t Pos() const { return pos_; }

 private:
  void Put(uint8_t b) {
    win_[pos_] = b;
    pos_ = (pos_ + 1) & kMask;
    out_.push_back(b);
  }
  std::vector<uint8_t> win_;
  uint32_t pos_ = 0;
  Bytes out_;
};

// ---------------------------------------------------------------------------
// The decoding rules, written out plainly: three-byte peeks, the table
// decoding steps, byte-at-a-time copies. No speed tricks.

class TextDecoder {
 public:
  explicit TextDecoder(DataPipe& pipe) : pipe_(pipe), win_(kWindowSize, 0) { Reset(false); }
  uint64_t outputLimit = 0;
  // A damaged stream ran into a PPM block, which this decoder does not
  // model: from there on its output is no reference.
  bool reachedPpm = false;

  void Decode(bool solid) {
    Reset(solid);
    if (!Refill()) return;
    if ((!solid || !tablesValid_) && !ReadTables()) return;
    for (;;) {
      writePos_ &= kMask;
      if (in_.bytePos > readLimit_ && !Refill()) break;
      if (((flushedPos_ - writePos_) & kMask) < kFlushMargin && flushedPos_ != writePos_) {
        Flush();
        if (outputCount_ > outputLimit) return;
      }
      if (ppm_) break;
      if (!Item()) break;
    }
    Flush();
  }

 private:
  void Reset(bool solid) {
    if (!solid) {
      tablesValid_ = false;
      std::fill(std::begin(rd_), std::end(rd_), 0u);
      repDist_ = repLen_ = 0;
      std::fill(std::begin(prev_), std::end(prev_), uint8_t(0));
      for (HuffTable* t : {&main_, &dist_, &low_, &rep_, &pre_}) std::memset(t, 0, sizeof *t);
      writePos_ = flushedPos_ = 0;
      ppm_ = false;
    }
    in_.bytePos = in_.bitPos = 0;
    outputCount_ = 0;
    readEnd_ = readLimit_ = 0;
  }
  bool Refill() {
    int32_t left = readEnd_ - in_.bytePos;
    if (left < 0) return false;
    if (in_.bytePos > 16384) {
      std::memmove(in_.buffer, in_.buffer + in_.bytePos, size_t(left));
      in_.bytePos = 0;
      readEnd_ = left;
    }
    int32_t n = pipe_.ReadPacked(in_.buffer + readEnd_, uint32_t(32768 - readEnd_) & ~15u);
    if (n > 0) readEnd_ += n;
    readLimit_ = readEnd_ - 30;
    return n != -1;
  }
  uint32_t Bits(uint32_t n) {
    uint32_t v = in_.PeekBits16() >> (16 - n);
    in_.SkipBits(n);
    return v;
  }
  bool ReadTables() {
    if (in_.bytePos > readEnd_ - 25 && !Refill()) return false;
    in_.SkipBits((8 - in_.bitPos) & 7);
    uint32_t v = in_.PeekBits16();
    if (v & 0x8000) {
      ppm_ = true;
      reachedPpm = true;
      return false;
    }
    ppm_ = false;
    lowPrev_ = 0;
    lowRepeat_ = 0;
    if (!(v & 0x4000)) std::fill(std::begin(prev_), std::end(prev_), uint8_t(0));
    in_.SkipBits(2);
    uint8_t pre[20];
    for (int i = 0; i < 20;) {
      uint32_t len = Bits(4);
      if (len == 15) {
        uint32_t z = Bits(4);
        if (z == 0) {
          pre[i++] = 15;
        } else {
          for (uint32_t k = 0; k < z + 2 && i < 20; ++k) pre[i++] = 0;
        }
      } else {
        pre[i++] = uint8_t(len);
      }
    }
    BuildTable(pre, 20, pre_);
    uint8_t e[404];
    for (int i = 0; i < 404;) {
      if (in_.bytePos > readEnd_ - 5 && !Refill()) return false;
      uint32_t s = DecodeSymbol(in_, pre_);
      if (s < 16) {
        e[i] = uint8_t((s + prev_[i]) & 15);
        ++i;
      } else if (s < 18) {
        uint32_t n = s == 16 ? 3 + Bits(3) : 11 + Bits(7);
        for (; n > 0 && i < 404; --n, ++i) e[i] = i > 0 ? e[i - 1] : 0;
      } else {
        uint32_t n = s == 18 ? 3 + Bits(3) : 11 + Bits(7);
        for (; n > 0 && i < 404; --n) e[i++] = 0;
      }
    }
    tablesValid_ = true;
    if (in_.bytePos > readEnd_) return false;
    BuildTable(e, 299, main_);
    BuildTable(e + 299, 60, dist_);
    BuildTable(e + 359, 17, low_);
    BuildTable(e + 376, 28, rep_);
    std::memcpy(prev_, e, 404);
    return true;
  }
  bool Item() {
    uint32_t sym = DecodeSymbol(in_, main_);
    if (sym < 256) {
      win_[writePos_] = uint8_t(sym);
      writePos_ += 1;
    } else if (sym >= 271) {
      uint32_t slot = sym - 271;
      uint32_t length = kLenBase[slot] + 3;
      if (kLenExtra[slot]) length += Bits(kLenExtra[slot]);
      uint32_t ds = DecodeSymbol(in_, dist_);
      uint32_t distance = kDistT.base[ds] + 1;
      uint32_t n = kDistT.extra[ds];
      if (n > 0 && ds <= 9) {
        distance += Bits(n);
      } else if (n > 0) {
        if (n > 4) {
          distance += (in_.PeekBits16() >> (20 - n)) << 4;
          in_.SkipBits(n - 4);
        }
        if (lowRepeat_ > 0) {
          --lowRepeat_;
          distance += lowPrev_;
        } else {
          uint32_t low = DecodeSymbol(in_, low_);
          if (low == 16) {
            lowRepeat_ = 15;
            distance += lowPrev_;
          } else {
            distance += low;
            lowPrev_ = low;
          }
        }
      }
      if (distance >= 0x2000) {
        length += 1;
        if (distance >= 0x40000) length += 1;
      }
      Push(distance);
      repDist_ = distance;
      repLen_ = length;
      Copy(length, distance);
    } else if (sym == 256) {
      uint32_t v = in_.PeekBits16();
      if (v & 0x8000) {
        in_.SkipBits(1);
        tablesValid_ = false;
        return ReadTables();
      }
      in_.SkipBits(2);
      tablesValid_ = !(v & 0x4000);
      return false;
    } else if (sym == 257) {
      return false;
    } else if (sym == 258) {
      if (repLen_ != 0) Copy(repLen_, repDist_);
    } else if (sym <= 262) {
      uint32_t k = sym - 259;
      uint32_t distance = rd_[k];
      for (; k > 0; --k) rd_[k] = rd_[k - 1];
      rd_[0] = distance;
      uint32_t ls = DecodeSymbol(in_, rep_);
      uint32_t length = kLenBase[ls] + 2;
      if (kLenExtra[ls]) length += Bits(kLenExtra[ls]);
      repDist_ = distance;
      repLen_ = length;
      Copy(length, distance);
    } else {
      uint32_t k = sym - 263;
      uint32_t distance = kShortBase[k] + 1 + Bits(kShortExtra[k]);
      Push(distance);
      repDist_ = distance;
      repLen_ = 2;
      Copy(2, distance);
    }
    return true;
  }
  void Push(uint32_t d) {
    rd_[3] = rd_[2];
    rd_[2] = rd_[1];
    rd_[1] = rd_[0];
    rd_[0] = d;
  }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) {
      win_[writePos_] = win_[(writePos_ - distance) & kMask];
      writePos_ = (writePos_ + 1) & kMask;
    }
  }
  void WriteLimited(const uint8_t* data, uint32_t size) {
    if (outputCount_ < outputLimit) {
      pipe_.WriteUnpacked(data, uint32_t(std::min<uint64_t>(size, outputLimit - outputCount_)));
      outputCount_ += size;
    }
  }
  void Flush() {
    if (writePos_ < flushedPos_) {
      WriteLimited(win_.data() + flushedPos_, kWindowSize - flushedPos_);
      WriteLimited(win_.data(), writePos_);
    } else {
      WriteLimited(win_.data() + flushedPos_, writePos_ - flushedPos_);
    }
    flushedPos_ = writePos_;
  }

  DataPipe& pipe_;
  BitReader in_;
  int32_t readEnd_ = 0, readLimit_ = 0;
  std::vector<uint8_t> win_;
  uint32_t writePos_ = 0, flushedPos_ = 0;
  HuffTable main_, dist_, low_, rep_, pre_;
  uint8_t prev_[404] = {};
  bool tablesValid_ = false, ppm_ = false;
  uint32_t rd_[4] = {}, repDist_ = 0, repLen_ = 0, lowPrev_ = 0;
  int32_t lowRepeat_ = 0;
  uint64_t outputCount_ = 0;
};

// ---------------------------------------------------------------------------
// Feeding a decoder through a real pipe: the packed bytes sit in a file read
// by an ArchiveReader, the output goes to memory.

struct PipeFeed {
  ArchiveReader reader;
  DataPipe pipe;
  Bytes out;

  void Prepare(const fs::path& file, size_t packedSize, uint64_t room) {
    if (reader.IsOpen()) reader.Close();
    ASSERT_TRUE(reader.Open(nullptr, test::CoreName(file).c_str(), false, false));
    pipe.ResetPipe();
    pipe.showProgress = false;
    pipe.AttachFiles(&reader, nullptr);
    pipe.packedLeft = int64_t(packedSize);
    out.assign(size_t(room), 0xEE);
    pipe.DirectOutputToMemory(out.data(), uint32_t(room));
  }
  Bytes Written() const { return Bytes(out.begin(), out.end() - pipe.memoryLeft); }
};

class LzDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { decoder.Setup(); }

  fs::path Save(const Bytes& packed) {
    fs::path path = dir.Root() / ("packed" + std::to_string(files++) + ".bin");
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    return path;
  }
  static uint64_t Room(uint64_t limit) { return std::min<uint64_t>(limit, 64u << 20) + 4096; }

  // One entry through LzDecoder; the bytes it handed to the pipe.
  Bytes Decode(const Bytes& packed, uint64_t limit, bool solid = false, int version = 29) {
    fs::path path = Save(packed);
    feed.Prepare(path, packed.size(), Room(limit));
    decoder.outputLimit = int64_t(limit);
    stop = decoder.Decode(version, solid);
    return feed.Written();
  }
  // The same entry through the reference decoder.
  Bytes DecodeText(const Bytes& packed, uint64_t limit, bool solid) {
    fs::path path = Save(packed);
    textFeed.Prepare(path, packed.size(), Room(limit));
    text.outputLimit = limit;
    text.Decode(solid);
    return textFeed.Written();
  }

  test::TempDir dir;
  test::ScriptedFrontEnd ui;
  PipeFeed feed;
  LzDecoder decoder{feed.pipe};
  DecodeStop stop = DecodeStop::kNoWindow;  // what the last Decode returned
  PipeFeed textFeed;
  TextDecoder text{textFeed.pipe};
  int files = 0;
};

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---------------------------------------------------------------------------

TEST_F(LzDecoderTest, LiteralOnlyBlockForBothVersionsAndNothingForOthers) {
  LzStream s;
  s.Tables(FlatLengths());
  s.Literals("Hello, packed world!\n");
  s.End();
  Bytes packed = s.Take();
  EXPECT_EQ(Str(Decode(packed, 21)), "Hello, packed world!\n");
  EXPECT_EQ(Str(Decode(packed, 21, false, 36)), "Hello, packed world!\n");
  EXPECT_EQ(feed.pipe.unpackedCrc, Crc32(0xFFFFFFFFu, "Hello, packed world!\n", 21));
  EXPECT_TRUE(Decode(packed, 21, false, 20).empty());
  EXPECT_EQ(feed.pipe.packedLeft, int64_t(packed.size())) << "an unknown version reads nothing";
}

TEST_F(LzDecoderTest, EachMatchKind) {
  struct Case {
    const char* what;
    void (*write)(LzStream&);
    std::string expected;
  };
  const Case cases[] = {
      {"long match, slot with plain extra bits",
       [](LzStream& s) {
         s.Literals("abcdefg");
         s.Match(5, 6);  // distance slot 4: base 4, one extra bit
       },
       "abcdefg" "bcdef"},
      {"distance 1 length 10 repeats the previous byte",
       [](LzStream& s) {
         s.Literals("xy");
         s.Match(10, 1);
       },
       "xy" "yyyyyyyyyy"},
      {"overlapping match repeats the pattern",
       [](LzStream& s) {
         s.Literals("abc");
         s.Match(8, 3);
       },
       "abc" "abcabcab"},
      {"long distance with low bits from lowDistCode",
       [](LzStream& s) {
         s.Literals("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij");  // 46 bytes
         s.Match(4, 40);  // slot 10: base 32, 4 bits, all low
         s.Match(3, 50);  // slot 11
       },
       "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij" "6789" "012"},
      {"short distances, length 2",
       [](LzStream& s) {
         s.Literals("abcdefgh");
         s.Short(3);  // "fg"
         s.Short(1);  // "gg"
         s.Short(8);
       },
       "abcdefgh" "fg" "gg" "ef"},
      {"258 repeats the last match",
       [](LzStream& s) {
         s.Literals("ab");
         s.Match(3, 2);  // "aba"
         s.Repeat();     // 3 more from distance 2: "bab"
       },
       "ab" "aba" "bab"},
      {"258 before any match does nothing",
       [](LzStream& s) {
         s.Literal('q');
         s.Repeat();
         s.Literal('r');
       },
       "qr"},
  };
  for (const Case& c : cases) {
    LzStream s;
    s.Tables(FlatLengths());
    c.write(s);
    s.End();
    EXPECT_EQ(Str(Decode(s.Take(), c.expected.size())), c.expected) << c.what;
  }
}

TEST_F(LzDecoderTest, RecentDistancesRotateAndRepeatsKeepTheirLength) {
  LzStream s;
  Model m;
  s.Tables(FlatLengths());
  const std::string head = "The quick brown fox jumps over the lazy dog";
  s.Literals(head);
  m.Literals(head);
  // Pushes give recent distances 20, 9, 30, 4 (newest first).
  s.Short(4), m.Copy(2, 4);
  s.Match(3, 30), m.Copy(3, 30);
  s.Short(9), m.Copy(2, 9);
  s.Match(6, 20), m.Copy(6, 20);
  // 261 takes index 2 (30) to the front: 30, 20, 9, 4.
  s.Rep(2, 5), m.Copy(5, 30);
  // 262 takes index 3 (4): 4, 30, 20, 9.
  s.Rep(3, 3), m.Copy(3, 4);
  // 260 takes index 1 (30): 30, 4, 20, 9.
  s.Rep(1, 12), m.Copy(12, 30);
  // 259 keeps the order; 258 repeats its distance and length.
  s.Rep(0, 2), m.Copy(2, 30);
  s.Repeat(), m.Copy(2, 30);
  // 262 again: index 3 is now 9.
  s.Rep(3, 7), m.Copy(7, 9);
  s.End();
  Bytes expected = m.TakeEntry();
  EXPECT_EQ(Decode(s.Take(), expected.size()), expected);
}

// Fills the window with `count` bytes of varied content cheaply: literals for
// the first 4096 bytes, then matches from the same content further back.
void Fill(LzStream& s, Model& m, uint32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t done = 0;
  for (; done < count && done < 4096; ++done) {
    uint8_t b = uint8_t(rng());
    s.Literal(b);
    m.Literal(b);
  }
  while (done < count) {
    uint32_t length = std::min<uint32_t>(count - done, 3 + rng() % 250);
    if (length < 3) {
      for (; done < count; ++done) s.Literal('.'), m.Literal('.');
      break;
    }
    uint32_t distance = 1000 + rng() % 3000;  // no length adjustment below 0x2000
    s.Match(length, distance);
    m.Copy(length, distance);
    done += length;
  }
}

TEST_F(LzDecoderTest, LongDistancesGetLongerMatchesButRecentDistancesDoNot) {
  LzStream s;
  Model m;
  s.Tables(FlatLengths());
  Fill(s, m, 0x50000, 1);
  struct Step {
    uint32_t coded, distance, actual;
  };
  const Step steps[] = {
      {3, 0x1FFF, 3}, {3, 0x2000, 4}, {10, 0x3FFFF, 11}, {3, 0x40000, 5}, {20, 0x4FFFF, 22}, {5, 0x2001, 6},
  };
  for (const Step& st : steps) {
    s.Match(st.coded, st.distance);
    m.Copy(st.actual, st.distance);
  }
  // Recent distance 0x2001, then 0x4FFFF: no adjustment for either.
  s.Rep(0, 4), m.Copy(4, 0x2001);
  s.Rep(1, 3), m.Copy(3, 0x4FFFF);
  s.Repeat(), m.Copy(3, 0x4FFFF);
  s.End();
  Bytes expected = m.TakeEntry();
  EXPECT_EQ(Decode(s.Take(), expected.size()), expected);
}

TEST_F(LzDecoderTest, LowDistanceSymbol16ServesSixteenLongDistances) {
  LzStream s;
  Model m;
  s.Tables(FlatLengths());
  Fill(s, m, 70000, 2);
  // Low bits 7 coded once; then symbol 16 and fifteen more long distances
  // with the same low bits and no symbol; short slots in between do not count.
  // Slots above 9 start at multiples of 16, so distance - 1 ends in low bits 7.
  auto longDistance = [](uint32_t i) { return 1 + 16 * (7 + i * 37 % 4000) + 7; };
  s.Match(4, longDistance(0)), m.Copy(4, longDistance(0));
  s.Match(4, longDistance(1), true), m.Copy(4, longDistance(1));
  for (uint32_t i = 2; i <= 16; ++i) {
    s.Match(3 + i % 5, longDistance(i)), m.Copy(3 + i % 5 + (longDistance(i) >= 0x2000), longDistance(i));
    if (i % 4 == 0) s.Match(3, 5), m.Copy(3, 5);  // slot 4: no low bits
  }
  EXPECT_EQ(s.lowRepeat, 0);
  // The next long distance reads a low-distance symbol again.
  uint32_t d = 100 + 1 + 16 * 9 + 2;
  s.Match(3, d), m.Copy(3, d);
  s.End();
  Bytes expected = m.TakeEntry();
  EXPECT_EQ(Decode(s.Take(), expected.size()), expected);
}

TEST_F(LzDecoderTest, MatchesWrapAtTheWindowEnd) {
  LzStream s;
  Model m;
  s.Tables(FlatLengths());
  Fill(s, m, kWindowSize - 7, 3);
  // The destination crosses the end: 20 bytes from position 4 MiB - 7.
  s.Match(19, 0x3000), m.Copy(20, 0x3000);
  // At position 13 the source (13 - 50) lies at the window's end and crosses
  // position 0 while being copied; then a match reaching back 4 MiB - 5.
  s.Match(40, 50), m.Copy(40, 50);
  s.Match(30, kWindowSize - 5), m.Copy(32, kWindowSize - 5);
  // Bytes just past a match's end still hold the previous lap, which a match
  // reaching back almost 4 MiB reads (wide copies must not leave traces).
  const std::pair<uint32_t, uint32_t> steps[] = {{21, 100}, {17, 9}, {15, 3}, {9, 1}};
  for (auto [length, distance] : steps) {
    s.Match(length, distance), m.Copy(length, distance);
    s.Match(10, kWindowSize - 1), m.Copy(12, kWindowSize - 1);
  }
  s.Literals("end");
  m.Literals("end");
  s.End();
  Bytes expected = m.TakeEntry();
  Bytes got = Decode(s.Take(), expected.size());
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "first difference at "
                               << (std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
}

// The longest LZ item writes 260 bytes. If the window held exactly 260 free
// bytes before it and no flush happened, the item would fill the gap and the
// whole unflushed window would look empty: the flush must come earlier.
TEST_F(LzDecoderTest, LongestMatchIntoAnExactlyFittingGapLosesNothing) {
  LzStream s;
  Model m;
  s.Tables(FlatLengths());
  Fill(s, m, kWindowSize - 260, 4);
  ASSERT_EQ(m.Pos(), kWindowSize - 260);
  s.Match(258, 0x40000), m.Copy(260, 0x40000);
  s.Literals("tail"), m.Literals("tail");
  s.End();
  Bytes expected = m.TakeEntry();
  Bytes got = Decode(s.Take(), expected.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(LzDecoderTest, OutputIsCutAtTheLimit) {
  LzStream s;
  Model m;
  s.Tables(FlatLengths());
  Fill(s, m, 100000, 5);
  s.End();
  Bytes all = m.TakeEntry();
  Bytes packed = s.Take();
  for (uint64_t limit : {uint64_t(0), uint64_t(1), uint64_t(40), uint64_t(99999), uint64_t(100000)}) {
    Bytes got = Decode(packed, limit);
    EXPECT_EQ(got, Bytes(all.begin(), all.begin() + int64_t(limit))) << limit;
    EXPECT_EQ(feed.pipe.unpackedCrc, Crc32(0xFFFFFFFFu, all.data(), size_t(limit))) << limit;
  }
  // A limit above the data gives all of it.
  EXPECT_EQ(Decode(packed, 200000), all);
}

TEST_F(LzDecoderTest, SolidEntryContinuesWithTheTablesOrReadsNewOnesAfterTheEndBits) {
  const Lengths first = FlatLengths();
  Lengths second = first;
  // Different literal codes in the second set: 'A'..'Z' get 8 bits.
  for (int c = 'A'; c <= 'Z'; ++c) second[size_t(c)] = 8;

  for (bool tablesFollow : {false, true}) {
    SCOPED_TRACE(tablesFollow ? "ended with 01" : "ended with 00");
    LzStream s;
    Model m;
    s.Tables(first);
    s.Literals("solid one;"), m.Literals("solid one;");
    s.Short(5), m.Copy(2, 5);
    s.End(tablesFollow);
    Bytes one = s.Take();
    EXPECT_EQ(Decode(one, 12), m.TakeEntry());

    // The second entry reaches back into the first and repeats its last
    // match distance.
    if (tablesFollow) s.Tables(second, true);
    s.Literals("TWO:"), m.Literals("TWO:");
    s.Rep(0, 3), m.Copy(3, 5);
    s.Match(9, 14), m.Copy(9, 14);
    s.End();
    Bytes expected = m.TakeEntry();
    EXPECT_EQ(Decode(s.Take(), expected.size(), true), expected);
  }
}

TEST_F(LzDecoderTest, NonSolidEntryResetsPositionsAndDistancesButNotTheWindow) {
  LzStream s;
  s.Tables(FlatLengths());
  s.Literals("previous entry");
  s.Match(4, 3);
  s.End();
  EXPECT_EQ(Str(Decode(s.Take(), 18)), "previous entrytryt");

  // Distances are 0 again: 259 copies the window onto itself from position
  // 0, which still holds the previous entry's bytes.
  LzStream t;
  t.Tables(FlatLengths());
  t.Rep(0, 8);
  t.Literal('!');
  t.End();
  EXPECT_EQ(Str(Decode(t.Take(), 9)), "previous!");
}

// Table sets: pre-code escapes (15 then 0 is length 15, 15 then z is z + 2
// zeros), run symbols 16-19, a repeat as the very first entry (it repeats 0),
// and delta coding against the previous set.
TEST_F(LzDecoderTest, CodeTablesWithEscapesRunsAndDeltas) {
  BitWriter w;
  w.Put(0, 2);  // LZ, no delta
  // Pre-code lengths: 4 for every symbol except 2 (15, written "15 0") and
  // 10..14 (zero, written "15 3").
  uint8_t preLengths[20];
  for (int i = 0; i < 20; ++i) preLengths[i] = 4;
  preLengths[2] = 15;
  for (int i = 10; i <= 14; ++i) preLengths[i] = 0;
  w.Put(4, 4), w.Put(4, 4);
  w.Put(15, 4), w.Put(0, 4);
  for (int i = 3; i <= 9; ++i) w.Put(4, 4);
  w.Put(15, 4), w.Put(3, 4);
  for (int i = 15; i < 20; ++i) w.Put(4, 4);
  std::vector<Code> pc = CanonicalCodes(preLengths, 20);
  auto put = [&](uint32_t sym) { w.Put(pc[sym].value, pc[sym].length); };

  Lengths l{};
  size_t i = 0;
  auto zeroRun = [&](size_t until) {
    while (until - i >= 11) {
      size_t n = std::min<size_t>(until - i, 138);
      put(19), w.Put(uint32_t(n - 11), 7), i += n;
    }
    while (until - i >= 3) {
      size_t n = std::min<size_t>(until - i, 10);
      put(18), w.Put(uint32_t(n - 3), 3), i += n;
    }
    while (i < until) put(0), ++i;
  };
  put(16), w.Put(0, 3), i += 3;  // entries 0..2: a repeat with nothing before it
  zeroRun('a');
  put(2), l[i++] = 2;  // 'a', through the 15-bit pre-code
  put(3), l[i++] = 3;  // 'b'
  put(16), w.Put(0, 3);  // 'c', 'd', 'e' repeat the 3
  l[i] = l[i + 1] = l[i + 2] = 3, i += 3;
  put(9), l[i++] = 9;  // 'f'
  zeroRun(256);
  put(4), l[i++] = 4;  // end of block
  zeroRun(299);
  put(6), l[i++] = 6;           // distance slot 0 ...
  put(17), w.Put(59 - 11, 7);   // ... and 59 more (slots 1..59), a long repeat
  for (int k = 0; k < 59; ++k) l[i++] = 6;
  zeroRun(404);
  ASSERT_EQ(i, 404u);

  LzStream s;
  s.w = w;
  s.Use(l);
  s.Literals("abacabadfea");
  // Deltas: 'a' 2 -> 3 (+1), 'e' 3 -> 2 (+15), 'g' 0 -> 3 (+3), the rest +0.
  Lengths d = l;
  d[size_t('a')] = 3;
  d[size_t('e')] = 2;
  d[size_t('g')] = 3;
  s.NewTables(d, true);
  s.Literals("gage");
  s.End();
  EXPECT_EQ(Str(Decode(s.Take(), 15)), "abacabadfeagage");
}

// A table set whose last length is read from beyond the packed data still
// marks the tables as read, though they are not built: a following solid
// entry decodes its bytes with the tables in force (here the cleared ones,
// which give symbol 0 for every 15 bits) instead of reading a table set.
TEST_F(LzDecoderTest, TableSetRunningPastTheDataStillCountsForTheNextSolidEntry) {
  LzStream s;
  s.Tables(FlatLengths(), false, true);
  Bytes cut = s.Take();
  // 2 + 19 * 4 + 8 + 404 * 5 = 2106 bits: the last length starts in byte
  // 262 and ends in byte 263; only bytes 0..261 are there.
  ASSERT_EQ(cut.size(), 264u);
  cut.resize(262);
  EXPECT_TRUE(Decode(cut, 100).empty());

  LzStream t;
  t.Tables(FlatLengths());
  t.Literals("xyz");
  t.End();
  Bytes second = t.Take();
  Bytes got = Decode(second, 1000, true);
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got, Bytes(got.size(), 0)) << "the entry's own table set must not be read";
}

TEST_F(LzDecoderTest, FilterRecordsAndPpmBlocksEndTheEntryForNow) {
  LzStream s;
  s.Tables(FlatLengths());
  s.Literals("before");
  s.Filter();
  s.Literals("after");
  s.End();
  EXPECT_EQ(Str(Decode(s.Take(), 11)), "before");

  BitWriter ppm;
  ppm.Put(0x80 | 0x20 | 5, 8);  // bit 7: a PPM block
  ppm.Put(0, 32);
  EXPECT_TRUE(Decode(ppm.Data(), 10).empty());
}

// What Decode returns for each way an entry's decoding can end. An LZ table
// set is never refused (any lengths decode), so damaged block headers are
// shown with a PPM block.
TEST_F(LzDecoderTest, DecodeSaysWhyItStopped) {
  LzStream s;
  Model m;
  s.Tables(FlatLengths());
  Fill(s, m, 20000, 9);
  s.End();
  const Bytes whole = s.Take();
  const Bytes expected = m.TakeEntry();
  const Bytes cut(whole.begin(), whole.begin() + int64_t(whole.size() / 2));

  BitWriter orderOne;
  orderOne.Put(0x80 | 0x20 | 0, 8);  // a new PPM model of order 1, which does not exist
  for (int i = 0; i < 5; ++i) orderOne.Put(0, 8);

  s.Tables(FlatLengths());
  s.Literals("ab");
  s.Filter();
  s.Raw({0x80, 0x14});  // filter number 5 while none is stored
  s.Literals("cd");
  s.End();
  const Bytes unknownFilter = s.Take();

  Model big;
  s.Tables(FlatLengths());
  Fill(s, big, kWindowSize + 1000, 3);
  s.End();
  const Bytes overLimit = s.Take();

  struct Case {
    const char* what;
    const Bytes& packed;
    uint64_t limit;
    int version;
    bool closeInput;
    DecodeStop expected;
  };
  const Case cases[] = {
      {"whole entry", whole, expected.size(), 29, false, DecodeStop::kEndOfEntry},
      {"cut in half", cut, expected.size(), 29, false, DecodeStop::kEndOfInput},
      {"input closed", whole, expected.size(), 29, true, DecodeStop::kInputStopped},
      {"PPM block of order 1", orderOne.Data(), 100, 29, false, DecodeStop::kBadData},
      {"unknown filter number", unknownFilter, 100, 36, false, DecodeStop::kFilterRefused},
      {"output beyond the window", overLimit, 1000, 29, false, DecodeStop::kOutputFull},
      {"method version 20", whole, expected.size(), 20, false, DecodeStop::kUnsupportedVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    feed.Prepare(Save(c.packed), c.packed.size(), Room(c.limit));
    if (c.closeInput) feed.reader.Close();
    decoder.outputLimit = int64_t(c.limit);
    EXPECT_EQ(decoder.Decode(c.version, false), c.expected);
    if (c.expected == DecodeStop::kEndOfEntry) EXPECT_EQ(feed.Written(), expected);
  }
  LzDecoder unprepared{feed.pipe};
  EXPECT_EQ(unprepared.Decode(29, false), DecodeStop::kNoWindow);
}

// ---------------------------------------------------------------------------
// Differential runs against TextDecoder: random valid streams, the same
// streams damaged, and random bytes, in runs of solid and non-solid entries
// with limits below, at and above the data.

Lengths RandomLengths(std::mt19937& rng) {
  Lengths l{};
  auto complete = [&](size_t offset, size_t count) {
    // Split random leaves of a code tree until every symbol has one.
    std::vector<uint8_t> depth{0};
    while (depth.size() < count) {
      size_t k = rng() % depth.size();
      if (rng() % 4 == 0) k = depth.size() - 1;  // deepen the newest leaf: long codes
      if (depth[k] >= 15) continue;
      depth[k]++;
      depth.push_back(depth[k]);
    }
    std::shuffle(depth.begin(), depth.end(), rng);
    for (size_t s = 0; s < count; ++s) l[offset + s] = depth[s];
  };
  complete(0, 299);
  complete(299, 60);
  complete(359, 17);
  complete(376, 28);
  return l;
}

struct Generated {
  Bytes packed;
  uint64_t produced = 0;
  bool tablesFollow = false;
};

Generated RandomEntry(LzStream& s, std::mt19937& rng, bool startWithTables, uint64_t& total, int ops,
                      bool longMatches) {
  Generated g;
  if (startWithTables) s.Tables(RandomLengths(rng), rng() % 2 == 0);
  uint32_t repLen = 0;
  auto distance = [&](uint32_t maxDistance) -> uint32_t {
    uint64_t limit = std::max<uint64_t>(1, std::min<uint64_t>(total, maxDistance));
    switch (rng() % 4) {
      case 0: return 1 + rng() % uint32_t(std::min<uint64_t>(limit, 64));
      case 1: return 1 + rng() % uint32_t(std::min<uint64_t>(limit, 0x2100));
      default: return 1 + rng() % uint32_t(limit);
    }
  };
  for (int k = 0; k < ops; ++k) {
    uint32_t kind = rng() % 100;
    uint32_t produced;
    if (kind < 35) {
      s.Literal(uint8_t(rng() % 2 ? 'a' + rng() % 8 : rng()));
      produced = 1;
    } else if (kind < 75) {
      uint32_t length = longMatches ? 200 + rng() % 59 : rng() % 3 ? 3 + rng() % 30 : 3 + rng() % 256;
      uint32_t d = distance(kWindowSize);
      bool low16 = false;
      if (s.lowRepeat > 0 || (rng() % 8 == 0)) {
        // Keep the low bits equal to the previous ones for long slots.
        uint32_t dd = d - 1;
        uint32_t ds = SlotOf(kDistT.base, kDistT.extra, 60, dd);
        if (ds > 9) {
          uint32_t v = ((dd - kDistT.base[ds]) & ~15u) | s.lowPrev;
          d = kDistT.base[ds] + v + 1;
          low16 = s.lowRepeat == 0;
        }
      }
      s.Match(length, d, low16);
      produced = length + (d >= 0x2000) + (d >= 0x40000);
      repLen = produced;
    } else if (kind < 85) {
      s.Short(1 + rng() % 256);
      produced = 2;
      repLen = 2;
    } else if (kind < 95) {
      uint32_t length = 2 + rng() % 40;
      s.Rep(rng() % 4, length);
      produced = length;
      repLen = length;
    } else if (kind < 98) {
      s.Repeat();
      produced = repLen;
    } else {
      s.NewTables(RandomLengths(rng), rng() % 2 == 0);
      produced = 0;
    }
    g.produced += produced;
    total += produced;
  }
  g.tablesFollow = rng() % 2 == 0;
  s.End(g.tablesFollow);
  g.packed = s.Take();
  return g;
}

TEST_F(LzDecoderTest, MatchesThePlainDecoderOnRandomAndDamagedStreams) {
  std::mt19937 rng(77);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    LzStream s;
    uint64_t total = 0;
    bool tablesFollow = true;
    int entries = 2 + int(rng() % 4);
    for (int e = 0; e < entries; ++e) {
      bool solid = e > 0 && rng() % 3 != 0;
      if (!solid) {
        s.ForgetPrevious();
        total = 0;
      }
      // In a few runs the first two entries hold some MiB each, so the window
      // wraps within or across them.
      bool big = run % 8 == 7 && e < 2;
      int ops = big ? 40000 : rng() % 4 ? int(50 + rng() % 3000) : int(12000 + rng() % 12000);
      Generated g = RandomEntry(s, rng, !solid || tablesFollow, total, ops, big);
      tablesFollow = g.tablesFollow;
      Bytes packed = g.packed;
      switch (rng() % 6) {
        case 0:  // flipped bits
          for (int f = 0; f < 1 + int(rng() % 3); ++f) packed[rng() % packed.size()] ^= uint8_t(1 << (rng() % 8));
          break;
        case 1:  // cut short, anywhere or within the first table set
          packed.resize(rng() % (rng() % 2 ? packed.size() : std::min<size_t>(packed.size(), 300)));
          break;
        case 2:  // random bytes
          if (rng() % 3 == 0) {
            packed.resize(1 + rng() % 5000);
            for (auto& b : packed) b = uint8_t(rng());
            packed[0] &= 0x7F;
          }
          break;
        default:
          break;
      }
      uint64_t limit;
      switch (rng() % 4) {
        case 0: limit = g.produced; break;
        case 1: limit = g.produced / (1 + rng() % 4); break;
        case 2: limit = g.produced + 1 + rng() % 1000; break;
        default: limit = rng() % 3 == 0 ? 0 : g.produced + 300000; break;
      }
      Bytes want = DecodeText(packed, limit, solid);
      Bytes got = Decode(packed, limit, solid);
      if (text.reachedPpm) break;
      ASSERT_EQ(got.size(), want.size()) << "entry " << e << (solid ? " solid" : "") << ", limit " << limit;
      ASSERT_TRUE(got == want) << "entry " << e << " differs at "
                               << (std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
    }
  }
}

// ---------------------------------------------------------------------------
// Packed entries and comments in archives.

Bytes Archive(const std::vector<Bytes>& blocks, uint16_t mainFlags = 0) {
  Bytes out = pack::ArchiveMarker();
  pack::MainHeaderFields main;
  main.flags = mainFlags;
  Bytes m = pack::EncodeMainHeader(main);
  out.insert(out.end(), m.begin(), m.end());
  for (const Bytes& b : blocks) out.insert(out.end(), b.begin(), b.end());
  Bytes end = pack::EncodeEndHeader();
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

Bytes PackedEntry(const std::string& name, const Bytes& packed, const std::string& content, uint8_t method,
                  uint8_t version, bool solid) {
  pack::FileHeaderFields f;
  f.name = Bytes(name.begin(), name.end());
  f.method = method;
  f.unpVersion = version;
  f.packSize = packed.size();
  f.unpSize = content.size();
  f.fileCrc = ~Crc32(0xFFFFFFFFu, content.data(), content.size());
  f.attributes = 0x20;
  f.flags = solid ? kFileSolid : 0;
  Bytes out = pack::EncodeFileHeader(f);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

class PackedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.Root() / "dest");
    previous = fs::current_path();
    fs::current_path(dir.Root() / "dest");
  }
  void TearDown() override { fs::current_path(previous); }
  int Run(const Bytes& archive) {
    fs::path path = dir.Root() / "archive.kiv";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                                std::streamsize(archive.size()));
    ExtractSettings settings;
    ExtractModule(test::CoreName(path).c_str(), settings);
    return Errors().exitCode;
  }
  std::string Read(const std::string& name) { return test::ReadTestFile(dir.Root() / "dest" / name); }

  test::TempDir dir;
  test::ScriptedFrontEnd ui;
  fs::path previous;
};

Bytes LiteralStream(const std::string& text, bool tablesFollow = false) {
  LzStream s;
  s.Tables(FlatLengths());
  s.Literals(text);
  s.End(tablesFollow);
  return s.Take();
}

TEST_F(PackedArchiveTest, PackedEntriesExtractInPlainAndSolidArchives) {
  Bytes plain = Archive({PackedEntry("one.txt", LiteralStream("first file"), "first file", '3', 29, false),
                         PackedEntry("two.txt", LiteralStream("second"), "second", '5', 36, false)});
  EXPECT_EQ(Run(plain), 0);
  EXPECT_EQ(Read("one.txt"), "first file");
  EXPECT_EQ(Read("two.txt"), "second");

  // The solid second entry has no tables of its own and copies from the first.
  LzStream s;
  s.Tables(FlatLengths());
  s.Literals("shared words, ");
  s.End();
  Bytes first = s.Take();
  s.Literals("more ");
  s.Match(12, 19);
  s.End();
  Bytes second = s.Take();
  Bytes solid = Archive({PackedEntry("a.txt", first, "shared words, ", '1', 29, false),
                         PackedEntry("b.txt", second, "more shared words", '1', 29, true)},
                        kMainSolid);
  EXPECT_EQ(Run(solid), 0);
  EXPECT_EQ(Read("b.txt"), "more shared words");
  EXPECT_EQ(ui.countedErrors, 0);
}

TEST_F(PackedArchiveTest, DamagedStreamFailsItsChecksum) {
  Bytes packed = LiteralStream("some text that will not survive");
  packed[packed.size() - 3] ^= 0x10;
  EXPECT_EQ(Run(Archive({PackedEntry("bad.txt", packed, "some text that will not survive", '3', 29, false)})),
            kExitCrc);
}

TEST_F(PackedArchiveTest, PackedCommentIsRead) {
  const std::string script = "Path=App\r\nSetup=setup.exe\r\n";
  LzStream s;
  s.Tables(FlatLengths());
  s.Literals("Path=App\r\nSetup=setup.exe");
  s.Short(17);  // the CR LF again
  s.End();
  Bytes packed = s.Take();
  pack::FileHeaderFields f = pack::CommentHeaderFields(Bytes(script.begin(), script.end()), false);
  f.method = '3';
  f.unpVersion = 29;
  f.packSize = packed.size();
  Bytes block = pack::EncodeFileHeader(f);
  block.insert(block.end(), packed.begin(), packed.end());
  fs::path path = dir.Root() / "module.exe";
  Bytes archive = Archive({block});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(archive.data()),
                                              std::streamsize(archive.size()));
  char* text = nullptr;
  size_t length = 0;
  ASSERT_TRUE(ReadScriptComment(test::CoreName(path).c_str(), text, length));
  EXPECT_EQ(std::string(text, length), script);
  Free(text);
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// PPM blocks between LZ blocks: LZ, then a PPM block (symbol 256 and bit 15),
// back to LZ through escape code 0, and in the next solid entry PPM again,
// continuing the model (no memory byte), with the entry ended by code 2.
TEST_F(LzDecoderTest, SwitchesBetweenLzAndPpmBlocks) {
  pack::PpmEncoder ppm(pack::PpmEncoderOptions{});
  auto ppmBytes = [&](bool newModel, const std::string& text, uint8_t code) {
    ppm.WriteHeader(newModel, newModel ? 2 : -1);
    for (char c : text) ppm.CodeByte(uint8_t(c));
    ppm.CodeControl(code);
    ppm.FlushCoder();
    return ppm.TakeOutput();
  };
  LzStream s;
  s.Tables(FlatLengths());
  s.Literals("lz one, ");
  s.SwitchBlock();
  s.Raw(ppmBytes(true, "ppm two, ", 0));
  s.Tables(FlatLengths());
  s.Literals("lz three");
  s.Match(3, 17);  // "ppm" again: the window holds the PPM block's bytes
  s.End(true);    // the next solid entry starts with a table set
  EXPECT_EQ(Str(Decode(s.Take(), 28)), "lz one, ppm two, lz threeppm");
  EXPECT_EQ(stop, DecodeStop::kEndOfEntry);

  s.Raw(ppmBytes(false, "four, five", 2));
  EXPECT_EQ(Str(Decode(s.Take(), 10, true)), "four, five");
  EXPECT_EQ(stop, DecodeStop::kEndOfEntry) << "PPM code 2 ends the entry";
}

}  // namespace
}  // namespace kiv
