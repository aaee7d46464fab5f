#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes_decryptor.h"
#include "support/cpu_features.h"
#include "crypt/key_derivation.h"
#include "crypt/sha1_hasher.h"

namespace kiv {
namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Runs a test body once on the accelerated path (where the CPU has it) and
// once on the portable one; both must give the same observable results.
class BothPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ForcePortableCode(GetParam()); }
  void TearDown() override { ForcePortableCode(false); }
};
std::string PathName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Portable" : "Accelerated";
}

// --- SHA-1 ---------------------------------------------------------------

using Sha1 = BothPaths;

TEST_P(Sha1, StandardVectors) {
  struct Case {
    std::string input;
    size_t repeat;
    const char* digest;
  } cases[] = {
      {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    std::string all;
    for (size_t i = 0; i < c.repeat; ++i) all += c.input;
    uint8_t digest[20];
    Sha1Digest(reinterpret_cast<const uint8_t*>(all.data()), all.size(), digest);
    EXPECT_EQ(ToHex(digest, 20), c.digest) << c.input.substr(0, 10);
  }
}

TEST_P(Sha1, FinishWritesStateWordsAndWipes) {
  uint8_t abc[] = {'a', 'b', 'c'};
  Sha1Hasher h;
  h.Update(abc, 3, true);
  uint32_t out[5];
  h.Finish(out, true);
  EXPECT_EQ(out[0], 0xA9993E36u);
  EXPECT_EQ(out[4], 0x9CD0D89Du);
  EXPECT_EQ(h.state[0], 0u);
  EXPECT_EQ(h.countLow, 0u);
  for (uint8_t b : h.buffer) EXPECT_EQ(b, 0);
}

// Without protectInput a block taken straight from the caller's data is left
// holding W[64..79], little-endian; with it the data is untouched. The digest
// is the same either way.
TEST_P(Sha1, UnprotectedUpdateRewritesDirectBlocks) {
  const std::vector<uint8_t> original = RandomBytes(64 * 3 + 10, 7);
  // W[64..79] of a block, computed here on its own.
  auto tail = [](const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
             block[4 * i + 3];
    for (int t = 16; t < 80; ++t) {
      uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
      w[t] = (x << 1) | (x >> 31);
    }
    std::vector<uint8_t> out(64);
    for (int j = 0; j < 16; ++j)
      for (int b = 0; b < 4; ++b) out[4 * j + b] = uint8_t(w[64 + j] >> (8 * b));
    return out;
  };
  // One byte waiting first: the first 63 bytes complete the context's block,
  // the whole blocks at offsets 63 and 127 are taken directly.
  uint8_t one = 0x5A, one2 = 0x5A;
  Sha1Hasher unprotected, protectedHasher;
  unprotected.Update(&one, 1, false);
  protectedHasher.Update(&one2, 1, true);
  std::vector<uint8_t> a = original, b = original;
  unprotected.Update(a.data(), a.size(), false);
  protectedHasher.Update(b.data(), b.size(), true);
  EXPECT_EQ(b, original);
  std::vector<uint8_t> expected = original;
  for (size_t p = 63; p + 64 <= expected.size(); p += 64) {
    std::vector<uint8_t> t = tail(original.data() + p);
    std::copy(t.begin(), t.end(), expected.begin() + long(p));
  }
  EXPECT_EQ(a, expected);
  uint32_t h1[5], h2[5];
  unprotected.Finish(h1, false);
  protectedHasher.Finish(h2, true);
  EXPECT_EQ(0, std::memcmp(h1, h2, sizeof h1));
}

INSTANTIATE_TEST_SUITE_P(Crypt, Sha1, ::testing::Values(false, true), PathName);

// --- AES -----------------------------------------------------------------

using Aes = BothPaths;

TEST_P(Aes, Fips197VectorWithZeroChain) {
  AesDecryptor d;
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  uint8_t iv[16] = {};
  d.Init(key.data(), iv);
  auto block = Hex("69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(d.DecryptInPlace(block.data(), 16), 16u);
  EXPECT_EQ(ToHex(block.data(), 16), "00112233445566778899aabbccddeeff");
  // The chain now holds the ciphertext block.
  EXPECT_EQ(ToHex(d.chainBlock, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
}

// CBC vectors of NIST SP 800-38A (F.2.2), four blocks.
TEST_P(Aes, CbcChainingAcrossCalls) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  const auto cipher = Hex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  const std::string plain =
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
  AesDecryptor d;
  // One call of 64 bytes.
  d.Init(key.data(), iv.data());
  auto one = cipher;
  EXPECT_EQ(d.DecryptInPlace(one.data(), 64), 64u);
  EXPECT_EQ(ToHex(one.data(), 64), plain);
  // Init again restarts the chain; four calls of 16 give the same.
  d.Init(key.data(), iv.data());
  auto four = cipher;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(d.DecryptInPlace(four.data() + 16 * i, 16), 16u);
  EXPECT_EQ(four, one);
  // Length 20: one block, bytes 16..19 untouched, chain from bytes 0..15.
  d.Init(key.data(), iv.data());
  auto partial = cipher;
  EXPECT_EQ(d.DecryptInPlace(partial.data(), 20), 16u);
  EXPECT_EQ(ToHex(partial.data(), 16), plain.substr(0, 32));
  EXPECT_TRUE(std::equal(partial.begin() + 16, partial.begin() + 20, cipher.begin() + 16));
  EXPECT_EQ(0, std::memcmp(d.chainBlock, cipher.data(), 16));
  // Null or empty input does nothing, the chain stays.
  EXPECT_EQ(d.DecryptInPlace(nullptr, 32), 0u);
  EXPECT_EQ(d.DecryptInPlace(partial.data() + 16, 0), 0u);
  EXPECT_EQ(0, std::memcmp(d.chainBlock, cipher.data(), 16));
  auto rest = std::vector<uint8_t>(cipher.begin() + 16, cipher.end());
  d.DecryptInPlace(rest.data(), rest.size());
  EXPECT_EQ(ToHex(rest.data(), 48), plain.substr(32));
}

INSTANTIATE_TEST_SUITE_P(Crypt, Aes, ::testing::Values(false, true), PathName);

// The wide path handles eight blocks at a time: lengths around that size,
// split at odd block counts, must match the portable path byte for byte.
TEST(AesPaths, AcceleratedEqualsPortableOnLongChains) {
  const auto key = RandomBytes(16, 1), iv = RandomBytes(16, 2);
  for (size_t blocks : {1u, 7u, 8u, 9u, 17u, 200u}) {
    const auto cipher = RandomBytes(blocks * 16, uint32_t(blocks));
    std::vector<uint8_t> results[2];
    for (int portable = 0; portable < 2; ++portable) {
      ForcePortableCode(portable != 0);
      AesDecryptor d;
      d.Init(key.data(), iv.data());
      results[portable] = cipher;
      size_t first = (blocks / 3) * 16;
      d.DecryptInPlace(results[portable].data(), first);
      d.DecryptInPlace(results[portable].data() + first, cipher.size() - first);
    }
    ForcePortableCode(false);
    EXPECT_EQ(results[0], results[1]) << blocks;
  }
}

// --- Key derivation ------------------------------------------------------

std::u16string Password(size_t n) {
  std::u16string s;
  for (size_t i = 0; i < n; ++i) s += char16_t(i % 7 ? u'a' + i % 26 : u'0' + i % 10);
  return s;
}

struct Material {
  uint8_t key[16], iv[16];
  bool operator==(const Material& o) const {
    return std::memcmp(key, o.key, 16) == 0 && std::memcmp(iv, o.iv, 16) == 0;
  }
};

Material Derive(const std::u16string& password, const uint8_t* salt, bool protect) {
  Material m{};
  EXPECT_TRUE(DeriveKeyMaterial(password.c_str(), salt, protect, m.key, m.iv));
  return m;
}

class KeyDerivation : public BothPaths {
 protected:
  void SetUp() override {
    BothPaths::SetUp();
    std::memset(&GetKeyCache(), 0, sizeof(KeyCache));
  }
};

// Values from tests/tools/derive_reference.py, which hashes with Python's
// hashlib and models the unprotected variant's buffer rewriting on its own.
TEST_P(KeyDerivation, MatchesReference) {
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::u16string password;
    const uint8_t* salt;
    bool protect;
    const char* key;
    const char* iv;
  } cases[] = {
      {u"Kiv password", salt, true, "2b6fb45383055bed9d85b9fc3fd1942b", "77fb19f5b01d5faf49e09578200e723b"},
      {u"password", nullptr, true, "9bde0a0b8000e732fe25f1ba7e77012c", "353b447f82c586792fc594e64c4e67f9"},
      {Password(100), nullptr, true, "17728327a6d6e3f02a7579b7d4e371f4", "0381d1b4261c629e1345f425e4b3401c"},
      {Password(100), nullptr, false, "a08aeb32001bcc89daf659d907e11ae5", "037d32705428a4f00098f7b6bf40d198"},
  };
  for (const Case& c : cases) {
    Material m = Derive(c.password, c.salt, c.protect);
    EXPECT_EQ(ToHex(m.key, 16), c.key) << c.password.size() << " " << c.protect;
    EXPECT_EQ(ToHex(m.iv, 16), c.iv) << c.password.size() << " " << c.protect;
  }
}

// The variants part once the buffer reaches 65 bytes: 33 characters without
// a salt, 29 with one.
TEST_P(KeyDerivation, VariantsAgreeUpToSixtyFourBytes) {
  const uint8_t salt[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  struct Case {
    size_t chars;
    const uint8_t* salt;
    bool same;
  } cases[] = {{32, nullptr, true}, {33, nullptr, false}, {28, salt, true}, {29, salt, false}};
  for (const Case& c : cases) {
    const std::u16string p = Password(c.chars);
    EXPECT_EQ(Derive(p, c.salt, true) == Derive(p, c.salt, false), c.same) << c.chars;
  }
}

INSTANTIATE_TEST_SUITE_P(Crypt, KeyDerivation, ::testing::Values(false, true), PathName);

class KeyCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { std::memset(&GetKeyCache(), 0, sizeof(KeyCache)); }
};

TEST_F(KeyCacheTest, EmptyPasswordOrSkipDerivesNothing) {
  AesDecryptor d;
  const auto key = RandomBytes(16, 3), iv = RandomBytes(16, 4);
  d.Init(key.data(), iv.data());
  uint8_t before[16 + 176];
  std::memcpy(before, d.chainBlock, 16);
  std::memcpy(before + 16, d.roundKeys, 176);
  DeriveKey(d, u"", nullptr, false, true);
  DeriveKey(d, u"secret", nullptr, true, true);
  EXPECT_EQ(0, std::memcmp(before, d.chainBlock, 16));
  EXPECT_EQ(0, std::memcmp(before + 16, d.roundKeys, 176));
  EXPECT_EQ(GetKeyCache().nextSlot, 0u);
  EXPECT_EQ(GetKeyCache().entries[0].password[0], 0);
}

TEST_F(KeyCacheTest, HitReusesEntryAndRestartsChain) {
  const uint8_t salt[8] = {1, 1, 2, 3, 5, 8, 13, 21};
  AesDecryptor d;
  DeriveKey(d, u"hunter2", salt, false, true);
  ASSERT_EQ(GetKeyCache().nextSlot, 1u);
  const KeyCacheEntry& e = GetKeyCache().entries[0];
  EXPECT_EQ(0, std::memcmp(d.chainBlock, e.iv, 16));
  uint8_t data[32] = {};
  d.DecryptInPlace(data, 32);
  uint8_t first[32];
  std::memcpy(first, data, 32);
  // A poisoned cached IV shows whether the second call used the cache.
  KeyCacheEntry& writable = GetKeyCache().entries[0];
  writable.iv[0] ^= 0xFF;
  std::memset(data, 0, 32);
  DeriveKey(d, u"hunter2", salt, false, true);
  EXPECT_EQ(GetKeyCache().nextSlot, 1u);
  EXPECT_EQ(d.chainBlock[0], writable.iv[0]);
  writable.iv[0] ^= 0xFF;
  DeriveKey(d, u"hunter2", salt, false, true);
  d.DecryptInPlace(data, 32);
  EXPECT_EQ(0, std::memcmp(data, first, 32));
  // Without the salt, or with the other variant, it is another input.
  DeriveKey(d, u"hunter2", nullptr, false, true);
  DeriveKey(d, u"hunter2", salt, false, false);
  EXPECT_EQ(GetKeyCache().nextSlot, 3u);
  EXPECT_EQ(GetKeyCache().entries[1].hasSalt, 0);
  EXPECT_EQ(GetKeyCache().entries[2].protectInput, 0);
}

TEST_F(KeyCacheTest, FifthInputReplacesFirstStoredEvenWhenUsedLast) {
  AesDecryptor d;
  const char16_t* passwords[] = {u"one", u"two", u"three", u"four"};
  for (const char16_t* p : passwords) DeriveKey(d, p, nullptr, false, true);
  DeriveKey(d, u"one", nullptr, false, true);  // a hit: the order stays
  EXPECT_EQ(GetKeyCache().nextSlot, 0u);
  DeriveKey(d, u"five", nullptr, false, true);
  EXPECT_EQ(std::u16string(GetKeyCache().entries[0].password), u"five");
  EXPECT_EQ(std::u16string(GetKeyCache().entries[1].password), u"two");
  EXPECT_EQ(GetKeyCache().nextSlot, 1u);
}

}  // namespace
}  // namespace kiv
