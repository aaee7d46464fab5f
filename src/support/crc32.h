// Reflected CRC-32 (polynomial 0xEDB88320). The register goes in and out
// without the final inversion: start from 0xFFFFFFFF and compare the
// complement of the result with stored values.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Uses carry-less multiplication where the processor has it (checked once,
// at the first call), else the portable table code; both give the same
// register for every input.
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

// The 256-entry table, built on first use.
const uint32_t* Crc32Table();

// The two implementations behind Crc32, reachable one by one so that tests
// can hold each against the bit-by-bit definition.
uint32_t Crc32Portable(uint32_t crc, const void* data, size_t length);
// True when this processor can run Crc32Accelerated.
bool Crc32AcceleratedAvailable();
// Only to be called when Crc32AcceleratedAvailable() is true.
uint32_t Crc32Accelerated(uint32_t crc, const void* data, size_t length);

}  // namespace kiv
