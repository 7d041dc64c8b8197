#include "formats/protocol/decoder_object.h"

namespace norvane {

int DecoderObjectExtractItem(DecoderObject* decoder, uint32_t i, Stream** itemStreamOut,
                             uint8_t** bufferOut, uint64_t* sizeOut,
                             ErrorContext* errorContext) {
  if (itemStreamOut != nullptr) *itemStreamOut = nullptr;
  if (bufferOut != nullptr) *bufferOut = nullptr;
  if (sizeOut != nullptr) *sizeOut = 0;
  if (decoder == nullptr || itemStreamOut == nullptr || bufferOut == nullptr ||
      sizeOut == nullptr) {
    return 0;
  }
  return decoder->ExtractItem(i, itemStreamOut, bufferOut, sizeOut, errorContext);
}

char* DecoderObjectItemName(DecoderObject* decoder, uint32_t i) {
  if (decoder == nullptr) return nullptr;
  return decoder->ItemName(i);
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

}  // namespace norvane
