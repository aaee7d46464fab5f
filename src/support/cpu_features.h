// Which optional processor instructions the fast paths of CRC-32, AES and
// SHA-1 may use: detected once, at the first question. One switch sends
// every fast path to its portable code, so that tests and benchmarks can
// hold the two against each other.
#pragma once

namespace kiv {

struct CpuFeatures {
  bool clmul = false;  // carry-less multiplication with SSE4.1 (CRC-32)
  bool aes = false;    // AES rounds with SSE4.1
  bool sha = false;    // SHA rounds with SSSE3 and SSE4.1
};

// What this processor has, whatever the switch says.
const CpuFeatures& DetectedCpuFeatures();

// What the fast paths may use: the detected features, none while the
// portable code is forced.
bool UseClmulInstructions();
bool UseAesInstructions();
bool UseShaInstructions();

// True: the portable code runs even where the instructions exist.
void ForcePortableCode(bool portable);

}  // namespace kiv
