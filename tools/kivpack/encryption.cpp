/*
 * Derives keys from a password and a random salt, encrypts headers in one go and entry data as a
 * stream, and obtains and checks the passwords. SealHeader and EncryptingSink both start a new
 * cipher from a CipherKey; only SealHeader writes the salt itself, so for entry data the salt has
 * to reach the file header separately. Finish must follow the last Write of a sink, or up to 15
 * bytes stay behind in its pending block.
 */
#include "kivpack/encryption.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "crypt/key_derivation.h"
#include "kivpack/file_scan.h"
#include "kivpack/name_encoding.h"
#include "sfx/console/console_front_end.h"
#include "support/secure_zero.h"

#ifdef _WIN32
#include <windows.h>
#include <ntsecapi.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

namespace kiv::pack {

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
    // The system may deliver fewer bytes than asked for, so the loop goes on with the rest.
    data += got;
    size -= size_t(got);
  }
  return true;
#endif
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
  // Whole blocks are needed for the cipher: a 20-byte header grows to 32 bytes, while one of 32
  // stays as it is.
  body.resize(size_t(PaddedSize(body.size())), 0);
  AesEncryptor cipher;
  cipher.Init(key.key, key.iv);
  cipher.EncryptInPlace(body.data(), body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Both the inner sink and the key are held by reference and must outlive this object; Truncate
// reads the key again.
EncryptingSink::EncryptingSink(Sink& inner, const CipherKey& key)
    : inner_(inner), key_(key), start_(inner.Position()) {
  cipher_.Init(key.key, key.iv);
}

// Carries partial blocks from call to call. A first write of 20 bytes passes on 16 and keeps 4; a
// next one of 12 puts those 4 in front, making one more whole block. Position counts the 32 plain
// bytes taken in, StoredBytes only the encrypted ones passed on.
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
  // In CBC each block depends on the one before, so the chain can restart only at the beginning,
  // with the original IV.
  if (position != start_ || !inner_.Truncate(start_)) return false;
  written_ = stored_ = 0;
  pendingSize_ = 0;
  cipher_.Init(key_.key, key_.iv);
  return true;
}

bool EncryptingSink::Finish() {
  // Data that already ends on a block boundary gets no padding, and a second call adds nothing.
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
  // Key derivation receives a bare c_str() without a length, so a zero inside would end the
  // password early.
  if (password.find(u'\0') != std::u16string::npos) return error = "the password holds a zero", false;
  return true;
}

bool ReadPasswordFile(const std::filesystem::path& path, std::u16string& password, std::string& error) {
  std::ifstream f(path, std::ios::binary);
  std::string line;
  if (!f || !std::getline(f, line)) return error = "cannot read the password file " + PathToUtf8(path), false;
  // Binary mode keeps the carriage return of a CRLF line end, which would otherwise become part of
  // the password.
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
  // The overwrite has to come before clear(), which sets the size to 0.
  if (!password.empty()) SecureZero(password.data(), password.size() * sizeof(char16_t));
  password.clear();
}

}  // namespace kiv::pack
