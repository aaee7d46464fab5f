// Byte strings that the decoder takes for its standard filter programs, and
// the pieces of a filter record: numbers in the stream's variable-length
// form, record bodies and the record framing.
#pragma once
#include <cstdint>
#include <vector>

#include "kivpack/bit_writer.h"

namespace kiv::pack {

// A program the decoder recognises as standard routine `kind` (1..7): the
// right length and CRC-32 and a matching check byte. Its bytes are filler
// with a few bytes solved for those properties, not a real program.
const std::vector<uint8_t>& StandardProgramBytes(uint32_t kind);

// One number as the decoder's ReadNumber reads it.
void WriteNumber(BitWriter& w, uint32_t value);

// Header byte, length bytes and body of a record.
std::vector<uint8_t> FrameFilterRecord(uint32_t flags, const std::vector<uint8_t>& body);

// Builds the record that schedules one block.
struct FilterRecordFields {
  bool hasNumber = false;  // flags 0x80: the body starts with the filter number
  uint32_t numberItem = 0; // 0 clears every filter, n means filter n - 1
  uint32_t startOffset = 0;  // from the write position (258 is folded into flags 0x40 when it helps)
  bool hasLength = false;
  uint32_t length = 0;
  uint32_t regMask = 0;     // registers 0..6 given in the record
  uint32_t regs[7] = {};
  const std::vector<uint8_t>* program = nullptr;  // for a new filter number
  const std::vector<uint8_t>* globalData = nullptr;
};
std::vector<uint8_t> MakeFilterRecord(const FilterRecordFields& f);

}  // namespace kiv::pack
