#include "formats/protocol/module.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/sjis.h"
#include "formats/protocol/stem_text.h"
#include "output/file_output.h"

namespace norvane {

int DecoderMeasureRange(const char* stem, Stream* stream, uint64_t length, uint64_t* startOut,
                        uint64_t* lengthOut, ErrorContext* errorContext) {
  if (stream == nullptr || startOut == nullptr || lengthOut == nullptr) return 0;
  uint64_t size = 0;
  uint64_t position = 0;
  if (!StreamSize(stream, &size) || !StreamTell(stream, &position)) {
    ErrorContextSetError(errorContext, StemMessage(StemText::kRangeQuery, stem));
    return 0;
  }
  if (position > size) {
    ErrorContextSetError(errorContext, StemMessage(StemText::kRangePosition, stem));
    return 0;
  }
  const uint64_t remaining = size - position;
  *startOut = position;
  *lengthOut = (length == kWholeStream || length > remaining) ? remaining : length;
  return 1;
}

HeadPeek DecoderPeekHead(Stream* stream, uint64_t length, uint8_t* bytes, uint32_t count,
                         const char* restoreMessage, uint64_t* lengthOut,
                         ErrorContext* errorContext) {
  uint64_t size = 0;
  uint64_t position = 0;
  if (!StreamSize(stream, &size) || !StreamTell(stream, &position) || position > size) {
    return HeadPeek::kUnknown;
  }
  const uint64_t remaining = size - position;
  if (length == kWholeStream || length > remaining) length = remaining;
  *lengthOut = length;
  if (length > 0xFFFFFFFFu || length < count) return HeadPeek::kNotMine;
  const bool read = StreamReadExact(stream, bytes, count) != 0;
  if (!StreamSeek(stream, static_cast<int64_t>(position), StreamSeekBegin)) {
    ErrorContextSetError(errorContext, restoreMessage);
    return HeadPeek::kNotMine;
  }
  return read ? HeadPeek::kRead : HeadPeek::kUnknown;
}

int DecoderHeadInit(DecoderHead* head, const char* stem, const char* name, Stream* stream,
                    uint64_t start, uint64_t length, const FileTime* itemTime,
                    ErrorContext* errorContext) {
  if (head == nullptr || name == nullptr) return 0;
  head->stream = stream;
  head->start = start;
  head->length = length;
  head->hasTime = itemTime != nullptr;
  head->time = itemTime != nullptr ? *itemTime : FileTime{};
  const char* given = name[0] != '\0' ? name : "noname";
  head->name = TextDuplicate(given);
  if (head->name == nullptr) {
    ErrorContextSetMemoryError(errorContext, StemMessage(StemText::kNameArea, stem),
                               static_cast<uint32_t>(TextLength(given) + 1));
    return 0;
  }
  return 1;
}

void DecoderHeadRelease(DecoderHead* head) {
  if (head == nullptr) return;
  MemFree(head->name);
  head->name = nullptr;
}

int DecoderHeadRestore(const DecoderHead* head, const char* message,
                       ErrorContext* errorContext) {
  if (head == nullptr) return 0;
  if (!StreamSeek(head->stream, static_cast<int64_t>(head->start), StreamSeekBegin)) {
    ErrorContextSetError(errorContext, message);
    return 0;
  }
  return 1;
}

void DecoderRecordAllocationFailure(const char* stem, uint32_t size, ErrorContext* errorContext) {
  ErrorContextSetMemoryError(errorContext, StemMessage(StemText::kDecoderArea, stem), size);
}

const char* DecoderCreateRestoreMessage(const char* stem) {
  return StemMessage(StemText::kCreateRestore, stem);
}

void ExpandObjectRecordAllocationFailure(const char* stem, uint32_t size,
                                         ErrorContext* errorContext) {
  ErrorContextSetMemoryError(errorContext, StemMessage(StemText::kExpandArea, stem), size);
}

namespace {

// Archives nested deeper than this are not opened again: such a member is
// offered on and written as a file. Real archives nest a few levels; a
// crafted one could otherwise nest until the stack or memory runs out.
constexpr uint32_t kMaxArchiveNesting = 16;

// Everything one item holds while it is processed; released in the order
// the loop fixes.
struct ItemState {
  char* name = nullptr;
  Stream* stream = nullptr;
  uint8_t* buffer = nullptr;
  uint64_t size = 0;
  ExpandObject* nested = nullptr;  // the object that handled the item
  uint32_t namesPushed = 0;
  uint32_t pathsPushed = 0;
};

class ItemLoop {
 public:
  ItemLoop(DecoderObject* decoder, const ItemLoopSetup& setup, PathManager* pathManager,
           ProgressSink* progressSink, ErrorContext* errorContext)
      : decoder_(decoder),
        setup_(setup),
        pathManager_(pathManager),
        sink_(progressSink),
        errors_(errorContext) {}

  int Run() {
    const uint32_t count = DecoderObjectItemCount(decoder_);
    ProgressSinkAddItemTotal(sink_, count);
    int result = 1;
    bool stopped = false;
    for (uint32_t i = 0; i < count && !stopped; ++i) {
      ProgressSinkWaitWhilePaused(sink_);
      ErrorContextClearError(errors_);
      if (ProgressSinkAbortRequested(sink_)) {
        // Items never reached count as done, so the progress ends full.
        ProgressSinkAddItemsDone(sink_, count - i);
        stopped = true;
        break;
      }
      Process(i);
      ProgressSinkAddItemsDone(sink_, 1);
      DestroyNested();
      if (ErrorContextHasError(errors_)) {
        ProgressSinkLog(sink_, ErrorContextMessage(errors_), ErrorContextTopName(errors_));
      }
      ReleaseItem();
      if (!PopPaths() || !PopNames()) {
        result = 0;
        stopped = true;
      }
    }
    if (result == 1 && !stopped) ErrorContextClearError(errors_);
    // A stop leaves nothing pushed or held behind.
    DestroyNested();
    ReleaseItem();
    if (!PopPaths() || !PopNames()) result = 0;
    return result;
  }

 private:
  // Steps from the name to the output; an early return skips to the count.
  void Process(uint32_t i) {
    item_.name = DecoderObjectItemName(decoder_, i);
    if (item_.name == nullptr) {
      ErrorContextSetError(errors_, StemMessage(StemText::kNoItemName, setup_.stem));
      return;
    }
    const int pushed = setup_.itemsNamedAfterContainer
                           ? PushNameOfItemNamedAfterContainer(errors_, decoder_->head, item_.name)
                           : ErrorContextPushJoinedName(errors_, item_.name);
    if (!pushed) {
      ErrorContextSetError(errors_, StemMessage(StemText::kNamePush, setup_.stem));
      return;
    }
    ++item_.namesPushed;
    FileTime time{};
    const FileTime* itemTime = DecoderObjectItemTime(decoder_, &time, i) ? &time : nullptr;
    if (!DecoderObjectExtractItem(decoder_, i, &item_.stream, &item_.buffer, &item_.size,
                                  errors_)) {
      return;
    }
    bool handled = false;
    for (const NestedOffer& offer : setup_.offers) {
      if (offer.pushAdditionalPath) {
        if (PathManagerAdditionalDepth(pathManager_) >= kMaxArchiveNesting) continue;
        if (!PathManagerPushJoinedAdditionalPath(pathManager_, item_.name)) {
          ErrorContextSetError(errors_, StemMessage(StemText::kPathPush, setup_.stem));
          return;
        }
        ++item_.pathsPushed;
      }
      handled = Offer(offer.create, itemTime);
      if (handled || ErrorContextHasError(errors_)) break;
      // The item is no archive: what follows belongs in this archive's folder.
      if (offer.pushAdditionalPath) {
        while (item_.pathsPushed > 0) {
          if (!PathManagerPopAdditionalPath(pathManager_)) {
            ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, setup_.stem));
            return;
          }
          --item_.pathsPushed;
        }
      }
    }
    if (handled || ErrorContextHasError(errors_)) return;
    if (!FileOutput(pathManager_, item_.name, item_.stream, item_.size, itemTime, sink_,
                    errors_)) {
      ErrorContextSetError(errors_, StemMessage(StemText::kOutput, setup_.stem));
    }
  }

  // One nested module: its object is kept when it handled the item and
  // destroyed at once otherwise, which puts the item stream back.
  bool Offer(ExpandObjectCreateFn create, const FileTime* itemTime) {
    ExpandObject* object = create(item_.name, item_.stream, item_.size, itemTime, errors_);
    if (object == nullptr) return false;
    if (ExpandObjectExpand(object, pathManager_, sink_, errors_)) {
      item_.nested = object;
      return true;
    }
    (void)ExpandObjectDestroy(object, errors_);
    return false;
  }

  void DestroyNested() {
    if (item_.nested == nullptr) return;
    (void)ExpandObjectDestroy(item_.nested, errors_);
    item_.nested = nullptr;
  }

  // The item stream is ours only when it reads a buffer of ours; otherwise
  // it is the decoder's own stream.
  void ReleaseItem() {
    if (item_.buffer != nullptr) StreamDestroy(item_.stream);
    item_.stream = nullptr;
    MemFree(item_.name);
    item_.name = nullptr;
    MemFree(item_.buffer);
    item_.buffer = nullptr;
    item_.size = 0;
  }

  bool PopPaths() {
    while (item_.pathsPushed > 0) {
      if (!PathManagerPopAdditionalPath(pathManager_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kPathPop, setup_.stem));
        item_.pathsPushed = 0;
        return false;
      }
      --item_.pathsPushed;
    }
    return true;
  }

  bool PopNames() {
    while (item_.namesPushed > 0) {
      if (!ErrorContextPopName(errors_)) {
        ErrorContextSetError(errors_, StemMessage(StemText::kNamePop, setup_.stem));
        item_.namesPushed = 0;
        return false;
      }
      --item_.namesPushed;
    }
    return true;
  }

  DecoderObject* decoder_;
  const ItemLoopSetup& setup_;
  PathManager* pathManager_;
  ProgressSink* sink_;
  ErrorContext* errors_;
  ItemState item_;
};

}  // namespace

int ItemLoopRun(DecoderObject* decoder, const ItemLoopSetup& setup, PathManager* pathManager,
                ProgressSink* progressSink, ErrorContext* errorContext) {
  if (decoder == nullptr || pathManager == nullptr || progressSink == nullptr) return 0;
  ItemLoop loop(decoder, setup, pathManager, progressSink, errorContext);
  return loop.Run();
}

int HandOutMemoryItem(MemHolder<uint8_t>& block, uint64_t size, const char* failureMessage,
                      Stream** itemStreamOut, uint8_t** bufferOut, uint64_t* sizeOut,
                      ErrorContext* errorContext) {
  Stream* stream = MemoryStreamCreate(block.get(), size, StreamAccessRead);
  if (stream == nullptr) {
    ErrorContextSetError(errorContext, failureMessage);
    return 0;
  }
  *itemStreamOut = stream;
  *bufferOut = block.release();
  *sizeOut = size;
  return 1;
}

int PushNameOfItemNamedAfterContainer(ErrorContext* errorContext, const DecoderHead& head,
                                      const char* itemName) {
  if (itemName == nullptr) return 0;
  TextHolder own(TextDuplicate(head.name != nullptr ? head.name : ""));
  if (own == nullptr) return 0;
  SlashesToBackslashes(own.get());
  if (std::strcmp(own.get(), itemName) == 0) {
    // The item is the container's one picture or sound: its name path is the
    // container's. The entry is pushed all the same, so pops stay paired.
    const char* top = ErrorContextTopName(errorContext);
    return ErrorContextPushName(errorContext, top != nullptr ? top : itemName);
  }
  const size_t folders = static_cast<size_t>(SjisFindLast(own.get(), '\\') + 1);
  const char* part = itemName;
  if (folders > 0 && std::strncmp(own.get(), itemName, folders) == 0) part += folders;
  return ErrorContextPushJoinedName(errorContext, part);
}

char* ImageItemName(const DecoderHead& head, uint32_t i, uint32_t itemCount) {
  constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
  if (i == kNoIndex) return TextDuplicate(head.name);
  if (i >= itemCount) return nullptr;
  constexpr size_t kIndexDigits = 16;  // "%05u" of a 32-bit value, with its zero
  const size_t nameLength = TextLength(head.name);
  auto* name = static_cast<char*>(MemAlloc(nameLength + kIndexDigits));
  if (name == nullptr) return nullptr;
  std::memcpy(name, head.name, nameLength + 1);
  SlashesToBackslashes(name);
  if (itemCount > 1) {
    // Only the dots of the last component become '_'.
    const int64_t lastSeparator = SjisFindLast(name, '\\');
    SjisReplaceByte(name + (lastSeparator + 1), '.', '_');
    std::snprintf(name + nameLength, kIndexDigits, "%05u", i);
  }
  return name;
}

}  // namespace norvane
