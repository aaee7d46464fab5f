#include "crypt/aes_core.h"

#include <cstring>

namespace kiv {
namespace {

AesTables tables;

inline uint32_t Ror8(uint32_t x) { return (x >> 8) | (x << 24); }

void PrepareTables() {
  AesTables& t = tables;
  // Powers of the generator 3 give logarithms and antilogarithms in GF(2^8).
  uint8_t exp[256], log[256] = {};
  uint8_t x = 1;
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = uint8_t(i);
    x = uint8_t(x ^ AesTimes2(x));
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

}  // namespace

const AesTables& GetAesTables() {
  if (tables.sbox[0] != 0x63) PrepareTables();
  return tables;
}

void ExpandAesKey(const uint8_t key[16], uint8_t roundKeys[11][16]) {
  const uint8_t* sbox = GetAesTables().sbox;
  std::memcpy(roundKeys[0], key, 16);
  uint8_t rcon = 1;
  for (int r = 1; r <= 10; ++r) {
    const uint8_t* prev = roundKeys[r - 1];
    uint8_t* next = roundKeys[r];
    // The last word of the previous round key, rotated by one byte and
    // substituted, with the round constant on its first byte.
    next[0] = uint8_t(prev[0] ^ sbox[prev[13]] ^ rcon);
    next[1] = uint8_t(prev[1] ^ sbox[prev[14]]);
    next[2] = uint8_t(prev[2] ^ sbox[prev[15]]);
    next[3] = uint8_t(prev[3] ^ sbox[prev[12]]);
    for (int i = 4; i < 16; ++i) next[i] = uint8_t(prev[i] ^ next[i - 4]);
    rcon = AesTimes2(rcon);
  }
}

}  // namespace kiv
