#include "support/crc32.h"

#include <atomic>
#include <cstring>

#include "support/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#define KIV_CRC32_CLMUL 1
#include <immintrin.h>
#endif

namespace kiv {
namespace {

// Slice-by-8 tables: row 0 is the classic byte table, row k advances a byte
// that sits k positions further back. Built once, on first use.
uint32_t gTables[8][256];

void BuildTables() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    gTables[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = gTables[0][i];
    for (int t = 1; t < 8; ++t) {
      c = gTables[0][c & 0xFF] ^ (c >> 8);
      gTables[t][i] = c;
    }
  }
}

// 0: not built, 1: being built, 2: ready. Packing threads may ask at the
// same moment: one builds, the others wait for it.
std::atomic<int> gTablesState{0};

void EnsureTablesSlow() {
  int expected = 0;
  if (gTablesState.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    BuildTables();
    gTablesState.store(2, std::memory_order_release);
    return;
  }
  while (gTablesState.load(std::memory_order_acquire) != 2) {
  }
}

inline void EnsureTables() {
  if (gTablesState.load(std::memory_order_acquire) != 2) EnsureTablesSlow();
}

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

#if KIV_CRC32_CLMUL

// Folding constants of the reflected polynomial: x^n mod P for the fold
// distances, bit-reflected and shifted left by one (so that the products of
// reflected operands line up), plus the Barrett pair (P and x^64 / P).
// The fold by four covers 512 bits, the fold by one 128.
constexpr uint64_t kFold4[2] = {0x0154442bd4, 0x01c6e41596};
constexpr uint64_t kFold1[2] = {0x01751997d0, 0x00ccaa009e};
constexpr uint64_t kFold64 = 0x0163cd6124;
constexpr uint64_t kBarrett[2] = {0x01db710641, 0x01f7011641};

// acc moved 128 bits ahead, plus the next 16 bytes.
[[gnu::target("pclmul,sse4.1")]] inline __m128i FoldInto(__m128i acc, __m128i next, __m128i fold1) {
  __m128i lo = _mm_clmulepi64_si128(acc, fold1, 0x00);
  __m128i hi = _mm_clmulepi64_si128(acc, fold1, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), next);
}

// The register after `length` bytes (a multiple of 16, at least 64).
[[gnu::target("pclmul,sse4.1")]] uint32_t FoldBlocks(uint32_t crc, const uint8_t* p, size_t length) {
  const __m128i fold4 = _mm_set_epi64x(int64_t(kFold4[1]), int64_t(kFold4[0]));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int32_t(crc)));
  p += 64;
  length -= 64;

  // Four independent lanes, each moved 512 bits ahead per step.
  for (; length >= 64; p += 64, length -= 64) {
    __m128i y1 = _mm_clmulepi64_si128(x1, fold4, 0x00);
    __m128i y2 = _mm_clmulepi64_si128(x2, fold4, 0x00);
    __m128i y3 = _mm_clmulepi64_si128(x3, fold4, 0x00);
    __m128i y4 = _mm_clmulepi64_si128(x4, fold4, 0x00);
    x1 = _mm_clmulepi64_si128(x1, fold4, 0x11);
    x2 = _mm_clmulepi64_si128(x2, fold4, 0x11);
    x3 = _mm_clmulepi64_si128(x3, fold4, 0x11);
    x4 = _mm_clmulepi64_si128(x4, fold4, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, y1), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, y2), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, y3), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, y4), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)));
  }

  // The lanes fold into one, then the rest 16 bytes at a time.
  const __m128i fold1 = _mm_set_epi64x(int64_t(kFold1[1]), int64_t(kFold1[0]));
  x1 = FoldInto(x1, x2, fold1);
  x1 = FoldInto(x1, x3, fold1);
  x1 = FoldInto(x1, x4, fold1);
  for (; length >= 16; p += 16, length -= 16)
    x1 = FoldInto(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), fold1);

  // 128 bits to 64, then Barrett reduction to the 32-bit register.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x1, fold1, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  const __m128i fold64 = _mm_set_epi64x(0, int64_t(kFold64));
  t = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, low32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, fold64, 0x00), t);

  const __m128i barrett = _mm_set_epi64x(int64_t(kBarrett[1]), int64_t(kBarrett[0]));
  t = _mm_and_si128(x1, low32);
  t = _mm_clmulepi64_si128(t, barrett, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, barrett, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return uint32_t(_mm_extract_epi32(x1, 1));
}

#endif

// Below this the folding set-up costs more than it saves.
constexpr size_t kFoldMinimum = 64;

uint32_t Crc32Portable(uint32_t crc, const void* data, size_t length) {
  EnsureTables();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; length > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0; --length, ++p)
    crc = gTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  // Eight bytes per step: the same result as the byte loop, one table look-up
  // per byte but no serial dependency between them.
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo = crc ^ LoadLe32(p);
    uint32_t hi = LoadLe32(p + 4);
    crc = gTables[7][lo & 0xFF] ^ gTables[6][(lo >> 8) & 0xFF] ^ gTables[5][(lo >> 16) & 0xFF] ^
          gTables[4][lo >> 24] ^ gTables[3][hi & 0xFF] ^ gTables[2][(hi >> 8) & 0xFF] ^
          gTables[1][(hi >> 16) & 0xFF] ^ gTables[0][hi >> 24];
  }
  for (; length > 0; --length, ++p) crc = gTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if KIV_CRC32_CLMUL
// Whole 16-byte blocks folded, the rest through the table.
uint32_t Crc32Folded(uint32_t crc, const uint8_t* p, size_t length) {
  size_t bulk = length & ~size_t(15);
  crc = FoldBlocks(crc, p, bulk);
  return Crc32Portable(crc, p + bulk, length - bulk);
}
#endif

}  // namespace

const uint32_t* Crc32Table() {
  EnsureTables();
  return gTables[0];
}

uint32_t Crc32(uint32_t crc, const void* data, size_t length) {
#if KIV_CRC32_CLMUL
  if (length >= kFoldMinimum && UseClmulInstructions())
    return Crc32Folded(crc, static_cast<const uint8_t*>(data), length);
#endif
  return Crc32Portable(crc, data, length);
}

}  // namespace kiv
