/*
 * Implements SHA-1 with two interchangeable block transforms, a portable one and one on x86 SHA
 * instructions, picked at run time for each block. Update collects input in buffer and transforms
 * each block as it fills; Finish pads through Update, so the state is complete when the five words
 * are read out. Both transforms can leave W[64..79] in the block they hash and must store the same
 * bytes. Finish zeroes the state, so Reset has to run before a hasher is used again.
 */
#include "crypt/sha1_hasher.h"

#include <cstring>
#include <utility>

#include "support/cpu_features.h"
#include "support/secure_zero.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_X86 1
#endif

namespace kiv {
namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBig(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void StoreLittle(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The 80 steps on a 16-word schedule ring, which ends holding W[64..79];
// those are written back over the block.
void TransformPortable(uint32_t state[5], uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBig(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  // Slot t & 15 still holds W[t-16] and is overwritten once read, as no later step needs that
  // word. For t = 16 the slots read are 13, 8, 2 and 0.
  auto next = [&](int t) {
    uint32_t v = Rol(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = v;
    return v;
  };
#define KIV_STEP(f, k, wt)                     \
  {                                            \
    uint32_t temp = Rol(a, 5) + (f) + e + (k) + (wt); \
    e = d;                                     \
    d = c;                                     \
    c = Rol(b, 30);                            \
    b = a;                                     \
    a = temp;                                  \
  }
  for (int t = 0; t < 16; ++t) KIV_STEP((b & c) | (~b & d), 0x5A827999u, w[t]);
  for (int t = 16; t < 20; ++t) KIV_STEP((b & c) | (~b & d), 0x5A827999u, next(t));
  for (int t = 20; t < 40; ++t) KIV_STEP(b ^ c ^ d, 0x6ED9EBA1u, next(t));
  for (int t = 40; t < 60; ++t) KIV_STEP((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, next(t));
  for (int t = 60; t < 80; ++t) KIV_STEP(b ^ c ^ d, 0xCA62C1D6u, next(t));
#undef KIV_STEP
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  // Words read big-endian go back little-endian, as the vector store in TransformSha does:
  // 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 16; ++i) StoreLittle(block + 4 * i, w[i]);
}

#ifdef KIV_X86
#define KIV_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four steps, G = 0..19, on the ring m[] of four message
// vectors (m[G % 4] holds W[4G..4G+3], highest lane first). While the group
// runs, the vectors of later groups are advanced.
template <int G>
KIV_SHA_TARGET inline void ShaGroup(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i m[4]) {
  if constexpr (G == 0) {
    e0 = _mm_add_epi32(e0, m[0]);
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
  } else if constexpr (G % 2 == 1) {
    e1 = _mm_sha1nexte_epu32(e1, m[G % 4]);
    e0 = abcd;
    if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    // G / 5 picks the round function, five groups to each: G = 7 runs steps 28 to 31 with function
    // 1.
    abcd = _mm_sha1rnds4_epu32(abcd, e1, G / 5);
  } else {
    e0 = _mm_sha1nexte_epu32(e0, m[G % 4]);
    e1 = abcd;
    if constexpr (G >= 3 && G <= 18) m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    abcd = _mm_sha1rnds4_epu32(abcd, e0, G / 5);
  }
  // New schedule words take three groups to make: W[16..19] start here in group 1, get their xor
  // in group 2 and msg2 in group 3, ready for group 4.
  if constexpr (G >= 1 && G <= 16) m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
  if constexpr (G >= 2 && G <= 17) m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
}

template <int... G>
KIV_SHA_TARGET inline void ShaGroups(std::integer_sequence<int, G...>, __m128i& abcd, __m128i& e0,
                                     __m128i& e1, __m128i m[4]) {
  (ShaGroup<G>(abcd, e0, e1, m), ...);
}

KIV_SHA_TARGET void TransformSha(uint32_t state[5], uint8_t* block, bool writeSchedule) {
  // Reverses all 16 bytes, which reads the words as big-endian and puts the first in the highest
  // lane.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(state[4]), 0, 0, 0);
  const __m128i abcdSave = abcd, e0Save = e0;
  __m128i e1;
  __m128i m[4];
  for (int i = 0; i < 4; ++i)
    m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), mask);
  ShaGroups(std::make_integer_sequence<int, 20>(), abcd, e0, e1, m);
  // The last group ran with e1; e0 took the state before it.
  e0 = _mm_sha1nexte_epu32(e0, e0Save);
  abcd = _mm_add_epi32(abcd, abcdSave);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = uint32_t(_mm_extract_epi32(e0, 3));
  if (writeSchedule) {
    // m[j] holds W[64 + 4j ..] with the lowest index in the highest lane.
    for (int i = 0; i < 4; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * i), _mm_shuffle_epi32(m[i], 0x1B));
  }
}
#endif

}  // namespace

Sha1Hasher::~Sha1Hasher() { SecureZero(this, sizeof *this); }

void Sha1Hasher::Reset() {
  state[0] = 0x67452301u;
  state[1] = 0xEFCDAB89u;
  state[2] = 0x98BADCFEu;
  state[3] = 0x10325476u;
  state[4] = 0xC3D2E1F0u;
  countLow = 0;
  countHigh = 0;
}

void Sha1Hasher::Transform(uint8_t block[64], bool protectInput) {
#ifdef KIV_X86
  if (UseShaInstructions()) {
    // The work area would only receive a copy that nobody reads: the
    // protected form simply leaves the block alone.
    TransformSha(state, block, !protectInput);
    return;
  }
#endif
  uint8_t* target = block;
  if (protectInput) {
    std::memcpy(workArea_, block, 64);
    target = workArea_;
  }
  TransformPortable(state, target);
}

void Sha1Hasher::Update(uint8_t* data, size_t length, bool protectInput) {
  // The count is in bits: after 70 bytes it is 560, so 6 bytes wait in buffer.
  size_t j = (countLow >> 3) & 63;
  const uint32_t before = countLow;
  // A sum below the old value has wrapped and carries; length >> 29 adds the bits that the 32-bit
  // shift drops.
  countLow += uint32_t(length << 3);
  if (countLow < before) ++countHigh;
  countHigh += uint32_t(uint64_t(length) >> 29);
  size_t i = 0;
  // The first block completed goes through buffer even when that is empty, so without protectInput
  // its bytes in data stay unaltered. With j = 0 and length 128, only bytes 64 to 127 are
  // overwritten; hashing the first block in place would change what later passes over the data
  // see.
  if (j + length >= 64) {
    i = 64 - j;
    std::memcpy(buffer + j, data, i);
    Transform(buffer, protectInput);
    for (; i + 64 <= length; i += 64) Transform(data + i, protectInput);
    j = 0;
  }
  if (length > i) std::memcpy(buffer + j, data + i, length - i);
}

void Sha1Hasher::Finish(uint32_t out[5], bool protectInput) {
  // Taken before padding, since Update counts the pad bytes too.
  uint8_t count[8];
  for (int i = 0; i < 4; ++i) {
    count[i] = uint8_t(countHigh >> (24 - 8 * i));
    count[4 + i] = uint8_t(countLow >> (24 - 8 * i));
  }
  uint8_t pad = 0x80;
  Update(&pad, 1, protectInput);
  // Zeros run until 56 bytes are in the block, leaving 8 for the count. A 3-byte message gets 0x80
  // and 52 zeros; with 60 bytes buffered the padding spills into a second block.
  while ((countLow & 0x1F8) != 0x1C0) {
    pad = 0;
    Update(&pad, 1, protectInput);
  }
  Update(count, 8, protectInput);
  for (int i = 0; i < 5; ++i) out[i] = state[i];
  // The whole context goes, work area included (which is what a transform
  // over the zeroed buffer would leave there).
  SecureZero(buffer, sizeof buffer);
  SecureZero(state, sizeof state);
  SecureZero(workArea_, sizeof workArea_);
  SecureZero(count, sizeof count);
  countLow = countHigh = 0;
}

void Sha1Digest(const uint8_t* data, size_t length, uint8_t digest[20]) {
  Sha1Hasher hasher;
  // Update takes non-const data, so each piece is hashed from a copy. A length of 0 goes straight
  // to Finish and gives the digest of the empty message.
  uint8_t chunk[256];
  while (length > 0) {
    const size_t n = length < sizeof chunk ? length : sizeof chunk;
    std::memcpy(chunk, data, n);
    hasher.Update(chunk, n, true);
    data += n;
    length -= n;
  }
  uint32_t h[5];
  hasher.Finish(h, true);
  for (int i = 0; i < 5; ++i)
    for (int b = 0; b < 4; ++b) digest[4 * i + b] = uint8_t(h[i] >> (24 - 8 * b));
}

}  // namespace kiv
