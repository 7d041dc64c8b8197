// Reading PNG files that come from outside (edited conversions) into a
// Picture, through libpng.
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

}  // namespace norvane
