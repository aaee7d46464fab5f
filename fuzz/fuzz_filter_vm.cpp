// The filter machine alone: parse a program and run it. Input: seven start
// registers (28 bytes), the program length (2 bytes; its top bit keeps the
// check byte as given), the program, then up to 64 bytes of fixed header
// (output start and size, keep count) and the rest as the data block loaded
// at address 0, as a filter's window bytes are.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "harness.h"
#include "unpack/filter_vm.h"

using namespace kiv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 30) return 0;
  fuzz::Init();
  try {
    // A fresh machine per input: its memory is never cleared in the product,
    // so a shared one would make findings depend on earlier inputs.
    FilterVm vm;
    FilterProgram program;
    for (int i = 0; i < 7; ++i) program.startRegs[i] = LoadLe32(data + 4 * i);
    size_t pos = 28;
    const uint32_t sizeWord = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8;
    pos += 2;
    uint32_t codeSize = sizeWord & 0x7FFF;
    if (codeSize > size - pos) codeSize = uint32_t(size - pos);
    // A program whose check byte fails parses to nothing, and almost every
    // mutation breaks it; unless the size word's top bit asks for the byte
    // as given, it is set right so that mutations reach the parser.
    static uint8_t code[0x8000];
    std::memcpy(code, data + pos, codeSize);
    if (!(sizeWord & 0x8000) && codeSize > 0) {
      uint8_t x = 0;
      for (uint32_t i = 1; i < codeSize; ++i) x ^= code[i];
      code[0] = x;
    }
    vm.ParseProgram(code, codeSize, program);
    pos += codeSize;
    size_t header = size - pos < kVmFixedHeaderSize ? size - pos : kVmFixedHeaderSize;
    program.globalBlock.Append(data + pos, header);
    // The header is always whole in the product.
    for (size_t i = header; i < kVmFixedHeaderSize; ++i) program.globalBlock.Push(0);
    pos += header;
    vm.EnsureMemory();
    vm.LoadMemory(0, data + pos, uint32_t(size - pos));
    // A loop runs to the machine's instruction budget, seconds per input
    // under the sanitisers, and would make most of the fuzzing time. Every
    // jump or call that could go backwards (to an earlier or its own command,
    // or through a register or memory) leaves for the closing return instead;
    // the jump's condition is still evaluated.
    for (uint32_t i = 0; i < program.commandTotal && i < program.commands.Count(); ++i) {
      VmCommand& c = program.commands[i];
      if (c.operation >= kVmStandardOp) continue;
      const uint8_t f = kVmOpFlags[c.operation];
      if ((f & (kVmJump | kVmProc)) == 0 || (f & 3) != 1) continue;
      if (c.argA.kind != VmOperandKind::kImmediate || c.argA.value <= i) {
        c.argA = VmOperand{};
        c.argA.kind = VmOperandKind::kImmediate;
        c.argA.value = program.commandTotal - 1;
      }
    }
    // One run only: the kept global block of a reused filter is the records
    // target's business.
    vm.RunProgram(program);
    // The output must lie inside the machine's memory: touch all of it.
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < program.outputSize; ++i) sink = sink ^ program.outputData[i];
    if (program.outputSize && (program.outputData < vm.Memory() ||
                               program.outputData + program.outputSize > vm.Memory() + kVmMemorySize))
      __builtin_trap();
  } catch (const fuzz::FatalStopped&) {
  }
  return 0;
}
