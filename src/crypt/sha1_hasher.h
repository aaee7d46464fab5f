// SHA-1 as the key derivation uses it. Two variants, chosen per call by
// protectInput: with it, plain SHA-1. Without it, every 64-byte block that
// Update takes directly from the caller's data is left holding the message
// schedule words W[64..79] after the transform, so data hashed again later
// (the derivation hashes one buffer 262,144 times) sees the altered bytes.
// Archives of the older method version were made that way, so the derivation
// for them has to reproduce it exactly.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

class Sha1Hasher {
 public:
  Sha1Hasher() { Reset(); }
  ~Sha1Hasher();

  void Reset();
  // `data` is not const: without protectInput whole blocks of it are
  // overwritten (see above).
  void Update(uint8_t* data, size_t length, bool protectInput);
  // Pads and writes the five state words h0..h4 (not the digest bytes), then
  // wipes the context.
  void Finish(uint32_t out[5], bool protectInput);
  // The compression function over one block. With protectInput the block is
  // copied to the work area first and left untouched.
  void Transform(uint8_t block[64], bool protectInput);

  uint32_t state[5];
  uint32_t countLow;  // bits hashed, low and high word
  uint32_t countHigh;
  uint8_t buffer[64];

 private:
  // Where protected transforms run; a member rather than a process-wide area
  // so that Finish can wipe it along with the rest of the context.
  uint8_t workArea_[64];
};

// Plain SHA-1 digest (20 bytes, big-endian words) of const data.
void Sha1Digest(const uint8_t* data, size_t length, uint8_t digest[20]);

}  // namespace kiv
