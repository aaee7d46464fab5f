/*
 * Builds prefix codes in two steps: BuildCodeLengths turns frequencies into code lengths, and
 * BuildCanonicalCodes turns lengths into code values, so the values follow from the lengths alone.
 * CodedBits prices a set of lengths. The functions share no state.
 */
#include "kivpack/huffman_builder.h"

#include <algorithm>
#include <cstring>

namespace kiv::pack {
namespace {

// Minimum-redundancy lengths computed in place over weights sorted in
// increasing order (Moffat and Katajainen): afterwards a[i] is the length of
// the i-th lightest symbol.
void InPlaceLengths(uint64_t* a, int n) {
  if (n == 1) {
    a[0] = 1;
    return;
  }
  // The array is reused: a[next] first holds the weight of a merged node, then, once that node is
  // merged itself, the index of its parent.
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = uint64_t(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = uint64_t(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  // From the root down, parent indices become depths; the loop after it hands the free places at
  // each depth to leaves, heaviest first.
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int avail = 1, used = 0, depth = 0;
  int root2 = n - 2, next = n - 1;
  while (avail > 0) {
    while (root2 >= 0 && a[root2] == uint64_t(depth)) {
      ++used;
      --root2;
    }
    while (avail > used) {
      a[next--] = uint64_t(depth);
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
}

}  // namespace

void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths) {
  std::memset(lengths, 0, size_t(count));
  uint16_t order[512];
  int used = 0;
  for (int s = 0; s < count; ++s)
    if (freqs[s]) order[used++] = uint16_t(s);
  if (used == 0) return;
  if (used == 1) {
    lengths[order[0]] = 1;
    return;
  }
  std::stable_sort(order, order + used,
                   [&](uint16_t x, uint16_t y) { return freqs[x] < freqs[y]; });
  uint64_t a[512];
  for (int i = 0; i < used; ++i) a[i] = freqs[order[i]];
  InPlaceLengths(a, used);

  // Too long codes are cut to the limit; the Kraft sum is then restored by
  // lengthening the longest codes that are still below it.
  int perLength[64] = {};
  for (int i = 0; i < used; ++i) ++perLength[std::min<int>(int(a[i]), maxLength)];
  uint64_t total = 0;
  for (int len = 1; len <= maxLength; ++len) total += uint64_t(perLength[len]) << (maxLength - len);
  const uint64_t full = uint64_t(1) << maxLength;
  // Weights 1, 1, 2, 4, 8 get lengths 4, 4, 3, 2, 1. With a limit of 3 the sum is 4 + 2 + 3 = 9
  // against 8; one round splits the code of length 2, leaving 3, 3, 3, 3, 1 and a sum of 8.
  while (total > full) {
    --perLength[maxLength];
    for (int len = maxLength - 1; len > 0; --len) {
      if (perLength[len]) {
        --perLength[len];
        perLength[len + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The lightest symbols take the longest codes.
  int i = 0;
  for (int len = maxLength; len >= 1; --len)
    for (int k = 0; k < perLength[len]; ++k) lengths[order[i++]] = uint8_t(len);
}

void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int perLength[16] = {};
  for (int s = 0; s < count; ++s) ++perLength[lengths[s] & 15];
  // Unused symbols must not shift the first code. Lengths 1, 2, 2 give codes 0, 2 and 3.
  perLength[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + uint32_t(perLength[len - 1])) << 1;
    next[len] = code;
  }
  for (int s = 0; s < count; ++s) {
    const int len = lengths[s] & 15;
    codes[s] = len ? uint16_t(next[len]++) : 0;
  }
}

uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int count) {
  uint64_t bits = 0;
  for (int s = 0; s < count; ++s) bits += uint64_t(freqs[s]) * lengths[s];
  return bits;
}

}  // namespace kiv::pack
