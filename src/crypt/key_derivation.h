// Password to AES key and initial vector: 262,144 rounds of SHA-1 over the
// password (UTF-16LE) and the 8-byte salt, with the last four results cached.
#pragma once
#include <cstddef>
#include <cstdint>

#include "crypt/aes_decryptor.h"
#include "support/common.h"

namespace kiv {

inline constexpr size_t kSaltBytes = 8;
inline constexpr uint32_t kDerivationRounds = 0x40000;

struct KeyCacheEntry {
  uint8_t key[16];
  uint8_t iv[16];
  wchar password[kPasswordCap];
  uint8_t hasSalt;
  uint8_t salt[kSaltBytes];
  uint8_t protectInput;
};

// Process-wide for the whole run: a password typed once serves every header
// and entry without another 262,144 rounds. Entries are replaced round robin;
// a hit does not change the order. The front end clears it on its way out.
struct KeyCache {
  KeyCacheEntry entries[4];
  unsigned nextSlot;
};
KeyCache& GetKeyCache();
// Wipes every cached password, key and IV.
void ClearKeyCache();

// Key and IV for a password (1 to 127 units) and salt (8 bytes or null),
// from the cache when the same input was derived before. False for an empty
// password.
bool DeriveKeyMaterial(const wchar* password, const uint8_t* salt, bool protectInput, uint8_t key[16],
                       uint8_t iv[16]);

// Initialises the decryptor with the key and IV of the password and salt.
// Does nothing for an empty password or when skip is set; every other call
// restarts the decryptor's chain, also on a cache hit.
void DeriveKey(AesDecryptor& decryptor, const wchar* password, const uint8_t* salt, bool skip,
               bool protectInput);

}  // namespace kiv
