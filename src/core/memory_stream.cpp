/*
 * Provides two streams over memory: one over a block of fixed size that the caller supplies, and
 * one that writes into a caller's buffer and enlarges it as needed. In both, Read and Write start
 * at the same position_ and move it by what they transferred. The create functions at the end
 * check the arguments that the classes then rely on. Neither stream owns its bytes, so these must
 * outlive it.
 */
#include <cstring>

#include "core/memory.h"
#include "core/stream.h"

namespace norvane {

namespace {

// An exclusive bound: the longest stream is one byte shorter, so a stream's size fits in 32 bits.
constexpr uint64_t kMemoryStreamLimit = uint64_t{1} << 32;

class MemoryStream final : public Stream {
 public:
  MemoryStream(uint8_t* block, uint64_t size, uint32_t access)
      : block_(block), size_(size), access_(access) {}

  // Attaches a name only; the block is not touched.
  int Open(const char* name, uint32_t, uint32_t) override {
    path_.reset(ResolveStreamPath(name, false));
    return path_ != nullptr ? 1 : 0;
  }

  void Close() override { path_.reset(); }

  uint32_t Read(void* buffer, uint32_t count) override {
    if ((access_ & StreamAccessRead) == 0) return 0;
    const uint32_t n = Available(count);
    if (n != 0) MemMove(buffer, block_ + position_, n);
    position_ += n;
    return n;
  }

  uint32_t Write(const void* buffer, uint32_t count) override {
    if ((access_ & StreamAccessWrite) == 0) return 0;
    const uint32_t n = Available(count);
    if (n != 0) MemMove(block_ + position_, buffer, n);
    position_ += n;
    return n;
  }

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

  const char* Path() override { return path_.get(); }

  const uint8_t* Memory(uint64_t* size) override {
    if ((access_ & StreamAccessRead) == 0) return nullptr;
    *size = size_;
    return block_;
  }

  // A block that is only read is read alike from several threads.
  bool ReadsAtOffsets() override { return access_ == StreamAccessRead; }

  uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count) override {
    // Offset reads leave position_ alone, so they do not disturb each other; write access, even
    // beside read access, turns them off.
    if (access_ != StreamAccessRead || offset >= size_) return 0;
    const uint64_t left = size_ - offset;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    if (n != 0) MemMove(buffer, block_ + offset, n);
    return n;
  }

 private:
  uint32_t Available(uint32_t count) const {
    // Keeps the subtraction below from wrapping. With size_ 100 and position_ 90, a request for 20
    // bytes gives 10; at position 100 it gives 0.
    if (position_ >= size_) return 0;
    const uint64_t left = size_ - position_;
    return left < count ? static_cast<uint32_t>(left) : count;
  }

  uint8_t* block_;
  uint64_t size_;
  uint32_t access_;
  uint64_t position_ = 0;
  TextHolder path_;  // the name attached by Open
};

// A block that grows as it is written, in MemAlloc memory.
class GrowingStream final : public Stream {
 public:
  explicit GrowingStream(MemBuffer* bytes) : bytes_(bytes) {}

  int Open(const char*, uint32_t, uint32_t) override { return 1; }
  void Close() override {}
  uint32_t Read(void* buffer, uint32_t count) override {
    if (position_ >= size_) return 0;
    const uint64_t left = size_ - position_;
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    MemMove(buffer, bytes_->data() + position_, n);
    position_ += n;
    return n;
  }
  uint32_t Write(const void* buffer, uint32_t count) override {
    const uint64_t end = position_ + count;
    // Unlike the fixed block, which takes what fits, this is all or nothing: a refused write
    // returns 0 and leaves position_ and size_ as they were.
    if (end >= kMemoryStreamLimit) return 0;
    if (end > bytes_->size()) {
      // Doubling, so that a file written piece by piece costs its size.
      uint64_t room = bytes_->size() < 4096 ? 4096 : bytes_->size();
      while (room < end) room *= 2;
      // Close to the limit doubling would overshoot, so the exact end is taken. Otherwise a
      // 4096-byte buffer that must hold 10000 bytes goes to 8192, then 16384.
      if (room >= kMemoryStreamLimit) room = end;
      if (!bytes_->Resize(static_cast<size_t>(room))) return 0;
    }
    // A write that starts past the written end turns the gap into content, and after a Truncate
    // the buffer can still hold older bytes there.
    if (position_ > size_) MemFill(bytes_->data() + size_, 0, static_cast<size_t>(position_ - size_));
    MemMove(bytes_->data() + position_, buffer, count);
    position_ = end;
    if (end > size_) size_ = end;
    return count;
  }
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
  const char* Path() override { return nullptr; }
  int Truncate() override {
    // The buffer keeps its room for the next writes; just the written length and the position go
    // back.
    size_ = position_ = 0;
    return 1;
  }
  // What was written; the room beyond it is given back.
  int Finish() {
    if (size_ == 0) {
      bytes_->Reset();
      return 1;
    }
    return size_ == bytes_->size() || bytes_->Resize(static_cast<size_t>(size_)) ? 1 : 0;
  }

  // Until Finish has run, the size of bytes_ is the room, which can exceed what was written.
  ~GrowingStream() override { (void)Finish(); }

 private:
  MemBuffer* bytes_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
};

}  // namespace

Stream* GrowingMemoryStreamCreate(MemBuffer* bytes) {
  if (bytes == nullptr) return nullptr;
  bytes->Reset();
  return MemNew<GrowingStream>(bytes);
}

Stream* MemoryStreamCreate(void* block, uint64_t size, uint32_t access) {
  if (size >= kMemoryStreamLimit) return nullptr;
  if (block == nullptr && size != 0) return nullptr;
  // Other bits must go, since ReadsAtOffsets and ReadAt compare access_ with the read flag for
  // equality.
  access &= StreamAccessRead | StreamAccessWrite;
  if (access == 0) access = StreamAccessRead;
  return MemNew<MemoryStream>(static_cast<uint8_t*>(block), size, access);
}

}  // namespace norvane
