// Input history and match search for the LZ encoder.
//
// Two searches: hash buckets (the last few positions of each hash side by
// side in one cache line, so that all candidates are fetched at once — fast,
// for the low levels) and a binary tree over the window (every match length
// at every position, for the price-driven levels).
//
// Positions are global 32-bit counters that keep growing across the entries
// of a solid group, so the search structures never need clearing at an entry
// start: everything below `validStart` is simply ignored. The buffer holds the
// last window of history plus the input not yet parsed; the tree links are
// indexed by position modulo the window, which is why no match may reach
// further back than kMaxDistance.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kivpack/lz_format.h"

namespace kiv::pack::lz {

struct Match {
  uint32_t length;
  uint32_t distance;
};

// Most matches GetMatches can report at one position (one per length).
inline constexpr int kMaxMatches = kMaxMatch + 4;

class MatchFinder {
 public:
  enum class Kind { kBuckets, kBinaryTree };

  // depth: candidates per search (for buckets at most 12); nice: a match
  // this long ends the search. startPosition: first global position (tests
  // use a high one to reach the renumbering near the 32-bit limit).
  MatchFinder(Kind kind, int hashBits, uint32_t depth, uint32_t nice,
              uint32_t startPosition = 1);
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  // Forgets all history: no earlier byte may be referenced from now on.
  // May renumber positions: the encoder's position is End() afterwards.
  void Reset();

  // Copies up to `size` bytes into the buffer, sliding the history first when
  // the buffer is full; parsePos is the first position not yet parsed (it is
  // renumbered along with everything else). Returns the number of bytes
  // taken: 0 when size is 0 or when nothing before parsePos can be dropped.
  size_t Append(const uint8_t* data, size_t size, uint32_t& parsePos);

  uint32_t End() const { return bufBase_ + bufLen_; }
  const uint8_t* At(uint32_t pos) const { return buf_.get() + (pos - bufBase_); }

  // Farthest distance usable at pos.
  uint32_t MaxDistanceAt(uint32_t pos) const {
    const uint32_t span = pos - validStart_;
    return span < kMaxDistance ? span : kMaxDistance;
  }
  // Lowest position a match at pos may reach.
  uint32_t LowLimitAt(uint32_t pos) const { return pos - MaxDistanceAt(pos); }

  // Length of the match at pos against pos - distance, at most maxLen.
  uint32_t MatchLength(uint32_t pos, uint32_t distance, uint32_t maxLen) const {
    const uint8_t* a = At(pos);
    return Common(a, a - distance, maxLen);
  }

  // Buckets: the longest match at pos among the bucket's positions (length
  // 0 when none of at least 3 bytes), and pos is entered into the bucket.
  // Positions skipped since the last call are entered first.
  Match FindLongest(uint32_t pos, uint32_t maxLen);
  // A 3-byte match at a short distance (hash of three bytes, one candidate).
  Match FindShort3(uint32_t pos, uint32_t maxLen);

  // Fills `out` with matches of increasing length and enters pos; returns
  // the count. Tree: lengths 2 and 3 from small hash tables, longer ones
  // from the tree. Buckets: a 3-byte match, then the bucket's candidates.
  int GetMatches(uint32_t pos, uint32_t maxLen, Match* out);

  // Enters every position below `pos` that was not entered yet.
  void InsertUpTo(uint32_t pos);
  // Leaves the positions below `pos` that are not entered yet out of the
  // search (the fast levels do so inside long matches).
  void SkipUpTo(uint32_t pos) {
    if (nextInsert_ < pos && pos + 4 <= End()) nextInsert_ = pos;
  }

  // Bytes a and b have in common, at most limit (8 at a time; the lowest
  // differing byte of two little-endian words is found by its trailing zeros).
  static uint32_t Common(const uint8_t* a, const uint8_t* b, uint32_t limit) {
    uint32_t len = 0;
    while (len + 8 <= limit) {
      uint64_t x, y;
      std::memcpy(&x, a + len, 8);
      std::memcpy(&y, b + len, 8);
      if (x != y) return len + uint32_t(__builtin_ctzll(x ^ y) >> 3);
      len += 8;
    }
    while (len < limit && a[len] == b[len]) ++len;
    return len;
  }

 private:
  static constexpr uint32_t kCycMask = kWindowSize - 1;
  static constexpr uint32_t kBufferSize = 2 * kWindowSize;
  static constexpr int kHash3Bits = 16;

  static uint32_t Mix4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v * 2654435761u;
  }
  uint32_t Hash4(const uint8_t* p) const { return Mix4(p) >> (32 - hashBits_); }
  // Eight more hash bits, kept beside each bucket position: most candidates
  // that cannot match are rejected without touching their bytes.
  uint8_t Tag4(const uint8_t* p) const { return uint8_t(Mix4(p) >> (24 - hashBits_)); }
  static uint32_t Hash3(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    return (v * 506832829u) >> (32 - kHash3Bits);
  }
  static uint32_t Hash2(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
  static uint64_t Short3Entry(const uint8_t* p, uint32_t pos) {
    return uint64_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16) << 32 | pos;
  }

  uint32_t LowLimit(uint32_t pos) const {
    return pos - MaxDistanceAt(pos);
  }
  void InsertOne(uint32_t pos);
  // Searches pos's bucket for matches longer than bestLen, recording each
  // improvement, and enters pos.
  int BucketStep(uint32_t pos, uint32_t maxLen, uint32_t bestLen, Match* out);
  // Walks and rebuilds the tree at pos; records matches longer than
  // bestLen into out when out is not null.
  int TreeStep(uint32_t pos, uint32_t candidate, uint32_t lenLimit, uint32_t bestLen, Match* out);
  void Renumber(uint32_t& parsePos);
  void Slide(uint32_t parsePos);

  Kind kind_;
  int hashBits_;
  uint32_t depth_;
  uint32_t nice_;
  std::unique_ptr<uint8_t[]> buf_;
  uint32_t bufBase_;
  uint32_t bufLen_ = 0;
  uint32_t validStart_;
  uint32_t nextInsert_;
  // One cache line per hash: the last positions, newest first, and their tags.
  struct alignas(64) Bucket {
    static constexpr uint32_t kWays = 12;
    uint32_t pos[kWays];
    uint8_t tag[kWays];
    uint32_t unused;
    void PushFront(uint32_t p, uint8_t t) {
      // Through copies: fixed-size copies compile to a few vector moves.
      uint32_t oldPos[kWays - 1];
      uint8_t oldTag[kWays - 1];
      std::memcpy(oldPos, pos, sizeof oldPos);
      std::memcpy(oldTag, tag, sizeof oldTag);
      std::memcpy(pos + 1, oldPos, sizeof oldPos);
      std::memcpy(tag + 1, oldTag, sizeof oldTag);
      pos[0] = p;
      tag[0] = t;
    }
  };
  static_assert(sizeof(Bucket) == 64);

  std::vector<Bucket> buckets_;
  std::vector<uint32_t> head4_;  // tree roots
  std::vector<uint32_t> head3_;   // tree only
  // Buckets: the last position of each 3-byte hash with its three bytes in
  // the upper half, checked without reading the window.
  std::vector<uint64_t> short3_;
  std::vector<uint32_t> head2_;
  std::vector<uint32_t> links_;  // tree: two per position
};

}  // namespace kiv::pack::lz
