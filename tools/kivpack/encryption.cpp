#include "kivpack/encryption.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "crypt/aes_decryptor.h"
#include "crypt/cpu_features.h"
#include "crypt/key_derivation.h"
#include "kivpack/file_scan.h"
#include "kivpack/name_encoding.h"
#include "sfx/console/console_front_end.h"

#ifdef _WIN32
#include <windows.h>
#include <ntsecapi.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIV_X86 1
#endif

namespace kiv::pack {
namespace {

inline uint8_t Times2(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

void EncryptBlockPortable(const uint8_t (&rk)[11][16], uint8_t s[16]) {
  const uint8_t* sbox = AesSbox();
  for (int i = 0; i < 16; ++i) s[i] ^= rk[0][i];
  for (int round = 1; round <= 10; ++round) {
    uint8_t t[16];
    // SubBytes and ShiftRows: byte (row r, column c) comes from column c + r.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) t[4 * c + r] = sbox[s[4 * ((c + r) % 4) + r]];
    if (round < 10) {
      for (int c = 0; c < 4; ++c) {
        uint8_t* col = t + 4 * c;
        const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        const uint8_t all = uint8_t(a0 ^ a1 ^ a2 ^ a3);
        col[0] = uint8_t(a0 ^ all ^ Times2(uint8_t(a0 ^ a1)));
        col[1] = uint8_t(a1 ^ all ^ Times2(uint8_t(a1 ^ a2)));
        col[2] = uint8_t(a2 ^ all ^ Times2(uint8_t(a2 ^ a3)));
        col[3] = uint8_t(a3 ^ all ^ Times2(uint8_t(a3 ^ a0)));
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

bool FillRandom(uint8_t* data, size_t size) {
#ifdef _WIN32
  while (size > 0) {
    const ULONG n = size > 0x10000 ? 0x10000 : ULONG(size);
    if (!RtlGenRandom(data, n)) return false;
    data += n;
    size -= n;
  }
  return true;
#else
  while (size > 0) {
    const ssize_t got = getrandom(data, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += got;
    size -= size_t(got);
  }
  return true;
#endif
}

CbcEncryptor::~CbcEncryptor() {
  SecureZero(roundKeys_, sizeof roundKeys_);
  SecureZero(chain_, sizeof chain_);
}

void CbcEncryptor::Init(const uint8_t key[16], const uint8_t iv[16]) {
  const uint8_t* sbox = AesSbox();
  std::memcpy(chain_, iv, 16);
  std::memcpy(roundKeys_[0], key, 16);
  uint8_t rcon = 1;
  for (int r = 1; r <= 10; ++r) {
    const uint8_t* prev = roundKeys_[r - 1];
    uint8_t* next = roundKeys_[r];
    next[0] = uint8_t(prev[0] ^ sbox[prev[13]] ^ rcon);
    next[1] = uint8_t(prev[1] ^ sbox[prev[14]]);
    next[2] = uint8_t(prev[2] ^ sbox[prev[15]]);
    next[3] = uint8_t(prev[3] ^ sbox[prev[12]]);
    for (int i = 4; i < 16; ++i) next[i] = uint8_t(prev[i] ^ next[i - 4]);
    rcon = Times2(rcon);
  }
}

void CbcEncryptor::EncryptInPlace(uint8_t* data, size_t length) {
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

CipherKey::~CipherKey() {
  SecureZero(key, sizeof key);
  SecureZero(iv, sizeof iv);
}

void MakeCipherKeyWithSalt(const std::u16string& password, bool protectInput, const uint8_t salt[8],
                           CipherKey& out) {
  std::memcpy(out.salt.data(), salt, 8);
  DeriveKeyMaterial(password.c_str(), out.salt.data(), protectInput, out.key, out.iv);
}

bool MakeCipherKey(const std::u16string& password, bool protectInput, CipherKey& out) {
  uint8_t salt[8];
  if (!FillRandom(salt, sizeof salt)) return false;
  MakeCipherKeyWithSalt(password, protectInput, salt, out);
  return true;
}

Bytes SealHeader(const Bytes& header, const CipherKey& key) {
  Bytes out(key.salt.begin(), key.salt.end());
  Bytes body = header;
  body.resize(size_t(PaddedSize(body.size())), 0);
  CbcEncryptor cipher;
  cipher.Init(key.key, key.iv);
  cipher.EncryptInPlace(body.data(), body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

EncryptingSink::EncryptingSink(Sink& inner, const CipherKey& key)
    : inner_(inner), key_(key), start_(inner.Position()) {
  cipher_.Init(key.key, key.iv);
}

bool EncryptingSink::Write(const uint8_t* data, size_t size) {
  written_ += size;
  uint8_t chunk[4096];
  while (size > 0) {
    // Whole blocks go out; a partial one waits in pending_.
    size_t n = 0;
    if (pendingSize_ > 0) {
      std::memcpy(chunk, pending_, pendingSize_);
      n = pendingSize_;
      pendingSize_ = 0;
    }
    const size_t take = std::min(size, sizeof chunk - n);
    std::memcpy(chunk + n, data, take);
    n += take;
    data += take;
    size -= take;
    const size_t whole = n & ~size_t(15);
    pendingSize_ = n - whole;
    std::memcpy(pending_, chunk + whole, pendingSize_);
    cipher_.EncryptInPlace(chunk, whole);
    if (whole && !inner_.Write(chunk, whole)) return false;
    stored_ += whole;
  }
  SecureZero(chunk, sizeof chunk);
  return true;
}

bool EncryptingSink::Truncate(uint64_t position) {
  if (position != start_ || !inner_.Truncate(start_)) return false;
  written_ = stored_ = 0;
  pendingSize_ = 0;
  cipher_.Init(key_.key, key_.iv);
  return true;
}

bool EncryptingSink::Finish() {
  if (pendingSize_ == 0) return true;
  std::memset(pending_ + pendingSize_, 0, 16 - pendingSize_);
  cipher_.EncryptInPlace(pending_, 16);
  pendingSize_ = 0;
  stored_ += 16;
  return inner_.Write(pending_, 16);
}

bool CheckPassword(const std::u16string& password, std::string& error) {
  if (password.empty()) return error = "the password is empty", false;
  if (password.size() > kPasswordCap - 1)
    return error = "the password is longer than 127 UTF-16 units", false;
  if (password.find(u'\0') != std::u16string::npos) return error = "the password holds a zero", false;
  return true;
}

bool ReadPasswordFile(const std::filesystem::path& path, std::u16string& password, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  std::string line;
  if (!f || !std::getline(f, line)) return error = "cannot read the password file " + PathToUtf8(path), false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  const bool ok = Utf8ToUtf16(line, password);
  std::fill(line.begin(), line.end(), '\0');
  if (!ok) return error = "the password file is not valid UTF-8", false;
  return CheckPassword(password, error);
}

bool PromptPassword(const std::string& what, std::u16string& password, std::string& error) {
  ConsoleFrontEnd console;
  wchar typed[kPasswordCap];
  std::u16string name;
  Utf8ToUtf16(what, name);
  const bool got = console.PasswordPrompt(1, nullptr, name.c_str(), typed, kPasswordCap);
  if (got) password.assign(typed);
  SecureZero(typed, sizeof typed);
  if (!got) return error = "no password given", false;
  return CheckPassword(password, error);
}

void WipePassword(std::u16string& password) {
  if (!password.empty()) SecureZero(password.data(), password.size() * sizeof(char16_t));
  password.clear();
}

}  // namespace kiv::pack
