/*
 * Turns a password and optional salt into an AES key and initial vector by hashing them over many
 * rounds. Because that is slow, results are kept in a process-wide cache of four entries, which is
 * searched before deriving. DeriveKey passes the result on to a decryptor and wipes its own
 * copies.
 */
#include "crypt/key_derivation.h"

#include <cstring>

#include "crypt/sha1_hasher.h"
#include "support/secure_zero.h"

namespace kiv {
namespace {

KeyCache keyCache;

size_t PasswordLength(const wchar* password) {
  size_t n = 0;
  while (n < kPasswordCap - 1 && password[n] != 0) ++n;
  return n;
}

bool SamePassword(const wchar* a, const wchar* b) {
  for (size_t i = 0; i < kPasswordCap; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

// protectInput is part of the match because it can change what the rounds hash, and so the key.
// Without a salt, only entries stored without one match.
const KeyCacheEntry* LookUp(const wchar* password, const uint8_t* salt, bool protectInput) {
  for (const KeyCacheEntry& e : keyCache.entries) {
    if (!SamePassword(e.password, password)) continue;
    if (salt == nullptr ? e.hasSalt != 0 : (e.hasSalt != 1 || std::memcmp(e.salt, salt, kSaltBytes) != 0))
      continue;
    if (e.protectInput != uint8_t(protectInput)) continue;
    return &e;
  }
  return nullptr;
}

void Derive(const wchar* password, size_t units, const uint8_t* salt, bool protectInput, uint8_t key[16],
            uint8_t iv[16]) {
  // Password as UTF-16LE, then the salt: at most 254 + 8 bytes.
  uint8_t input[2 * kPasswordCap + kSaltBytes];
  size_t length = 0;
  for (size_t i = 0; i < units; ++i) {
    input[length++] = uint8_t(password[i]);
    input[length++] = uint8_t(password[i] >> 8);
  }
  if (salt) {
    std::memcpy(input + length, salt, kSaltBytes);
    length += kSaltBytes;
  }
  Sha1Hasher hasher;
  uint32_t words[5];
  for (uint32_t i = 0; i < kDerivationRounds; ++i) {
    // Without protectInput this call may rewrite blocks of `input`, and the
    // following rounds hash what it left there.
    hasher.Update(input, length, protectInput);
    uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    hasher.Update(counter, 3, protectInput);
    if (i % (kDerivationRounds / 16) == 0) {
      // Finishing would disturb the running hash, so a copy is finished instead. This happens at
      // 16 evenly spaced rounds, each giving one byte of the initial vector.
      Sha1Hasher snapshot = hasher;
      snapshot.Finish(words, protectInput);
      iv[i / (kDerivationRounds / 16)] = uint8_t(words[4]);
    }
  }
  hasher.Finish(words, protectInput);
  // Each word is stored lowest byte first: 0x01020304 becomes 04 03 02 01.
  for (int k = 0; k < 4; ++k)
    for (int b = 0; b < 4; ++b) key[4 * k + b] = uint8_t(words[k] >> (8 * b));
  SecureZero(words, sizeof words);
  SecureZero(input, sizeof input);
}

}  // namespace

KeyCache& GetKeyCache() { return keyCache; }

// Zeroed entries have an empty password, which never matches because empty passwords are refused
// before the lookup.
void ClearKeyCache() { SecureZero(&keyCache, sizeof keyCache); }

bool DeriveKeyMaterial(const wchar* password, const uint8_t* salt, bool protectInput, uint8_t key[16],
                       uint8_t iv[16]) {
  if (password == nullptr || password[0] == 0) return false;
  if (const KeyCacheEntry* hit = LookUp(password, salt, protectInput)) {
    std::memcpy(key, hit->key, 16);
    std::memcpy(iv, hit->iv, 16);
    return true;
  }
  const size_t units = PasswordLength(password);
  Derive(password, units, salt, protectInput, key, iv);
  KeyCacheEntry& e = keyCache.entries[keyCache.nextSlot];
  // Clearing first leaves a terminator after the at most kPasswordCap - 1 units copied.
  std::memset(e.password, 0, sizeof e.password);
  std::memcpy(e.password, password, units * sizeof(wchar));
  e.hasSalt = salt ? 1 : 0;
  if (salt)
    std::memcpy(e.salt, salt, kSaltBytes);
  else
    std::memset(e.salt, 0, kSaltBytes);
  e.protectInput = uint8_t(protectInput);
  std::memcpy(e.key, key, 16);
  std::memcpy(e.iv, iv, 16);
  // Slots are reused in turn, so a fifth derivation replaces the first.
  keyCache.nextSlot = (keyCache.nextSlot + 1) % 4;
  return true;
}

void DeriveKey(AesDecryptor& decryptor, const wchar* password, const uint8_t* salt, bool skip,
               bool protectInput) {
  if (skip) return;
  uint8_t key[16], iv[16];
  // With no password the decryptor keeps its earlier state.
  if (DeriveKeyMaterial(password, salt, protectInput, key, iv)) decryptor.Init(key, iv);
  SecureZero(key, sizeof key);
  SecureZero(iv, sizeof iv);
}

}  // namespace kiv
