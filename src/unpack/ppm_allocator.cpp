/*
 * Serves the PPM model's blocks from size-classed free lists and from one gap between lowFree and
 * highFree. Multi-unit blocks are cut from the gap's low end and context units from its high end.
 * When list and gap both fail, the slow path merges free neighbours, splits a larger block or
 * takes space from the text area. Reserve must run first, then ResetAreas, before a block is
 * taken. A free block holds its list link in its first four bytes, so freeing overwrites them.
 */
#include "unpack/ppm_allocator.h"

#include "support/memory.h"

namespace kiv {
namespace {

constexpr PpmSizeClasses MakeClasses() {
  PpmSizeClasses t{};
  int i = 0;
  for (int n : {1, 2, 3, 4}) t.unitsOfIndex[i++] = uint8_t(n);
  for (int n = 6; n <= 12; n += 2) t.unitsOfIndex[i++] = uint8_t(n);
  for (int n = 15; n <= 24; n += 3) t.unitsOfIndex[i++] = uint8_t(n);
  for (int n = 28; n <= 128; n += 4) t.unitsOfIndex[i++] = uint8_t(n);
  for (int k = 0, c = 0; k < 128; ++k) {
    // One step per k is enough, as neighbouring classes differ by at least one unit: five units (k
    // = 4) move c from class 3 (4 units) to class 4 (6 units).
    if (t.unitsOfIndex[c] < k + 1) ++c;
    t.indexOfUnits[k] = uint8_t(c);
  }
  return t;
}

// Overlay of a free block's first unit while free blocks are merged.
constexpr uint32_t kStamp = 0, kCount = 2, kNext = 4, kPrev = 8;

}  // namespace

constexpr PpmSizeClasses kPpmClassesValue = MakeClasses();
static_assert(kPpmClassesValue.unitsOfIndex[11] == 24 && kPpmClassesValue.unitsOfIndex[12] == 28);
static_assert(kPpmClassesValue.unitsOfIndex[37] == 128);
const PpmSizeClasses kPpmClasses = kPpmClassesValue;

PpmAllocator::~PpmAllocator() { Release(); }

bool PpmAllocator::Reserve(uint32_t megabytes) {
  const uint32_t size = megabytes << 20;
  if (size == sizeBytes && base_ != nullptr) return true;
  Release();
  // Whole pages, zero-filled (so the unit beyond areaEnd is zero: merging
  // looks at the unit after the topmost block, which must never read as
  // free), and backed by huge pages where the system has them: the model is
  // walked at random, and address translation is a good part of its cost.
  const size_t bytes = size_t(size / kPpmUnitSize + 2) * kPpmUnitSize;
  base_ = static_cast<uint8_t*>(AllocatePages(bytes));
  if (base_ == nullptr) FatalOutOfMemory();
  blockBytes_ = bytes;
  sizeBytes = size;
  areaEnd = (size / kPpmUnitSize + 1) * kPpmUnitSize;
  return true;
}

void PpmAllocator::Release() {
  FreePages(base_, blockBytes_);
  base_ = nullptr;
  // Held() tests this, and a zero makes the next Reserve allocate even for the same size.
  sizeBytes = 0;
}

void PpmAllocator::ResetAreas() {
  std::memset(freeLists, 0, sizeof freeLists);
  mergeCountdown = 0;
  textPos = 0;
  // Units get about seven eighths. For 1 MiB, s2 is 84 * 10922 = 917448 and s1 is 131128;
  // unitsBase rounds up to 131136 and highFree lands on areaEnd, 1048584. No unit starts at offset
  // 0, so 0 can mean failure.
  const uint32_t s2 = 84 * (sizeBytes / 8 / kPpmUnitSize);
  const uint32_t s1 = sizeBytes - s2;
  textLimit = s1;
  unitsBase = lowFree = (s1 / kPpmUnitSize + 1) * kPpmUnitSize;
  highFree = lowFree + s2;
}

uint32_t PpmAllocator::TakeUnits(uint32_t n) {
  const int i = kPpmClasses.indexOfUnits[n - 1];
  if (freeLists[i] != 0) return Pop(i);
  const uint32_t bytes = kPpmClasses.unitsOfIndex[i] * kPpmUnitSize;
  if (highFree - lowFree >= bytes) {
    const uint32_t block = lowFree;
    lowFree += bytes;
    return block;
  }
  return TakeUnitsSlow(i);
}

uint32_t PpmAllocator::TakeContextUnit() {
  // The gap comes before the free list here, the reverse of TakeUnits.
  if (highFree != lowFree) return highFree -= kPpmUnitSize;
  if (freeLists[0] != 0) return Pop(0);
  return TakeUnitsSlow(0);
}

uint32_t PpmAllocator::TakeUnitsSlow(int index) {
  if (mergeCountdown == 0) {
    mergeCountdown = 255;
    MergeFreeBlocks();
    if (freeLists[index] != 0) return Pop(index);
  }
  for (int j = index + 1; j < kPpmSizeClasses; ++j) {
    if (freeLists[j] != 0) {
      const uint32_t block = Pop(j);
      SplitFree(block, j, index);
      return block;
    }
  }
  // Counts only requests that found no larger free block; merging waits until it reaches 0.
  --mergeCountdown;
  const uint32_t bytes = kPpmClasses.unitsOfIndex[index] * kPpmUnitSize;
  // The strict comparison leaves the text area at least one byte.
  if (int32_t(textLimit - textPos) > int32_t(bytes)) {
    textLimit -= bytes;
    unitsBase -= bytes;
    return unitsBase;
  }
  return 0;
}

// The tail may fit no class exactly. Cutting 15 units from 24 leaves 9, pushed as 8 and 1; class
// gaps are at most 4, so the second piece is at most 3 units.
void PpmAllocator::SplitFree(uint32_t block, int from, int to) {
  uint32_t d = kPpmClasses.unitsOfIndex[from] - kPpmClasses.unitsOfIndex[to];
  uint32_t p = block + kPpmClasses.unitsOfIndex[to] * kPpmUnitSize;
  int k = kPpmClasses.indexOfUnits[d - 1];
  if (kPpmClasses.unitsOfIndex[k] != d) {
    --k;
    Push(p, k);
    p += kPpmClasses.unitsOfIndex[k] * kPpmUnitSize;
    d -= kPpmClasses.unitsOfIndex[k];
  }
  Push(p, kPpmClasses.indexOfUnits[d - 1]);
}

// Makes room for n + 1 units, with n at most 127. Growing 4 to 5 moves to a 6-unit block, while 5
// to 6 stays put. On failure the old block remains valid.
uint32_t PpmAllocator::GrowBlock(uint32_t block, uint32_t n) {
  const int i0 = kPpmClasses.indexOfUnits[n - 1];
  if (i0 == kPpmClasses.indexOfUnits[n]) return block;
  const uint32_t t = TakeUnits(n + 1);
  if (t == 0) return 0;
  std::memcpy(base_ + t, base_ + block, n * kPpmUnitSize);
  Push(block, i0);
  return t;
}

uint32_t PpmAllocator::ShrinkBlock(uint32_t block, uint32_t oldN, uint32_t newN) {
  const int i0 = kPpmClasses.indexOfUnits[oldN - 1];
  const int i1 = kPpmClasses.indexOfUnits[newN - 1];
  if (i0 == i1) return block;
  // Moving into a block of the right class frees the old one whole instead of splitting it.
  if (freeLists[i1] != 0) {
    const uint32_t t = Pop(i1);
    std::memcpy(base_ + t, base_ + block, newN * kPpmUnitSize);
    Push(block, i0);
    return t;
  }
  SplitFree(block, i0, i1);
  return block;
}

void PpmAllocator::MergeFreeBlocks() {
  // A zero at the gap's start keeps the gap from looking like a free block.
  if (lowFree != highFree) base_[lowFree] = 0;
  // The ring's head lives outside the block: link value 1 stands for it
  // (no unit starts at offset 1).
  constexpr uint32_t kHead = 1;
  uint32_t headNext = kHead, headPrev = kHead;
  auto next = [&](uint32_t b) { return b == kHead ? headNext : Load32(b + kNext); };
  auto setNext = [&](uint32_t b, uint32_t v) {
    if (b == kHead) headNext = v;
    else Store32(b + kNext, v);
  };
  auto setPrev = [&](uint32_t b, uint32_t v) {
    if (b == kHead) headPrev = v;
    else Store32(b + kPrev, v);
  };
  // Links run both ways because a neighbour in memory can sit anywhere in the ring.
  auto unlink = [&](uint32_t b) {
    const uint32_t n = Load32(b + kNext), p = Load32(b + kPrev);
    setNext(p, n);
    setPrev(n, p);
  };
  for (int i = 0; i < kPpmSizeClasses; ++i) {
    while (freeLists[i] != 0) {
      const uint32_t b = Pop(i);
      const uint32_t first = headNext;
      Store32(b + kPrev, kHead);
      Store32(b + kNext, first);
      setPrev(first, b);
      headNext = b;
      Store16(b + kStamp, 0xFFFF);
      Store16(b + kCount, kPpmClasses.unitsOfIndex[i]);
    }
  }
  for (uint32_t b = headNext; b != kHead; b = next(b)) {
    for (;;) {
      const uint32_t after = b + Load16(b + kCount) * kPpmUnitSize;
      if (Load16(after + kStamp) != 0xFFFF) break;
      // The merged count must still fit its 16-bit field.
      const uint32_t sum = uint32_t(Load16(b + kCount)) + Load16(after + kCount);
      if (sum >= 0x10000) break;
      unlink(after);
      Store16(b + kCount, uint16_t(sum));
    }
  }
  while (headNext != kHead) {
    uint32_t b = headNext;
    unlink(b);
    // Read before any Push, whose link overwrites stamp and count.
    uint32_t count = Load16(b + kCount);
    for (; count > 128; count -= 128, b += 128 * kPpmUnitSize) Push(b, kPpmSizeClasses - 1);
    int k = kPpmClasses.indexOfUnits[count - 1];
    if (kPpmClasses.unitsOfIndex[k] != count) {
      // For 5 units this pushes 1 and then 4. The rest is 1 to 3 units, and those classes have
      // index rest - 1.
      --k;
      const uint32_t rest = count - kPpmClasses.unitsOfIndex[k];
      Push(b + (count - rest) * kPpmUnitSize, int(rest) - 1);
    }
    Push(b, k);
  }
  (void)headPrev;
}

}  // namespace kiv
