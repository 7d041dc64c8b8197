// An item as bytes, for tests that look at what a decoder hands out.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/stream.h"
#include "formats/protocol/decoder_object.h"

namespace norvane::test {

// The BMP file image the image modules handed out before pictures travelled
// as pictures: the two headers (bottom-up, uncompressed, no colour counts),
// the palette and the rows. The tests of what the modules decode read it.
inline std::vector<uint8_t> PictureFileImage(const Picture& picture) {
  const uint32_t entries = picture.PaletteCount();
  const uint32_t offset = 54 + 4 * entries;
  const auto imageSize = static_cast<uint32_t>(picture.Stride() * picture.height);
  std::vector<uint8_t> file(offset, 0);
  auto put = [&file](size_t at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, offset + imageSize, 4);
  put(10, offset, 4);
  put(14, 40, 4);
  put(18, picture.width, 4);
  put(22, picture.height, 4);
  put(26, 1, 2);
  put(28, picture.bitCount, 2);
  put(34, imageSize, 4);
  if (entries != 0) std::memcpy(file.data() + 54, picture.palette.data(), size_t{4} * entries);
  if (picture.pixels.size() >= imageSize) {
    file.insert(file.end(), picture.pixels.data(), picture.pixels.data() + imageSize);
  }
  return file;
}

// The bytes of a kData item, read from its stream (which is put back at its
// start); a picture item as its BMP file image; empty for content written.
inline std::vector<uint8_t> ItemBytes(const Item& item) {
  if (item.kind == ItemKind::kPicture) return PictureFileImage(item.picture);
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
