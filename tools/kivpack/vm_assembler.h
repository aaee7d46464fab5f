// A small assembler for the filter machine: commands in, program bytes out
// (check byte, optional static data, the bit-coded commands).
#pragma once
#include <cstdint>
#include <vector>

#include "unpack/filter_vm.h"

namespace kiv::pack {

struct AsmOperand {
  enum Kind : uint8_t { kNone, kReg, kImm, kMem, kMemReg, kMemRegOffset } kind = kNone;
  uint32_t reg = 0;
  uint32_t value = 0;  // immediate or memory offset
};

inline AsmOperand Reg(uint32_t r) { return {AsmOperand::kReg, r, 0}; }
inline AsmOperand Imm(uint32_t v) { return {AsmOperand::kImm, 0, v}; }
// Memory at a fixed address, at a register, or at a register plus an offset.
inline AsmOperand Mem(uint32_t address) { return {AsmOperand::kMem, 0, address}; }
inline AsmOperand MemAt(uint32_t r, uint32_t offset = 0) {
  return {offset ? AsmOperand::kMemRegOffset : AsmOperand::kMemReg, r, offset};
}

class VmAssembler {
 public:
  // Appends a command; returns its index. Byte mode only for opcodes that
  // have it.
  uint32_t Emit(VmOp op, AsmOperand a = {}, AsmOperand b = {}, bool byteMode = false);
  uint32_t EmitByte(VmOp op, AsmOperand a, AsmOperand b = {}) { return Emit(op, a, b, true); }
  // A jump or call to command `target`, coded so that any position works.
  uint32_t JumpTo(VmOp op, uint32_t target) { return Emit(op, Imm(target + 256)); }
  // Points the jump or call `command` (made by JumpTo) at `target`: for
  // jumps ahead, whose target is not known when they are emitted.
  void Retarget(uint32_t command, uint32_t target) { commands_[command].a.value = target + 256; }
  // Index the next command will get.
  uint32_t Next() const { return uint32_t(commands_.size()); }
  void StaticData(const std::vector<uint8_t>& data) { static_ = data; }

  // The program bytes, check byte first. Padding bits of the last byte parse
  // as one extra command that moves an immediate into itself.
  std::vector<uint8_t> Finish() const;

 private:
  struct Cmd {
    VmOp op;
    bool byteMode;
    AsmOperand a, b;
  };
  std::vector<Cmd> commands_;
  std::vector<uint8_t> static_;
};

}  // namespace kiv::pack
