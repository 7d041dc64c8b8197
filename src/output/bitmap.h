// The BMP writer, which always writes an uncompressed bottom-up file: from a
// decoded picture as it is, or from a bitmap read from a BMP member; and the
// writers of the two headers, which the reader's conversions use as well.
#pragma once

#include <cstdint>

#include "core/picture.h"
#include "core/stream.h"
#include "output/bmp_reader.h"

namespace norvane {

// Writes the fields of a BITMAPINFOHEADER (40 bytes) at info.
void BitmapInfoWrite(uint8_t* info, const BitmapInfo& fields);
// Writes the 14-byte BITMAPFILEHEADER at header.
void BitmapFileHeaderWrite(uint8_t* header, uint32_t fileSize, uint32_t pixelOffset);

// 1 when a 32-bit picture's fourth bytes are neither all 0 nor all 255: the
// same test as BitmapHasAlpha, on the same rows.
[[nodiscard]] int PictureHasAlpha(const Picture& picture);
// 1 when two pictures show the same thing as their files do: the same size,
// and each pixel the same colour and, where a picture's alpha varies, the
// same alpha (one that does not vary is not written, so it shows as
// opaque). Palettes count by the colours they give, not by their order.
[[nodiscard]] int PictureSamePixels(const Picture& a, const Picture& b);
// Writes the picture as a BMP file, the headers from the stack and the rows
// straight from the picture; a 32-bit picture without alpha becomes 24 bits.
// Only StreamWrite is used on output.
[[nodiscard]] int PictureWriteBmp(Stream* output, const Picture& picture);

// Writes a BMP file; only StreamWrite is used on output.
[[nodiscard]] int BitmapWrite(Stream* output, const uint8_t* info, const uint8_t* pixels);
[[nodiscard]] int BitmapWriteMemory(Stream* output, const uint8_t* block, uint64_t length);

}  // namespace norvane
