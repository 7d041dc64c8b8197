// PNG writing: palette PNGs for 1-, 4- and 8-bit bitmaps, RGB or RGBA for
// 16-, 24- and 32-bit ones, each stamped with a tIME chunk and a "Created
// Time" text chunk. The rows are filtered as libpng filters them and the
// image data is deflated by libdeflate.
#pragma once

#include <cstdint>

#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

// level: 0 (stored, no compression) to 9 (smallest), compared unsigned;
// anything else means the default, 6.
// Writes a decoded picture as it is: a palette PNG for 4 and 8 bits, RGB for
// 24 bits and for 32 bits without alpha, RGBA for 32 bits with alpha; the
// rows are read where they lie.
[[nodiscard]] int PngWritePicture(Stream* output, const Picture& picture, int32_t level);
[[nodiscard]] int PngWriteMemory(Stream* output, const uint8_t* block, uint64_t length,
                                 int32_t level);
[[nodiscard]] int PngWriteBitmap(Stream* output, const uint8_t* info, const uint8_t* pixels,
                                 int32_t level);
// rows: the top row first; colourTable: RGBQUAD entries.
[[nodiscard]] int PngWritePalette(Stream* output, uint8_t* const* rows, int32_t width,
                                  int32_t height, int32_t bitDepth, const uint8_t* colourTable,
                                  uint32_t colourCount, int32_t level);
// rows of blue, green, red (and alpha) bytes, the top row first.
[[nodiscard]] int PngWriteTrueColour(Stream* output, uint8_t* const* rows, int32_t width,
                                     int32_t height, int withAlpha, int32_t level);

}  // namespace norvane
