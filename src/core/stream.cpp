#include "core/stream.h"

namespace norvane {

int StreamOpen(Stream* stream, const char* name, uint32_t access, uint32_t mode) {
  if (stream == nullptr || name == nullptr) return 0;
  return stream->Open(name, access, mode);
}

void StreamClose(Stream* stream) {
  if (stream != nullptr) stream->Close();
}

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

const char* StreamPath(Stream* stream) {
  if (stream == nullptr) return nullptr;
  return stream->Path();
}

void StreamDestroy(Stream* stream) {
  if (stream != nullptr) stream->Destroy();
}

int StreamReadExact(Stream* stream, void* buffer, uint32_t count) {
  if (count == 0) return 1;
  return StreamRead(stream, buffer, count) == count ? 1 : 0;
}

int StreamWriteExact(Stream* stream, const void* buffer, uint32_t count) {
  if (count == 0) return 1;
  return StreamWrite(stream, buffer, count) == count ? 1 : 0;
}

}  // namespace norvane
