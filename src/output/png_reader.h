// Reading pictures that come from outside (edited conversions) into a
// Picture: PNG through libpng, BMP through the bitmap reader.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

// Reads the PNG held by size bytes at data into picture (replaced):
// - a palette PNG without transparency: 8 bits with its palette (4 bits for
//   a 4-bit PNG), the fourth byte of each entry 0;
// - grey or RGB without transparency: 24 bits;
// - anything with an alpha channel or transparency: 32 bits, the fourth
//   byte alpha.
// 16-bit channels are scaled to 8 bits. A picture of more pixels than the
// ErrorContext's limit, a damaged or truncated PNG and a failed allocation
// are refused with a message; nothing is half-filled. 1 or 0.
[[nodiscard]] int PngReadPicture(const uint8_t* data, uint64_t size, Picture* picture,
                                 ErrorContext* errorContext);

// The same from the range of stream from its position, length bytes
// (kWholeStream: the rest); the stream is put back.
[[nodiscard]] int PngReadPictureStream(Stream* stream, uint64_t length, Picture* picture,
                                       ErrorContext* errorContext);

// Reads the BMP file image held by size bytes at data into picture
// (replaced), with the 40-byte info header, OS/2's 12-byte one or the 108-
// and 124-byte ones editors write (BitmapFileViewGet): 4- and 8-bit palette
// bitmaps keep their palette, 1-bit ones become 8 bits, 24-bit ones stay 24
// bits, 16 and 32 bits (bit fields included) become 32 bits as the bitmap
// reader converts them; run-length data is expanded and top-down rows are
// turned over. Whatever the header, the same pixels give the same picture.
// Refused with a message like PngReadPicture. 1 or 0.
[[nodiscard]] int BmpReadPicture(const uint8_t* data, uint64_t size, Picture* picture,
                                 ErrorContext* errorContext);

}  // namespace norvane
