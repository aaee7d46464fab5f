#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crypt/aes_decryptor.h"
#include "support/cpu_features.h"
#include "kivpack/encryption.h"

namespace kiv::pack {
namespace {

// FIPS-197 AES-128 vector, on both paths, and CBC chaining that the
// decryptor undoes.
TEST(KivpackEncryption, EncryptorMatchesVectorAndDecryptor) {
  const uint8_t key[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const uint8_t zero[16] = {};
  const Bytes expected = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                          0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  std::mt19937 rng(5);
  Bytes plain(16 * 37);
  for (auto& b : plain) b = uint8_t(rng());
  uint8_t iv[16];
  for (auto& b : iv) b = uint8_t(rng());
  for (bool portable : {false, true}) {
    ForcePortableCode(portable);
    AesEncryptor e;
    e.Init(key, zero);
    Bytes block = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    e.EncryptInPlace(block.data(), 16);
    EXPECT_EQ(block, expected) << portable;

    Bytes data = plain;
    e.Init(key, iv);
    e.EncryptInPlace(data.data(), 16 * 5);  // the chain carries into the next call
    e.EncryptInPlace(data.data() + 16 * 5, data.size() - 16 * 5);
    AesDecryptor d;
    d.Init(key, iv);
    d.DecryptInPlace(data.data(), data.size());
    EXPECT_EQ(data, plain) << portable;
  }
  ForcePortableCode(false);
}

// Writes of any size come out as one chain padded to a whole block; a
// truncation to the start restarts it.
TEST(KivpackEncryption, EncryptingSinkChunksLikeOneCall) {
  CipherKey key;
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  MakeCipherKeyWithSalt(u"pw", true, salt, key);
  Bytes plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);

  Bytes whole;
  {
    AesEncryptor e;
    e.Init(key.key, key.iv);
    whole = plain;
    whole.resize(1008, 0);
    e.EncryptInPlace(whole.data(), whole.size());
  }
  Bytes out = {0xAA};  // something before the entry
  MemorySink inner(out);
  EncryptingSink sink(inner, key);
  ASSERT_TRUE(sink.Write(plain.data(), 100));
  ASSERT_TRUE(sink.Truncate(1));
  for (size_t at = 0, step = 1; at < plain.size(); at += step, step = step * 3 % 17 + 1)
    ASSERT_TRUE(sink.Write(plain.data() + at, std::min(step, plain.size() - at)));
  EXPECT_EQ(sink.Position(), 1u + 1000u);
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(sink.StoredBytes(), 1008u);
  EXPECT_EQ(Bytes(out.begin() + 1, out.end()), whole);
  EXPECT_FALSE(sink.Truncate(5));
}

}  // namespace
}  // namespace kiv::pack
