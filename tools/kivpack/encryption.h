// kivpack's side of encryption: AES-128-CBC (crypt/aes_encryptor.h) with
// keys from the same derivation the reader uses, a fresh salt from the
// system's random source for every entry and every encrypted header, and the
// password input.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "crypt/aes_encryptor.h"
#include "kivpack/archive_io.h"
#include "kivpack/block_writer.h"

namespace kiv::pack {

// Bytes from the operating system's random source; false when it fails.
bool FillRandom(uint8_t* data, size_t size);

// Salt, key and IV of one encrypted entry or header.
struct CipherKey {
  std::array<uint8_t, kSaltSize> salt{};
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
  ~CipherKey();
};

// A fresh random salt and the key derived from it; false when the system
// gives no random bytes.
bool MakeCipherKey(const std::u16string& password, bool protectInput, CipherKey& out);
// The same with a given salt (tests).
void MakeCipherKeyWithSalt(const std::u16string& password, bool protectInput, const uint8_t salt[8],
                           CipherKey& out);

inline uint64_t PaddedSize(uint64_t size) { return (size + 15) & ~uint64_t(15); }

// An encrypted header as stored: its salt, then the header zero-padded to
// whole blocks and encrypted.
Bytes SealHeader(const Bytes& header, const CipherKey& key);

// Encrypts what is written through it and passes it on in whole blocks;
// Finish pads the last block with zeros. Truncate accepts only the start
// (an entry written again from its beginning restarts the chain).
class EncryptingSink : public Sink {
 public:
  EncryptingSink(Sink& inner, const CipherKey& key);
  bool Write(const uint8_t* data, size_t size) override;
  uint64_t Position() const override { return start_ + written_; }
  bool Patch(uint64_t, const uint8_t*, size_t) override { return false; }
  bool Truncate(uint64_t position) override;
  bool Finish();
  // Bytes passed on so far (after Finish, the padded size).
  uint64_t StoredBytes() const { return stored_; }

 private:
  Sink& inner_;
  const CipherKey& key_;
  AesEncryptor cipher_;
  uint64_t start_;
  uint64_t written_ = 0;
  uint64_t stored_ = 0;
  uint8_t pending_[16] = {};
  size_t pendingSize_ = 0;
};

// The first line of a file (UTF-8, without the line end), 1 to 127 UTF-16
// units.
bool ReadPasswordFile(const std::filesystem::path& path, std::u16string& password, std::string& error);
// Asks on the terminal (or reads a line from standard input) without echo.
bool PromptPassword(const std::string& what, std::u16string& password, std::string& error);
// Checks a password's length for the readers' 127-unit buffers.
bool CheckPassword(const std::u16string& password, std::string& error);

// Overwrites a password held by kivpack.
void WipePassword(std::u16string& password);

}  // namespace kiv::pack
