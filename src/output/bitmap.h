// Bitmap operations behind the image output: the alpha test, run-length
// expansion, conversion to 32 bits per pixel and the BMP writer, which always
// writes an uncompressed bottom-up file.
//
// A bitmap is (info, pixels): info points at a BITMAPINFOHEADER followed by
// its masks and colour table, pixels at its pixel data. A bitmap block is a
// whole BMP file image in one MemAlloc block; blocks handed out belong to the
// caller, who frees them with MemFree.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "core/stream.h"

namespace norvane {

// 1 when a 32-bit bitmap's fourth bytes are neither all 0 nor all 255.
[[nodiscard]] int BitmapHasAlpha(const uint8_t* info, const uint8_t* pixels);
[[nodiscard]] int BitmapHasAlphaMemory(const uint8_t* block, uint64_t length, int* error);
// The alpha test on the bitmap an ItemRange holds; the stream is left where
// it was. error is set when reading failed.
[[nodiscard]] int BitmapHasAlphaStream(Stream* stream, uint64_t length, int* error);

// Expands a run-length compressed bitmap into a new uncompressed bitmap
// block; any other accepted bitmap succeeds with no block (*block none).
[[nodiscard]] int BitmapExpandRle(const uint8_t* info, const uint8_t* pixels, uint8_t** block,
                                  uint64_t* blockSize);
// Decode run-length data into zero-filled rows, the first stored row first.
[[nodiscard]] int BitmapDecodeRle8(uint8_t* destination, uint64_t destinationSize,
                                   const uint8_t* source, uint64_t sourceSize, uint32_t width,
                                   uint32_t rows);
[[nodiscard]] int BitmapDecodeRle4(uint8_t* destination, uint64_t destinationSize,
                                   const uint8_t* source, uint64_t sourceSize, uint32_t width,
                                   uint32_t rows);

// Converts a 16-, 24- or 32-bit bitmap into a new 32-bit bottom-up bitmap
// block (blue, green, red, fourth byte).
[[nodiscard]] int BitmapTo32(const uint8_t* info, const uint8_t* pixels, uint8_t** block,
                             uint64_t* blockSize);

// Writes a BMP file; only StreamWrite is used on output.
[[nodiscard]] int BitmapWrite(Stream* output, const uint8_t* info, const uint8_t* pixels);
[[nodiscard]] int BitmapWriteMemory(Stream* output, const uint8_t* block, uint64_t length);
// Writes the bitmap an ItemRange holds; the input stream is left where it was.
[[nodiscard]] int BitmapWriteStream(Stream* output, Stream* stream, uint64_t length);

// A bitmap loaded whole from an ItemRange: 14 + header bytes + image bytes.
struct BitmapBlock {
  MemHolder<uint8_t> data;
  uint64_t size = 0;
};

// Loads the bitmap of an ItemRange whole. On 1 the caller uses the block and
// then seeks the stream back to *start. On 0 the stream has been put back
// already (when its position could be taken); error is set when reading,
// seeking or allocating failed, and stays clear for an item that is simply
// not a bitmap.
[[nodiscard]] int BitmapLoadStream(Stream* stream, uint64_t length, BitmapBlock* bitmap,
                                   uint64_t* start, int* error);

}  // namespace norvane
