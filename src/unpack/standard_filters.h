// The seven common filter programs, recognised by their length and CRC-32 and
// run natively on the filter machine's memory and registers.
#pragma once
#include <cstdint>

namespace kiv {

enum StandardFilterKind : uint32_t {
  kStdNone = 0,
  kStdE8 = 1,
  kStdE8E9 = 2,
  kStdItanium = 3,
  kStdRgb = 4,
  kStdAudio = 5,
  kStdDelta = 6,
  kStdUpperCase = 7,
};

struct StandardProgramId {
  uint32_t length;
  uint32_t crc;  // CRC-32 of the whole program (with the final complement)
  uint32_t kind;
};
// In the order they are searched.
extern const StandardProgramId kStandardPrograms[7];

// 0 when the program is not one of the seven.
uint32_t StandardKind(const uint8_t* code, uint32_t size);

// Runs the routine of `kind` on `memory` (kVmMemorySize + 4 bytes) with the
// machine's registers; other kinds do nothing.
void RunStandard(uint32_t kind, uint8_t* memory, const uint32_t* regs);

}  // namespace kiv
