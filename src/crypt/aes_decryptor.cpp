#include "crypt/aes_decryptor.h"

#include <cstring>

#include "crypt/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_X86 1
#endif

namespace kiv {
namespace {

struct AesTables {
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  uint32_t td[4][256];  // inverse substitution and inverse column mixing
};
AesTables tables;

inline uint8_t Times2(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

inline uint32_t Ror8(uint32_t x) { return (x >> 8) | (x << 24); }

inline uint32_t LoadBig(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void StoreBig(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The inverse column mixing of one word, through the tables: Td undoes the
// S-box, so feed it S-box values.
inline uint32_t InverseMixWord(uint32_t w) {
  const AesTables& t = tables;
  return t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 0xFF]] ^
         t.td[2][t.sbox[(w >> 8) & 0xFF]] ^ t.td[3][t.sbox[w & 0xFF]];
}

void DecryptPortable(const uint8_t (&roundKeys)[11][16], uint8_t chain[16], uint8_t* data, size_t blocks) {
  const AesTables& t = tables;
  uint32_t rk[11][4];
  for (int r = 0; r < 11; ++r)
    for (int i = 0; i < 4; ++i) rk[r][i] = LoadBig(roundKeys[r] + 4 * i);
  uint32_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = LoadBig(chain + 4 * i);
  for (size_t b = 0; b < blocks; ++b, data += 16) {
    uint32_t in[4], s[4];
    for (int i = 0; i < 4; ++i) {
      in[i] = LoadBig(data + 4 * i);
      s[i] = in[i] ^ rk[10][i];
    }
    for (int r = 9; r >= 1; --r) {
      uint32_t n[4];
      for (int i = 0; i < 4; ++i)
        n[i] = t.td[0][s[i] >> 24] ^ t.td[1][(s[(i + 3) & 3] >> 16) & 0xFF] ^
               t.td[2][(s[(i + 2) & 3] >> 8) & 0xFF] ^ t.td[3][s[(i + 1) & 3] & 0xFF] ^ rk[r][i];
      for (int i = 0; i < 4; ++i) s[i] = n[i];
    }
    for (int i = 0; i < 4; ++i) {
      uint32_t p = uint32_t(t.inverseSbox[s[i] >> 24]) << 24 |
                   uint32_t(t.inverseSbox[(s[(i + 3) & 3] >> 16) & 0xFF]) << 16 |
                   uint32_t(t.inverseSbox[(s[(i + 2) & 3] >> 8) & 0xFF]) << 8 |
                   t.inverseSbox[s[(i + 1) & 3] & 0xFF];
      // The ciphertext was saved in `in` before the plaintext overwrites it.
      StoreBig(data + 4 * i, p ^ rk[0][i] ^ c[i]);
      c[i] = in[i];
    }
  }
  for (int i = 0; i < 4; ++i) StoreBig(chain + 4 * i, c[i]);
  SecureZero(rk, sizeof rk);
}

#ifdef KIV_X86
#define KIV_AES_TARGET __attribute__((target("aes,sse4.1")))

KIV_AES_TARGET void DecryptAesNi(const uint8_t (&roundKeys)[11][16], uint8_t chain[16], uint8_t* data,
                                 size_t blocks) {
  __m128i rk[11];
  for (int r = 0; r < 11; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r]));
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  __m128i* p = reinterpret_cast<__m128i*>(data);
  // CBC decryption has no chain between the block decryptions themselves:
  // eight blocks in flight keep the AES unit busy.
  constexpr size_t kLanes = 8;
  for (; blocks >= kLanes; blocks -= kLanes, p += kLanes) {
    // Fully unrolled so that the eight states stay in registers.
    __m128i in[kLanes], s[kLanes];
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; ++i) {
      in[i] = _mm_loadu_si128(p + i);
      s[i] = _mm_xor_si128(in[i], rk[10]);
    }
#pragma GCC unroll 9
    for (int r = 9; r >= 1; --r) {
#pragma GCC unroll 8
      for (size_t i = 0; i < kLanes; ++i) s[i] = _mm_aesdec_si128(s[i], rk[r]);
    }
#pragma GCC unroll 8
    for (size_t i = 0; i < kLanes; ++i) s[i] = _mm_aesdeclast_si128(s[i], rk[0]);
    _mm_storeu_si128(p, _mm_xor_si128(s[0], prev));
#pragma GCC unroll 8
    for (size_t i = 1; i < kLanes; ++i) _mm_storeu_si128(p + i, _mm_xor_si128(s[i], in[i - 1]));
    prev = in[kLanes - 1];
  }
  for (; blocks > 0; --blocks, ++p) {
    const __m128i in = _mm_loadu_si128(p);
    __m128i s = _mm_xor_si128(in, rk[10]);
    for (int r = 9; r >= 1; --r) s = _mm_aesdec_si128(s, rk[r]);
    s = _mm_aesdeclast_si128(s, rk[0]);
    _mm_storeu_si128(p, _mm_xor_si128(s, prev));
    prev = in;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
  for (int r = 0; r < 11; ++r) rk[r] = _mm_setzero_si128();
  SecureZero(rk, sizeof rk);
}
#endif

}  // namespace

void AesDecryptor::PrepareTables() {
  AesTables& t = tables;
  if (t.sbox[0] == 0x63) return;
  // Powers of the generator 3 give logarithms and antilogarithms in GF(2^8).
  uint8_t exp[256], log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = uint8_t(i);
    x = uint8_t(x ^ Times2(x));
  }
  exp[255] = exp[0];
  auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
    return (a && b) ? exp[(log[a] + log[b]) % 255] : 0;
  };
  uint8_t sbox[256];
  for (int i = 0; i < 256; ++i) {
    uint8_t inv = i ? exp[(255 - log[i]) % 255] : 0;
    uint8_t s = inv;
    for (int k = 1; k < 5; ++k) s ^= uint8_t((inv << k) | (inv >> (8 - k)));
    sbox[i] = uint8_t(s ^ 0x63);
  }
  for (int i = 0; i < 256; ++i) t.inverseSbox[sbox[i]] = uint8_t(i);
  for (int i = 0; i < 256; ++i) {
    const uint8_t v = t.inverseSbox[i];
    const uint32_t w = uint32_t(mul(0x0E, v)) << 24 | uint32_t(mul(0x09, v)) << 16 |
                       uint32_t(mul(0x0D, v)) << 8 | mul(0x0B, v);
    t.td[0][i] = w;
    t.td[1][i] = Ror8(w);
    t.td[2][i] = Ror8(Ror8(w));
    t.td[3][i] = Ror8(Ror8(Ror8(w)));
  }
  // Entry 0 last: it marks the tables as made.
  std::memcpy(t.sbox + 1, sbox + 1, 255);
  t.sbox[0] = sbox[0];
}

const uint8_t* AesSbox() {
  AesDecryptor::PrepareTables();
  return tables.sbox;
}

AesDecryptor::AesDecryptor() {
  PrepareTables();
  std::memset(chainBlock, 0, sizeof chainBlock);
  std::memset(roundKeys, 0, sizeof roundKeys);
}

AesDecryptor::~AesDecryptor() {
  SecureZero(chainBlock, sizeof chainBlock);
  SecureZero(roundKeys, sizeof roundKeys);
}

void AesDecryptor::Init(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(chainBlock, iv, 16);
  uint32_t w[44];
  for (int i = 0; i < 4; ++i) w[i] = LoadBig(key + 4 * i);
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = w[i - 1];
    if (i % 4 == 0) {
      temp = (temp << 8) | (temp >> 24);
      temp = uint32_t(tables.sbox[temp >> 24]) << 24 | uint32_t(tables.sbox[(temp >> 16) & 0xFF]) << 16 |
             uint32_t(tables.sbox[(temp >> 8) & 0xFF]) << 8 | tables.sbox[temp & 0xFF];
      temp ^= uint32_t(rcon) << 24;
      rcon = Times2(rcon);
    }
    w[i] = w[i - 4] ^ temp;
  }
  for (int r = 0; r < 11; ++r)
    for (int i = 0; i < 4; ++i) {
      uint32_t v = w[4 * r + i];
      if (r >= 1 && r <= 9) v = InverseMixWord(v);
      StoreBig(roundKeys[r] + 4 * i, v);
    }
  SecureZero(w, sizeof w);
}

size_t AesDecryptor::DecryptInPlace(uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  const size_t blocks = length / 16;
  if (blocks == 0) return 0;
#ifdef KIV_X86
  if (UseAesInstructions()) {
    DecryptAesNi(roundKeys, chainBlock, buffer, blocks);
    return blocks * 16;
  }
#endif
  DecryptPortable(roundKeys, chainBlock, buffer, blocks);
  return blocks * 16;
}

}  // namespace kiv
