// The bitmap layout of a decoded ABM image, and the complete Windows BMP
// file image of one whose rows no bitmap reader would take: the file
// header, the 40-byte info header, the palette for 8 bits and the rows.
#pragma once

#include <cstdint>

namespace norvane {

// The file image's size and pixel offset for a BITMAPINFOHEADER of a
// decoded image (8, 24 or 32 bits, bottom-up); in 64 bits, so that a size
// that does not fit in 32 bits can be told apart.
struct AbmBitmapLayout {
  uint32_t pixelOffset;  // 1078 for 8 bits, otherwise 54
  uint64_t imageSize;    // stride × height
  uint64_t total;        // pixelOffset + imageSize
};
AbmBitmapLayout AbmBitmapLayoutOf(const uint8_t* info);

// Whether the rows of a decoded image are narrow enough for a bitmap
// header (the bits of one row, rounded up to a multiple of 32, fit in 32
// bits); an image whose rows are not is handed out as its file image.
[[nodiscard]] bool AbmRowsFitBitmap(const uint8_t* info);

// Writes the whole file image into out (layout.total bytes). palette: the
// 1024 palette bytes, used for 8 bits only.
void AbmWriteBitmapImage(uint8_t* out, const AbmBitmapLayout& layout, const uint8_t* info,
                         const uint8_t* palette, const uint8_t* rows);

}  // namespace norvane
