#include "formats/protocol/container.h"

#include <cstdio>

#include "core/memory.h"
#include "core/sjis.h"

namespace norvane {

int ContainerExtractItem(const DecoderHead* head, bool validIndex, uint64_t dataPosition,
                         uint64_t size, const ContainerExtractTexts& texts, Item* item,
                         ErrorContext* errorContext) {
  if (item == nullptr) return 0;
  item->Reset();
  if (head == nullptr) return 0;
  if (!validIndex) {
    ErrorContextSetError(errorContext, texts.invalidIndex);
    return 0;
  }
  // Only a salvaged archive lists such a member: it is never read, so
  // nothing cut is handed on.
  if (dataPosition > head->length || size > head->length - dataPosition) {
    ErrorContextSetError(errorContext, texts.pastEnd);
    return 0;
  }
  const uint64_t first = head->start + dataPosition;
  if (!StreamSeek(head->stream, static_cast<int64_t>(first), StreamSeekBegin)) {
    ErrorContextSetError(errorContext, texts.seekFailed);
    return 0;
  }
  // Members stay in the archive's stream when it reads at offsets (a file
  // or a block in memory), so that they are copied inside the system and
  // read alike from several threads, and an archive of any size needs no
  // memory for them; elsewhere those above the limit.
  uint64_t inMemory = 0;
  if (size > kMemoryItemLimit || head->stream->ReadsAtOffsets() ||
      StreamMemoryView(head->stream, &inMemory) != nullptr) {
    // The index was read when the archive was opened. A file cut since then
    // must not hand on a member that the reader would find short, and cut to
    // the new end without a word.
    uint64_t streamSize = 0;
    if (!StreamSize(head->stream, &streamSize) || streamSize < first ||
        streamSize - first < size) {
      ErrorContextSetError(errorContext, texts.readFailed);
      return 0;
    }
    item->stream.reset(WindowStreamCreate(head->stream, first, size));
    if (item->stream == nullptr) {
      ErrorContextSetError(errorContext, texts.streamFailed);
      return 0;
    }
    return 1;
  }
  const auto count = static_cast<uint32_t>(size);
  MemBuffer bytes;
  if (!bytes.Allocate(count)) {
    ErrorContextSetMemoryError(errorContext, texts.memoryUse, count);
    return 0;
  }
  if (!StreamReadExact(head->stream, bytes.data(), count)) {
    ErrorContextSetError(errorContext, texts.readFailed);
    return 0;
  }
  return ItemSetBytes(item, std::move(bytes), texts.streamFailed, errorContext);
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
