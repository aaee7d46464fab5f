/*
 * Decrypts AES-128 in CBC mode, either with lookup tables or with the processor's AES
 * instructions. Init must come before decryption, as it sets the chaining block and prepares round
 * keys in a form both paths can use. Each call picks a path, decrypts whole blocks in place and
 * stores the last ciphertext block, so that the next call can carry on the chain. Both paths keep
 * that state in the same byte order, so they are interchangeable between calls.
 */
#include "crypt/aes_decryptor.h"

#include <cstring>

#include "crypt/aes_core.h"
#include "support/cpu_features.h"
#include "support/secure_zero.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_X86 1
#endif

namespace kiv {
namespace {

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
inline uint32_t InverseMixWord(const AesTables& t, uint32_t w) {
  return t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 0xFF]] ^
         t.td[2][t.sbox[(w >> 8) & 0xFF]] ^ t.td[3][t.sbox[w & 0xFF]];
}

// The state is four big-endian words, one per column, which matches the tables: td[0] takes the
// top byte and td[3] the lowest.
void DecryptPortable(const uint8_t (&roundKeys)[11][16], uint8_t chain[16], uint8_t* data, size_t blocks) {
  const AesTables& t = GetAesTables();
  uint32_t rk[11][4];
  for (int r = 0; r < 11; ++r)
    for (int i = 0; i < 4; ++i) rk[r][i] = LoadBig(roundKeys[r] + 4 * i);
  uint32_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = LoadBig(chain + 4 * i);
  for (size_t b = 0; b < blocks; ++b, data += 16) {
    uint32_t in[4], s[4];
    for (int i = 0; i < 4; ++i) {
      in[i] = LoadBig(data + 4 * i);
      // Decryption uses the round keys backwards, starting with the last.
      s[i] = in[i] ^ rk[10][i];
    }
    for (int r = 9; r >= 1; --r) {
      uint32_t n[4];
      // The index offsets undo ShiftRows: row r of column i comes from column i - r, and (i + 3) &
      // 3 is i - 1 modulo 4.
      for (int i = 0; i < 4; ++i)
        n[i] = t.td[0][s[i] >> 24] ^ t.td[1][(s[(i + 3) & 3] >> 16) & 0xFF] ^
               t.td[2][(s[(i + 2) & 3] >> 8) & 0xFF] ^ t.td[3][s[(i + 1) & 3] & 0xFF] ^ rk[r][i];
      for (int i = 0; i < 4; ++i) s[i] = n[i];
    }
    for (int i = 0; i < 4; ++i) {
      // The last round has no column mixing, so it uses the plain inverse S-box instead of the td
      // tables.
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
// Lets these functions use AES instructions without building the whole program for them. They may
// run only after UseAesInstructions has said yes.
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
    // The first block is combined with the ciphertext before this group, the others with their
    // left neighbour. That neighbour must come from in, since the stores overwrite the ciphertext
    // in the buffer.
    _mm_storeu_si128(p, _mm_xor_si128(s[0], prev));
#pragma GCC unroll 8
    for (size_t i = 1; i < kLanes; ++i) _mm_storeu_si128(p + i, _mm_xor_si128(s[i], in[i - 1]));
    prev = in[kLanes - 1];
  }
  // Handles the up to seven blocks left over from the groups of eight.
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

AesDecryptor::AesDecryptor() {
  GetAesTables();
  std::memset(chainBlock, 0, sizeof chainBlock);
  std::memset(roundKeys, 0, sizeof roundKeys);
}

AesDecryptor::~AesDecryptor() {
  SecureZero(chainBlock, sizeof chainBlock);
  SecureZero(roundKeys, sizeof roundKeys);
}

// Rounds 1 to 9 mix columns before adding the key, so their keys must be put through the same
// inverse mixing. Keys 0 and 10 are added outside those rounds and stay as expanded.
void AesDecryptor::Init(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(chainBlock, iv, 16);
  ExpandAesKey(key, roundKeys);
  const AesTables& t = GetAesTables();
  for (int r = 1; r <= 9; ++r)
    for (int i = 0; i < 4; ++i) StoreBig(roundKeys[r] + 4 * i, InverseMixWord(t, LoadBig(roundKeys[r] + 4 * i)));
}

size_t AesDecryptor::DecryptInPlace(uint8_t* buffer, size_t length) {
  if (buffer == nullptr || length == 0) return 0;
  // A length of 40 gives 2 blocks: 32 bytes are decrypted and reported, and the last 8 are left
  // alone. The chain does not move when there is no whole block.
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
