#include "core/memory.h"

#include <atomic>
#include <cstring>

#include "platform/platform.h"

namespace norvane {

#ifdef NORVANE_TEST_SEAMS
namespace {
std::atomic<uint64_t> seamFailAt{0};
std::atomic<uint64_t> seamCount{0};

// True when this allocation is the one the test asked to fail.
bool SeamFails() {
  const uint64_t n = ++seamCount;
  const uint64_t target = seamFailAt.load();
  return target != 0 && n == target;
}
}  // namespace

void MemSeamFailAt(uint64_t n) {
  seamCount = 0;
  seamFailAt = n;
}

uint64_t MemSeamCount() { return seamCount.load(); }
#endif

void* MemAlloc(size_t size) {
#ifdef NORVANE_TEST_SEAMS
  if (SeamFails()) return nullptr;
#endif
  return platform::HeapAllocate(size == 0 ? 1 : size);
}

void* MemRealloc(void* block, size_t size) {
  if (block == nullptr) return MemAlloc(size);
#ifdef NORVANE_TEST_SEAMS
  if (SeamFails()) return nullptr;
#endif
  return platform::HeapReallocate(block, size == 0 ? 1 : size);
}

void MemFree(void* block) {
  if (block != nullptr) platform::HeapRelease(block);
}

void* MemFill(void* destination, int byte, size_t count) {
  if (destination != nullptr && count != 0) std::memset(destination, byte, count);
  return destination;
}

void* MemMove(void* destination, const void* source, size_t count) {
  if (destination != nullptr && source != nullptr && count != 0) {
    std::memmove(destination, source, count);
  }
  return destination;
}

int MemCompare(const void* a, const void* b, size_t count) {
  if (a == nullptr || b == nullptr || a == b || count == 0) return 0;
  const int c = std::memcmp(a, b, count);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace norvane
