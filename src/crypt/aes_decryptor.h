// AES-128 CBC decryption of headers and entry data, keyed from a password.
#pragma once
#include <cstddef>
#include <cstdint>

#include "support/common.h"

namespace kiv {

class AesDecryptor {
 public:
  // Derives the key and the initial vector from the password and the 8-byte
  // salt (or none). Does nothing for an empty password or when `skip` is set
  // (older methods). Key derivation is not available in this build: no key is
  // set, and HasKey() stays false.
  void DeriveKey(const wchar* password, const uint8_t* salt, bool skip, bool protectInput);
  bool HasKey() const { return hasKey_; }
  // Decrypts `count` bytes (a multiple of 16) in place, continuing the CBC
  // chain. Without a key the data is left as it is.
  void DecryptBlocks(uint8_t* data, size_t count);

 private:
  bool hasKey_ = false;
};

}  // namespace kiv
