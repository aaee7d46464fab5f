/*
 * Parses filter programs from their bit-coded form and runs them on eight registers and one block
 * of memory. ParseProgram checks the code, turns it into commands and closes the list with a
 * return. RunProgram loads registers, global data and constants, has Interpret execute the
 * commands, then reads from the global area where the output lies and how much data to keep. Input
 * blocks come in through LoadMemory beforehand. The output stays in the machine's memory, so it
 * holds only until that memory is written again.
 */
#include "unpack/filter_vm.h"

#include <cstring>
#include <new>

#include "unpack/standard_filters.h"

namespace kiv {

// Indexed by opcode in VmOp order. ParseProgram takes the operand count and the presence of a
// byte-mode bit from here, so a wrong entry would throw off the parsing of whatever follows that
// command.
const uint8_t kVmOpFlags[40] = {
    0x06, 0x46, 0x46, 0x46, 0x29, 0x29, 0x45, 0x45, 0x09, 0x46,  // MOV .. XOR
    0x46, 0x46, 0x46, 0x29, 0x29, 0x29, 0x29, 0x29, 0x29, 0x01,  // AND .. PUSH
    0x01, 0x11, 0x10, 0x05, 0x46, 0x46, 0x46, 0x45, 0x00, 0x00,  // POP .. POPA
    0x20, 0x40, 0x02, 0x02, 0x06, 0x06, 0x06, 0x66, 0x66, 0x00,  // PUSHF .. PRINT
};

FilterVm::~FilterVm() {
  Free(memory);
  delete reader;
}

// Allocates on first use. The four extra bytes take the tail of a 32-bit access at the last masked
// address, which reaches three bytes past the end.
void FilterVm::EnsureMemory() {
  if (memory != nullptr) return;
  memory = static_cast<uint8_t*>(Allocate(kVmMemorySize + 4));
  if (memory == nullptr) FatalOutOfMemory();
  // Never cleared afterwards; zero makes untouched areas deterministic.
  std::memset(memory, 0, kVmMemorySize + 4);
}

void FilterVm::LoadMemory(uint32_t pos, const uint8_t* data, uint32_t size) {
  // A chained filter's input may already sit in place or overlap its target, hence the address
  // check and the memmove.
  if (pos >= kVmMemorySize || memory + pos == data) return;
  uint32_t n = size < kVmMemorySize - pos ? size : kVmMemorySize - pos;
  std::memmove(memory + pos, data, n);
}

void FilterVm::ParseOperand(bool byteMode, VmOperand& op) {
  BitReader& r = *reader;
  uint32_t v = r.PeekBits16();
  op = VmOperand{};
  // A prefix of 1 is a register, 00 an immediate, 01 a memory operand. For example, 1011 is
  // register 3 and takes four bits.
  if (v & 0x8000) {
    op.kind = VmOperandKind::kRegister;
    op.value = (v >> 12) & 7;
    r.SkipBits(4);
  } else if ((v & 0xC000) == 0) {
    op.kind = VmOperandKind::kImmediate;
    if (byteMode) {
      op.value = (v >> 6) & 0xFF;
      r.SkipBits(10);
    } else {
      r.SkipBits(2);
      op.value = r.ReadNumber();
    }
  } else {
    op.kind = VmOperandKind::kMemory;
    // Among memory operands, 010 is a register alone, 0110 a register plus an offset, and 0111 an
    // offset alone.
    if ((v & 0x2000) == 0) {
      op.hasRegister = true;
      op.value = (v >> 10) & 7;
      r.SkipBits(6);
    } else if ((v & 0x1000) == 0) {
      op.hasRegister = true;
      op.value = (v >> 9) & 7;
      r.SkipBits(7);
      op.offset = r.ReadNumber();
    } else {
      r.SkipBits(4);
      op.offset = r.ReadNumber();
    }
  }
}

void FilterVm::ParseProgram(const uint8_t* code, uint32_t size, FilterProgram& program) {
  if (reader == nullptr) {
    reader = new (std::nothrow) BitReader;
    if (reader == nullptr) FatalOutOfMemory();
  }
  BitReader& r = *reader;
  uint32_t copied = size < uint32_t(BitReader::kBufferSize) ? size : BitReader::kBufferSize;
  std::memcpy(r.buffer, code, copied);
  // Bits read past the program's end (the padding of its last byte) come
  // from zeros, so they always parse the same way.
  std::memset(r.buffer + copied, 0, size_t(BitReader::kBufferSize + BitReader::kSpareBytes) - copied);
  r.bytePos = r.bitPos = 0;

  uint8_t x = 0;
  // The first byte must be the XOR of the others, as in 03 01 02. A program that fails this gets
  // just the closing return.
  for (uint32_t i = 1; i < size; ++i) x ^= code[i];
  r.SkipBits(8);
  program.commandTotal = 0;
  program.commands.SetCount(0);
  program.constBlock.SetCount(0);
  // Commands are parsed only from the bytes that were copied: a program
  // longer than the reader's buffer would otherwise be read past its end.
  int32_t limit = int32_t(copied);
  if (size > 0 && x == code[0]) {
    uint32_t std = StandardKind(code, size);
    if (std != kStdNone) {
      VmCommand c;
      c.operation = kVmStandardOp;
      c.argA.value = std;
      program.commands.Push(c);
      limit = 0;
    }
    if (r.bytePos < limit) {
      uint32_t bit = r.PeekBits16() >> 15;
      r.SkipBits(1);
      if (bit) {
        uint32_t n = r.ReadNumber() + 1;
        if (r.bytePos < limit) {
          for (uint32_t i = 0; i < n && r.bytePos < limit; ++i) {
            program.constBlock.Push(uint8_t(r.PeekBits16() >> 8));
            r.SkipBits(8);
          }
        }
      }
    }
    while (r.bytePos < limit) {
      VmCommand c;
      uint32_t v = r.PeekBits16();
      // Opcodes 0 to 7 take four bits and start with 0; the others take six. 100000 is 32 - 24 = 8
      // and 111111 is 63 - 24 = 39, so the index stays inside the flag table.
      if ((v & 0x8000) == 0) {
        c.operation = uint8_t(v >> 12);
        r.SkipBits(4);
      } else {
        c.operation = uint8_t((v >> 10) - 24);
        r.SkipBits(6);
      }
      uint8_t f = kVmOpFlags[c.operation];
      if (f & kVmByteMode) {
        c.byteOps = (r.PeekBits16() >> 15) != 0;
        r.SkipBits(1);
      }
      uint32_t n = f & 3;
      if (n >= 1) ParseOperand(c.byteOps, c.argA);
      if (n == 2) ParseOperand(c.byteOps, c.argB);
      // Immediate jump targets become command indexes. From 256 up they are absolute, plus 256.
      // Below that they are distances from this command, whose index is the current count: 0 to 7
      // stand as they are, 8 to 15 mean -8 to -1, 16 to 135 mean 8 to 127, and 136 to 255 mean
      // -128 to -9. In command 20, 255 leads to 11. A negative result turns into a huge index,
      // which ends the run when the jump is taken.
      if (n == 1 && c.argA.kind == VmOperandKind::kImmediate && (f & (kVmJump | kVmProc))) {
        int32_t d = int32_t(c.argA.value);
        if (d >= 256) {
          d -= 256;
        } else {
          if (d >= 136) d -= 264;
          else if (d >= 16) d -= 8;
          else if (d >= 8) d -= 16;
          d += int32_t(program.commands.Count());
        }
        c.argA.value = uint32_t(d);
      }
      program.commands.Push(c);
      ++program.commandTotal;
    }
  }
  // Falling through the last parsed command thus meets a return instead of running past the list.
  VmCommand ret;
  ret.operation = kVmRet;
  program.commands.Push(ret);
  ++program.commandTotal;
}

namespace {

// Where an operand lives during one command: a 32-bit cell (register or the
// operand's own value) or a byte address in the machine's memory.
struct Loc {
  uint32_t* word = nullptr;
  uint8_t* mem = nullptr;
};

inline uint32_t Get(const Loc& l, bool byteMode) {
  if (l.word) return byteMode ? (*l.word & 0xFF) : *l.word;
  return byteMode ? l.mem[0] : LoadLe32(l.mem);
}

// A byte write to a register leaves its upper 24 bits alone: 0x11223344 set to 0xFF becomes
// 0x112233FF.
inline void Set(const Loc& l, bool byteMode, uint32_t v) {
  if (l.word) {
    *l.word = byteMode ? ((*l.word & ~0xFFu) | (v & 0xFF)) : v;
  } else if (byteMode) {
    l.mem[0] = uint8_t(v);
  } else {
    StoreLe32(l.mem, v);
  }
}

inline uint32_t ResultFlags(uint32_t r) { return r == 0 ? kVmFlagZ : (r & kVmFlagS); }

}  // namespace

// Runs from command 0 until a return finds the stack empty or a target lies outside the list
// (true), or until the budget is spent (false). The budget is tested just on taken transfers,
// which is enough: without them execution only moves forward and reaches the closing return.
bool FilterVm::Interpret(VmCommand* commands, uint32_t count) {
  int64_t budget = kVmInstructionBudget;
  uint32_t ip = 0;
  auto word = [&](uint32_t addr) { return memory + (addr & kVmMemoryMask); };
  auto resolve = [&](VmOperand& op) {
    Loc l;
    switch (op.kind) {
      case VmOperandKind::kRegister: l.word = &regs[op.value & 7]; break;
      case VmOperandKind::kMemory:
        l.mem = word((op.hasRegister ? regs[op.value & 7] : 0) + op.offset);
        break;
      default: l.word = &op.value; break;  // immediates (and absent operands) use their own value
    }
    return l;
  };
  // A taken jump or call: false ends the run (budget), true continues.
  enum { kGo, kDone, kOut };
  auto jump = [&](uint32_t t) {
    if (t >= count) return kDone;
    if (--budget <= 0) return kOut;
    ip = t;
    return kGo;
  };
  for (;;) {
    VmCommand& c = commands[ip];
    const bool b = c.byteOps;
    Loc a = resolve(c.argA);
    Loc o = resolve(c.argB);
    int transfer = -1;  // -1: falls through
    switch (c.operation) {
      case kVmMov: Set(a, b, Get(o, b)); break;
      case kVmCmp: {
        uint32_t x = Get(a, b), y = Get(o, b), r = x - y;
        // Carry here means borrow: 3 - 5 sets both carry and sign.
        condFlags = r == 0 ? kVmFlagZ : ((r & kVmFlagS) | (x < y ? kVmFlagC : 0));
        break;
      }
      case kVmAdd: {
        uint32_t x = Get(a, b), r = x + Get(o, b);
        // In byte mode the sum is cut to 8 bits first, so a carry shows as a result below x: 200 +
        // 100 gives 44.
        if (b) r &= 0xFF;
        uint32_t sign = b ? ((r & 0x80) ? kVmFlagS : 0) : (r & kVmFlagS);
        condFlags = (r == 0 ? kVmFlagZ : sign) | (r < x ? kVmFlagC : 0);
        Set(a, b, r);
        break;
      }
      case kVmSub: {
        uint32_t x = Get(a, b), y = Get(o, b), r = x - y;
        condFlags = r == 0 ? kVmFlagZ : ((r & kVmFlagS) | (x < y ? kVmFlagC : 0));
        Set(a, b, r);
        break;
      }
      case kVmJz: if (condFlags & kVmFlagZ) transfer = jump(Get(a, false)); break;
      case kVmJnz: if (!(condFlags & kVmFlagZ)) transfer = jump(Get(a, false)); break;
      case kVmInc: {
        uint32_t r = Get(a, b) + 1;
        if (b) r &= 0xFF;
        condFlags = ResultFlags(r);
        Set(a, b, r);
        break;
      }
      case kVmDec: {
        uint32_t r = Get(a, b) - 1;
        condFlags = ResultFlags(r);
        Set(a, b, r);
        break;
      }
      case kVmJmp: transfer = jump(Get(a, false)); break;
      case kVmXor: { uint32_t r = Get(a, b) ^ Get(o, b); condFlags = ResultFlags(r); Set(a, b, r); break; }
      case kVmAnd: { uint32_t r = Get(a, b) & Get(o, b); condFlags = ResultFlags(r); Set(a, b, r); break; }
      case kVmOr: { uint32_t r = Get(a, b) | Get(o, b); condFlags = ResultFlags(r); Set(a, b, r); break; }
      case kVmTest: condFlags = ResultFlags(Get(a, b) & Get(o, b)); break;
      case kVmJs: if (condFlags & kVmFlagS) transfer = jump(Get(a, false)); break;
      case kVmJns: if (!(condFlags & kVmFlagS)) transfer = jump(Get(a, false)); break;
      case kVmJb: if (condFlags & kVmFlagC) transfer = jump(Get(a, false)); break;
      case kVmJbe: if (condFlags & (kVmFlagC | kVmFlagZ)) transfer = jump(Get(a, false)); break;
      case kVmJa: if (!(condFlags & (kVmFlagC | kVmFlagZ))) transfer = jump(Get(a, false)); break;
      case kVmJae: if (!(condFlags & kVmFlagC)) transfer = jump(Get(a, false)); break;
      case kVmPush:
        // Register 7 is the stack pointer and the stack grows down. It is lowered before the value
        // is read, so pushing register 7 itself stores the lowered value.
        regs[7] -= 4;
        StoreLe32(word(regs[7]), Get(a, false));
        break;
      case kVmPop:
        Set(a, false, LoadLe32(word(regs[7])));
        regs[7] += 4;
        break;
      case kVmCall:
        regs[7] -= 4;
        // Return addresses are command indexes, not memory addresses.
        StoreLe32(word(regs[7]), ip + 1);
        transfer = jump(Get(a, false));
        break;
      case kVmRet: {
        // Register 7 back at the top of memory means no caller is left.
        if (regs[7] >= kVmMemorySize) return true;
        uint32_t t = LoadLe32(word(regs[7]));
        if (t >= count) return true;
        if (--budget <= 0) return false;
        regs[7] += 4;
        ip = t;
        transfer = kGo;
        break;
      }
      case kVmNot: Set(a, b, ~Get(a, b)); break;
      case kVmShl: case kVmShr: case kVmSar: {
        // Carry is the last bit shifted out. For a count of 0, the inner & 31 turns n - 1 into 31
        // and keeps the shift defined.
        uint32_t x = Get(a, b), n = Get(o, b) & 31, r, carry;
        if (c.operation == kVmShl) {
          r = x << n;
          carry = ((x << ((n - 1) & 31)) & 0x80000000u) ? kVmFlagC : 0;
        } else {
          r = c.operation == kVmShr ? x >> n : uint32_t(int32_t(x) >> n);
          carry = ((x >> ((n - 1) & 31)) & 1) ? kVmFlagC : 0;
        }
        condFlags = ResultFlags(r) | carry;
        Set(a, b, r);
        break;
      }
      case kVmNeg: {
        uint32_t r = 0u - Get(a, b);
        condFlags = r == 0 ? kVmFlagZ : (kVmFlagC | (r & kVmFlagS));
        Set(a, b, r);
        break;
      }
      case kVmPusha:
        // The stores use the old register 7, which itself goes to the lowest address. Popa
        // restores it first, so it walks the stack through the copy t.
        for (uint32_t i = 0; i < 8; ++i) StoreLe32(word(regs[7] - 4 * (i + 1)), regs[i]);
        regs[7] -= 32;
        break;
      case kVmPopa: {
        uint32_t t = regs[7];
        for (uint32_t i = 0; i < 8; ++i) regs[7 - i] = LoadLe32(word(t + 4 * i));
        break;
      }
      case kVmPushf:
        regs[7] -= 4;
        StoreLe32(word(regs[7]), condFlags);
        break;
      case kVmPopf:
        condFlags = LoadLe32(word(regs[7]));
        regs[7] += 4;
        break;
      case kVmMovzx: Set(a, false, Get(o, true)); break;
      case kVmMovsx: Set(a, false, uint32_t(int32_t(int8_t(Get(o, true))))); break;
      case kVmXchg: {
        uint32_t x = Get(a, b);
        Set(a, b, Get(o, b));
        Set(o, b, x);
        break;
      }
      case kVmMul: Set(a, b, Get(a, b) * Get(o, b)); break;
      case kVmDiv: {
        uint32_t y = Get(o, b);
        // Division by zero leaves the destination as it was.
        if (y != 0) Set(a, b, Get(a, b) / y);
        break;
      }
      case kVmAdc: case kVmSbb: {
        uint32_t x = Get(a, b), y = Get(o, b), carryIn = condFlags & kVmFlagC, r;
        r = c.operation == kVmAdc ? x + y + carryIn : x - carryIn - y;
        if (b) r &= 0xFF;
        // With a carry coming in, an unchanged x also means a wrap: 5 + 0xFFFFFFFF + 1 is 5 again,
        // with carry out.
        bool carry = (c.operation == kVmAdc ? r < x : r > x) || (r == x && carryIn);
        condFlags = ResultFlags(r) | (carry ? kVmFlagC : 0);
        Set(a, b, r);
        break;
      }
      case kVmPrint: break;
      case kVmStandardOp: RunStandard(c.argA.value, memory, regs); break;
      default: break;
    }
    if (transfer == kDone) return true;
    if (transfer == kOut) return false;
    if (transfer == -1) {
      --budget;
      ++ip;
    }
  }
}

void FilterVm::RunProgram(FilterProgram& program) {
  EnsureMemory();
  for (int i = 0; i < 7; ++i) regs[i] = program.startRegs[i];
  uint32_t g = uint32_t(program.globalBlock.Count() < kVmGlobalSize ? program.globalBlock.Count()
                                                                     : kVmGlobalSize);
  if (g) std::memcpy(memory + kVmGlobalAddress, program.globalBlock.Data(), g);
  uint32_t cs = uint32_t(program.constBlock.Count());
  // Constants follow the global data directly and are cut to the room left, 8128 bytes after a
  // bare 64-byte header.
  if (cs > kVmGlobalSize - g) cs = kVmGlobalSize - g;
  if (cs) std::memcpy(memory + kVmGlobalAddress + g, program.constBlock.Data(), cs);
  condFlags = 0;
  regs[7] = kVmMemorySize;

  GrowArray<VmCommand>& cmds = program.sharedCommands ? *program.sharedCommands : program.commands;
  // A program whose code never arrived has no commands at all, not even the
  // closing return: it runs nothing instead of reading past its list.
  if (program.commandTotal > 0 && cmds.Count() >= program.commandTotal) {
    // Once enough programs have run into the budget, the rest are treated
    // as if they had too, without spending another budget on each.
    if (exhaustedRuns >= kVmExhaustedRunLimit || !Interpret(cmds.Data(), program.commandTotal)) {
      if (exhaustedRuns < kVmExhaustedRunLimit) ++exhaustedRuns;
      // The list may be shared, so putting a return first makes later runs of this program end at
      // once for other instances too.
      VmCommand ret;
      cmds[0] = ret;
    }
  }

  uint8_t* g0 = memory + kVmGlobalAddress;
  uint32_t start = LoadLe32(g0 + kVmOutputStartWord) & kVmMemoryMask;
  uint32_t len = LoadLe32(g0 + kVmOutputSizeWord) & kVmMemoryMask;
  // A range that touches the end of memory counts as empty output.
  if (start + len >= kVmMemorySize) start = len = 0;
  program.outputData = memory + start;
  program.outputSize = len;

  program.globalBlock.SetCount(0);
  // What the program asks to keep replaces its global block, header included and capped at the
  // size of the global area. RunOne passes the part behind the header on to the stored program.
  uint32_t keep = LoadLe32(g0 + kVmKeepWord);
  if (keep > kVmGlobalSize - kVmFixedHeaderSize) keep = kVmGlobalSize - kVmFixedHeaderSize;
  if (keep > 0) program.globalBlock.Append(g0, kVmFixedHeaderSize + keep);
}

}  // namespace kiv
