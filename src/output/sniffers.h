// Content checks: is an item a PNG image, an Ogg stream, a RIFF WAVE sound or
// a Windows bitmap? They answer without a message and leave the stream where
// they found it; only reading failures set the error flag.
#pragma once

#include <cstdint>

#include "core/stream.h"

namespace norvane {

constexpr uint32_t kBitmapFileHeaderSize = 14;
constexpr uint32_t kBitmapInfoHeaderSize = 40;
constexpr uint32_t kBitmapHeadersSize = kBitmapFileHeaderSize + kBitmapInfoHeaderSize;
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

// Each check reads the ItemRange (current position, length; kWholeStream for
// the rest) and returns the verdict. error may be none.
[[nodiscard]] int PngCheck(Stream* stream, uint64_t length, int* error);
[[nodiscard]] int OggCheck(Stream* stream, uint64_t length, int* error);
[[nodiscard]] int RiffWaveCheck(Stream* stream, uint64_t length, int* error);
[[nodiscard]] int BitmapCheck(Stream* stream, uint64_t length, int* error);
// The bitmap test on a BMP file image in memory; never sets the error flag.
[[nodiscard]] int BitmapCheckMemory(const uint8_t* image, uint64_t length, int* error);

}  // namespace norvane
