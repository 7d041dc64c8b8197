/*
 * Puts argument checks in front of the virtual calls of Stream and builds the compound operations
 * on them: exact reads and writes, measuring a range, viewing memory and copying. The simple
 * wrappers turn a missing stream or buffer into the same 0 or null that a failed call gives, so
 * callers test one result. The compound functions work from the stream's current position, which
 * is therefore part of their input.
 */
#include "core/stream.h"

namespace norvane {

int StreamOpen(Stream* stream, const char* name, uint32_t access, uint32_t mode) {
  if (stream == nullptr || name == nullptr) return 0;
  return stream->Open(name, access, mode);
}

void StreamClose(Stream* stream) {
  if (stream != nullptr) stream->Close();
}

// 0 also stands for a missing argument or a count of 0, so it does not by itself mean the end of
// the data.
uint32_t StreamRead(Stream* stream, void* buffer, uint32_t count) {
  if (stream == nullptr || buffer == nullptr || count == 0) return 0;
  return stream->Read(buffer, count);
}

uint32_t StreamWrite(Stream* stream, const void* buffer, uint32_t count) {
  if (stream == nullptr || buffer == nullptr || count == 0) return 0;
  return stream->Write(buffer, count);
}

int StreamTell(Stream* stream, uint64_t* position) {
  if (stream == nullptr || position == nullptr) return 0;
  return stream->Tell(position);
}

int StreamSeek(Stream* stream, int64_t distance, int origin) {
  if (stream == nullptr) return 0;
  return stream->Seek(distance, origin);
}

int StreamSize(Stream* stream, uint64_t* size) {
  if (stream == nullptr || size == nullptr) return 0;
  return stream->Size(size);
}

int StreamFlush(Stream* stream) {
  if (stream == nullptr) return 0;
  return stream->Flush();
}

// Null has two meanings: no stream, or a stream without a path, such as a WriteOnlyStream.
const char* StreamPath(Stream* stream) {
  if (stream == nullptr) return nullptr;
  return stream->Path();
}

void StreamDestroy(Stream* stream) { MemDelete(stream); }

// With position 10 and size 100, a distance of -20 from the current position gives 2^64 - 10,
// which is above 100 and is refused.
int StreamSeekWithin(uint64_t* position, uint64_t size, int64_t distance, int origin) {
  uint64_t base = 0;
  switch (origin) {
    case StreamSeekBegin: base = 0; break;
    case StreamSeekCurrent: base = *position; break;
    case StreamSeekEnd: base = size; break;
    default: return 0;
  }
  // A move before 0 wraps around and so lands beyond the size.
  const uint64_t target = base + static_cast<uint64_t>(distance);
  // A target equal to size passes, so the position may stand right at the end.
  if (target > size) return 0;
  *position = target;
  return 1;
}

// With a block of 100 bytes and position 40 the result is block + 40 and 60 bytes. At the very end
// the pointer is still not null and the size is 0. On failure sizeOut is left as it was.
const uint8_t* StreamMemoryView(Stream* stream, uint64_t* sizeOut) {
  if (stream == nullptr || sizeOut == nullptr) return nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
  const uint8_t* block = stream->Memory(&size);
  if (block == nullptr || !stream->Tell(&position) || position > size) return nullptr;
  *sizeOut = size - position;
  return block + position;
}

StreamRangeResult StreamMeasureRange(Stream* stream, uint64_t length, uint64_t* startOut,
                                     uint64_t* lengthOut) {
  uint64_t size = 0;
  uint64_t position = 0;
  if (!StreamSize(stream, &size) || !StreamTell(stream, &position)) {
    return StreamRangeResult::kQueryFailed;
  }
  if (position > size) return StreamRangeResult::kPastTheEnd;
  const uint64_t remaining = size - position;
  if (startOut != nullptr) *startOut = position;
  // With 30 bytes left, a length of 50 becomes 30 and a length of 20 stays 20. Either output may
  // be null when the caller does not need it.
  if (lengthOut != nullptr) *lengthOut = (length == kWholeStream || length > remaining) ? remaining : length;
  return StreamRangeResult::kOk;
}

int StreamReadExact(Stream* stream, void* buffer, uint32_t count) {
  if (count == 0) return 1;
  return StreamRead(stream, buffer, count) == count ? 1 : 0;
}

int StreamWriteExact(Stream* stream, const void* buffer, uint32_t count) {
  if (count == 0) return 1;
  return StreamWrite(stream, buffer, count) == count ? 1 : 0;
}

StreamCopyResult StreamCopy(Stream* input, Stream* output, uint64_t length, void* buffer,
                            uint32_t bufferSize) {
  if (input == nullptr || output == nullptr) return StreamCopyResult::kReadFailed;
  if (length == 0) return StreamCopyResult::kDone;
  uint64_t start = 0;
  if (!StreamTell(input, &start)) return StreamCopyResult::kReadFailed;
  uint64_t copied = 0;
  // On success the whole length counts as copied, whatever number was reported.
  if (input->CopyRangeTo(start, output, length, &copied)) copied = length;
  // CopyRangeTo leaves the input's position alone, so it is moved here past the bytes already
  // copied; otherwise the loop below would copy them twice.
  if (copied != 0 && !StreamSeek(input, static_cast<int64_t>(start + copied), StreamSeekBegin)) {
    return StreamCopyResult::kReadFailed;
  }
  // Without a buffer only the system's copy can complete the job; any rest counts as a failed
  // read.
  if (buffer == nullptr || bufferSize == 0) {
    return copied == length ? StreamCopyResult::kDone : StreamCopyResult::kReadFailed;
  }
  for (uint64_t left = length - copied; left > 0;) {
    // For a rest of 400 bytes and a buffer of 256 the rounds take 256 and 144. The comparison is
    // made in 64 bits, so the cast cannot cut the value.
    const uint32_t n = left < bufferSize ? static_cast<uint32_t>(left) : bufferSize;
    if (StreamRead(input, buffer, n) != n) return StreamCopyResult::kReadFailed;
    // When this fails, the input already stands after the n bytes just read.
    if (StreamWrite(output, buffer, n) != n) return StreamCopyResult::kWriteFailed;
    left -= n;
  }
  return StreamCopyResult::kDone;
}

}  // namespace norvane
