/*
 * Asks the processor once which instructions it has and answers from that stored result, unless
 * portable code is forced. The force switch is read on every query, so it takes effect at once.
 */
#include "crypt/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KIV_X86 1
#endif

namespace kiv {
namespace {

struct CpuFeatures {
  bool aes = false;
  bool sha = false;
};

CpuFeatures Detect() {
  CpuFeatures f;
#ifdef KIV_X86
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19), aes = c & (1u << 25);
    // The AES functions are compiled for SSE4.1 as well, so both must be present.
    f.aes = aes && sse41;
    if (ssse3 && sse41 && __get_cpuid_max(0, nullptr) >= 7) {
      __cpuid_count(7, 0, a, b, c, d);
      f.sha = b & (1u << 29);
    }
  }
#endif
  return f;
}

const CpuFeatures& Features() {
  // Detection runs on the first query only.
  static const CpuFeatures features = Detect();
  return features;
}

bool forcePortable = false;

}  // namespace

bool UseAesInstructions() { return !forcePortable && Features().aes; }
bool UseShaInstructions() { return !forcePortable && Features().sha; }
void ForcePortableCrypto(bool portable) { forcePortable = portable; }

void SecureZero(void* data, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

}  // namespace kiv
