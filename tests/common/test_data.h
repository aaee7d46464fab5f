// Deterministic test data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kiv::test {

// Bytes that do not compress, the same for the same seed.
inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

}  // namespace kiv::test
