// Heap memory and the growable array of plain elements.
#pragma once
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

namespace kiv {

void* Allocate(size_t bytes);                 // null on failure, no zero fill
void* Reallocate(void* pointer, size_t bytes);  // allocates when pointer is null
void Free(void* pointer);                     // nothing for null
// Zero-filled block of whole pages for a long-lived large buffer; null on
// failure. Released with FreePages and the same size.
void* AllocatePages(size_t bytes);
void FreePages(void* pointer, size_t bytes);  // nothing for null

// Ends the process with the out-of-memory fatal stop (defined by the error state).
[[noreturn]] void FatalOutOfMemory();

template <typename T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>, "GrowArray holds plain elements");

 public:
  GrowArray() = default;
  explicit GrowArray(size_t n) {
    if (n > kMaxCount) FatalOutOfMemory();
    if (n > 0) {
      data_ = static_cast<T*>(Allocate(n * sizeof(T)));
      if (data_ == nullptr) FatalOutOfMemory();
    }
    count_ = capacity_ = n;
  }
  ~GrowArray() { Free(data_); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& other) noexcept { Swap(other); }
  GrowArray& operator=(GrowArray&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }

  // count += n; grows to max(count, capacity + capacity/4 + 32) when needed.
  // New elements are not initialised.
  void Add(size_t n) {
    // A count whose byte size does not fit in size_t cannot be allocated.
    if (n > kMaxCount - count_) FatalOutOfMemory();
    count_ += n;
    if (count_ > capacity_) {
      size_t grown = capacity_ + capacity_ / 4 + 32;
      if (grown > kMaxCount || grown < capacity_) grown = count_;
      size_t newCapacity = grown > count_ ? grown : count_;
      T* p = static_cast<T*>(Reallocate(data_, newCapacity * sizeof(T)));
      if (p == nullptr) FatalOutOfMemory();
      data_ = p;
      capacity_ = newCapacity;
    }
  }
  void Push(const T& value) {
    Add(1);
    data_[count_ - 1] = value;
  }
  void Append(const T* values, size_t n) {
    size_t at = count_;
    Add(n);
    if (n) std::memcpy(data_ + at, values, n * sizeof(T));
  }
  // Shrinks the count only; the storage stays.
  void SetCount(size_t n) {
    if (n > count_) Add(n - count_);
    else count_ = n;
  }
  void Release() {
    Free(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  size_t Count() const { return count_; }
  size_t Capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  static constexpr size_t kMaxCount = static_cast<size_t>(-1) / sizeof(T);

  void Swap(GrowArray& other) {
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    std::swap(capacity_, other.capacity_);
  }
  T* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kiv
