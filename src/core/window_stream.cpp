/*
 * Presents a byte range of another stream as a stream of its own, numbered from 0. Requests are
 * clipped to the range, shifted by its start and passed to the base; writes are refused. The
 * window keeps its own position for Read, Seek and Tell, while ReadAt and CopyRangeTo take an
 * offset and leave that position alone. The base is borrowed, so it must outlive the window.
 */
#include "core/memory.h"
#include "core/stream.h"

namespace norvane {

namespace {

class WindowStream final : public Stream {
 public:
  WindowStream(Stream* base, uint64_t start, uint64_t size)
      : base_(base), start_(start), size_(size) {}

  // A window is made open on its bytes; it has no name of its own.
  int Open(const char*, uint32_t, uint32_t) override { return 0; }
  void Close() override {}

  uint32_t Read(void* buffer, uint32_t count) override {
    if (position_ >= size_) return 0;
    const uint64_t left = size_ - position_;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    uint32_t got = 0;
    // Without offset reads the base is sought before each read, since another user of it may have
    // moved its position.
    if (base_->ReadsAtOffsets()) {
      got = base_->ReadAt(start_ + position_, buffer, n);
    } else {
      if (!StreamSeek(base_, static_cast<int64_t>(start_ + position_), StreamSeekBegin)) return 0;
      got = StreamRead(base_, buffer, n);
    }
    position_ += got;
    return got;
  }

  bool ReadsAtOffsets() override { return base_->ReadsAtOffsets(); }

  uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count) override {
    if (offset >= size_) return 0;
    const uint64_t left = size_ - offset;
    return base_->ReadAt(start_ + offset, buffer, left < count ? static_cast<uint32_t>(left) : count);
  }

  int CopyRangeTo(uint64_t offset, Stream* output, uint64_t length, uint64_t* copied) override {
    *copied = 0;
    if (offset > size_) return 0;
    // Never past the window's end: what lies beyond is not this item's.
    const uint64_t within = length < size_ - offset ? length : size_ - offset;
    const int done = base_->CopyRangeTo(start_ + offset, output, within, copied);
    // A clipped request copies what the window has but returns 0: with size 100, offset 90 and
    // length 20, at most 10 bytes are copied.
    return done && within == length ? 1 : 0;
  }

  uint32_t Write(const void*, uint32_t) override { return 0; }

  int Tell(uint64_t* position) override {
    *position = position_;
    return 1;
  }

  int Seek(int64_t distance, int origin) override {
    return StreamSeekWithin(&position_, size_, distance, origin);
  }

  int Size(uint64_t* size) override {
    *size = size_;
    return 1;
  }

  int Flush() override { return 1; }
  const char* Path() override { return StreamPath(base_); }

  const uint8_t* Memory(uint64_t* size) override {
    uint64_t baseSize = 0;
    const uint8_t* block = base_->Memory(&baseSize);
    // Testing start_ first keeps the subtraction from wrapping; a window reaching past the base's
    // block gets null.
    if (block == nullptr || start_ > baseSize || size_ > baseSize - start_) return nullptr;
    *size = size_;
    return block + start_;
  }

 private:
  Stream* base_;
  uint64_t start_;
  uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace

Stream* WindowStreamCreate(Stream* base, uint64_t start, uint64_t size) {
  // An unsigned sum below start means the end wrapped past 64 bits; refusing it keeps later offset
  // sums from overflowing.
  if (base == nullptr || start + size < start) return nullptr;
  return MemNew<WindowStream>(base, start, size);
}

}  // namespace norvane
