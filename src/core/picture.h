// A decoded picture as the decoders hand it out and the picture writers take
// it: no file format in between.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace norvane {

// The Windows bitmap headers in front of the pixel area a Picture holds:
// the BMP reader and writer use them, and so does ABM, whose files begin
// with the same two headers.
constexpr uint32_t kBitmapFileHeaderSize = 14;
constexpr uint32_t kBitmapInfoHeaderSize = 40;
constexpr uint32_t kBitmapHeadersSize = kBitmapFileHeaderSize + kBitmapInfoHeaderSize;
constexpr uint8_t kBitmapSignature0 = 'B';
constexpr uint8_t kBitmapSignature1 = 'M';

// Rows are kept as a bottom-up Windows bitmap keeps them (the bottom row
// first, each padded to a multiple of 4 bytes), so that the BMP writer
// passes them on unchanged and the PNG writer only walks them backwards.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  // 4 or 8: palette indexes; 24: blue, green, red; 32: blue, green, red and
  // a fourth byte that is alpha when it varies.
  uint32_t bitCount = 0;
  // 4 bytes per entry (blue, green, red, and a fourth byte kept as the
  // decoder found it); none for 24 and 32 bits.
  MemBuffer palette;
  MemBuffer pixels;   // height × Stride() bytes

  uint32_t PaletteCount() const { return static_cast<uint32_t>(palette.size() / 4); }
  uint64_t Stride() const { return PictureStride(bitCount, width); }
  static constexpr uint64_t PictureStride(uint32_t bits, uint64_t columns) {
    return ((uint64_t{bits} * columns + 31) / 32) * 4;
  }
  const uint8_t* Row(uint32_t fromBottom) const {
    return pixels.data() + Stride() * fromBottom;
  }
};

}  // namespace norvane
