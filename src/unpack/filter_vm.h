// The filter machine: a small 32-bit register machine that runs the programs
// carried by filter records. The seven common programs are recognised by
// length and CRC-32 and run as native routines instead (standard_filters.h).
#pragma once
#include <cstdint>

#include "support/memory.h"
#include "unpack/bit_reader.h"

namespace kiv {

inline constexpr uint32_t kVmMemorySize = 0x40000;
inline constexpr uint32_t kVmMemoryMask = kVmMemorySize - 1;
inline constexpr uint32_t kVmGlobalAddress = 0x3C000;
inline constexpr uint32_t kVmGlobalSize = 0x2000;
inline constexpr uint32_t kVmFixedHeaderSize = 64;
// Fixed header words (offsets into the global area).
inline constexpr uint32_t kVmOutputSizeWord = 0x1C;
inline constexpr uint32_t kVmOutputStartWord = 0x20;
inline constexpr uint32_t kVmPositionLowWord = 0x24;
inline constexpr uint32_t kVmPositionHighWord = 0x28;
inline constexpr uint32_t kVmUseCountWord = 0x2C;
inline constexpr uint32_t kVmKeepWord = 0x30;
// Instructions one filter run may execute before it counts as hostile. The
// fuzz build lowers it so that endless programs cost milliseconds, not seconds.
#ifdef KIV_FUZZ_VM_BUDGET
inline constexpr uint32_t kVmInstructionBudget = KIV_FUZZ_VM_BUDGET;
#else
inline constexpr uint32_t kVmInstructionBudget = 25000000;
#endif
// Runs that may end on the budget in one machine's life. A sound stream never
// has one; each costs up to a budget's worth of time, and a hostile stream
// could otherwise send hundreds of endless programs. Past this many, every
// program counts as one the budget has already stopped.
inline constexpr uint32_t kVmExhaustedRunLimit = 4;
inline constexpr uint32_t kVmStandardOp = 40;

enum VmOp : uint8_t {
  kVmMov, kVmCmp, kVmAdd, kVmSub, kVmJz, kVmJnz, kVmInc, kVmDec, kVmJmp, kVmXor,
  kVmAnd, kVmOr, kVmTest, kVmJs, kVmJns, kVmJb, kVmJbe, kVmJa, kVmJae, kVmPush,
  kVmPop, kVmCall, kVmRet, kVmNot, kVmShl, kVmShr, kVmSar, kVmNeg, kVmPusha, kVmPopa,
  kVmPushf, kVmPopf, kVmMovzx, kVmMovsx, kVmXchg, kVmMul, kVmDiv, kVmAdc, kVmSbb, kVmPrint,
};

// Per-opcode properties: operand count in bits 0-1, then the flags below.
inline constexpr uint8_t kVmByteMode = 0x04;
inline constexpr uint8_t kVmJump = 0x08;
inline constexpr uint8_t kVmProc = 0x10;
inline constexpr uint8_t kVmReadsFlags = 0x20;
inline constexpr uint8_t kVmSetsFlags = 0x40;
extern const uint8_t kVmOpFlags[40];

inline constexpr uint32_t kVmFlagC = 0x00000001;
inline constexpr uint32_t kVmFlagZ = 0x00000002;
inline constexpr uint32_t kVmFlagS = 0x80000000;

enum class VmOperandKind : uint8_t { kRegister = 0, kImmediate = 1, kMemory = 2, kNone = 3 };

struct VmOperand {
  VmOperandKind kind = VmOperandKind::kNone;
  bool hasRegister = false;  // memory operands: addressed through `value`'s register
  uint32_t value = 0;        // register number, or the number of an immediate
  uint32_t offset = 0;       // added to the register of a memory operand
};

struct VmCommand {
  uint8_t operation = kVmRet;
  bool byteOps = false;
  VmOperand argA;
  VmOperand argB;
};

struct FilterProgram {
  GrowArray<VmCommand> commands;
  // Pending instances run their stored program's commands through this.
  GrowArray<VmCommand>* sharedCommands = nullptr;
  uint32_t commandTotal = 0;
  GrowArray<uint8_t> globalBlock;  // fixed header and global data
  GrowArray<uint8_t> constBlock;   // static data placed after the global data
  uint32_t startRegs[7] = {};
  const uint8_t* outputData = nullptr;
  uint32_t outputSize = 0;
};

class FilterVm {
 public:
  FilterVm() = default;
  ~FilterVm();
  FilterVm(const FilterVm&) = delete;
  FilterVm& operator=(const FilterVm&) = delete;

  void EnsureMemory();
  void ParseProgram(const uint8_t* code, uint32_t size, FilterProgram& program);
  void LoadMemory(uint32_t pos, const uint8_t* data, uint32_t size);
  void RunProgram(FilterProgram& program);
  // False when the instruction budget runs out.
  bool Interpret(VmCommand* commands, uint32_t count);

  uint8_t* Memory() { return memory; }
  uint32_t ExhaustedRuns() const { return exhaustedRuns; }
  uint32_t regs[8] = {};
  uint32_t condFlags = 0;

 private:
  void ParseOperand(bool byteMode, VmOperand& op);

  uint8_t* memory = nullptr;  // kVmMemorySize + 4 bytes
  uint32_t exhaustedRuns = 0;
  BitReader* reader = nullptr;
};

inline uint32_t LoadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace kiv
