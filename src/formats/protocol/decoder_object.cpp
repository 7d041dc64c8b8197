/*
 * Wraps a decoder's virtual slots in calls that tolerate a missing decoder, and keeps an item
 * either wholly filled or empty. Extraction resets the item before the try and again after a
 * failed one, so nothing half-made reaches the caller. Destruction comes last, since a kWritten
 * item's writer belongs to the decoder.
 */
#include "formats/protocol/decoder_object.h"

namespace norvane {

uint64_t Item::Size() const {
  uint64_t size = 0;
  if (kind != ItemKind::kData || stream == nullptr || !StreamSize(stream.get(), &size)) return 0;
  return size;
}

void Item::Reset() {
  kind = ItemKind::kData;
  // The stream goes before the bytes it may be reading.
  stream.reset();
  bytes.Reset();
  picture = Picture{};
  writer = nullptr;
}

int ItemSetBytes(Item* item, MemBuffer&& bytes, const char* failureMessage,
                 ErrorContext* errorContext) {
  // Takes the bytes out before the reset, which would free them if the caller passed the item's
  // own buffer. The stream is made over own's block, so the move into item below must keep that
  // block's address.
  MemBuffer own(std::move(bytes));
  if (item == nullptr) return 0;
  item->Reset();
  StreamHolder stream(MemoryStreamCreate(own.data(), own.size(), StreamAccessRead));
  if (stream == nullptr) {
    ErrorContextSetError(errorContext, failureMessage);
    return 0;
  }
  item->bytes = std::move(own);
  item->stream = std::move(stream);
  return 1;
}

int DecoderObjectExtractItem(DecoderObject* decoder, uint32_t i, Item* item,
                             ErrorContext* errorContext) {
  if (item != nullptr) item->Reset();
  if (decoder == nullptr || item == nullptr) return 0;
  if (!decoder->ExtractItem(i, item, errorContext)) {
    item->Reset();
    return 0;
  }
  return 1;
}

TextHolder DecoderObjectItemName(DecoderObject* decoder, uint32_t i) {
  if (decoder == nullptr) return nullptr;
  return TextHolder(decoder->ItemName(i));
}

uint32_t DecoderObjectItemCount(DecoderObject* decoder) {
  if (decoder == nullptr) return 0;
  return decoder->ItemCount();
}

int DecoderObjectItemTime(DecoderObject* decoder, FileTime* timeOut, uint32_t i) {
  if (decoder == nullptr || timeOut == nullptr || !decoder->head.hasTime ||
      i >= decoder->ItemCount()) {
    return 0;
  }
  *timeOut = decoder->head.time;
  return 1;
}

int DecoderDestroy(DecoderObject* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  int result = 1;
  if (!StreamSeek(decoder->head.stream, static_cast<int64_t>(decoder->head.start),
                  StreamSeekBegin)) {
    // The message is fetched while the decoder still exists; a failed seek only turns the result
    // to 0, and the decoder is freed all the same.
    ErrorContextSetError(errorContext, decoder->DestroyMessage());
    result = 0;
  }
  MemDelete(decoder);
  return result;
}

}  // namespace norvane
