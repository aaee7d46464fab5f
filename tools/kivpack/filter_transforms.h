// The encoder's side of the standard filters: transforms that the decoder's
// routines undo exactly. Each works on one block; `position` is the block's
// offset in the file (the decoder's R6).
#pragma once
#include <cstdint>
#include <vector>

namespace kiv::pack {

// Largest blocks the routines transform (they leave larger ones alone).
inline constexpr uint32_t kMaxX86Block = 0x3C000 - 1;
inline constexpr uint32_t kMaxOutputBlock = 0x1E000 - 1;

// In place. False when some operand has no coded form the decoder maps back
// to it; the block must then go out without the filter.
bool ForwardX86(uint8_t* data, uint32_t size, uint32_t position, bool jumpsToo);
void ForwardItanium(uint8_t* data, uint32_t size, uint32_t position);
std::vector<uint8_t> ForwardDelta(const uint8_t* data, uint32_t size, uint32_t channels);
// stride: bytes per row (a multiple of 3, at least 3); red: offset of the red
// byte in a pixel (R1); the decoder's R0 is stride + 3.
std::vector<uint8_t> ForwardRgb(const uint8_t* data, uint32_t size, uint32_t stride, uint32_t red);
std::vector<uint8_t> ForwardAudio(const uint8_t* data, uint32_t size, uint32_t channels);
// Capital letters A-Z become byte 2 and the small letter, byte 2 becomes 2, 2.
// Takes input while the result stays within `maxOut` bytes; `used` tells how
// much of the input went in.
std::vector<uint8_t> ForwardUpperCase(const uint8_t* data, uint32_t size, uint32_t maxOut,
                                      uint32_t& used);

}  // namespace kiv::pack
