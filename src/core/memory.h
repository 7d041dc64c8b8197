// Memory functions over the process heap. Every block whose size the data
// decides comes from MemAlloc, so that a failed allocation is reported the
// same way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace norvane {

// A size of 0 allocates 1 byte. The block is not cleared.
[[nodiscard]] void* MemAlloc(size_t size);
// A none block is MemAlloc(size); on failure the old block stays valid.
[[nodiscard]] void* MemRealloc(void* block, size_t size);
void MemFree(void* block);
void* MemFill(void* destination, int byte, size_t count);
// Overlap-safe.
void* MemMove(void* destination, const void* source, size_t count);

// Objects whose memory comes from MemAlloc, so that a failing allocation can
// be reported (and provoked in tests) like any other.
template <class T, class... Args>
[[nodiscard]] T* MemNew(Args&&... args) {
  void* block = MemAlloc(sizeof(T));
  if (block == nullptr) return nullptr;
  return new (block) T(std::forward<Args>(args)...);
}

template <class T>
void MemDelete(T* object) {
  if (object == nullptr) return;
  object->~T();
  MemFree(object);
}

struct MemFreeDeleter {
  void operator()(void* block) const { MemFree(block); }
};

// Owner of a MemAlloc block (a buffer or a text).
template <class T = uint8_t>
using MemHolder = std::unique_ptr<T, MemFreeDeleter>;
using TextHolder = MemHolder<char>;

struct MemDeleteDeleter {
  template <class T>
  void operator()(T* object) const { MemDelete(object); }
};
template <class T>
using MemObjectHolder = std::unique_ptr<T, MemDeleteDeleter>;

// Copy of a zero-terminated text into a new block; none for none or when
// memory runs out.
[[nodiscard]] char* TextDuplicate(const char* text);
// Length of a zero-terminated text; 0 for none.
size_t TextLength(const char* text);
// New block holding the texts one after the other (none parts count as empty).
[[nodiscard]] char* TextConcat(const char* a, const char* b, const char* c = nullptr,
                               const char* d = nullptr, const char* e = nullptr);

#ifdef NORVANE_TEST_SEAMS
// Test builds only: the n-th MemAlloc/MemRealloc from now on (1 = the next one)
// fails; 0 turns the seam off. Count returns the allocations since the last
// arm, so a sweep knows when to stop.
void MemSeamFailAt(uint64_t n);
uint64_t MemSeamCount();
// Bytes of MemAlloc/MemRealloc blocks alive now, and the most that were
// alive at once since the last reset (which starts from those alive now).
uint64_t MemSeamLiveBytes();
uint64_t MemSeamPeakBytes();
void MemSeamResetPeak();
#endif

}  // namespace norvane
