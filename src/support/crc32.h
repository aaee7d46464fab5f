// Reflected CRC-32 (polynomial 0xEDB88320). The register goes in and out
// without the final inversion: start from 0xFFFFFFFF and compare the
// complement of the result with stored values.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kiv {

// Uses carry-less multiplication where the processor has it (see
// cpu_features.h, whose switch also forces the portable table code here);
// both give the same register for every input.
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

// The 256-entry table, built on first use.
const uint32_t* Crc32Table();

}  // namespace kiv
