// Which CPU instructions the cipher and hash code may use. Detected once at
// run time; tests and benchmarks can force the portable code to compare both.
#pragma once
#include <cstddef>

namespace kiv {

bool UseAesInstructions();
bool UseShaInstructions();
// True: the portable code runs even where the instructions exist.
void ForcePortableCrypto(bool portable);

// Overwrites secrets so that the compiler cannot drop the stores as dead.
void SecureZero(void* data, size_t size);

}  // namespace kiv
