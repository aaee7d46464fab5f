// The filter machine: program parsing (check byte, jump targets, static
// data), the flag rules of every arithmetic opcode, the stack, the budget and
// the output area. Programs are written with kivpack's assembler; the worked
// values come from the machine's rules, not from the assembler.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kivpack/vm_assembler.h"
#include "unpack/filter_vm.h"

namespace kiv {
namespace {

using pack::Imm;
using pack::Mem;
using pack::MemAt;
using pack::Reg;
using Bytes = std::vector<uint8_t>;

struct Machine {
  FilterVm vm;
  FilterProgram program;

  explicit Machine(const Bytes& code) {
    vm.EnsureMemory();
    vm.ParseProgram(code.data(), uint32_t(code.size()), program);
  }
  bool Run() {
    vm.regs[7] = kVmMemorySize;
    vm.condFlags = 0;
    return vm.Interpret(program.commands.Data(), program.commandTotal);
  }
};

TEST(FilterVm, JumpImmediatesBecomeCommandIndexes) {
  struct Case {
    uint32_t immediate;
    uint32_t target;
  };
  const Case cases[] = {{5, 15}, {12, 6}, {20, 22}, {200, uint32_t(-54)}, {300, 44}, {256, 0}};
  for (const Case& c : cases) {
    pack::VmAssembler a;
    for (int i = 0; i < 10; ++i) a.Emit(kVmPrint);
    a.Emit(kVmJmp, Imm(c.immediate));
    a.Emit(kVmCall, Imm(c.immediate));
    Machine m(a.Finish());
    ASSERT_GE(m.program.commands.Count(), 12u);
    EXPECT_EQ(m.program.commands[10].argA.value, c.target) << c.immediate;
    // A call in command 11 counts from there.
    uint32_t fromEleven = c.immediate >= 256 ? c.target : c.target + 1;
    EXPECT_EQ(m.program.commands[11].argA.value, fromEleven) << c.immediate;
  }
  // Register operands of jumps are not converted.
  pack::VmAssembler a;
  a.Emit(kVmJmp, Reg(3));
  Machine m(a.Finish());
  EXPECT_EQ(m.program.commands[0].argA.kind, VmOperandKind::kRegister);
  EXPECT_EQ(m.program.commands[0].argA.value, 3u);
}

TEST(FilterVm, ProgramFraming) {
  // The single byte 0 is the check byte of nothing: the final return alone.
  Machine empty(Bytes{0});
  ASSERT_EQ(empty.program.commands.Count(), 1u);
  EXPECT_EQ(empty.program.commands[0].operation, kVmRet);
  EXPECT_EQ(empty.program.commandTotal, 1u);

  pack::VmAssembler a;
  a.StaticData({1, 2, 3});
  a.Emit(kVmMov, Reg(0), Imm(7));
  Bytes code = a.Finish();
  Machine good(code);
  EXPECT_EQ(good.program.commands[0].operation, kVmMov);
  ASSERT_EQ(good.program.constBlock.Count(), 3u);
  EXPECT_EQ(good.program.constBlock[2], 3);
  // A wrong check byte leaves only the return.
  code[0] ^= 1;
  Machine bad(code);
  EXPECT_EQ(bad.program.commands.Count(), 1u);
  EXPECT_EQ(bad.program.commands[0].operation, kVmRet);

  // Zero bytes parse as 21-bit commands (an immediate moved into itself);
  // a program longer than the reader's buffer is parsed only as far as the
  // buffer goes.
  Machine huge(Bytes(40000, 0));
  const size_t inBuffer = (size_t(BitReader::kBufferSize) - 1) * 8 / 21;
  EXPECT_GE(huge.program.commands.Count(), inBuffer);
  EXPECT_LE(huge.program.commands.Count(), inBuffer + 2);
  EXPECT_TRUE(huge.Run());
}

TEST(FilterVm, FlagRules) {
  struct Case {
    const char* name;
    VmOp op;
    bool byteMode;
    uint32_t a, b;
    uint32_t result;
    uint32_t flags;
    uint32_t carryIn = 0;
  };
  const uint32_t C = kVmFlagC, Z = kVmFlagZ, S = kVmFlagS;
  const Case cases[] = {
      {"cmp byte 1,2", kVmCmp, true, 1, 2, 1, C | S},
      {"cmp equal", kVmCmp, false, 9, 9, 9, Z},
      {"add byte ff+1", kVmAdd, true, 0xFF, 1, 0, Z | C},
      {"add byte 7f+1", kVmAdd, true, 0x7F, 1, 0x80, S},
      {"add wrap", kVmAdd, false, 0xFFFFFFFF, 2, 1, C},
      {"sub 5-7", kVmSub, false, 5, 7, 0xFFFFFFFE, C | S},
      {"sub byte keeps upper bytes", kVmSub, true, 0x1205, 7, 0x12FE, C | S},
      {"inc byte ff", kVmInc, true, 0xFF, 0, 0, Z},
      {"dec byte 0", kVmDec, true, 0, 0, 0xFF, S},
      {"dec 1", kVmDec, false, 1, 0, 0, Z},
      {"xor", kVmXor, false, 0x80000001, 1, 0x80000000, S},
      {"test keeps a", kVmTest, false, 6, 1, 6, Z},
      {"shl by 0", kVmShl, false, 0x80000001, 0, 0x80000001, S | C},
      {"shl by 0 even", kVmShl, false, 2, 0, 2, 0},
      {"shl out", kVmShl, false, 0x80000000, 1, 0, Z | C},
      {"shl by 33 is by 1", kVmShl, false, 3, 33, 6, 0},
      {"shr", kVmShr, false, 3, 1, 1, C},
      {"sar", kVmSar, false, 0x80000000, 4, 0xF8000000, S},
      {"neg 0", kVmNeg, false, 0, 0, 0, Z},
      {"neg 1", kVmNeg, false, 1, 0, 0xFFFFFFFF, C | S},
      {"neg 0x80000000", kVmNeg, false, 0x80000000, 0, 0x80000000, C | S},
      {"adc carry in", kVmAdc, false, 1, 2, 4, 0, C},
      {"adc wraps to a", kVmAdc, false, 5, 0xFFFFFFFF, 5, C, C},
      {"adc byte", kVmAdc, true, 0xFF, 0, 0, Z | C, C},
      {"sbb borrow", kVmSbb, false, 1, 1, 0xFFFFFFFF, S | C, C},
      {"sbb plain", kVmSbb, false, 9, 4, 5, 0},
      {"mul", kVmMul, false, 0x10000, 0x10001, 0x10000, 0},
      {"div by zero", kVmDiv, false, 77, 0, 77, 0},
      {"div", kVmDiv, false, 77, 7, 11, 0},
      {"movsx", kVmMovsx, false, 0, 0x80, 0xFFFFFF80, 0},
      {"movzx", kVmMovzx, false, 0, 0x1F0, 0xF0, 0},
      {"not byte", kVmNot, true, 0x1200, 0, 0x12FF, 0},
  };
  for (const Case& c : cases) {
    pack::VmAssembler a;
    a.Emit(kVmMov, Reg(0), Imm(c.a));
    a.Emit(kVmMov, Reg(1), Imm(c.b));
    // Set the carry first where the case needs one: 0 - 1 borrows.
    if (c.carryIn) {
      a.Emit(kVmMov, Reg(2), Imm(0));
      a.Emit(kVmCmp, Reg(2), Imm(1));
    }
    const uint8_t n = kVmOpFlags[c.op] & 3;
    a.Emit(c.op, Reg(0), n == 2 ? Reg(1) : pack::AsmOperand{}, c.byteMode);
    Machine m(a.Finish());
    EXPECT_TRUE(m.Run()) << c.name;
    EXPECT_EQ(m.vm.regs[0], c.result) << c.name;
    const bool setsFlags = (kVmOpFlags[c.op] & kVmSetsFlags) != 0;
    EXPECT_EQ(m.vm.condFlags, setsFlags ? c.flags : (c.carryIn ? (C | S) : 0u)) << c.name;
  }
}

TEST(FilterVm, StackAndReturns) {
  {
    // RET with nothing pushed ends the program; the MOV after it never runs.
    pack::VmAssembler a;
    a.Emit(kVmRet);
    a.Emit(kVmMov, Reg(0), Imm(5));
    Machine m(a.Finish());
    EXPECT_TRUE(m.Run());
    EXPECT_EQ(m.vm.regs[0], 0u);
  }
  {
    // PUSHA then POPA restores all eight registers, R7 included.
    pack::VmAssembler a;
    for (uint32_t r = 0; r < 7; ++r) a.Emit(kVmMov, Reg(r), Imm(0x100 + r));
    a.Emit(kVmPusha);
    for (uint32_t r = 0; r < 7; ++r) a.Emit(kVmMov, Reg(r), Imm(0));
    a.Emit(kVmPopa);
    Machine m(a.Finish());
    EXPECT_TRUE(m.Run());
    for (uint32_t r = 0; r < 7; ++r) EXPECT_EQ(m.vm.regs[r], 0x100 + r);
    EXPECT_EQ(m.vm.regs[7], kVmMemorySize);
    // R0 went to the top word, R7 (before the command) to the lowest.
    EXPECT_EQ(LoadLe32(m.vm.Memory() + kVmMemorySize - 4), 0x100u);
    EXPECT_EQ(LoadLe32(m.vm.Memory() + kVmMemorySize - 32), kVmMemorySize);
  }
  {
    // CALL pushes the next command's index; RET goes back there.
    pack::VmAssembler a;
    a.JumpTo(kVmCall, 3);                 // 0
    a.Emit(kVmAdd, Reg(0), Imm(1));       // 1
    a.JumpTo(kVmJmp, 5);                  // 2
    a.Emit(kVmAdd, Reg(0), Imm(10));      // 3: the subroutine
    a.Emit(kVmRet);                       // 4
    a.Emit(kVmPushf);                     // 5
    a.Emit(kVmPop, Reg(1));               // 6
    Machine m(a.Finish());
    EXPECT_TRUE(m.Run());
    EXPECT_EQ(m.vm.regs[0], 11u);
    EXPECT_EQ(m.vm.regs[1], 0u);  // flags of the last ADD: nonzero, no carry
    EXPECT_EQ(m.vm.regs[7], kVmMemorySize);
  }
}

TEST(FilterVm, MemoryOperandsWrapAndByteModeImmediates) {
  pack::VmAssembler a;
  a.Emit(kVmMov, Reg(2), Imm(0x3FFFF));
  a.Emit(kVmMov, MemAt(2, 0x11), Imm(0xA1B2C3D4));  // 0x3FFFF + 0x11 wraps to 0x10
  a.EmitByte(kVmMov, Mem(0x40020), Imm(0x1FF));     // byte mode: the low byte, at 0x20
  a.Emit(kVmMov, Reg(0), MemAt(2, 1));              // R2 + 1 = 0x40000 -> address 0
  Machine m(a.Finish());
  m.vm.Memory()[0] = 0x5A;
  EXPECT_TRUE(m.Run());
  EXPECT_EQ(LoadLe32(m.vm.Memory() + 0x10), 0xA1B2C3D4u);
  EXPECT_EQ(m.vm.Memory()[0x20], 0xFF);
  EXPECT_EQ(m.vm.Memory()[0x21], 0);
  EXPECT_EQ(m.vm.regs[0] & 0xFF, 0x5Au);
}

// A program that never ends is stopped by the budget and disabled: its
// output is what the header said when it stopped, and later runs do nothing.
TEST(FilterVm, BudgetStopsAndDisablesAProgram) {
  pack::VmAssembler a;
  a.Emit(kVmMov, Mem(kVmGlobalAddress + kVmOutputSizeWord), Imm(3));
  a.Emit(kVmAdd, Reg(0), Imm(1));
  a.JumpTo(kVmJmp, 1);
  FilterVm vm;
  vm.EnsureMemory();
  FilterProgram program;
  Bytes code = a.Finish();
  vm.ParseProgram(code.data(), uint32_t(code.size()), program);
  program.globalBlock.SetCount(kVmFixedHeaderSize);
  std::memset(program.globalBlock.Data(), 0, kVmFixedHeaderSize);
  StoreLe32(program.globalBlock.Data() + kVmOutputSizeWord, 10);
  vm.RunProgram(program);
  EXPECT_EQ(program.commands[0].operation, kVmRet);
  EXPECT_EQ(program.outputSize, 3u);
  // The loop ran until the budget: about half of it were ADDs.
  EXPECT_GT(vm.regs[0], kVmInstructionBudget / 2 - 2);
  EXPECT_LE(vm.regs[0], kVmInstructionBudget / 2);

  program.globalBlock.SetCount(kVmFixedHeaderSize);
  StoreLe32(program.globalBlock.Data() + kVmOutputSizeWord, 10);
  vm.RunProgram(program);
  EXPECT_EQ(vm.regs[0], 0u);  // R0 from startRegs, untouched
  EXPECT_EQ(program.outputSize, 10u);
}

// A stream full of endless programs must not cost a budget each: once the
// machine has seen enough of them, no program runs any more, even one that
// would end at once.
TEST(FilterVm, AfterEnoughExhaustedRunsNoProgramRuns) {
  FilterVm vm;
  vm.EnsureMemory();
  auto run = [&](pack::VmAssembler& a) {
    FilterProgram program;
    Bytes code = a.Finish();
    vm.ParseProgram(code.data(), uint32_t(code.size()), program);
    program.globalBlock.SetCount(kVmFixedHeaderSize);
    std::memset(program.globalBlock.Data(), 0, kVmFixedHeaderSize);
    vm.RunProgram(program);
    return program.commands[0].operation;
  };
  for (uint32_t i = 1; i <= kVmExhaustedRunLimit; ++i) {
    pack::VmAssembler loop;
    loop.Emit(kVmAdd, Reg(i % 7), Imm(1));
    loop.JumpTo(kVmJmp, 0);
    EXPECT_EQ(run(loop), kVmRet);
    EXPECT_EQ(vm.ExhaustedRuns(), i);
  }
  pack::VmAssembler quick;
  quick.Emit(kVmMov, Reg(0), Imm(7));
  EXPECT_EQ(run(quick), kVmRet);  // disabled without running
  EXPECT_EQ(vm.regs[0], 0u);
  EXPECT_EQ(vm.ExhaustedRuns(), kVmExhaustedRunLimit);
}

TEST(FilterVm, OutputAreaAndKeptGlobalData) {
  struct Case {
    uint32_t start, size;
    uint32_t wantStart, wantSize;
  };
  const Case cases[] = {{0x100, 0x10, 0x100, 0x10},
                        {0x3FFF0, 0x10, 0, 0},                 // reaches the end of memory
                        {0x3FFF0, 0x0F, 0x3FFF0, 0x0F},
                        {0x40100, 0x40010, 0x100, 0x10}};      // both taken modulo memory
  for (const Case& c : cases) {
    pack::VmAssembler a;
    a.Emit(kVmMov, Mem(kVmGlobalAddress + kVmOutputStartWord), Imm(c.start));
    a.Emit(kVmMov, Mem(kVmGlobalAddress + kVmOutputSizeWord), Imm(c.size));
    a.Emit(kVmMov, Mem(kVmGlobalAddress + kVmKeepWord), Imm(8));
    a.Emit(kVmMov, Mem(kVmGlobalAddress + 0x44), Imm(0x1234));
    FilterVm vm;
    FilterProgram program;
    Bytes code = a.Finish();
    vm.EnsureMemory();
    vm.ParseProgram(code.data(), uint32_t(code.size()), program);
    program.globalBlock.SetCount(kVmFixedHeaderSize);
    std::memset(program.globalBlock.Data(), 0, kVmFixedHeaderSize);
    vm.RunProgram(program);
    EXPECT_EQ(program.outputData, vm.Memory() + c.wantStart) << c.start;
    EXPECT_EQ(program.outputSize, c.wantSize) << c.start;
    ASSERT_EQ(program.globalBlock.Count(), kVmFixedHeaderSize + 8);
    EXPECT_EQ(LoadLe32(program.globalBlock.Data() + 0x44), 0x1234u);
  }
}

}  // namespace
}  // namespace kiv
