// The AES-128 tables and key expansion, shared by the decryptor and
// kivpack's encryptor: one S-box, one key schedule.
#pragma once
#include <cstdint>

namespace kiv {

struct AesTables {
  uint8_t sbox[256];
  uint8_t inverseSbox[256];
  uint32_t td[4][256];  // inverse substitution and inverse column mixing
};

// The process-wide tables, made on first use.
const AesTables& GetAesTables();

// Multiplication by x in GF(2^8).
inline uint8_t AesTimes2(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// rk0..rk10 of the cipher from a 128-bit key, bytes in the order the rounds
// add them to the state.
void ExpandAesKey(const uint8_t key[16], uint8_t roundKeys[11][16]);

}  // namespace kiv
