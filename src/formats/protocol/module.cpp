/*
 * Does the steps decoders share while being created: measuring the range, peeking at its first
 * bytes, filling the head and putting the stream back. A stem passed in picks the wording of
 * several messages recorded here. The head that DecoderHeadInit fills later supplies the position
 * for DecoderHeadRestore and the name that ImageItemName builds on.
 */
#include "formats/protocol/module.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/sjis.h"
#include "formats/protocol/stem_text.h"

namespace norvane {

// Null arguments give 0 without a message; a failed query and a range past the end each record
// their own.
int DecoderMeasureRange(const char* stem, Stream* stream, uint64_t length, uint64_t* startOut,
                        uint64_t* lengthOut, ErrorContext* errorContext) {
  if (stream == nullptr || startOut == nullptr || lengthOut == nullptr) return 0;
  switch (StreamMeasureRange(stream, length, startOut, lengthOut)) {
    case StreamRangeResult::kOk: return 1;
    case StreamRangeResult::kQueryFailed:
      ErrorContextSetError(errorContext, StemMessage(StemText::kRangeQuery, stem));
      return 0;
    case StreamRangeResult::kPastTheEnd: break;
  }
  ErrorContextSetError(errorContext, StemMessage(StemText::kRangePosition, stem));
  return 0;
}

HeadPeek DecoderPeekHead(Stream* stream, uint64_t length, uint8_t* bytes, uint32_t count,
                         const char* restoreMessage, uint64_t* lengthOut,
                         ErrorContext* errorContext) {
  uint64_t position = 0;
  if (StreamMeasureRange(stream, length, &position, &length) != StreamRangeResult::kOk) {
    return HeadPeek::kUnknown;
  }
  *lengthOut = length;
  if (length > 0xFFFFFFFFu || length < count) return HeadPeek::kNotMine;
  const bool read = StreamReadExact(stream, bytes, count) != 0;
  // Put back before the read's result matters. A failed put-back records an error and gives
  // kNotMine, while a failed read with the position restored gives kUnknown and records nothing
  // here.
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
  head->stem = stem;
  head->stream = stream;
  head->start = start;
  head->length = length;
  head->hasTime = itemTime != nullptr;
  head->time = itemTime != nullptr ? *itemTime : FileTime{};
  const char* given = name[0] != '\0' ? name : "noname";
  head->name.reset(TextDuplicate(given));
  if (head->name == nullptr) {
    // The size reported includes the terminating zero, so it is 7 for "noname".
    ErrorContextSetMemoryError(errorContext, StemMessage(StemText::kNameArea, stem),
                               static_cast<uint32_t>(TextLength(given) + 1));
    return 0;
  }
  return 1;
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

char* ImageItemName(const DecoderHead& head, uint32_t i, uint32_t itemCount) {
  constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
  // Tested before the range check, which would refuse this index; the name keeps its slashes and
  // dots as given.
  if (i == kNoIndex) return TextDuplicate(head.name.get());
  if (i >= itemCount) return nullptr;
  constexpr size_t kIndexDigits = 16;  // "%05u" of a 32-bit value, with its zero
  const size_t nameLength = TextLength(head.name.get());
  auto* name = static_cast<char*>(MemAlloc(nameLength + kIndexDigits));
  if (name == nullptr) return nullptr;
  std::memcpy(name, head.name.get(), nameLength + 1);
  SlashesToBackslashes(name);
  // Index 2 of 3 items in "a.b/c.d" becomes "a.b\c_d00002"; a lone item keeps its dots and gets no
  // number. The replacements go byte for byte, so nameLength still marks the end.
  if (itemCount > 1) {
    // Only the dots of the last component become '_'.
    const int64_t lastSeparator = SjisFindLast(name, '\\');
    // When no separator is found, -1 + 1 makes this start at the name's first byte.
    SjisReplaceByte(name + (lastSeparator + 1), '.', '_');
    std::snprintf(name + nameLength, kIndexDigits, "%05u", i);
  }
  return name;
}

}  // namespace norvane
