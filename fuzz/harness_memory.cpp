// The core's heap functions for the fuzz build (in place of
// src/support/memory.cpp). Every run of the extraction target makes a new
// decoder with a 4 MiB window; under ASan each such block is a fresh mapping,
// and faulting its pages in cost most of the run. One window-sized block is
// therefore kept and handed out again; everything else goes to the heap as
// in the product.
#include <cstdlib>
#include <cstring>

#include "support/memory.h"
#include "unpack/lz_decoder.h"

namespace kiv {
namespace {

void* gKept = nullptr;
bool gKeptInUse = false;

}  // namespace

void* Allocate(size_t bytes) {
  if (bytes == kWindowSize) {
    if (gKept == nullptr) gKept = std::malloc(bytes);
    if (gKept != nullptr && !gKeptInUse) {
      gKeptInUse = true;
      return gKept;
    }
  }
  return std::malloc(bytes);
}

// The window comes zero-filled, as fresh pages do in the product; the kept
// block is cleared again so that no run sees an earlier run's bytes.
void* AllocatePages(size_t bytes) {
  if (bytes == kWindowSize) {
    if (gKept == nullptr) gKept = std::malloc(bytes);
    if (gKept != nullptr && !gKeptInUse) {
      gKeptInUse = true;
      std::memset(gKept, 0, bytes);
      return gKept;
    }
  }
  return std::calloc(1, bytes);
}

void FreePages(void* pointer, size_t) { Free(pointer); }

void* Reallocate(void* pointer, size_t bytes) {
  if (pointer == nullptr) return Allocate(bytes);
  if (pointer == gKept) {
    void* p = std::malloc(bytes);
    if (p != nullptr) {
      std::memcpy(p, pointer, bytes < kWindowSize ? bytes : kWindowSize);
      gKeptInUse = false;
    }
    return p;
  }
  return std::realloc(pointer, bytes);
}

void Free(void* pointer) {
  if (pointer == gKept && pointer != nullptr) {
    gKeptInUse = false;
    return;
  }
  std::free(pointer);
}

}  // namespace kiv
