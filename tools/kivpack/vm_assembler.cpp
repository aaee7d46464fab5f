/*
 * Commands gather in a list and become bits only in Finish, so a jump's target can still be
 * changed after it was emitted. Finish then writes the static data and the commands as one bit
 * stream behind a check byte.
 */
#include "kivpack/vm_assembler.h"

#include "kivpack/bit_writer.h"
#include "kivpack/filter_programs.h"

namespace kiv::pack {

uint32_t VmAssembler::Emit(VmOp op, AsmOperand a, AsmOperand b, bool byteMode) {
  // Byte mode is dropped for an opcode without it, since Finish writes no mode bit there.
  commands_.push_back({op, byteMode && (kVmOpFlags[op] & kVmByteMode) != 0, a, b});
  return uint32_t(commands_.size() - 1);
}

namespace {

// The leading bits tell the kinds apart: 1 register, 00 immediate, 010 memory at a register, 0110
// with an offset, 0111 fixed address.
void WriteOperand(BitWriter& w, const AsmOperand& o, bool byteMode) {
  switch (o.kind) {
    case AsmOperand::kReg: w.Write(8 | (o.reg & 7), 4); break;
    case AsmOperand::kImm:
      w.Write(0, 2);
      if (byteMode) w.Write(o.value & 0xFF, 8);
      else WriteNumber(w, o.value);
      break;
    case AsmOperand::kMemReg: w.Write(0x10 | (o.reg & 7), 6); break;
    case AsmOperand::kMemRegOffset:
      w.Write(0x30 | (o.reg & 7), 7);
      WriteNumber(w, o.value);
      break;
    case AsmOperand::kMem:
      w.Write(0x7, 4);
      WriteNumber(w, o.value);
      break;
    case AsmOperand::kNone:
      // A missing operand of a two-operand command: an immediate 0.
      w.Write(0, 2);
      if (byteMode) w.Write(0, 8);
      else WriteNumber(w, 0);
      break;
  }
}

}  // namespace

std::vector<uint8_t> VmAssembler::Finish() const {
  std::vector<uint8_t> out(1, 0);
  {
    BitWriter w(out);
    if (static_.empty()) {
      w.Write(0, 1);
    } else {
      w.Write(1, 1);
      WriteNumber(w, uint32_t(static_.size() - 1));
      for (uint8_t b : static_) w.Write(b, 8);
    }
    for (const Cmd& c : commands_) {
      // The first bit gives the length: opcode 7 becomes 0111, opcode 8 becomes 32, or 100000.
      if (c.op < 8) w.Write(c.op, 4);
      else w.Write(c.op + 24, 6);
      const uint8_t f = kVmOpFlags[c.op];
      if (f & kVmByteMode) w.Write(c.byteMode ? 1 : 0, 1);
      const uint32_t n = f & 3;
      if (n >= 1) WriteOperand(w, c.a, c.byteMode);
      if (n == 2) WriteOperand(w, c.b, c.byteMode);
    }
    w.AlignToByte();
  }
  // The check byte is the XOR of all bytes after it.
  uint8_t x = 0;
  for (size_t i = 1; i < out.size(); ++i) x ^= out[i];
  out[0] = x;
  return out;
}

}  // namespace kiv::pack
