// Wiping secrets (keys, passwords, hash state) before their memory is reused.
#pragma once
#include <cstddef>

namespace kiv {

// Overwrites with zeros so that the compiler cannot drop the stores as dead.
void SecureZero(void* data, size_t size);

}  // namespace kiv
