/*
 * Clears memory byte by byte through a volatile pointer; size 0 writes nothing.
 */
#include "support/secure_zero.h"

namespace kiv {

void SecureZero(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

}  // namespace kiv
