// AES-128 encryption in CBC mode, for kivpack: the counterpart of
// AesDecryptor on the same tables and key schedule (aes_core.h).
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

class AesEncryptor {
 public:
  AesEncryptor() = default;
  ~AesEncryptor();
  AesEncryptor(const AesEncryptor&) = delete;
  AesEncryptor& operator=(const AesEncryptor&) = delete;

  // Restarts the chain from iv and expands key.
  void Init(const uint8_t key[16], const uint8_t iv[16]);
  // Encrypts floor(length / 16) blocks over themselves, continuing the chain
  // of earlier calls.
  void EncryptInPlace(uint8_t* data, size_t length);

 private:
  uint8_t roundKeys_[11][16] = {};
  uint8_t chain_[16] = {};
};

}  // namespace kiv
