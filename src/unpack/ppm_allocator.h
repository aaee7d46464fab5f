// Memory of the PPM model: one block holding a text area that grows up from
// the bottom and an area of 12-byte units for contexts and state arrays.
// Every reference inside the block is a 32-bit offset from its start, so a
// context stays 12 bytes and a state 6 bytes on any machine. Which unit is
// handed out when (size classes, list order, merging, the text-area
// fallback) decides when the model runs out of memory and restarts; encoder
// and decoder must agree on it exactly, so none of it may be "improved".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kiv {

inline constexpr uint32_t kPpmUnitSize = 12;
inline constexpr int kPpmSizeClasses = 38;

// Unit counts per size class: 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21, 24, then
// 28 .. 128 in steps of 4.
struct PpmSizeClasses {
  uint8_t unitsOfIndex[kPpmSizeClasses];
  uint8_t indexOfUnits[128];  // smallest class holding at least k + 1 units
};
extern const PpmSizeClasses kPpmClasses;

class PpmAllocator {
 public:
  PpmAllocator() = default;
  ~PpmAllocator();
  PpmAllocator(const PpmAllocator&) = delete;
  PpmAllocator& operator=(const PpmAllocator&) = delete;

  // Keeps the block when its size is unchanged, else allocates a new one;
  // failure is the fatal out-of-memory stop.
  bool Reserve(uint32_t megabytes);
  void Release();
  void ResetAreas();

  uint32_t TakeUnits(uint32_t n);  // 0 when none is left
  uint32_t TakeContextUnit();
  uint32_t GrowBlock(uint32_t block, uint32_t n);
  uint32_t ShrinkBlock(uint32_t block, uint32_t oldN, uint32_t newN);
  void FreeBlock(uint32_t block, uint32_t n) { Push(block, kPpmClasses.indexOfUnits[n - 1]); }

  uint8_t* Base() const { return base_; }
  bool Held() const { return sizeBytes != 0; }

  uint32_t sizeBytes = 0;
  // Offsets from the block's start (areaStart is 0).
  uint32_t areaEnd = 0;
  uint32_t textPos = 0;
  uint32_t textLimit = 0;
  uint32_t unitsBase = 0;
  uint32_t lowFree = 0;
  uint32_t highFree = 0;
  uint32_t freeLists[kPpmSizeClasses] = {};
  uint8_t mergeCountdown = 0;

 private:
  uint32_t Load32(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, base_ + off, 4);
    return v;
  }
  void Store32(uint32_t off, uint32_t v) { std::memcpy(base_ + off, &v, 4); }
  uint16_t Load16(uint32_t off) const {
    uint16_t v;
    std::memcpy(&v, base_ + off, 2);
    return v;
  }
  void Store16(uint32_t off, uint16_t v) { std::memcpy(base_ + off, &v, 2); }
  void Push(uint32_t block, int index) {
    Store32(block, freeLists[index]);
    freeLists[index] = block;
  }
  uint32_t Pop(int index) {
    uint32_t block = freeLists[index];
    freeLists[index] = Load32(block);
    return block;
  }
  uint32_t TakeUnitsSlow(int index);
  void SplitFree(uint32_t block, int from, int to);
  void MergeFreeBlocks();

  uint8_t* base_ = nullptr;
  size_t blockBytes_ = 0;
};

}  // namespace kiv
