/*
 * Forwards heap and page requests to the platform allocator. The null checks turn a reallocation
 * of nothing into a first allocation and keep null away from the platform's heap release.
 */
#include "support/memory.h"

#include "support/platform/text_api.h"

namespace kiv {

void* Allocate(size_t bytes) { return platform::HeapAllocate(bytes); }
void* AllocatePages(size_t bytes) { return platform::PagesAllocate(bytes); }
void FreePages(void* pointer, size_t bytes) { platform::PagesRelease(pointer, bytes); }

void* Reallocate(void* pointer, size_t bytes) {
  return pointer == nullptr ? platform::HeapAllocate(bytes)
                            : platform::HeapReallocate(pointer, bytes);
}

void Free(void* pointer) {
  if (pointer != nullptr) platform::HeapRelease(pointer);
}

}  // namespace kiv
