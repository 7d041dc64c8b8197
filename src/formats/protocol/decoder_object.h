// What every format module's decoder shares: the head that fixes the window
// (ItemRange) of the stream it reads, and the four item operations.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/stream.h"

namespace norvane {

constexpr uint64_t kMemoryItemLimit = 4u * 1024u * 1024u;  // larger items stay in place

struct DecoderHead {
  char* name;       // owned; "noname" when the given name was empty
  Stream* stream;   // not owned
  uint64_t start;   // stream position at creation: the ItemRange's first byte
  uint64_t length;  // clamped to the stream's end
  bool hasTime;
  FileTime time;
};

// The four slots. AOS, DPK, ABM and DBM decoders derive from it; DWV has its
// own extraction form and its own record.
class DecoderObject {
 public:
  // On success itemStreamOut is positioned at the item's first byte. With
  // bufferOut set the caller owns both (destroy the stream, then free the
  // buffer); otherwise the stream is the decoder's own input stream.
  virtual int ExtractItem(uint32_t i, Stream** itemStreamOut, uint8_t** bufferOut,
                          uint64_t* sizeOut, ErrorContext* errorContext) = 0;
  // New text with '/' turned into '\'; none when out of range.
  virtual char* ItemName(uint32_t i) = 0;
  virtual uint32_t ItemCount() = 0;

  DecoderHead head{};

 protected:
  DecoderObject() = default;
  virtual ~DecoderObject() = default;
};

[[nodiscard]] int DecoderObjectExtractItem(DecoderObject* decoder, uint32_t i,
                                           Stream** itemStreamOut, uint8_t** bufferOut,
                                           uint64_t* sizeOut, ErrorContext* errorContext);
[[nodiscard]] char* DecoderObjectItemName(DecoderObject* decoder, uint32_t i);
uint32_t DecoderObjectItemCount(DecoderObject* decoder);
// 1 with the decoder's time when it has one and i is valid.
int DecoderObjectItemTime(DecoderObject* decoder, FileTime* timeOut, uint32_t i);

}  // namespace norvane
