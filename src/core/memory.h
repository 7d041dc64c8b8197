// Memory functions over the process heap. Every block whose size the data
// decides comes from MemAlloc, so that a failed allocation is reported the
// same way everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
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

// A MemAlloc block and its size: the usual owner of data-sized bytes.
class MemBuffer {
 public:
  MemBuffer() = default;
  MemBuffer(MemBuffer&& other) noexcept
      : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)) {}
  MemBuffer& operator=(MemBuffer&& other) noexcept {
    block_ = std::move(other.block_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // A new block of size bytes in place of the old one (not cleared); false
  // when memory ran out, the buffer being empty then.
  [[nodiscard]] bool Allocate(size_t size) {
    Reset();
    block_.reset(static_cast<uint8_t*>(MemAlloc(size)));
    if (block_ == nullptr) return false;
    size_ = size;
    return true;
  }
  // Makes the block size bytes long, keeping the bytes both sizes have; false
  // when memory ran out, the buffer being unchanged then.
  [[nodiscard]] bool Resize(size_t size) {
    void* moved = MemRealloc(block_.get(), size);
    if (moved == nullptr) return false;
    (void)block_.release();  // moved (or freed) by MemRealloc
    block_.reset(static_cast<uint8_t*>(moved));
    size_ = size;
    return true;
  }
  // Takes over a MemAlloc block of size bytes.
  void Adopt(uint8_t* block, size_t size) {
    block_.reset(block);
    size_ = block != nullptr ? size : 0;
  }
  void Reset() {
    block_.reset();
    size_ = 0;
  }
  // The block, now the caller's to MemFree.
  [[nodiscard]] uint8_t* Release() {
    size_ = 0;
    return block_.release();
  }

  uint8_t* data() { return block_.get(); }
  const uint8_t* data() const { return block_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return block_ == nullptr; }

 private:
  MemHolder<uint8_t> block_;
  size_t size_ = 0;
};

// A growable array in MemAlloc memory, for lists whose length the data
// decides. Growing can fail like any allocation; the array is unchanged
// then, so the caller reports the memory message and goes on or stops.
template <class T>
class MemVector {
 public:
  MemVector() = default;
  ~MemVector() { Reset(); }
  MemVector(MemVector&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  MemVector& operator=(MemVector&& other) noexcept {
    if (this != &other) {
      Reset();
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }

  // Room for capacity items in all; false when memory ran out (or the byte
  // count would not fit).
  [[nodiscard]] bool Reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    return Reallocate(capacity);
  }
  // Gives back the room beyond the items held; false when memory ran out
  // (the array then keeps its room).
  [[nodiscard]] bool ShrinkToFit() {
    if (size_ == capacity_) return true;
    return Reallocate(size_);
  }
  // Appends, doubling the room when it is full; false when memory ran out
  // (value is then left as it was).
  [[nodiscard]] bool PushBack(T&& value) {
    if (size_ == capacity_ && !Reserve(NextCapacity())) return false;
    new (items_ + size_) T(std::move(value));
    ++size_;
    return true;
  }
  [[nodiscard]] bool PushBack(const T& value) {
    T copy(value);
    return PushBack(std::move(copy));
  }
  // The bytes the next growth asks for, for its memory message.
  size_t GrowthBytes() const { return NextCapacity() * sizeof(T); }
  void PopBack() {
    if (size_ == 0) return;
    items_[--size_].~T();
  }
  // Destroys the items; the room stays.
  void Clear() {
    while (size_ > 0) items_[--size_].~T();
  }
  // Destroys the items and gives back the room.
  void Reset() {
    Clear();
    MemFree(items_);
    items_ = nullptr;
    capacity_ = 0;
  }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T* data() { return items_; }
  const T* data() const { return items_; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T& back() { return items_[size_ - 1]; }
  const T& back() const { return items_[size_ - 1]; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + size_; }

 private:
  static constexpr size_t kFirstCapacity = 8;

  size_t NextCapacity() const {
    if (capacity_ < kFirstCapacity) return kFirstCapacity;
    return capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
  }

  // New room for exactly capacity items (at least size_); the array is
  // unchanged when that fails.
  bool Reallocate(size_t capacity) {
    if (capacity > SIZE_MAX / sizeof(T)) return false;
    if constexpr (std::is_trivially_copyable_v<T>) {
      // Plain bytes can move with the block, which the heap may grow in place.
      void* moved = MemRealloc(items_, capacity * sizeof(T));
      if (moved == nullptr) return false;
      items_ = static_cast<T*>(moved);
    } else {
      T* grown = static_cast<T*>(MemAlloc(capacity * sizeof(T)));
      if (grown == nullptr) return false;
      for (size_t i = 0; i < size_; ++i) {
        new (grown + i) T(std::move(items_[i]));
        items_[i].~T();
      }
      MemFree(items_);
      items_ = grown;
    }
    capacity_ = capacity;
    return true;
  }

  T* items_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// A fixed number of objects made in place in one MemAlloc block, for
// objects that cannot move (a ring of tasks that threads point into).
template <class T>
class MemArray {
 public:
  MemArray() = default;
  ~MemArray() { Reset(); }
  MemArray(const MemArray&) = delete;
  MemArray& operator=(const MemArray&) = delete;

  // count default-made objects in place of the old ones; false when memory
  // ran out (or the byte count would not fit), the array empty then.
  [[nodiscard]] bool Allocate(size_t count) {
    Reset();
    if (count == 0 || count > SIZE_MAX / sizeof(T)) return count == 0;
    items_ = static_cast<T*>(MemAlloc(count * sizeof(T)));
    if (items_ == nullptr) return false;
    for (; size_ < count; ++size_) new (items_ + size_) T();
    return true;
  }
  void Reset() {
    while (size_ > 0) items_[--size_].~T();
    MemFree(items_);
    items_ = nullptr;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return items_[i]; }
  const T& operator[](size_t i) const { return items_[i]; }
  T* begin() { return items_; }
  T* end() { return items_ + size_; }

 private:
  T* items_ = nullptr;
  size_t size_ = 0;
};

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
// Every MemAlloc/MemRealloc of exactly size bytes fails; 0 turns it off.
// Unlike the count, the same blocks fail whichever thread asks first.
void MemSeamFailSize(uint64_t size);
// Bytes of MemAlloc/MemRealloc blocks alive now, and the most that were
// alive at once since the last reset (which starts from those alive now).
uint64_t MemSeamLiveBytes();
uint64_t MemSeamPeakBytes();
void MemSeamResetPeak();
#endif

}  // namespace norvane
