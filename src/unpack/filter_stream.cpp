/*
 * Turns filter records into pending work and carries that work out when the window is flushed.
 * AddFilter parses a record into a pending instance tied to a stored program by index. RunFilters
 * later walks the instances in arrival order, loads window bytes into the machine and writes its
 * output in their place. Stored programs and remembered lengths grow in step, so one number
 * indexes both. Global data that a program keeps passes through its stored entry to its next run.
 */
#include "unpack/filter_stream.h"

#include <cstring>
#include <new>

#include "unpack/lz_format.h"

namespace kiv {
namespace {

constexpr uint32_t kMask = lz::kWindowSize - 1;  // window positions
constexpr int32_t kBodyLimit = BitReader::kBufferSize;

FilterEntry* NewEntry() {
  FilterEntry* e = new (std::nothrow) FilterEntry;
  if (e == nullptr) FatalOutOfMemory();
  return e;
}

void Resize(GrowArray<uint8_t>& a, size_t n) {
  size_t old = a.Count();
  a.SetCount(n);
  if (n > old) std::memset(a.Data() + old, 0, n - old);
}

}  // namespace

FilterStream::~FilterStream() {
  ClearFilters();
  delete reader_;
}

void FilterStream::DeleteEntry(FilterEntry* entry) { delete entry; }

// Pending instances point at the stored programs' commands, so both lists have to be emptied
// together. Slots that RunFilters has set to null can be deleted like the others.
void FilterStream::ClearFilters() {
  lengthMemory.SetCount(0);
  prevFilterNum = 0;
  for (size_t i = 0; i < storedFilters.Count(); ++i) DeleteEntry(storedFilters[i]);
  for (size_t i = 0; i < pendingFilters.Count(); ++i) DeleteEntry(pendingFilters[i]);
  storedFilters.SetCount(0);
  pendingFilters.SetCount(0);
}

bool FilterStream::ReadPpmFilterRecord(FilterByteSource& source, uint32_t writePos,
                                       uint32_t flushedPos) {
  int flags = source.NextByte();
  if (flags < 0) return false;
  // The low three bits code the length: 0 to 5 mean 1 to 6 bytes, 6 adds 7 to the next byte, and 7
  // takes a 16-bit length, high byte first. Flags 0x86 followed by 5 give 12 bytes.
  uint32_t len = uint32_t(flags & 7) + 1;
  if (len == 7) {
    int b = source.NextByte();
    if (b < 0) return false;
    len = uint32_t(b) + 7;
  } else if (len == 8) {
    int hi = source.NextByte();
    if (hi < 0) return false;
    int lo = source.NextByte();
    if (lo < 0) return false;
    len = uint32_t(hi) * 256 + uint32_t(lo);
  }
  body_.SetCount(len);
  for (uint32_t i = 0; i < len; ++i) {
    int b = source.NextByte();
    if (b < 0) return false;
    body_[i] = uint8_t(b);
  }
  return AddFilter(uint32_t(flags), body_.Data(), len, writePos, flushedPos);
}

bool FilterStream::AddFilter(uint32_t flags, const uint8_t* body, uint32_t bodyLength,
                             uint32_t writePos, uint32_t flushedPos) {
  if (reader_ == nullptr) {
    reader_ = new (std::nothrow) BitReader;
    if (reader_ == nullptr) FatalOutOfMemory();
  }
  BitReader& r = *reader_;
  uint32_t copied = bodyLength < uint32_t(kBodyLimit) ? bodyLength : uint32_t(kBodyLimit);
  if (copied) std::memcpy(r.buffer, body, copied);
  // Reads past the body see zeros rather than an earlier record.
  std::memset(r.buffer + copied, 0, size_t(kBodyLimit + BitReader::kSpareBytes) - copied);
  r.bytePos = r.bitPos = 0;
  filterVm.EnsureMemory();

  uint32_t k = prevFilterNum;
  // Number 0 drops all filters and starts over at program 0; any other n selects program n - 1.
  // Without this flag the last number is used again. With three programs stored, 4 gives k = 3,
  // equal to the count, which marks a new program.
  if (flags & 0x80) {
    uint32_t n = r.ReadNumber();
    if (n == 0) {
      ClearFilters();
      k = 0;
    } else {
      k = n - 1;
    }
  }
  if (k > storedFilters.Count() || k > lengthMemory.Count()) return false;
  prevFilterNum = k;
  const bool isNew = k == storedFilters.Count();

  FilterEntry* f;
  if (isNew) {
    if (k > kMaxFilterNumber) return false;
    f = NewEntry();
    storedFilters.Push(f);
    lengthMemory.Push(0);
  } else {
    f = storedFilters[k];
    ++f->useCount;
  }
  FilterEntry* p = NewEntry();
  p->parentIndex = k;

  // RunFilters leaves null slots for finished instances; closing the gaps here keeps the rest in
  // order.
  size_t kept = 0;
  for (size_t i = 0; i < pendingFilters.Count(); ++i)
    if (pendingFilters[i] != nullptr) pendingFilters[kept++] = pendingFilters[i];
  pendingFilters.SetCount(kept);
  pendingFilters.Push(p);

  p->useCount = f->useCount;
  uint32_t s = r.ReadNumber();
  if (flags & 0x40) s += 258;
  p->startPos = (writePos + s) & kMask;
  p->spanLength = (flags & 0x20) ? r.ReadNumber() : lengthMemory[k];
  // The start lies at or past the flushed position in the ring, so the window there still holds
  // older unflushed bytes and the coming pass must skip this instance. With flushedPos 100,
  // writePos 50 and s 60, the distance 50 is within 60, so the start at 110 is deferred.
  p->deferOnce = flushedPos != writePos && ((flushedPos - writePos) & kMask) <= s;
  lengthMemory[k] = p->spanLength;

  uint32_t* regs = p->program.startRegs;
  std::memset(regs, 0, sizeof p->program.startRegs);
  regs[3] = kVmGlobalAddress;
  regs[4] = p->spanLength;
  regs[5] = p->useCount;
  if (flags & 0x10) {
    // Bit i of the mask replaces register i. The first bit read stands for register 6, but the
    // values follow from register 0 upwards.
    uint32_t mask = r.PeekBits16() >> 9;
    r.SkipBits(7);
    for (uint32_t i = 0; i < 7; ++i)
      if (mask & (1u << i)) regs[i] = r.ReadNumber();
  }

  if (isNew) {
    uint32_t c = r.ReadNumber();
    if (c == 0 || c >= 0x10000) return false;
    GrowArray<uint8_t> code(c);
    for (uint32_t i = 0; i < c; ++i) {
      if (r.bytePos + 3 >= kBodyLimit) return false;
      code[i] = uint8_t(r.PeekBits16() >> 8);
      r.SkipBits(8);
    }
    filterVm.ParseProgram(code.Data(), c, f->program);
  }

  // The stored entry has to outlive this instance, because only the address of its command list is
  // kept.
  p->program.sharedCommands = &f->program.commands;
  p->program.commandTotal = f->program.commandTotal;
  size_t cs = f->program.constBlock.Count();
  if (cs >= 1 && cs < kVmGlobalSize) p->program.constBlock.Append(f->program.constBlock.Data(), cs);

  GrowArray<uint8_t>& g = p->program.globalBlock;
  if (g.Count() < kVmFixedHeaderSize) Resize(g, kVmFixedHeaderSize);
  uint8_t* h = g.Data();
  std::memset(h, 0, kVmFixedHeaderSize);
  for (uint32_t i = 0; i < 7; ++i) StoreLe32(h + 4 * i, regs[i]);
  StoreLe32(h + kVmOutputSizeWord, p->spanLength);
  StoreLe32(h + kVmUseCountWord, p->useCount);

  if (flags & 0x08) {
    if (r.bytePos + 3 >= kBodyLimit) return false;
    uint32_t d = r.ReadNumber();
    if (d > kVmGlobalSize - kVmFixedHeaderSize) return false;
    Resize(g, kVmFixedHeaderSize + d);
    for (uint32_t i = 0; i < d; ++i) {
      if (r.bytePos + 3 >= kBodyLimit) return false;
      g[kVmFixedHeaderSize + i] = uint8_t(r.PeekBits16() >> 8);
      r.SkipBits(8);
    }
  }
  return true;
}

void FilterStream::ExecuteFilter(FilterProgram& program, uint64_t outputCount) {
  if (program.globalBlock.Count() == 0) return;
  program.startRegs[6] = uint32_t(outputCount);
  StoreLe32(program.globalBlock.Data() + kVmPositionLowWord, uint32_t(outputCount));
  StoreLe32(program.globalBlock.Data() + kVmPositionHighWord, uint32_t(outputCount >> 32));
  filterVm.RunProgram(program);
}

void FilterStream::RunOne(FilterEntry& instance, uint64_t outputCount) {
  FilterProgram& parent = storedFilters[instance.parentIndex]->program;
  GrowArray<uint8_t>& g = instance.program.globalBlock;
  // Data kept from the program's last run overrides what the record brought; the header stays the
  // instance's own.
  if (parent.globalBlock.Count() > kVmFixedHeaderSize) {
    Resize(g, parent.globalBlock.Count());
    std::memcpy(g.Data() + kVmFixedHeaderSize, parent.globalBlock.Data() + kVmFixedHeaderSize,
                parent.globalBlock.Count() - kVmFixedHeaderSize);
  }
  ExecuteFilter(instance.program, outputCount);
  // After a run, g holds what the program asked to keep. Nothing beyond the header means the next
  // run starts without kept data.
  if (g.Count() > kVmFixedHeaderSize) {
    if (parent.globalBlock.Count() < g.Count()) Resize(parent.globalBlock, g.Count());
    std::memcpy(parent.globalBlock.Data() + kVmFixedHeaderSize, g.Data() + kVmFixedHeaderSize,
                g.Count() - kVmFixedHeaderSize);
  } else {
    parent.globalBlock.SetCount(0);
  }
}

uint32_t FilterStream::RunFilters(const uint8_t* window, uint32_t flushedPos, uint32_t writePos,
                                  FilterOutput& out) {
  uint32_t border = flushedPos;
  uint32_t avail = (writePos - border) & kMask;
  static const uint8_t kNothing = 0;
  for (size_t i = 0; i < pendingFilters.Count(); ++i) {
    FilterEntry* f = pendingFilters[i];
    if (f == nullptr) continue;
    if (f->deferOnce) {
      f->deferOnce = false;
      continue;
    }
    const uint32_t start = f->startPos;
    const uint32_t length = f->spanLength;
    if (((start - border) & kMask) >= avail) continue;
    if (border != start) {
      out.WriteSpan(border, start);
      border = start;
      avail = (writePos - border) & kMask;
    }
    // The block is not complete yet. Its start becomes the flushed position, so a later pass can
    // find it whole. This pass ends here, so it also counts as the one the deferred entries behind
    // it had to skip.
    if (length > avail) {
      for (size_t j = i; j < pendingFilters.Count(); ++j)
        if (pendingFilters[j] != nullptr) pendingFilters[j]->deferOnce = false;
      return border;
    }
    const uint32_t end = (start + length) & kMask;
    // An end of 0 means the block stops exactly at the window's edge and is still one piece.
    if (start < end || end == 0) {
      filterVm.LoadMemory(0, window + start, length);
    } else {
      const uint32_t first = lz::kWindowSize - start;
      filterVm.LoadMemory(0, window + start, first);
      filterVm.LoadMemory(first, window, end);
    }
    RunOne(*f, out.OutputCount());
    // The output lies in the machine's memory, so it outlasts the instance deleted below.
    const uint8_t* data = f->program.outputData;
    uint32_t size = f->program.outputSize;
    DeleteEntry(f);
    pendingFilters[i] = nullptr;

    // Further filters on the same start run on the previous output, not on window bytes, provided
    // their length equals its size.
    while (i + 1 < pendingFilters.Count()) {
      FilterEntry* next = pendingFilters[i + 1];
      if (next == nullptr || next->startPos != start || next->spanLength != size ||
          next->deferOnce)
        break;
      if (data) filterVm.LoadMemory(0, data, size);
      RunOne(*next, out.OutputCount());
      data = next->program.outputData;
      size = next->program.outputSize;
      DeleteEntry(next);
      pendingFilters[++i] = nullptr;
    }
    out.WriteFiltered(data ? data : &kNothing, size);
    // The flush advances by the block's length in the window, however many bytes the filter
    // produced.
    border = end;
    avail = (writePos - border) & kMask;
  }
  out.WriteSpan(border, writePos);
  return writePos;
}

}  // namespace kiv
