// Canonical Huffman codes for the encoder: code lengths limited to a maximum
// from symbol frequencies, and the code values the decoder assigns to them
// (shorter codes first, equal lengths in symbol order).
#pragma once
#include <cstdint>

namespace kiv::pack {

// Fills lengths[0..count-1]. Symbols of frequency 0 get length 0; a single
// used symbol gets length 1. Every length is at most maxLength, and the code
// is complete whenever two or more symbols are used. count <= 512.
void BuildCodeLengths(const uint32_t* freqs, int count, int maxLength, uint8_t* lengths);

// Code values for the lengths (length 0: no code). Lengths up to 15.
void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);

// Sum of freq * length in bits.
uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int count);

}  // namespace kiv::pack
