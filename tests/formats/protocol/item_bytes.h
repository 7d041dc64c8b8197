// An item as bytes, for tests that look at what a decoder hands out.
#pragma once

#include <cstdint>
#include <vector>

#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane::test {

// The bytes of a kData item, read from its stream (which is put back at its
// start); empty for other kinds.
inline std::vector<uint8_t> ItemBytes(const Item& item) {
  std::vector<uint8_t> bytes(static_cast<size_t>(item.Size()));
  if (bytes.empty()) return bytes;
  Stream* stream = item.stream.get();
  if (!StreamSeek(stream, 0, StreamSeekBegin) ||
      StreamRead(stream, bytes.data(), static_cast<uint32_t>(bytes.size())) != bytes.size() ||
      !StreamSeek(stream, 0, StreamSeekBegin)) {
    bytes.clear();
  }
  return bytes;
}

// Extracts item i; 1 with its bytes, or 0 (the message recorded).
inline int ExtractItemBytes(DecoderObject* decoder, uint32_t i, std::vector<uint8_t>* bytes,
                            ErrorContext* errorContext) {
  Item item;
  if (!DecoderObjectExtractItem(decoder, i, &item, errorContext)) return 0;
  *bytes = ItemBytes(item);
  return 1;
}

}  // namespace norvane::test
