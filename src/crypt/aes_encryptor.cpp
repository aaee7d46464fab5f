/*
 * Encrypts AES-128 in CBC mode, in place, with the processor's AES instructions or byte by byte
 * through the S-box. Init sets the chain and the round keys; each encryption call then carries on
 * from the last ciphertext block of the one before. Unlike the decryptor, it uses the round keys
 * just as they were expanded.
 */
#include "crypt/aes_encryptor.h"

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

void EncryptBlockPortable(const uint8_t (&rk)[11][16], uint8_t s[16]) {
  const uint8_t* sbox = GetAesTables().sbox;
  for (int i = 0; i < 16; ++i) s[i] ^= rk[0][i];
  for (int round = 1; round <= 10; ++round) {
    uint8_t t[16];
    // SubBytes and ShiftRows: byte (row r, column c) comes from column c + r.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * c + r] = sbox[s[4 * ((c + r) % 4) + r]];
    // The final round leaves out column mixing.
    if (round < 10) {
      for (int c = 0; c < 4; ++c) {
        uint8_t* col = t + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        const uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
        // Gives 2*a0 ^ 3*a1 ^ a2 ^ a3 with a single doubling, and the next lines do the same for
        // the rotated column. A column of 1, 0, 0, 0 becomes 2, 1, 1, 3.
        col[0] = uint8_t(a0 ^ all ^ AesTimes2(uint8_t(a0 ^ a1)));
        col[1] = uint8_t(a1 ^ all ^ AesTimes2(uint8_t(a1 ^ a2)));
        col[2] = uint8_t(a2 ^ all ^ AesTimes2(uint8_t(a2 ^ a3)));
        col[3] = uint8_t(a3 ^ all ^ AesTimes2(uint8_t(a3 ^ a0)));
      }
    }
    for (int i = 0; i < 16; ++i) s[i] = uint8_t(t[i] ^ rk[round][i]);
  }
}

#ifdef KIV_X86
__attribute__((target("aes,sse4.1"))) void EncryptCbcAesNi(const uint8_t (&roundKeys)[11][16],
                                                          uint8_t chain[16], uint8_t* data,
                                                          size_t blocks) {
  __m128i rk[11];
  for (int r = 0; r < 11; ++r) rk[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(roundKeys[r]));
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  __m128i* p = reinterpret_cast<__m128i*>(data);
  // Each block needs the finished ciphertext of the one before, so blocks cannot be worked on side
  // by side as in decryption.
  for (; blocks > 0; --blocks, ++p) {
    __m128i s = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(p), prev), rk[0]);
    for (int r = 1; r < 10; ++r) s = _mm_aesenc_si128(s, rk[r]);
    prev = _mm_aesenclast_si128(s, rk[10]);
    _mm_storeu_si128(p, prev);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), prev);
}
#endif

}  // namespace

AesEncryptor::~AesEncryptor() {
  SecureZero(roundKeys_, sizeof roundKeys_);
  SecureZero(chain_, sizeof chain_);
}

void AesEncryptor::Init(const uint8_t key[16], const uint8_t iv[16]) {
  std::memcpy(chain_, iv, 16);
  ExpandAesKey(key, roundKeys_);
}

void AesEncryptor::EncryptInPlace(uint8_t* data, size_t length) {
  // Only whole blocks count; bytes after the last one are left unchanged.
  const size_t blocks = length / 16;
#ifdef KIV_X86
  if (UseAesInstructions()) {
    EncryptCbcAesNi(roundKeys_, chain_, data, blocks);
    return;
  }
#endif
  for (size_t b = 0; b < blocks; ++b, data += 16) {
    for (int i = 0; i < 16; ++i) data[i] ^= chain_[i];
    EncryptBlockPortable(roundKeys_, data);
    std::memcpy(chain_, data, 16);
  }
}

}  // namespace kiv
