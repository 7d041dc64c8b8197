/*
 * Reads and validates BMP data and converts it to the layouts the rest of the program uses.
 * BitmapLayoutGet is the common gate: it turns a 40-byte header into checked sizes, and the size
 * queries, loading, run-length expansion and 32-bit conversion all start from it.
 * BitmapFileViewGet brings core, V4 and V5 headers into that same form, and BmpReadPicture builds
 * a Picture from the view. The older block functions return a whole BMP in newly allocated memory
 * that the caller must free. Functions that fill an output do so only after everything has
 * succeeded, apart from the run-length decoders, which write as they go.
 */
#include "output/bmp_reader.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/message.h"
#include "output/bitmap.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

constexpr uint64_t kU32Limit = uint64_t{1} << 32;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

constexpr uint32_t kDefault16Red = 0x7C00;
constexpr uint32_t kDefault16Green = 0x03E0;
constexpr uint32_t kDefault16Blue = 0x001F;
constexpr uint32_t kDefault32Red = 0x00FF0000;
constexpr uint32_t kDefault32Green = 0x0000FF00;
constexpr uint32_t kDefault32Blue = 0x000000FF;
constexpr uint32_t kDefault32Alpha = 0xFF000000;

// Where the pixels of a bitmap block start (the block passed the checks).
const uint8_t* BlockPixels(const uint8_t* block) {
  return block + kBitmapFileHeaderSize + BitmapHeaderSize(block + kBitmapFileHeaderSize);
}

// The mask must not be 0, or the loop would never end; callers test for that first. 0x03E0 gives
// 5.
int LowestSetBit(uint32_t mask) {
  int shift = 0;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// A zero mask counts as contiguous: it simply gives 0.
bool MaskContiguous(uint32_t mask) {
  if (mask == 0) return true;
  const uint64_t run = static_cast<uint64_t>(mask) >> LowestSetBit(mask);
  // Moved down to bit 0, an unbroken run is one less than a power of two, so adding 1 shares no
  // bit with it. 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0; 0x0500 becomes 5, and 5 & 6 is 4, so
  // it is refused.
  return (run & (run + 1)) == 0;
}

// Channel scaling: the masked value stretched to 0..255, truncated.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint64_t maximum = 1;

  // For a zero mask the defaults stay in place, and the maximum of 1 keeps it a valid divisor.
  explicit Channel(uint32_t m) : mask(m) {
    if (mask == 0) return;
    shift = LowestSetBit(mask);
    maximum = mask >> shift;
    if (maximum == 0) maximum = 1;
  }
  uint8_t Scale(uint32_t pixel) const {
    if (mask == 0) return 0;
    // Held in 64 bits because a wide mask times 255 would overflow 32. With five bits, 31 gives
    // 255 and 16 gives 4080 / 31 = 131.
    const uint64_t value = (pixel & mask) >> shift;
    return static_cast<uint8_t>(value * 255 / maximum);
  }
};

// Reads the data as two-byte codes. A nonzero first byte repeats the second byte's colour that
// many times. After a zero first byte, 0 ends the row, 1 ends the picture, 2 moves the position by
// the next two bytes, and 3 or more announces that many literal pixels. Pixels that no code covers
// keep index 0 from the fill. Data that runs out before the picture ends is a failure, although
// the destination has been partly written by then.
int DecodeRle(uint8_t* destination, uint64_t destinationSize, const uint8_t* source,
              uint64_t sourceSize, uint32_t width, uint32_t rows, uint32_t bits) {
  if (destination == nullptr || source == nullptr || width == 0 || rows == 0) return 0;
  const uint64_t stride = 4 * ((uint64_t{width} * bits + 31) / 32);
  const uint64_t total = stride * rows;
  if (destinationSize < total) return 0;
  MemFill(destination, 0, static_cast<size_t>(total));

  // 64-bit places, so that many deltas cannot wrap around into the picture.
  uint64_t row = 0;
  uint64_t x = 0;
  uint64_t at = 0;
  // Writes one index at the current row. With 4 bits, two columns share a byte, so the other half
  // is kept: even columns use the high half, odd ones the low half. Callers check the row and
  // column beforehand.
  auto put = [&](uint64_t column, uint8_t value) {
    uint8_t* line = destination + row * stride;
    if (bits == 8) {
      line[column] = value;
    } else if ((column & 1) == 0) {
      line[column / 2] = static_cast<uint8_t>((line[column / 2] & 0x0F) | (value << 4));
    } else {
      line[column / 2] = static_cast<uint8_t>((line[column / 2] & 0xF0) | (value & 0x0F));
    }
  };
  for (;;) {
    // at never passes sourceSize, because every advance is checked first, so this subtraction
    // cannot wrap.
    if (sourceSize - at < 2) return 0;
    const uint32_t count = source[at];
    const uint32_t value = source[at + 1];
    at += 2;
    if (count > 0) {
      // A move may leave the picture; it is refused only when something is drawn there. x is
      // compared with width first because width - x would wrap for a larger x.
      if (row >= rows || x > width || count > width - x) return 0;
      for (uint32_t i = 0; i < count; ++i) {
        // A 4-bit run alternates between the two halves of its value: five pixels of 0x3A are 3,
        // 10, 3, 10, 3. The alternation starts with the run, not with the column, so it also holds
        // when x is odd.
        const uint8_t pixel = bits == 8 ? static_cast<uint8_t>(value)
                              : (i & 1) == 0 ? static_cast<uint8_t>(value >> 4)
                                             : static_cast<uint8_t>(value & 0x0F);
        put(x + i, pixel);
      }
      x += count;
    } else if (value == 0) {
      ++row;
      x = 0;
      // Ending the last row completes the picture, even when no end code follows.
      if (row == rows) return 1;
    } else if (value == 1) {
      return 1;
    } else if (value == 2) {
      if (sourceSize - at < 2) return 0;
      x += source[at];
      row += source[at + 1];
      at += 2;
    } else {
      // Literal data is padded to an even length. Five 4-bit pixels take 3 bytes, so 4 are
      // consumed; five 8-bit pixels take 5 and consume 6.
      const uint64_t bytes = bits == 8 ? value : (value + 1) / 2;
      const uint64_t padded = bytes + (bytes & 1);
      if (row >= rows || sourceSize - at < padded || x > width || value > width - x) return 0;
      for (uint32_t i = 0; i < value; ++i) {
        const uint8_t pixel = bits == 8 ? source[at + i]
                              : (i & 1) == 0 ? static_cast<uint8_t>(source[at + i / 2] >> 4)
                                             : static_cast<uint8_t>(source[at + i / 2] & 0x0F);
        put(x + i, pixel);
      }
      at += padded;
      x += value;
    }
  }
}

// Colour table bytes when biClrUsed is 0, by bit count.
uint32_t DefaultTableBytes(uint16_t bitCount) {
  // Four bytes for each possible index, so 1024 at 8 bits and 8 at 1 bit. Deeper pixels need no
  // table.
  return bitCount <= 8 ? 4u << bitCount : 0;
}

// Returns 0 so that a caller can record the message and fail in one statement.
int Refuse(ErrorContext* errorContext, const char* message) {
  ErrorContextSetError(errorContext, message);
  return 0;
}

}  // namespace

// A zero count means a full table for indexed pixels, but no table at all from 16 bits up.
uint32_t BitmapColourCount(const BitmapInfo& info) {
  if (info.clrUsed != 0 || info.bitCount >= 16) return info.clrUsed;
  return 1u << info.bitCount;
}

// Reads 40 bytes from info and checks nothing, so the caller must know that they are there.
BitmapInfo BitmapInfoRead(const uint8_t* info) {
  BitmapInfo fields{};
  fields.size = ReadU32Le(info);
  fields.width = ReadI32Le(info + 4);
  fields.height = ReadI32Le(info + 8);
  fields.planes = ReadU16Le(info + 12);
  fields.bitCount = ReadU16Le(info + 14);
  fields.compression = ReadU32Le(info + 16);
  fields.sizeImage = ReadU32Le(info + 20);
  fields.xPelsPerMeter = ReadI32Le(info + 24);
  fields.yPelsPerMeter = ReadI32Le(info + 28);
  fields.clrUsed = ReadU32Le(info + 32);
  fields.clrImportant = ReadU32Le(info + 36);
  return fields;
}

// Accepts or refuses a header and derives every size from it. It reads only the 40 bytes of the
// header, not the masks, the table or the pixels, and cannot tell whether those are present; the
// caller has to compare the sizes with its data. The layout is filled only after all the checks,
// so on 0 it is left as it was.
int BitmapLayoutGet(const uint8_t* info, BitmapLayout* layout) {
  if (info == nullptr || layout == nullptr) return 0;
  const BitmapInfo fields = BitmapInfoRead(info);
  if (fields.size != kBitmapInfoHeaderSize) return 0;

  bool masks = false;
  bool rle = false;
  switch (fields.bitCount) {
    case 1:
    case 24:
      if (fields.compression != kBitmapRgb) return 0;
      break;
    case 4:
    case 8: {
      const uint32_t rleKind = fields.bitCount == 4 ? kBitmapRle4 : kBitmapRle8;
      // Run-length data must be bottom-up. With a negative height it falls through to the next
      // test and is refused there.
      if (fields.compression == rleKind && fields.height > 0) {
        rle = true;
      } else if (fields.compression != kBitmapRgb) {
        return 0;
      }
      break;
    }
    case 16:
    case 32:
      if (fields.compression == kBitmapBitfields) {
        masks = true;
      } else if (fields.compression != kBitmapRgb) {
        return 0;
      }
      break;
    default:
      return 0;
  }

  // Computed in 64 bits, since clrUsed comes from the file and four times it can exceed 32 bits.
  const uint64_t usedBytes = uint64_t{4} * fields.clrUsed;
  if (usedBytes >= kU32Limit) return 0;
  // INT32_MIN would mean 2147483648 rows, which does not fit the positive signed height that the
  // writers store.
  if (fields.height == 0 || fields.height == INT32_MIN || fields.width <= 0) return 0;
  const uint64_t rows = fields.height < 0 ? -static_cast<int64_t>(fields.height)
                                          : static_cast<int64_t>(fields.height);
  const uint64_t rowBits = static_cast<uint64_t>(fields.width) * fields.bitCount;
  if (rowBits >= kU32Limit || rowBits + 31 >= kU32Limit) return 0;
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 is 4
  // words, and the stride is 16.
  const uint64_t stride = 4 * ((rowBits + 31) / 32);
  const uint64_t pixelBytes = stride * rows;
  if (pixelBytes >= kU32Limit) return 0;
  if (fields.planes != 1) return 0;

  // A table given with 16-bit or deeper pixels counts too: its colours are not needed, but its
  // bytes lie in front of the pixels.
  const uint64_t tableBytes =
      fields.clrUsed != 0 ? usedBytes : DefaultTableBytes(fields.bitCount);
  const uint64_t maskBytes = masks ? kBitmapMaskBytes : 0;
  const uint64_t headerBytes = kBitmapInfoHeaderSize + tableBytes + maskBytes;
  if (headerBytes >= kU32Limit || headerBytes + pixelBytes >= kU32Limit) return 0;
  // Stored rows need exactly pixelBytes; a sizeImage of 0 or a larger one is accepted and ignored,
  // a smaller one refused. The length of run-length data cannot be derived from the dimensions, so
  // there sizeImage has to be given.
  uint64_t imageBytes = pixelBytes;
  if (rle) {
    if (fields.sizeImage == 0 || headerBytes + fields.sizeImage >= kU32Limit) return 0;
    imageBytes = fields.sizeImage;
  } else if (fields.sizeImage != 0 && fields.sizeImage < pixelBytes) {
    return 0;
  }

  layout->info = fields;
  layout->maskBytes = static_cast<uint32_t>(maskBytes);
  layout->tableBytes = static_cast<uint32_t>(tableBytes);
  layout->headerBytes = static_cast<uint32_t>(headerBytes);
  layout->stride = static_cast<uint32_t>(stride);
  layout->rows = static_cast<uint32_t>(rows);
  layout->imageBytes = static_cast<uint32_t>(imageBytes);
  layout->topDown = fields.height < 0;
  layout->rle = rle;
  return 1;
}

// 0 stands for a refused header, which is unambiguous because an accepted one takes at least 40
// bytes.
uint32_t BitmapHeaderSize(const uint8_t* info) {
  BitmapLayout layout;
  return BitmapLayoutGet(info, &layout) ? layout.headerBytes : 0;
}

uint32_t BitmapImageSize(const uint8_t* info) {
  BitmapLayout layout;
  return BitmapLayoutGet(info, &layout) ? layout.imageBytes : 0;
}

// Any first alpha value other than 0 or 255 counts as alpha even if all pixels share it. Otherwise
// a single pixel that differs from the first is enough. The caller must supply every row the
// header describes, since all of them may be read.
int BitmapHasAlpha(const uint8_t* info, const uint8_t* pixels) {
  BitmapLayout layout;
  if (info == nullptr || pixels == nullptr || !BitmapLayoutGet(info, &layout)) return 0;
  if (layout.info.bitCount != 32) return 0;
  const uint8_t first = pixels[3];
  if (first != 0 && first != 255) return 1;
  const uint32_t width = static_cast<uint32_t>(layout.info.width);
  for (uint32_t row = 0; row < layout.rows; ++row) {
    const uint8_t* line = pixels + uint64_t{row} * layout.stride;
    for (uint32_t x = 0; x < width; ++x) {
      if (line[4 * uint64_t{x} + 3] != first) return 1;
    }
  }
  return 0;
}

int BitmapHasAlphaMemory(const uint8_t* block, uint64_t length, int* error) {
  if (!BitmapCheckMemory(block, length, error)) return 0;
  return BitmapHasAlpha(block + kBitmapFileHeaderSize, BlockPixels(block));
}

// Loads the BMP at the stream's position into one block of file header, info header and pixels. On
// 0, *error tells the cases apart: 0 when there is no bitmap here, the range passes the end or a
// required pointer is null, and 1 when a read, a seek or the allocation failed. Once the range is
// measured, a failure also tries to put the stream back at *start, so that the caller can treat
// the item as something else. On 1 the stream stands behind the loaded bytes.
int BitmapLoadStream(Stream* stream, uint64_t length, BitmapBlock* bitmap, uint64_t* start,
                     int* error) {
  int failed = 0;
  if (error != nullptr) *error = 0;
  if (stream == nullptr || bitmap == nullptr || start == nullptr) return 0;
  switch (StreamMeasureRange(stream, length, start, &length)) {
    case StreamRangeResult::kOk: break;
    case StreamRangeResult::kQueryFailed:
      if (error != nullptr) *error = 1;
      return 0;
    case StreamRangeResult::kPastTheEnd: return 0;
  }

  int loaded = 0;
  int checkError = 0;
  const int isBitmap = BitmapCheck(stream, length, &checkError);
  if (checkError) {
    // Also a failed seek back, after which the stream is not at the item.
    failed = 1;
  } else if (isBitmap) {
    uint8_t headers[kBitmapHeadersSize];
    if (StreamReadExact(stream, headers, sizeof(headers))) {
      // The headers read now are the ones sized below, whatever the check saw.
      const uint8_t* info = headers + kBitmapFileHeaderSize;
      const uint32_t headerBytes = BitmapHeaderSize(info);
      const uint32_t imageBytes = BitmapImageSize(info);
      const uint64_t total = uint64_t{kBitmapFileHeaderSize} + headerBytes + imageBytes;
      const bool sized = headerBytes != 0 && imageBytes != 0 && total < kU32Limit;
      MemHolder<uint8_t> block(sized ? static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(total)))
                                     : nullptr);
      if (block != nullptr) {
        MemMove(block.get(), headers, sizeof(headers));
        // The rest follows the headers already copied. total is larger than those headers, because
        // headerBytes includes the 40-byte header and imageBytes is not 0, so the subtraction
        // cannot wrap.
        if (StreamReadExact(stream, block.get() + sizeof(headers),
                            static_cast<uint32_t>(total - sizeof(headers)))) {
          bitmap->data = std::move(block);
          bitmap->size = total;
          loaded = 1;
        } else {
          failed = 1;
        }
      } else {
        failed = 1;
      }
    } else {
      failed = 1;
    }
  }
  if (loaded) return 1;
  // Reached on every outcome but success. A seek that fails turns a plain "not a bitmap" into an
  // error, since the position is then unknown.
  if (!StreamSeek(stream, static_cast<int64_t>(*start), StreamSeekBegin)) failed = 1;
  if (failed && error != nullptr) *error = 1;
  return 0;
}

int BitmapDecodeRle8(uint8_t* destination, uint64_t destinationSize, const uint8_t* source,
                     uint64_t sourceSize, uint32_t width, uint32_t rows) {
  return DecodeRle(destination, destinationSize, source, sourceSize, width, rows, 8);
}

int BitmapDecodeRle4(uint8_t* destination, uint64_t destinationSize, const uint8_t* source,
                     uint64_t sourceSize, uint32_t width, uint32_t rows) {
  return DecodeRle(destination, destinationSize, source, sourceSize, width, rows, 4);
}

// Returns 1 with *block null when the bitmap is not run-length coded, so a caller has to test the
// block as well as the result. Otherwise the block is a complete uncompressed BMP, which the
// caller then owns.
int BitmapExpandRle(const uint8_t* info, const uint8_t* pixels, uint8_t** block,
                    uint64_t* blockSize) {
  if (block != nullptr) *block = nullptr;
  if (blockSize != nullptr) *blockSize = 0;
  BitmapLayout layout;
  if (info == nullptr || pixels == nullptr || block == nullptr || blockSize == nullptr ||
      !BitmapLayoutGet(info, &layout)) {
    return 0;
  }
  const BitmapInfo& fields = layout.info;
  const bool rle8 = fields.bitCount == 8 && fields.compression == kBitmapRle8;
  const bool rle4 = fields.bitCount == 4 && fields.compression == kBitmapRle4;
  if (!rle8 && !rle4) return 1;
  if (fields.sizeImage == 0 || fields.width == 0 || fields.height <= 0) return 0;

  const uint64_t imageSize = uint64_t{layout.stride} * layout.rows;
  const uint64_t total = kBitmapFileHeaderSize + uint64_t{layout.headerBytes} + imageSize;
  if (total >= kU32Limit) return 0;
  MemHolder<uint8_t> out(static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(total))));
  if (out == nullptr) return 0;

  BitmapFileHeaderWrite(out.get(), static_cast<uint32_t>(total),
                  kBitmapFileHeaderSize + layout.headerBytes);
  uint8_t* outInfo = out.get() + kBitmapFileHeaderSize;
  // Copies the header together with its colour table; the first 40 bytes are then overwritten with
  // the corrected fields, and the table stays.
  MemMove(outInfo, info, layout.headerBytes);
  BitmapInfo expanded = fields;
  expanded.planes = 1;
  expanded.compression = kBitmapRgb;
  expanded.sizeImage = static_cast<uint32_t>(imageSize);
  expanded.xPelsPerMeter = 0;
  expanded.yPelsPerMeter = 0;
  if (expanded.clrImportant > BitmapColourCount(fields)) expanded.clrImportant = 0;
  BitmapInfoWrite(outInfo, expanded);

  uint8_t* outPixels = outInfo + layout.headerBytes;
  const uint32_t width = static_cast<uint32_t>(fields.width);
  const int decoded =
      rle8 ? BitmapDecodeRle8(outPixels, imageSize, pixels, fields.sizeImage, width, layout.rows)
           : BitmapDecodeRle4(outPixels, imageSize, pixels, fields.sizeImage, width, layout.rows);
  // Leaving here frees the half-filled block through its holder, and the outputs keep the null and
  // 0 set at the start.
  if (!decoded) return 0;
  *blockSize = total;
  *block = out.release();
  return 1;
}

// Starts from the standard masks, 5 bits a colour for 16-bit pixels and 8 for the others, and
// replaces them when the header carries its own. With such masks the 12 bytes after the header are
// read, so they must be present.
int BitmapChannelsGet(const uint8_t* info, BitmapChannels* channels) {
  if (info == nullptr || channels == nullptr) return 0;
  const BitmapInfo fields = BitmapInfoRead(info);
  const bool sixteen = fields.bitCount == 16;
  BitmapChannels got{};
  got.red = sixteen ? kDefault16Red : kDefault32Red;
  got.green = sixteen ? kDefault16Green : kDefault32Green;
  got.blue = sixteen ? kDefault16Blue : kDefault32Blue;
  if (fields.compression == kBitmapBitfields) {
    got.red = ReadU32Le(info + kBitmapInfoHeaderSize);
    got.green = ReadU32Le(info + kBitmapInfoHeaderSize + 4);
    got.blue = ReadU32Le(info + kBitmapInfoHeaderSize + 8);
  }
  if (!MaskContiguous(got.red) || !MaskContiguous(got.green) || !MaskContiguous(got.blue)) {
    return 0;
  }
  // Bits that no colour uses become alpha if they form one run. The standard 32-bit masks leave
  // 0xFF000000; three 10-bit masks in the low 30 bits leave 0xC0000000, a 2-bit alpha. For 16 bits
  // the rest would include the upper half, which no pixel has, so alpha stays 0.
  const uint32_t rest = ~(got.red | got.green | got.blue);
  got.alpha = !sixteen && MaskContiguous(rest) ? rest : 0;
  *channels = got;
  return 1;
}

// Converts one row of 16, 24 or 32 bits to blue, green, red, alpha bytes. The target needs 4 *
// width bytes and is written without padding.
void BitmapRowTo32(const uint8_t* source, uint32_t bits, const BitmapChannels& channels,
                   uint64_t width, uint8_t* target) {
  if (bits == 24) {
    for (uint64_t x = 0; x < width; ++x) {
      uint8_t* pixel = target + 4 * x;
      pixel[0] = source[3 * x];
      pixel[1] = source[3 * x + 1];
      pixel[2] = source[3 * x + 2];
      pixel[3] = 0;
    }
    return;
  }
  // With these masks the stored bytes are already in the target's order, so the row is copied
  // instead of being scaled pixel by pixel.
  if (bits == 32 && channels.red == kDefault32Red && channels.green == kDefault32Green &&
      channels.blue == kDefault32Blue && channels.alpha == kDefault32Alpha) {
    MemMove(target, source, static_cast<size_t>(width * 4));
    return;
  }
  const Channel red(channels.red);
  const Channel green(channels.green);
  const Channel blue(channels.blue);
  const Channel alpha(channels.alpha);
  for (uint64_t x = 0; x < width; ++x) {
    const uint32_t value = bits == 16 ? ReadU16Le(source + 2 * x) : ReadU32Le(source + 4 * x);
    uint8_t* pixel = target + 4 * x;
    pixel[0] = blue.Scale(value);
    pixel[1] = green.Scale(value);
    pixel[2] = red.Scale(value);
    // Without an alpha mask the fourth byte is the caller's noAlpha, which BitmapFileViewGet sets
    // to 255 for 32-bit V4 and V5 files with masks.
    pixel[3] = channels.alpha != 0 ? alpha.Scale(value) : channels.noAlpha;
  }
}

// Finds the table, the pixels and the channel masks of a BMP file without copying them: the view's
// pointers lead into file, which must outlive it. The view is written only on success.
int BitmapFileViewGet(const uint8_t* file, uint64_t size, BitmapFileView* view) {
  if (file == nullptr || view == nullptr || size < kBitmapFileHeaderSize + 4 ||
      file[0] != kBitmapSignature0 || file[1] != kBitmapSignature1) {
    return 0;
  }
  const uint8_t* info = file + kBitmapFileHeaderSize;
  const uint32_t infoSize = ReadU32Le(info);
  BitmapFileView got{};
  got.entryBytes = 4;
  if (infoSize == kBitmapInfoHeaderSize) {
    if (!BitmapCheckMemory(file, size, nullptr) || !BitmapLayoutGet(info, &got.layout)) return 0;
    const uint32_t bits = got.layout.info.bitCount;
    if ((bits == 16 || bits == 32) && !BitmapChannelsGet(info, &got.channels)) return 0;
    got.table = info + kBitmapInfoHeaderSize + got.layout.maskBytes;
    got.entries = got.layout.tableBytes / 4;
    // With the 40-byte header the pixels are taken from directly behind the masks and the table,
    // not from the offset in the file header.
    got.pixels = info + got.layout.headerBytes;
    *view = got;
    return 1;
  }
  if (infoSize != kBitmapCoreHeaderSize && infoSize != kBitmapV4HeaderSize &&
      infoSize != kBitmapV5HeaderSize) {
    return 0;
  }
  // The whole header must be present before its fields are read; so far only its first four bytes
  // are known to exist.
  if (size - kBitmapFileHeaderSize < infoSize) return 0;

  // The header's 40-byte form, with the masks where that form keeps them,
  // is validated and sized by the rules every bitmap passes.
  uint8_t form[kBitmapInfoHeaderSize + kBitmapMaskBytes] = {};
  BitmapInfo fields{};
  if (infoSize == kBitmapCoreHeaderSize) {
    // The core header's sizes are unsigned 16-bit values, so such a file is always bottom-up. Its
    // clrUsed stays 0, which makes BitmapLayoutGet count a full table.
    fields.width = ReadU16Le(info + 4);
    fields.height = ReadU16Le(info + 6);
    fields.planes = ReadU16Le(info + 8);
    fields.bitCount = ReadU16Le(info + 10);
    fields.compression = kBitmapRgb;
    if (fields.bitCount != 1 && fields.bitCount != 4 && fields.bitCount != 8 &&
        fields.bitCount != 24) {
      return 0;
    }
    got.entryBytes = 3;
  } else {
    fields = BitmapInfoRead(info);
    MemMove(form + kBitmapInfoHeaderSize, info + kBitmapInfoHeaderSize, kBitmapMaskBytes);
  }
  // BitmapLayoutGet accepts only this size. The layout's headerBytes therefore describes the
  // 40-byte form, not the header in the file, and must not be used to find the pixels here.
  fields.size = kBitmapInfoHeaderSize;
  BitmapInfoWrite(form, fields);
  if (!BitmapLayoutGet(form, &got.layout)) return 0;
  got.entries = got.layout.tableBytes / 4;

  // The pixels are where the file header says: a V5 profile may lie
  // between the colour table and them.
  const uint64_t tableEnd =
      uint64_t{kBitmapFileHeaderSize} + infoSize + uint64_t{got.entries} * got.entryBytes;
  // The pixels may not start inside the table: for an 8-bit core file that ends at 14 + 12 + 256 *
  // 3 = 794.
  const uint64_t offset = ReadU32Le(file + 10);
  // offset is compared with size first, so that size - offset cannot wrap.
  if (offset < tableEnd || offset > size || size - offset < got.layout.imageBytes) return 0;
  got.table = info + infoSize;
  got.pixels = file + offset;

  const uint32_t bits = fields.bitCount;
  if (bits == 16 || bits == 32) {
    if (fields.compression == kBitmapBitfields) {
      BitmapChannels& c = got.channels;
      c.red = ReadU32Le(info + kBitmapInfoHeaderSize);
      c.green = ReadU32Le(info + kBitmapInfoHeaderSize + 4);
      c.blue = ReadU32Le(info + kBitmapInfoHeaderSize + 8);
      c.alpha = ReadU32Le(info + kBitmapInfoHeaderSize + 12);
      // A bit claimed by two channels would count in both, so such masks are refused along with
      // broken ones.
      const bool overlap = (c.red & c.green) != 0 || (c.red & c.blue) != 0 ||
                           (c.green & c.blue) != 0 || (c.alpha & (c.red | c.green | c.blue)) != 0;
      if (overlap || !MaskContiguous(c.red) || !MaskContiguous(c.green) ||
          !MaskContiguous(c.blue) || !MaskContiguous(c.alpha)) {
        return 0;
      }
      // Without an alpha mask 32-bit pixels are opaque; 16-bit ones keep
      // the 0 the 40-byte header gives them.
      c.noAlpha = bits == 32 ? 255 : 0;
    } else if (!BitmapChannelsGet(form, &got.channels)) {
      return 0;
    }
  }
  *view = got;
  return 1;
}

// Builds a new 32-bit BMP with bottom-up rows from 16-, 24- or 32-bit pixels; indexed bitmaps are
// refused. The block has no masks and no table, so its pixels start at kBitmapHeadersSize, which
// BitmapWrite relies on. The caller owns the block.
int BitmapTo32(const uint8_t* info, const uint8_t* pixels, uint8_t** block, uint64_t* blockSize) {
  if (block != nullptr) *block = nullptr;
  if (blockSize != nullptr) *blockSize = 0;
  BitmapLayout layout;
  if (info == nullptr || pixels == nullptr || block == nullptr || blockSize == nullptr ||
      !BitmapLayoutGet(info, &layout)) {
    return 0;
  }
  const BitmapInfo& fields = layout.info;
  if (fields.bitCount != 16 && fields.bitCount != 24 && fields.bitCount != 32) return 0;

  const uint64_t width = static_cast<uint64_t>(fields.width);
  const uint64_t rowBytes = width * 4;
  const uint64_t imageBytes = rowBytes * layout.rows;
  // The 32-bit form can be twice the size of the 16-bit source, so passing BitmapLayoutGet does
  // not prove that the result fits.
  if (rowBytes >= kU32Limit || imageBytes >= kU32Limit ||
      kBitmapHeadersSize + imageBytes >= kU32Limit) {
    return 0;
  }

  BitmapChannels channels;
  if (!BitmapChannelsGet(info, &channels)) return 0;

  const uint64_t total = kBitmapHeadersSize + imageBytes;
  MemHolder<uint8_t> out(static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(total))));
  if (out == nullptr) return 0;
  BitmapFileHeaderWrite(out.get(), static_cast<uint32_t>(total), kBitmapHeadersSize);
  BitmapInfo converted{};
  converted.size = kBitmapInfoHeaderSize;
  converted.width = fields.width;
  converted.height = static_cast<int32_t>(layout.rows);
  converted.planes = 1;
  converted.bitCount = 32;
  converted.compression = kBitmapRgb;
  converted.sizeImage = static_cast<uint32_t>(imageBytes);
  BitmapInfoWrite(out.get() + kBitmapFileHeaderSize, converted);

  uint8_t* outPixels = out.get() + kBitmapHeadersSize;
  for (uint32_t k = 0; k < layout.rows; ++k) {
    const uint8_t* source = pixels + uint64_t{k} * layout.stride;
    // Turns top-down rows round: of three rows, source row 0 goes to row 2.
    const uint32_t outRow = layout.topDown ? layout.rows - 1 - k : k;
    uint8_t* target = outPixels + uint64_t{outRow} * rowBytes;
    BitmapRowTo32(source, fields.bitCount, channels, width, target);
  }
  *blockSize = total;
  *block = out.release();
  return 1;
}

// Decodes a BMP file into a Picture whose rows run from the bottom up. Everything is built in a
// local result and moved out at the end, so after a failure the caller holds an empty Picture. The
// header is judged first, then the pixel limit, and only then is memory taken.
int BmpReadPicture(const uint8_t* data, uint64_t size, Picture* picture,
                   ErrorContext* errorContext) {
  if (picture == nullptr) return 0;
  *picture = Picture{};
  const char* notBmp = SJIS_TEXT("BMPファイルではないか壊れている(BMP読み込み)");
  BitmapFileView view;
  if (!BitmapFileViewGet(data, size, &view)) return Refuse(errorContext, notBmp);
  const BitmapLayout& layout = view.layout;
  const uint64_t width = static_cast<uint32_t>(layout.info.width);
  // Both factors are below 2^31, so the 64-bit product cannot overflow.
  if (width * layout.rows > ErrorContextPixelLimit(errorContext)) {
    return Refuse(errorContext, SJIS_TEXT("画像が大きすぎる(BMP読み込み)"));
  }
  const uint32_t bits = layout.info.bitCount;
  const char* memoryUse = SJIS_TEXT("画像領域(BMP読み込み)");
  auto memoryFailed = [&](uint64_t bytes) {
    // The error record takes a 32-bit size, so a larger request is reported as the largest value
    // instead of a wrapped, small one.
    ErrorContextSetMemoryError(errorContext, memoryUse,
                               static_cast<uint32_t>(bytes > kMax32 ? kMax32 : bytes));
    return 0;
  };

  // One bit a pixel has no Picture of its own: it becomes 8 bits; 16 bits
  // become 32.
  Picture result;
  result.width = static_cast<uint32_t>(width);
  result.height = layout.rows;
  result.bitCount = bits == 1 ? 8 : bits == 16 ? 32 : bits;
  const uint64_t stride = result.Stride();
  const uint64_t imageSize = stride * result.height;
  if (imageSize > SIZE_MAX || !result.pixels.Allocate(static_cast<size_t>(imageSize))) {
    return memoryFailed(imageSize);
  }
  // The loops below write only the pixels, so the padding at the end of each row stays 0.
  MemFill(result.pixels.data(), 0, result.pixels.size());

  // Run-length data is expanded into stored rows first.
  const uint8_t* pixels = view.pixels;
  MemBuffer expanded;
  if (layout.rle) {
    const uint64_t expandedSize = uint64_t{layout.stride} * layout.rows;
    if (!expanded.Allocate(static_cast<size_t>(expandedSize))) return memoryFailed(expandedSize);
    const int decoded =
        bits == 8 ? BitmapDecodeRle8(expanded.data(), expandedSize, pixels, layout.imageBytes,
                                     result.width, layout.rows)
                  : BitmapDecodeRle4(expanded.data(), expandedSize, pixels, layout.imageBytes,
                                     result.width, layout.rows);
    if (!decoded) return Refuse(errorContext, notBmp);
    pixels = expanded.data();
  }
  // Maps a row counted from the bottom to its place in the stored data, so the loops below need
  // not care about the file's direction. It reads through pixels, which by now points to the
  // expanded rows if there are any.
  auto storedRow = [&](uint32_t fromBottom) {
    const uint32_t stored = layout.topDown ? result.height - 1 - fromBottom : fromBottom;
    return pixels + uint64_t{stored} * layout.stride;
  };

  if (bits <= 8) {
    // Entries beyond what the indexes can reach are left out: 300 entries at 8 bits give a palette
    // of 256. A shorter table keeps its own length.
    const uint32_t count = view.entries < (1u << bits) ? view.entries : (1u << bits);
    if (!result.palette.Allocate(size_t{count} * 4)) return memoryFailed(uint64_t{count} * 4);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = view.table + uint64_t{i} * view.entryBytes;
      uint8_t* target = result.palette.data() + 4 * i;
      target[0] = entry[0];
      target[1] = entry[1];
      target[2] = entry[2];
      target[3] = view.entryBytes == 4 ? entry[3] : 0;
    }
    for (uint32_t r = 0; r < result.height; ++r) {
      const uint8_t* source = storedRow(r);
      uint8_t* target = result.pixels.data() + stride * r;
      if (bits == 1) {
        // The highest bit is the leftmost pixel: a byte 0xA0 starts 1, 0, 1, and x = 9 reads bit 6
        // of the second byte.
        for (uint32_t x = 0; x < result.width; ++x) target[x] = (source[x / 8] >> (7 - x % 8)) & 1;
      } else {
        std::memcpy(target, source, static_cast<size_t>((uint64_t{bits} * result.width + 7) / 8));
      }
    }
    // Indexes past the colour table name no colour.
    for (uint32_t r = 0; r < result.height; ++r) {
      const uint8_t* row = result.Row(r);
      for (uint32_t x = 0; x < result.width; ++x) {
        // Checks the finished rows, so one test serves all three depths and expanded data too. A
        // 1-bit file with a single colour is refused as soon as a pixel is 1.
        const uint32_t index = result.bitCount == 8 ? row[x]
                                                    : ((x & 1) == 0 ? row[x / 2] >> 4
                                                                    : row[x / 2] & 0x0Fu);
        if (index >= count) return Refuse(errorContext, notBmp);
      }
    }
  } else if (bits == 24) {
    for (uint32_t r = 0; r < result.height; ++r) {
      // Copies the pixels without the stored padding; the order of blue, green and red is the same
      // on both sides.
      std::memcpy(result.pixels.data() + stride * r, storedRow(r), size_t{result.width} * 3);
    }
  } else {
    for (uint32_t r = 0; r < result.height; ++r) {
      BitmapRowTo32(storedRow(r), bits, view.channels, width, result.pixels.data() + stride * r);
    }
  }
  *picture = std::move(result);
  return 1;
}

}  // namespace norvane
