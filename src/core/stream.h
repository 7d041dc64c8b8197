// The Stream interface: every byte the system reads or writes passes through
// one, so a file on disk and an archive member in memory read alike.
#pragma once

#include <cstdint>
#include <memory>

#include "core/memory.h"
#include "platform/platform.h"

namespace norvane {

constexpr uint32_t StreamAccessRead = 1;
constexpr uint32_t StreamAccessWrite = 2;

constexpr uint32_t StreamOpenExisting = 1;
constexpr uint32_t StreamCreateAlways = 2;
constexpr uint32_t StreamDeleteOnClose = 8;
// Creates a new file and fails when anything has the name (a link of any kind
// included, never followed); no folders are made, and others may delete the
// file while it is open. Wins over the modes above.
constexpr uint32_t StreamCreateNew = 16;

constexpr int StreamSeekBegin = 0;
constexpr int StreamSeekCurrent = 1;
constexpr int StreamSeekEnd = 2;

constexpr uint64_t kWholeStream = ~uint64_t{0};

// A record of operation slots; implementations fill them by overriding.
// Callers use the free functions below, which check their arguments.
// Objects are made by a create function (FileStreamCreate, MemoryStreamCreate)
// with MemNew and released with StreamDestroy, whose destructor closes them.
class Stream {
 public:
  virtual int Open(const char* name, uint32_t access, uint32_t mode) = 0;
  virtual void Close() = 0;
  virtual uint32_t Read(void* buffer, uint32_t count) = 0;
  virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
  virtual int Tell(uint64_t* position) = 0;
  virtual int Seek(int64_t distance, int origin) = 0;
  virtual int Size(uint64_t* size) = 0;
  virtual int Flush() = 0;
  virtual const char* Path() = 0;
  // The bytes of a stream that reads a block in memory, so that a reader can
  // use them in place; none for any other stream.
  virtual const uint8_t* Memory(uint64_t* size) {
    (void)size;
    return nullptr;
  }
  // Whether ReadAt works: reads that neither use nor move the position, so
  // that windows on one stream read alike from several threads.
  virtual bool ReadsAtOffsets() { return false; }
  // One read of up to count bytes at offset; 0 bytes at the end, on error
  // and where ReadsAtOffsets says no.
  virtual uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t count) {
    (void)offset;
    (void)buffer;
    (void)count;
    return 0;
  }
  // Copies length bytes from offset (the position untouched) to output at
  // its position, inside the system, when both are files on it; copied says
  // how many arrived. 0 when it stopped short, nothing having been copied
  // when the streams cannot do it at all; the caller copies the rest itself.
  virtual int CopyRangeTo(uint64_t offset, Stream* output, uint64_t length, uint64_t* copied) {
    (void)offset;
    (void)output;
    (void)length;
    *copied = 0;
    return 0;
  }
  // Cuts a stream written to nothing, at its start; 0 where it cannot.
  virtual int Truncate() { return 0; }
  // The receiving side of CopyRangeTo: length bytes of an open system file
  // from offset, written at this stream's position. As CopyRangeTo.
  virtual int WriteFileRange(platform::FileHandle source, uint64_t offset, uint64_t length,
                             uint64_t* copied) {
    (void)source;
    (void)offset;
    (void)length;
    *copied = 0;
    return 0;
  }

 protected:
  Stream() = default;
  // Only StreamDestroy ends a stream, and the object's own destructor (an
  // implementation's) closes what it holds.
  virtual ~Stream() = default;
  template <class T>
  friend void MemDelete(T* object);
};

[[nodiscard]] int StreamOpen(Stream* stream, const char* name, uint32_t access, uint32_t mode);
void StreamClose(Stream* stream);
[[nodiscard]] uint32_t StreamRead(Stream* stream, void* buffer, uint32_t count);
[[nodiscard]] uint32_t StreamWrite(Stream* stream, const void* buffer, uint32_t count);
[[nodiscard]] int StreamTell(Stream* stream, uint64_t* position);
[[nodiscard]] int StreamSeek(Stream* stream, int64_t distance, int origin);
[[nodiscard]] int StreamSize(Stream* stream, uint64_t* size);
[[nodiscard]] int StreamFlush(Stream* stream);
const char* StreamPath(Stream* stream);
// Closes the stream and frees it (a MemNew object); none is ignored.
void StreamDestroy(Stream* stream);

struct StreamDestroyer {
  void operator()(Stream* stream) const { StreamDestroy(stream); }
};
using StreamHolder = std::unique_ptr<Stream, StreamDestroyer>;

// Reads exactly count bytes (one call, as every stream makes one attempt);
// 1 when all arrived.
[[nodiscard]] int StreamReadExact(Stream* stream, void* buffer, uint32_t count);
// Writes exactly count bytes; 1 when all were written.
[[nodiscard]] int StreamWriteExact(Stream* stream, const void* buffer, uint32_t count);

enum class StreamCopyResult {
  kDone,
  kReadFailed,   // input failed or ended before length bytes
  kWriteFailed,  // output took fewer bytes than it was given
};
// Copies length bytes of input from its position to output at its position:
// inside the system where both are files on it, and for anything else (or
// whatever the system left) through buffer, bufferSize bytes at a time, so
// the whole never sits in memory. input's position ends after the bytes
// copied.
[[nodiscard]] StreamCopyResult StreamCopy(Stream* input, Stream* output, uint64_t length,
                                          void* buffer, uint32_t bufferSize);

// FileStream: a Stream over an operating-system file; closed when created.
// None when memory runs out.
[[nodiscard]] Stream* FileStreamCreate();

// MemoryStream: a fixed window over a block the caller owns and frees after
// destroying the stream. A size of 2^32 or more is refused (none).
[[nodiscard]] Stream* MemoryStreamCreate(void* block, uint64_t size, uint32_t access);

// A stream that writes into bytes (emptied first), growing them as it goes;
// it reads and seeks what was written, and when it is destroyed bytes holds
// exactly what was written. None when memory runs out.
[[nodiscard]] Stream* GrowingMemoryStreamCreate(MemBuffer* bytes);

// The seek of a stream over a fixed number of bytes: moves *position by
// distance from origin; 0 (and no move) for a target outside [0, size].
[[nodiscard]] int StreamSeekWithin(uint64_t* position, uint64_t size, int64_t distance,
                                   int origin);

// A stream that only takes what is written to it (a counter, a comparison):
// position and end are kept here, seeks stay within what was written, and
// each write goes to Take. Nothing can be read.
class WriteOnlyStream : public Stream {
 public:
  int Open(const char*, uint32_t, uint32_t) override { return 1; }
  void Close() override {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void* bytes, uint32_t count) final {
    if (!Take(position_, bytes, count)) return 0;
    position_ += count;
    if (position_ > end_) end_ = position_;
    return count;
  }
  int Tell(uint64_t* position) override {
    *position = position_;
    return 1;
  }
  int Seek(int64_t distance, int origin) override {
    return StreamSeekWithin(&position_, end_, distance, origin);
  }
  int Size(uint64_t* size) override {
    *size = end_;
    return 1;
  }
  int Flush() override { return 1; }
  const char* Path() override { return nullptr; }

 protected:
  // Takes count bytes written at position; false refuses the write.
  virtual bool Take(uint64_t position, const void* bytes, uint32_t count) = 0;
  uint64_t End() const { return end_; }

 private:
  uint64_t position_ = 0;
  uint64_t end_ = 0;
};

// A window on bytes [start, start + size) of base, which it does not own and
// which must outlive it: positions and the size are the window's own, every
// read reads base at its offset (seeking it first where base cannot), so
// whoever else moves base meanwhile cannot disturb it, and nothing reads
// past its end. Over a file, windows read at offsets and so may be read from
// several threads at once. Read-only. None when memory runs out.
[[nodiscard]] Stream* WindowStreamCreate(Stream* base, uint64_t start, uint64_t size);

// The in-memory bytes of stream from its position to its end, when it reads
// a block in memory; none otherwise.
[[nodiscard]] const uint8_t* StreamMemoryView(Stream* stream, uint64_t* sizeOut);

// Where the range that a reader is given starts and how long it is: the
// stream's position, and length clamped to what the stream holds after it
// (kWholeStream: all of it).
enum class StreamRangeResult {
  kOk,
  kQueryFailed,   // size or position could not be had
  kPastTheEnd,    // the position lies beyond the size
};
[[nodiscard]] StreamRangeResult StreamMeasureRange(Stream* stream, uint64_t length,
                                                   uint64_t* startOut, uint64_t* lengthOut);

// Resolves a name into a new full path (MemFree it): absolute "X:\", network
// "\\server\share\", "\" (absolute on POSIX systems), or relative to the
// executable's folder. With createFolders, missing folders after the root
// are made. None on failure.
[[nodiscard]] char* ResolveStreamPath(const char* name, bool createFolders);

// New text (MemFree it): the running executable's folder, ending in '\';
// none when the name cannot be had.
[[nodiscard]] char* ExecutableFolder();

}  // namespace norvane
