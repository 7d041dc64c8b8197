#include "formats/protocol/container.h"

#include <cstdio>

#include "core/memory.h"
#include "core/sjis.h"
#include "formats/protocol/module.h"

namespace norvane {

int ContainerExtractItem(const DecoderHead* head, bool validIndex, uint64_t dataPosition,
                         uint64_t size, const ContainerExtractTexts& texts,
                         Stream** itemStreamOut, uint8_t** bufferOut, uint64_t* sizeOut,
                         ErrorContext* errorContext) {
  if (itemStreamOut == nullptr || bufferOut == nullptr || sizeOut == nullptr) return 0;
  *itemStreamOut = nullptr;
  *bufferOut = nullptr;
  *sizeOut = 0;
  if (head == nullptr) return 0;
  if (!validIndex) {
    ErrorContextSetError(errorContext, texts.invalidIndex);
    return 0;
  }
  if (!StreamSeek(head->stream, static_cast<int64_t>(head->start + dataPosition),
                  StreamSeekBegin)) {
    ErrorContextSetError(errorContext, texts.seekFailed);
    return 0;
  }
  // Members above the limit stay in the archive's stream, so that an
  // archive of any size needs no more memory than its largest small member.
  if (size > kMemoryItemLimit) {
    // The index was read when the archive was opened. A file cut since then
    // must not hand on a member that the reader would find short, and cut to
    // the new end without a word.
    uint64_t streamSize = 0;
    const uint64_t first = head->start + dataPosition;
    if (!StreamSize(head->stream, &streamSize) || streamSize < first ||
        streamSize - first < size) {
      ErrorContextSetError(errorContext, texts.readFailed);
      return 0;
    }
    *itemStreamOut = head->stream;
    *sizeOut = size;
    return 1;
  }
  const auto count = static_cast<uint32_t>(size);
  MemHolder<uint8_t> buffer(static_cast<uint8_t*>(MemAlloc(count)));
  if (buffer == nullptr) {
    ErrorContextSetMemoryError(errorContext, texts.memoryUse, count);
    return 0;
  }
  if (!StreamReadExact(head->stream, buffer.get(), count)) {
    ErrorContextSetError(errorContext, texts.readFailed);
    return 0;
  }
  return HandOutMemoryItem(buffer, size, texts.streamFailed, itemStreamOut, bufferOut, sizeOut,
                           errorContext);
}

char* ContainerItemName(const uint8_t* stored, size_t width, uint32_t index) {
  if (stored == nullptr || width == 0) return nullptr;
  if (stored[0] == 0) {
    char* name = static_cast<char*>(MemAlloc(24));
    if (name == nullptr) return nullptr;
    std::snprintf(name, 24, "noname%05u", static_cast<unsigned>(index));
    return name;
  }
  size_t length = 0;
  while (length < width && stored[length] != 0) ++length;
  char* name = static_cast<char*>(MemAlloc(length + 1));
  if (name == nullptr) return nullptr;
  MemMove(name, stored, length);
  name[length] = '\0';
  SlashesToBackslashes(name);
  return name;
}

}  // namespace norvane
