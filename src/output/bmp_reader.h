// Reading Windows bitmaps that come from outside: the info header and what
// it describes, run-length expansion, conversion to 32 bits per pixel, the
// alpha test and the loading of a bitmap from an ItemRange. Decoded pictures
// never pass through here; only members that really are BMP files do.
//
// A bitmap is (info, pixels): info points at a BITMAPINFOHEADER followed by
// its masks and colour table, pixels at its pixel data. A bitmap block is a
// whole BMP file image in one MemAlloc block; blocks handed out belong to the
// caller, who frees them with MemFree.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "core/picture.h"
#include "core/stream.h"

namespace norvane {

constexpr uint32_t kBitmapMaskBytes = 12;

constexpr uint32_t kBitmapRgb = 0;
constexpr uint32_t kBitmapRle8 = 1;
constexpr uint32_t kBitmapRle4 = 2;
constexpr uint32_t kBitmapBitfields = 3;

// The fields of a BITMAPINFOHEADER.
struct BitmapInfo {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};

BitmapInfo BitmapInfoRead(const uint8_t* info);
void BitmapInfoWrite(uint8_t* info, const BitmapInfo& fields);
// Colours a palette bitmap may index: biClrUsed, or all 2^bits when 0.
uint32_t BitmapColourCount(const BitmapInfo& info);
// The 14-byte BITMAPFILEHEADER.
void BitmapFileHeaderWrite(uint8_t* header, uint32_t fileSize, uint32_t pixelOffset);

// What an accepted info header describes.
struct BitmapLayout {
  BitmapInfo info;
  uint32_t maskBytes;    // 12 with channel masks, else 0
  uint32_t tableBytes;   // colour table bytes after the masks
  uint32_t headerBytes;  // 40 + masks + colour table
  uint32_t stride;       // bytes of one uncompressed pixel row
  uint32_t rows;         // |biHeight|
  uint32_t imageBytes;   // pixel bytes stored (biSizeImage when run-length compressed)
  bool topDown;
  bool rle;
};

// Validates the info header at info (followed in memory by its masks and
// colour table when it has them); 0 when it is not accepted.
[[nodiscard]] int BitmapLayoutGet(const uint8_t* info, BitmapLayout* layout);

// Header bytes (info header, masks, colour table) or 0 when refused.
uint32_t BitmapHeaderSize(const uint8_t* info);
// Pixel data bytes or 0 when refused.
uint32_t BitmapImageSize(const uint8_t* info);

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
