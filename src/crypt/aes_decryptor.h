// AES-128 decryption in CBC mode for encrypted headers and entry data. Key and
// initial vector come from the key derivation (key_derivation.h); every
// encrypted header and every encrypted file is a chain of its own.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

class AesDecryptor {
 public:
  AesDecryptor();
  ~AesDecryptor();
  AesDecryptor(const AesDecryptor&) = delete;
  AesDecryptor& operator=(const AesDecryptor&) = delete;

  // Restarts the chain from iv and expands key for decryption.
  void Init(const uint8_t key[16], const uint8_t iv[16]);
  // Decrypts floor(length / 16) blocks over themselves, continuing the chain
  // of earlier calls; a trailing partial block is left as it is. Returns the
  // bytes decrypted (0 for a null buffer).
  size_t DecryptInPlace(uint8_t* buffer, size_t length);

  // The chaining block: the IV after Init, then the last ciphertext block.
  uint8_t chainBlock[16];
  // rk0..rk10 of the equivalent inverse cipher: rk1..rk9 carry the inverse
  // column mixing, so each round is four table lookups per word.
  uint8_t roundKeys[11][16];
};

}  // namespace kiv
