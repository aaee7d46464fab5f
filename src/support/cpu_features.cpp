/*
 * Asks the processor through CPUID on the first question and keeps the answer. The Use functions
 * combine it with the portable switch; on processors other than x86 every feature stays false.
 */
#include "support/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KIV_X86 1
#endif

namespace kiv {
namespace {

CpuFeatures Detect() {
  CpuFeatures f;
#ifdef KIV_X86
  unsigned a, b, c, d;
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    const bool clmul = c & (1u << 1), ssse3 = c & (1u << 9), sse41 = c & (1u << 19), aes = c & (1u << 25);
    f.clmul = clmul && sse41;
    f.aes = aes && sse41;
    // Leaf 7 is read only if the processor reports it, because CPUID gives unrelated data beyond
    // its highest leaf.
    if (ssse3 && sse41 && __get_cpuid_max(0, nullptr) >= 7) {
      __cpuid_count(7, 0, a, b, c, d);
      f.sha = b & (1u << 29);
    }
  }
#endif
  return f;
}

bool forcePortable = false;

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

bool UseClmulInstructions() { return !forcePortable && DetectedCpuFeatures().clmul; }
bool UseAesInstructions() { return !forcePortable && DetectedCpuFeatures().aes; }
bool UseShaInstructions() { return !forcePortable && DetectedCpuFeatures().sha; }
// Works from the next Use call on and leaves the detected features untouched.
void ForcePortableCode(bool portable) { forcePortable = portable; }

}  // namespace kiv
