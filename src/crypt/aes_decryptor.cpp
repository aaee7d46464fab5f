#include "crypt/aes_decryptor.h"

namespace kiv {

// The cipher and the key derivation plug in here; until then no key exists, so
// encrypted data stays as stored and fails its checksum instead of passing as
// decrypted.
void AesDecryptor::DeriveKey(const wchar* password, const uint8_t* salt, bool skip, bool protectInput) {
  (void)password;
  (void)salt;
  (void)skip;
  (void)protectInput;
  hasKey_ = false;
}

void AesDecryptor::DecryptBlocks(uint8_t* data, size_t count) {
  (void)data;
  (void)count;
}

}  // namespace kiv
