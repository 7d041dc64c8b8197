// Writing ABM images: a fresh encode of pictures in any of the seven pixel
// encodings, and the re-encode of edited pictures in the layout of an
// existing member, so that a patched archive keeps what the game expects.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

// The type code a fresh encode of one picture takes when none is asked
// for: 0x08 for a palette picture (4 or 8 bits), 0x20 for 32 bits whose
// fourth byte is alpha (it varies, as the output stage reads it), 0x18 for
// everything else.
uint8_t AbmDefaultType(const Picture& picture);

// Writes a new ABM of the given type code to output at its position.
// pictures: count pictures (1 for the single-image types 0x08, 0x18, 0x20
// and 0xF8; 1 to 65535 for the frame types 0x01, 0x02 and 0x03), each of 4,
// 8, 24 or 32 bits, 1 to 65535 pixels wide and high:
// - 0x08: up to 256 colours (a palette picture keeps its palette, a true
//   colour one gets the palette of its colours), no alpha;
// - 0xF8: up to 256 colours, any alpha;
// - 0x18, 0x01: no alpha; the frames of 0x01 all of one size;
// - 0x20, 0x03: any alpha; the frames of 0x03 all of one size;
// - 0x02: any alpha, each image its own size.
// A 32-bit picture's fourth byte is alpha only when it varies, as the
// output stage reads it; otherwise the picture is opaque. A picture that
// the encoding cannot hold is refused with a message (the caller adds the
// file's name). Fully transparent pixels are stored as the format stores
// them: red 0 in the colour-byte types (blue and green kept), black in
// 0xF8.
// 1, or 0 with the message recorded; output may then hold part of the file.
[[nodiscard]] int AbmEncode(Stream* output, uint8_t typeCode, const Picture* pictures,
                            uint32_t count, ErrorContext* errorContext);

// Writes the member old (the range of oldStream from its position,
// oldLength bytes; the stream is put back) again with new pictures: the same
// type code, frame table and frame count, and every header byte that the
// conversion does not read (the file header's size field follows the new
// length when it held the old one). pictures: one pointer per item that the
// converter makes of old, in its order (frames, or the images of 0x02);
// none keeps the picture old decodes to. Each picture must have its item's
// size; 8-bit members keep their palette, and a colour not in it is
// refused, as is alpha that the encoding cannot hold. When every picture
// equals what old decodes to, the result is old byte for byte.
// 1, or 0 with the message recorded (old not being ABM included).
[[nodiscard]] int AbmReencode(Stream* output, Stream* oldStream, uint64_t oldLength,
                              const Picture* const* pictures, uint32_t count,
                              ErrorContext* errorContext);

}  // namespace norvane
