#include "core/memory.h"

#include <atomic>
#include <cstring>

#ifdef NORVANE_TEST_SEAMS
#include <mutex>
#include <unordered_map>
#endif

#include "platform/platform.h"

namespace norvane {

#ifdef NORVANE_TEST_SEAMS
namespace {
std::atomic<uint64_t> seamFailAt{0};
std::atomic<uint64_t> seamCount{0};
std::atomic<uint64_t> seamFailSize{0};

// True when this allocation is one the test asked to fail.
bool SeamFails(size_t size) {
  const uint64_t n = ++seamCount;
  const uint64_t target = seamFailAt.load();
  const uint64_t failSize = seamFailSize.load();
  return (target != 0 && n == target) || (failSize != 0 && size == failSize);
}

// The size of every live block, so that tests can see how much memory the
// data made the system hold at once. Blocks that the platform allocated for
// its texts are freed here too, and are simply not found.
struct SeamBlocks {
  std::mutex lock;
  std::unordered_map<void*, size_t> sizes;
  uint64_t live = 0;
  uint64_t peak = 0;
};

SeamBlocks& Blocks() {
  static SeamBlocks* blocks = new SeamBlocks;  // never destroyed: used until exit
  return *blocks;
}

void SeamTake(void* block, size_t size) {
  if (block == nullptr) return;
  SeamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  blocks.sizes[block] = size;
  blocks.live += size;
  if (blocks.live > blocks.peak) blocks.peak = blocks.live;
}

void SeamDrop(void* block) {
  if (block == nullptr) return;
  SeamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  const auto found = blocks.sizes.find(block);
  if (found == blocks.sizes.end()) return;
  blocks.live -= found->second;
  blocks.sizes.erase(found);
}
// Under the lock, so that no other thread can be given the old address
// before its size is dropped.
void* SeamReallocate(void* block, size_t size) {
  SeamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  void* moved = platform::HeapReallocate(block, size == 0 ? 1 : size);
  if (moved == nullptr) return nullptr;
  const auto found = blocks.sizes.find(block);
  if (found != blocks.sizes.end()) {
    blocks.live -= found->second;
    blocks.sizes.erase(found);
  }
  blocks.sizes[moved] = size;
  blocks.live += size;
  if (blocks.live > blocks.peak) blocks.peak = blocks.live;
  return moved;
}
}  // namespace

uint64_t MemSeamLiveBytes() {
  SeamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  return blocks.live;
}

uint64_t MemSeamPeakBytes() {
  SeamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  return blocks.peak;
}

void MemSeamResetPeak() {
  SeamBlocks& blocks = Blocks();
  std::lock_guard<std::mutex> guard(blocks.lock);
  blocks.peak = blocks.live;
}

void MemSeamFailAt(uint64_t n) {
  seamCount = 0;
  seamFailAt = n;
}

uint64_t MemSeamCount() { return seamCount.load(); }

void MemSeamFailSize(uint64_t size) { seamFailSize = size; }
#endif

void* MemAlloc(size_t size) {
#ifdef NORVANE_TEST_SEAMS
  if (SeamFails(size)) return nullptr;
  void* block = platform::HeapAllocate(size == 0 ? 1 : size);
  SeamTake(block, size);
  return block;
#else
  return platform::HeapAllocate(size == 0 ? 1 : size);
#endif
}

void* MemRealloc(void* block, size_t size) {
  if (block == nullptr) return MemAlloc(size);
#ifdef NORVANE_TEST_SEAMS
  if (SeamFails(size)) return nullptr;
  return SeamReallocate(block, size);
#else
  return platform::HeapReallocate(block, size == 0 ? 1 : size);
#endif
}

void MemFree(void* block) {
#ifdef NORVANE_TEST_SEAMS
  SeamDrop(block);
#endif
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

}  // namespace norvane
