/*
 * Finds earlier copies of the bytes at a position, using either hash buckets or binary trees
 * rooted by a four-byte hash. Append supplies the input; a query first enters the positions
 * skipped before it, and FindLongest and GetMatches then enter their own position as they search.
 * Queries therefore run in ascending order, with nextInsert_ marking how far the tables have got.
 * The tables hold positions rather than pointers, so sliding the buffer leaves them valid, and
 * stale entries are rejected against the low limit when read.
 */
#include "kivpack/lz_match_finder.h"

#include <algorithm>

namespace kiv::pack::lz {
namespace {

// Global positions are renumbered well before they could wrap.
constexpr uint32_t kRenumberAt = 0xE0000000u;

}  // namespace

// Positions start at 1 or higher because a zeroed table slot reads as position 0, which must lie
// below every low limit to count as empty.
MatchFinder::MatchFinder(Kind kind, int hashBits, uint32_t depth, uint32_t nice,
                         uint32_t startPosition)
    : kind_(kind),
      hashBits_(hashBits),
      depth_(kind == Kind::kBuckets ? std::min(depth, Bucket::kWays) : depth),
      nice_(std::min(nice, kMaxMatch)),
      // Not cleared: only bytes appended are read, and a page is set up
      // when it is first written (the window of a short input stays small).
      buf_(new uint8_t[kBufferSize + 16]),
      bufBase_(std::max<uint32_t>(startPosition, 1)),
      validStart_(bufBase_),
      nextInsert_(bufBase_),
      short3_(kind == Kind::kBuckets ? size_t(1) << kHash3Bits : 0) {
  if (kind == Kind::kBinaryTree) {
    head4_.resize(size_t(1) << hashBits);
    head3_.resize(size_t(1) << kHash3Bits);
    head2_.resize(size_t(1) << 16);
    links_.resize(2 * size_t(kWindowSize));
  } else {
    buckets_.resize(size_t(1) << hashBits);
  }
}

// The tables keep their old entries: moving validStart_ to the end of the input puts all of them
// below the low limit.
void MatchFinder::Reset() {
  bufBase_ = End();
  bufLen_ = 0;
  validStart_ = bufBase_;
  nextInsert_ = bufBase_;
  if (End() > kRenumberAt) {
    uint32_t parsePos = End();
    Renumber(parsePos);
  }
}

void MatchFinder::Slide(uint32_t parsePos) {
  // Keep what later searches can still reach and what is not entered yet.
  const uint32_t keepFrom = std::min(nextInsert_, LowLimit(parsePos));
  const uint32_t drop = keepFrom - bufBase_;
  if (drop == 0) return;
  // The kept part can overlap its new place, hence memmove.
  std::memmove(buf_.get(), buf_.get() + drop, bufLen_ - drop);
  bufBase_ = keepFrom;
  bufLen_ -= drop;
}

size_t MatchFinder::Append(const uint8_t* data, size_t size, uint32_t& parsePos) {
  if (size == 0) return 0;
  if (bufLen_ == kBufferSize) Slide(parsePos);
  // Checked before the copy, so End() passes kRenumberAt by at most one buffer's length.
  if (End() > kRenumberAt) Renumber(parsePos);
  const size_t n = std::min<size_t>(size, kBufferSize - bufLen_);
  std::memcpy(buf_.get() + bufLen_, data, n);
  bufLen_ += uint32_t(n);
  return n;
}

// Subtracts the same delta from every stored position. With bufBase_ at five windows plus 7, delta
// is four windows and the new base is one window plus 7. Entries at or below delta were at least a
// window before the buffer, out of reach of any match, so they can become 0, the empty mark.
void MatchFinder::Renumber(uint32_t& parsePos) {
  // A multiple of the window keeps every position's link slot unchanged.
  uint32_t delta = bufBase_ & ~kCycMask;
  if (delta <= kWindowSize) return;
  delta -= kWindowSize;
  auto shift = [delta](std::vector<uint32_t>& table) {
    for (uint32_t& v : table) v = v > delta ? v - delta : 0;
  };
  shift(head4_);
  for (Bucket& b : buckets_)
    for (uint32_t& v : b.pos) v = v > delta ? v - delta : 0;
  shift(head3_);
  for (uint64_t& v : short3_) {
    const uint32_t p = uint32_t(v);
    // The position sits in the low half; the three bytes above it stay as they are.
    v = p > delta ? (v & ~uint64_t(0xFFFFFFFFu)) | (p - delta) : 0;
  }
  shift(head2_);
  shift(links_);
  bufBase_ -= delta;
  validStart_ = validStart_ > delta ? validStart_ - delta : 1;
  nextInsert_ -= delta;
  parsePos -= delta;
}

void MatchFinder::InsertOne(uint32_t pos) {
  const uint8_t* cur = At(pos);
  const uint32_t h4 = Hash4(cur);
  if (kind_ == Kind::kBuckets) {
    short3_[Hash3(cur)] = Short3Entry(cur, pos);
    buckets_[h4].PushFront(pos, Tag4(cur));
    return;
  }
  head3_[Hash3(cur)] = pos;
  head2_[Hash2(cur)] = pos;
  const uint32_t candidate = head4_[h4];
  head4_[h4] = pos;
  const uint32_t lenLimit = std::min(nice_, End() - pos);
  TreeStep(pos, candidate, lenLimit, 0, nullptr);
}

// Entering a position hashes four bytes, so the last three wait for more input. With End() at 103,
// position 99 is entered and 100 is not.
void MatchFinder::InsertUpTo(uint32_t pos) {
  while (nextInsert_ < pos && nextInsert_ + 4 <= End()) InsertOne(nextInsert_++);
}

Match MatchFinder::FindShort3(uint32_t pos, uint32_t maxLen) {
  InsertUpTo(pos);
  if (pos + 4 > End() || maxLen < 3) return {0, 0};
  const uint8_t* cur = At(pos);
  const uint64_t entry = short3_[Hash3(cur)];
  const uint32_t candidate = uint32_t(entry);
  // An empty entry passes this test when the three bytes are zero; the range check that follows
  // rejects its position 0.
  if ((entry >> 32) != (Short3Entry(cur, 0) >> 32)) return {0, 0};
  if (candidate < LowLimit(pos) || candidate >= pos) return {0, 0};
  const uint32_t len = MatchLength(pos, pos - candidate, maxLen);
  if (len < 3) return {0, 0};
  return {len, pos - candidate};
}

int MatchFinder::BucketStep(uint32_t pos, uint32_t maxLen, uint32_t bestLen, Match* out) {
  const uint8_t* cur = At(pos);
  Bucket& bucket = buckets_[Hash4(cur)];
  const uint8_t tag = Tag4(cur);
  uint32_t candidates[Bucket::kWays];
  uint32_t count = 0;
  const uint32_t low = LowLimit(pos);
  for (uint32_t i = 0; i < depth_; ++i) {
    const uint32_t c = bucket.pos[i];
    // Positions run from newest to oldest, and empty slots hold 0, so the first one out of range
    // ends the scan.
    if (c < low || c >= pos) break;  // the older ones are too far as well
    if (bucket.tag[i] != tag) continue;
    __builtin_prefetch(At(c));
    candidates[count++] = c;
  }
  // The candidates were copied out beforehand, since this shifts the bucket and drops its oldest
  // position.
  bucket.PushFront(pos, tag);
  short3_[Hash3(cur)] = Short3Entry(cur, pos);
  nextInsert_ = pos + 1;

  const uint32_t nice = std::min(nice_, maxLen);
  int found = 0;
  for (uint32_t i = 0; i < count && bestLen < nice; ++i) {
    const uint8_t* p = At(candidates[i]);
    // A longer match must also agree at offset bestLen: with bestLen 5, a difference at byte 5
    // caps the candidate at 5, so it is skipped after one comparison.
    if (p[bestLen] != cur[bestLen]) continue;
    const uint32_t len = Common(cur, p, maxLen);
    if (len > bestLen) {
      bestLen = len;
      out[found++] = {len, pos - candidates[i]};
    }
  }
  return found;
}

Match MatchFinder::FindLongest(uint32_t pos, uint32_t maxLen) {
  InsertUpTo(pos);
  if (pos + 4 > End() || nextInsert_ != pos || maxLen < 4) return {0, 0};
  Match found[Bucket::kWays];
  const int n = BucketStep(pos, maxLen, 2, found);
  // BucketStep records strict improvements, so the last is the longest, and the nearer candidate
  // wins a tie.
  return n ? found[n - 1] : Match{0, 0};
}

// Makes pos the new root, splitting the old tree into smaller strings on the left and larger ones
// on the right. left and right point to the link slots still to be filled on each side.
int MatchFinder::TreeStep(uint32_t pos, uint32_t candidate, uint32_t lenLimit, uint32_t bestLen,
                          Match* out) {
  uint32_t* left = &links_[2 * size_t(pos & kCycMask)];
  uint32_t* right = left + 1;
  uint32_t lenLeft = 0, lenRight = 0;
  const uint32_t low = LowLimit(pos);
  const uint8_t* cur = At(pos);
  int count = 0;
  for (uint32_t depth = depth_;; --depth) {
    if (candidate < low || candidate >= pos || depth == 0) {
      *left = *right = 0;
      return count;
    }
    uint32_t* pair = &links_[2 * size_t(candidate & kCycMask)];
    const uint8_t* p = At(candidate);
    // Whatever remains between the two bounds shares at least the shorter of their prefixes with
    // pos. With lenLeft 5 and lenRight 3, comparing can start at byte 3.
    uint32_t len = std::min(lenLeft, lenRight);
    if (p[len] == cur[len]) {
      len += Common(cur + len, p + len, lenLimit - len);
      if (out && len > bestLen) {
        bestLen = len;
        out[count++] = {len, pos - candidate};
      }
      if (len == lenLimit) {
        if (lenLimit < nice_) {
          // Cut short by the end of the input: the byte that orders pos
          // against the candidate is not there yet, so pos cannot take the
          // candidate's place without breaking the order later searches
          // rely on. Its subtrees are dropped instead.
          *left = *right = 0;
          return count;
        }
        // The candidate is replaced by pos; its subtrees become pos's.
        *left = pair[0];
        *right = pair[1];
        return count;
      }
    }
    // For "abd" against candidate "abc", len is 2 and the candidate is smaller: it goes to the
    // left with its own left subtree, and the walk continues in its right child, which may hold
    // strings on either side of pos.
    if (p[len] < cur[len]) {
      *left = candidate;
      left = pair + 1;
      candidate = *left;
      lenLeft = len;
    } else {
      *right = candidate;
      right = pair;
      candidate = *right;
      lenRight = len;
    }
  }
}

int MatchFinder::GetMatches(uint32_t pos, uint32_t maxLen, Match* out) {
  InsertUpTo(pos);
  if (pos + 4 > End() || nextInsert_ != pos || maxLen < 4) return 0;
  if (kind_ == Kind::kBuckets) {
    // Must come before BucketStep, which overwrites this hash's entry with pos itself.
    const Match short3 = FindShort3(pos, maxLen);
    int count = 0;
    if (short3.length) out[count++] = short3;
    return count + BucketStep(pos, maxLen, std::max<uint32_t>(short3.length, 2), out + count);
  }
  const uint8_t* cur = At(pos);
  const uint32_t h2 = Hash2(cur), h3 = Hash3(cur), h4 = Hash4(cur);
  const uint32_t c2 = head2_[h2], c3 = head3_[h3], c4 = head4_[h4];
  // The old heads are read first; from here on pos is the root, so TreeStep has to run on either
  // path below to fill its links.
  head2_[h2] = head3_[h3] = head4_[h4] = pos;
  nextInsert_ = pos + 1;

  const uint32_t low = LowLimit(pos);
  int count = 0;
  uint32_t bestLen = 1;
  if (c2 >= low && c2 < pos) {
    const uint32_t len = Common(cur, At(c2), maxLen);
    // Length 2 pays only at the short distances that code it.
    if (len >= 3 || (len == 2 && pos - c2 <= 256)) {
      out[count++] = {len, pos - c2};
      bestLen = len;
    }
  }
  if (c3 >= low && c3 < pos && c3 != c2) {
    const uint32_t len = Common(cur, At(c3), maxLen);
    // A hash collision may share just two bytes, which the length test of 3 keeps out.
    if (len > bestLen && len >= 3) {
      out[count++] = {len, pos - c3};
      bestLen = len;
    }
  }
  const uint32_t lenLimit = std::min(nice_, maxLen);
  if (bestLen >= lenLimit) {
    // The match is long enough already, but pos still has to enter the tree; nothing is recorded.
    TreeStep(pos, c4, lenLimit, 0, nullptr);
  } else {
    count += TreeStep(pos, c4, lenLimit, bestLen, out + count);
  }
  // The tree compares at most lenLimit bytes; the longest match may go on.
  if (count > 0 && out[count - 1].length == lenLimit && lenLimit < maxLen) {
    // With nice_ 32 and maxLen 100, a match recorded as 32 can grow to 100 here. Earlier matches
    // are shorter than the limit and already have their full length.
    Match& m = out[count - 1];
    m.length = MatchLength(pos, m.distance, maxLen);
  }
  return count;
}

}  // namespace kiv::pack::lz
