// What the archive modules share beyond the item loop: handing out one
// member (read into memory, or in place when it is large) and naming it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error_context.h"
#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane {

// The messages of one index reader's extraction.
struct ContainerExtractTexts {
  const char* invalidIndex;  // 指定されたファイル番号は無効です(...)
  const char* seekFailed;    // データ位置までシークできない(...)
  const char* memoryUse;     // データ領域(...)
  const char* readFailed;    // データ読み込みに失敗(...)
  const char* streamFailed;  // 出力ストリームの作成エラー(...)
  // メンバーがファイルの終わりを越えている(...): a salvaged archive's
  // member that the cut file does not hold whole.
  const char* pastEnd;
};

// The member at head->start + dataPosition as a kData item. A member of up
// to kMemoryItemLimit bytes is read into memory; a larger one stays where it
// is, behind a window on the decoder's stream, once the stream is seen to
// still hold all of it (the read-failure text otherwise). validIndex false
// records the invalid-index text, a member that does not lie whole inside
// the ItemRange the past-the-end text. The item stays empty on failure.
[[nodiscard]] int ContainerExtractItem(const DecoderHead* head, bool validIndex,
                                       uint64_t dataPosition, uint64_t size,
                                       const ContainerExtractTexts& texts, Item* item,
                                       ErrorContext* errorContext);

// A new text: "noname%05d" with index when the stored name is empty,
// otherwise the stored bytes (up to width, zero-terminated) with every '/'
// made '\'. None when memory runs out.
[[nodiscard]] char* ContainerItemName(const uint8_t* stored, size_t width, uint32_t index);

}  // namespace norvane
