/*
 * Writes pictures and bitmaps as uncompressed bottom-up BMP files, and compares pictures by what
 * such files would show. PictureWriteBmp takes a decoded picture whose rows are already in file
 * order; BitmapWrite takes a raw header and pixels, which it first expands, repacks or flips as
 * needed. Both drop a fourth channel that is all 0 or all 255, and PictureSamePixels follows the
 * same rule so that its answer matches the written files. Sizes are computed in 64 bits and
 * narrowed for the headers afterwards.
 */
#include "output/bitmap.h"

#include <cstring>

#include "core/byte_order.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

constexpr uint64_t kU32Limit = uint64_t{1} << 32;
// Repacked 24-bit rows go out in pieces of about this size.
constexpr uint64_t kRepackChunkBytes = 64 * 1024;

// Whether the picture's fields describe rows it holds, in a layout a BMP
// file can carry.
bool PictureShapeValid(const Picture& picture) {
  // Width and height go into signed 32-bit header fields, where a larger value would turn negative
  // and a negative height means top-down rows.
  if (picture.width == 0 || picture.height == 0 || picture.width > INT32_MAX ||
      picture.height > INT32_MAX) {
    return false;
  }
  switch (picture.bitCount) {
    case 4:
    case 8:
      // An indexed picture needs at least one colour and no more than its indexes can name: 16 for
      // 4 bits, 256 for 8.
      if (picture.PaletteCount() == 0 || picture.PaletteCount() > (1u << picture.bitCount)) {
        return false;
      }
      break;
    case 24:
    case 32:
      break;
    default:
      return false;
  }
  // Dividing the size by the height avoids a product of stride and height that could overflow. The
  // height is known to be nonzero by now.
  return picture.pixels.size() / picture.height >= picture.Stride();
}

// Where the pixels of a bitmap block start (the block passed the checks).
const uint8_t* BlockPixels(const uint8_t* block) {
  return block + kBitmapFileHeaderSize + BitmapHeaderSize(block + kBitmapFileHeaderSize);
}

}  // namespace

void BitmapFileHeaderWrite(uint8_t* header, uint32_t fileSize, uint32_t pixelOffset) {
  header[0] = kBitmapSignature0;
  header[1] = kBitmapSignature1;
  WriteU32Le(header + 2, fileSize);
  WriteU16Le(header + 6, 0);
  WriteU16Le(header + 8, 0);
  WriteU32Le(header + 10, pixelOffset);
}

void BitmapInfoWrite(uint8_t* info, const BitmapInfo& fields) {
  WriteU32Le(info, fields.size);
  WriteI32Le(info + 4, fields.width);
  WriteI32Le(info + 8, fields.height);
  WriteU16Le(info + 12, fields.planes);
  WriteU16Le(info + 14, fields.bitCount);
  WriteU32Le(info + 16, fields.compression);
  WriteU32Le(info + 20, fields.sizeImage);
  WriteI32Le(info + 24, fields.xPelsPerMeter);
  WriteI32Le(info + 28, fields.yPelsPerMeter);
  WriteU32Le(info + 32, fields.clrUsed);
  WriteU32Le(info + 36, fields.clrImportant);
}

// Compares every fourth byte with the first one. A first value between 1 and 254 already settles
// the answer, and so does any later value that differs from a first value of 0 or 255. Rows of
// 32-bit pixels have no padding, so the whole picture can be walked as one flat array.
int PictureHasAlpha(const Picture& picture) {
  if (picture.bitCount != 32 || !PictureShapeValid(picture)) return 0;
  const uint8_t* pixels = picture.pixels.data();
  const uint8_t first = pixels[3];
  if (first != 0 && first != 255) return 1;
  const uint64_t count = uint64_t{picture.width} * picture.height;
  for (uint64_t i = 0; i < count; ++i) {
    if (pixels[4 * i + 3] != first) return 1;
  }
  return 0;
}

namespace {

// The colour and alpha a picture shows at column x of a row, as blue,
// green, red, alpha.
uint32_t ShownPixel(const Picture& picture, const uint8_t* row, uint32_t x, bool alpha) {
  const uint8_t* p = nullptr;
  switch (picture.bitCount) {
    case 4:
      // The high four bits are the left pixel: a byte 0x3A gives entry 3 at an even column and
      // entry 10 at the odd one after it.
      p = picture.palette.data() + 4 * ((x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu);
      break;
    case 8: p = picture.palette.data() + 4 * row[x]; break;
    case 24: p = row + 3 * x; break;
    default: p = row + 4 * x; break;
  }
  // An index past the palette shows as black, as a reader without the entry
  // would draw it.
  if (picture.bitCount <= 8 && p + 4 > picture.palette.data() + picture.palette.size()) return 0xFF000000u;
  // Only a 32-bit picture with a telling alpha shows its fourth byte. Everything else counts as
  // opaque, so a palette entry's fourth byte never makes two colours differ.
  const uint32_t shownAlpha = picture.bitCount == 32 && alpha ? p[3] : 0xFFu;
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (shownAlpha << 24);
}

}  // namespace

int PictureSamePixels(const Picture& a, const Picture& b) {
  if (!PictureShapeValid(a) || !PictureShapeValid(b) || a.width != b.width ||
      a.height != b.height) {
    return 0;
  }
  const bool alphaA = PictureHasAlpha(a) != 0;
  const bool alphaB = PictureHasAlpha(b) != 0;
  // If only one picture has a telling alpha, the other is opaque throughout, so at least one pixel
  // must differ.
  if (alphaA != alphaB) return 0;
  // The same layout: the rows' bytes without their padding tell.
  const bool sameBytes = a.bitCount == b.bitCount && a.bitCount >= 24 &&
                         (a.bitCount == 24 || alphaA);
  // Bytes of a row that hold pixels, rounded up: 24 bits at width 5 use 15 bytes of a 16-byte row.
  // The last byte is padding and may differ between equal pictures.
  const uint64_t used = (uint64_t{a.bitCount} * a.width + 7) / 8;
  for (uint32_t y = 0; y < a.height; ++y) {
    const uint8_t* rowA = a.Row(y);
    const uint8_t* rowB = b.Row(y);
    if (sameBytes) {
      if (std::memcmp(rowA, rowB, static_cast<size_t>(used)) != 0) return 0;
      continue;
    }
    for (uint32_t x = 0; x < a.width; ++x) {
      if (ShownPixel(a, rowA, x, alphaA) != ShownPixel(b, rowB, x, alphaB)) return 0;
    }
  }
  return 1;
}

int PictureWriteBmp(Stream* output, const Picture& picture) {
  if (output == nullptr || !PictureShapeValid(picture)) return 0;
  // An alpha channel that says nothing is dropped: the file is written in
  // 24 bits.
  const bool dropAlpha = picture.bitCount == 32 && !PictureHasAlpha(picture);
  const uint32_t bits = dropAlpha ? 24 : picture.bitCount;
  const uint64_t stride = Picture::PictureStride(bits, picture.width);
  const uint64_t pixelBytes = stride * picture.height;
  const uint32_t entries = bits <= 8 ? picture.PaletteCount() : 0;
  const uint64_t headerBytes = kBitmapInfoHeaderSize + uint64_t{4} * entries;
  const uint64_t total = kBitmapFileHeaderSize + headerBytes + pixelBytes;
  // The file size is a 32-bit header field. This check also covers the narrowing casts below,
  // since the offset and the pixel size are both smaller than the total.
  if (total >= kU32Limit) return 0;

  uint8_t headers[kBitmapHeadersSize];
  BitmapFileHeaderWrite(headers, static_cast<uint32_t>(total),
                        static_cast<uint32_t>(kBitmapFileHeaderSize + headerBytes));
  BitmapInfo info{};
  info.size = kBitmapInfoHeaderSize;
  info.width = static_cast<int32_t>(picture.width);
  info.height = static_cast<int32_t>(picture.height);
  info.planes = 1;
  info.bitCount = static_cast<uint16_t>(bits);
  info.compression = kBitmapRgb;
  info.sizeImage = static_cast<uint32_t>(pixelBytes);
  // A full palette is the one a zero count means.
  info.clrUsed = bits <= 8 && entries != (1u << bits) ? entries : 0;
  BitmapInfoWrite(headers + kBitmapFileHeaderSize, info);
  if (!StreamWriteExact(output, headers, sizeof(headers))) return 0;
  // The palette is held as four-byte entries in blue, green, red order, which is the file's own
  // form, so it goes out unchanged.
  if (entries != 0 && !StreamWriteExact(output, picture.palette.data(), 4 * entries)) return 0;
  if (!dropAlpha) {
    return StreamWriteExact(output, picture.pixels.data(), static_cast<uint32_t>(pixelBytes));
  }

  // Three bytes of each pixel, a few rows at a time through one small buffer.
  const uint64_t rowsPerChunk = stride >= kRepackChunkBytes ? 1 : kRepackChunkBytes / stride;
  // At width 100 the 24-bit stride is 300, so 65536 / 300 gives 218 rows a piece. A row of 64 KiB
  // or more gets a buffer of exactly one row.
  MemBuffer chunk;
  if (!chunk.Allocate(static_cast<size_t>(stride * rowsPerChunk))) return 0;
  const uint64_t width = picture.width;
  for (uint32_t row = 0; row < picture.height;) {
    const uint32_t rows =
        static_cast<uint32_t>(rowsPerChunk < picture.height - row ? rowsPerChunk
                                                                  : picture.height - row);
    for (uint32_t k = 0; k < rows; ++k) {
      const uint8_t* source = picture.Row(row + k);
      uint8_t* target = chunk.data() + stride * k;
      for (uint64_t x = 0; x < width; ++x) {
        target[3 * x] = source[4 * x];
        target[3 * x + 1] = source[4 * x + 1];
        target[3 * x + 2] = source[4 * x + 2];
      }
      // The buffer is reused and starts with unknown contents, so the padding is cleared for every
      // row.
      MemFill(target + 3 * width, 0, static_cast<size_t>(stride - 3 * width));
    }
    if (!StreamWriteExact(output, chunk.data(), static_cast<uint32_t>(stride * rows))) return 0;
    row += rows;
  }
  return 1;
}

// Settles first where the header and pixels come from: a block expanded from run-length data, a
// block repacked to 24 bits, or the caller's own memory. The header is then copied and normalised,
// so the caller's data is never changed. A failure while writing can leave part of the file in the
// stream.
int BitmapWrite(Stream* output, const uint8_t* info, const uint8_t* pixels) {
  if (output == nullptr || info == nullptr || pixels == nullptr) return 0;
  uint8_t* made = nullptr;
  uint64_t madeSize = 0;
  if (!BitmapExpandRle(info, pixels, &made, &madeSize)) return 0;
  // Takes ownership at once so that every return frees the block. It is empty when the bitmap was
  // not run-length coded.
  MemHolder<uint8_t> madeBlock(made);
  const uint8_t* useInfo = info;
  const uint8_t* usePixels = pixels;
  if (madeBlock != nullptr) {
    useInfo = madeBlock.get() + kBitmapFileHeaderSize;
    usePixels = BlockPixels(madeBlock.get());
  } else if (BitmapInfoRead(info).bitCount == 32 && !BitmapHasAlpha(info, pixels)) {
    // An alpha channel that says nothing is dropped: the file is written in
    // 24 bits, repacked in place in the converted block.
    if (!BitmapTo32(info, pixels, &made, &madeSize)) return 0;
    madeBlock.reset(made);
    uint8_t* convertedInfo = madeBlock.get() + kBitmapFileHeaderSize;
    BitmapInfo fields = BitmapInfoRead(convertedInfo);
    const uint64_t width = static_cast<uint64_t>(fields.width);
    const uint64_t stride24 = 4 * ((24 * width + 31) / 32);
    uint8_t* area = madeBlock.get() + kBitmapHeadersSize;
    for (uint64_t k = 0; k < static_cast<uint64_t>(fields.height); ++k) {
      // Packing in place works because a 24-bit row is never longer than the 32-bit one: at width
      // 5 the strides are 16 and 20. Each target row, padding included, ends no later than the
      // next source row starts. Rows and pixels must therefore be taken in ascending order.
      const uint8_t* source = area + k * width * 4;
      uint8_t* target = area + k * stride24;
      for (uint64_t x = 0; x < width; ++x) {
        target[3 * x] = source[4 * x];
        target[3 * x + 1] = source[4 * x + 1];
        target[3 * x + 2] = source[4 * x + 2];
      }
      MemFill(target + 3 * width, 0, static_cast<size_t>(stride24 - 3 * width));
    }
    // sizeImage still holds the larger 32-bit size. BitmapLayoutGet accepts a size above what the
    // rows need, and the written header gets the exact one.
    fields.bitCount = 24;
    fields.compression = kBitmapRgb;
    BitmapInfoWrite(convertedInfo, fields);
    useInfo = convertedInfo;
    usePixels = area;
  }

  BitmapLayout layout;
  if (!BitmapLayoutGet(useInfo, &layout)) return 0;
  MemHolder<uint8_t> header(static_cast<uint8_t*>(MemAlloc(layout.headerBytes)));
  if (header == nullptr) return 0;
  MemMove(header.get(), useInfo, layout.headerBytes);

  const uint64_t pixelBytes = uint64_t{layout.stride} * layout.rows;
  uint8_t fileHeader[kBitmapFileHeaderSize];
  BitmapFileHeaderWrite(fileHeader,
                  static_cast<uint32_t>(kBitmapFileHeaderSize + layout.headerBytes + pixelBytes),
                  kBitmapFileHeaderSize + layout.headerBytes);
  BitmapInfo written = layout.info;
  // Always positive, because top-down rows are turned round when they are written below.
  written.height = static_cast<int32_t>(layout.rows);
  written.planes = 1;
  written.sizeImage = static_cast<uint32_t>(pixelBytes);
  written.xPelsPerMeter = 0;
  written.yPelsPerMeter = 0;
  // An indexed bitmap with clrUsed 0 has a full table, so the limit at 8 bits is 256 and a count
  // of 300 is written as 0, meaning all colours matter.
  const uint32_t importantLimit =
      written.bitCount < 16 ? BitmapColourCount(layout.info) : layout.info.clrUsed;
  if (written.clrImportant > importantLimit) written.clrImportant = 0;
  BitmapInfoWrite(header.get(), written);

  if (!StreamWriteExact(output, fileHeader, sizeof(fileHeader))) return 0;
  if (!StreamWriteExact(output, header.get(), layout.headerBytes)) return 0;
  if (layout.topDown) {
    // Writes the last stored row first. The test comes before the decrement, so three rows go out
    // as 2, 1, 0 without the unsigned counter wrapping.
    for (uint32_t k = layout.rows; k-- > 0;) {
      if (!StreamWriteExact(output, usePixels + uint64_t{k} * layout.stride, layout.stride)) {
        return 0;
      }
    }
    return 1;
  }
  return StreamWriteExact(output, usePixels, static_cast<uint32_t>(pixelBytes));
}

int BitmapWriteMemory(Stream* output, const uint8_t* block, uint64_t length) {
  // The check has to pass before BlockPixels, which trusts the header to find the pixels.
  if (!BitmapCheckMemory(block, length, nullptr)) return 0;
  return BitmapWrite(output, block + kBitmapFileHeaderSize, BlockPixels(block));
}

}  // namespace norvane
