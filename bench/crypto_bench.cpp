// Measures the decryption and key derivation of the core for bench/crypto.sh:
//   kiv_crypto_bench aes MIB [portable]   AES-128-CBC decryption, bytes/s
//   kiv_crypto_bench derive [portable]    seconds of one key derivation and
//                                         the bytes it hashes
// Each figure is the best of several runs, in CPU time.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes_decryptor.h"
#include "support/cpu_features.h"
#include "crypt/key_derivation.h"

namespace {

// CPU time of the process, as openssl speed counts it: the machines are
// shared, and wall time would count the other users' work.
double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

int Aes(size_t mib) {
  // Buffers of 16 KiB, the largest block size of the peer's measurement, one
  // after another as the data pipe decrypts its reads.
  constexpr size_t kBlock = 16384;
  std::vector<uint8_t> data(kBlock);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) key[i] = uint8_t(i), iv[i] = uint8_t(255 - i);
  kiv::AesDecryptor d;
  d.Init(key, iv);
  const size_t rounds = mib * 1048576 / kBlock;
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const double start = CpuSeconds();
    for (size_t r = 0; r < rounds; ++r) d.DecryptInPlace(data.data(), data.size());
    best = std::min(best, CpuSeconds() - start);
  }
  volatile uint8_t sink = data[5];
  (void)sink;
  std::printf("%.0f\n", double(rounds * kBlock) / best);
  return 0;
}

int Derive() {
  // An 8-character password and a salt: 24 bytes plus the 3-byte counter
  // per round.
  const char16_t password[] = u"bench-pw";
  const uint8_t salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    std::memset(&kiv::GetKeyCache(), 0, sizeof(kiv::KeyCache));  // no cache hit
    kiv::AesDecryptor d;
    const double start = CpuSeconds();
    kiv::DeriveKey(d, password, salt, false, true);
    best = std::min(best, CpuSeconds() - start);
  }
  const double bytes = double(kiv::kDerivationRounds) * (2 * 8 + 8 + 3);
  std::printf("%.6f %.0f\n", best, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string what = argv[1];
  const bool portable = std::string(argv[argc - 1]) == "portable";
  kiv::ForcePortableCode(portable);
  if (what == "aes" && argc >= 3) return Aes(size_t(std::atoi(argv[2])));
  if (what == "derive") return Derive();
  return 2;
}
