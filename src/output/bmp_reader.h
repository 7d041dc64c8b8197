// Reading Windows bitmaps that come from outside: the info header and what
// it describes, run-length expansion, conversion to 32 bits per pixel, the
// alpha test, the loading of a bitmap from an ItemRange and the reading of a
// BMP file into a Picture. Decoded pictures never pass through here; only
// members and edited files that really are BMP files do.
//
// A bitmap is (info, pixels): info points at a BITMAPINFOHEADER followed by
// its masks and colour table, pixels at its pixel data. A bitmap block is a
// whole BMP file image in one MemAlloc block; blocks handed out belong to the
// caller, who frees them with MemFree.
#pragma once

#include <cstdint>

#include "core/error_context.h"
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
// Colours a palette bitmap may index: biClrUsed, or all 2^bits when 0.
uint32_t BitmapColourCount(const BitmapInfo& info);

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

// Where the channels of 16- and 32-bit pixels are: each a contiguous run of
// bits (or 0); a pixel gets noAlpha as its fourth byte when alpha is 0.
struct BitmapChannels {
  uint32_t red;
  uint32_t green;
  uint32_t blue;
  uint32_t alpha;
  uint8_t noAlpha;
};

// The channels of the bitmap at info (40-byte header): its masks, or the
// defaults without them; for 32 bits the bits no colour takes are alpha when
// they are contiguous, 16 bits have none. 0 for a colour mask that is not
// contiguous.
[[nodiscard]] int BitmapChannelsGet(const uint8_t* info, BitmapChannels* channels);

// One stored row of width 16-, 24- or 32-bit pixels as blue, green, red and
// a fourth byte each (0 for 24 bits); each channel's value is stretched to
// 0..255, truncated.
void BitmapRowTo32(const uint8_t* source, uint32_t bits, const BitmapChannels& channels,
                   uint64_t width, uint8_t* target);

// ---- BMP files as picture editors save them ----
// Beside the 40-byte info header, editors write OS/2's 12-byte core header
// (16-bit sizes, 3-byte colour entries, always bottom-up) and the 108- and
// 124-byte V4 and V5 headers, which hold the channel masks and an alpha mask
// themselves and add colour-space fields (and, in V5, a colour profile
// somewhere in the file) that the pixels do not need.
constexpr uint32_t kBitmapCoreHeaderSize = 12;
constexpr uint32_t kBitmapV4HeaderSize = 108;
constexpr uint32_t kBitmapV5HeaderSize = 124;

// What a BMP file image holds, whatever its info header.
struct BitmapFileView {
  BitmapLayout layout;       // as the 40-byte form of its header tells it
  const uint8_t* table;      // the colour table
  uint32_t entryBytes;       // of one colour: 4, or 3 with the core header
  uint32_t entries;          // colours the table holds
  const uint8_t* pixels;     // layout.imageBytes bytes of pixel data
  BitmapChannels channels;   // of 16- and 32-bit pixels
};

// Takes the BMP file image of size bytes at file apart. A 40-byte header is
// read exactly as the output stage's bitmap test reads it (the pixels right
// after the colour table); the other forms have their pixels where the file
// header says, and a V4 or V5 header with BI_BITFIELDS its own masks, which
// must not overlap (32 bits without an alpha mask are opaque, 16 bits get
// 0 as with the 40-byte header). 0 when the file is refused.
[[nodiscard]] int BitmapFileViewGet(const uint8_t* file, uint64_t size, BitmapFileView* view);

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

// Reads the BMP file image held by size bytes at data into picture
// (replaced), with the 40-byte info header, OS/2's 12-byte one or the 108-
// and 124-byte ones editors write (BitmapFileViewGet): 4- and 8-bit palette
// bitmaps keep their palette, 1-bit ones become 8 bits, 24-bit ones stay 24
// bits, 16 and 32 bits (bit fields included) become 32 bits as the bitmap
// reader converts them; run-length data is expanded and top-down rows are
// turned over. Whatever the header, the same pixels give the same picture.
// A picture of more pixels than the ErrorContext's limit, a damaged file and
// a failed allocation are refused with a message; nothing is half-filled.
// 1 or 0.
[[nodiscard]] int BmpReadPicture(const uint8_t* data, uint64_t size, Picture* picture,
                                 ErrorContext* errorContext);

}  // namespace norvane
