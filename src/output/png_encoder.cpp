#include "output/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/memory.h"
#include "output/bitmap.h"
#include "output/bmp_reader.h"
#include "output/png_deflate.h"
#include "output/png_filter.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

constexpr uint32_t kPaletteMax = 256;
// The sizes libpng reads and wrote by default: a PNG this writer makes is
// one that libpng (and so the packer) reads back.
constexpr uint32_t kPngSideMax = 1000000;
// libpng's IDAT size, so that the chunks are laid out as before.
constexpr uint32_t kIdatPiece = 8192;

constexpr uint8_t kColourRgb = 2;
constexpr uint8_t kColourPalette = 3;
constexpr uint8_t kColourRgba = 6;

// How a source row holds its pixels; PNG wants red, green, blue (, alpha).
enum class RowLayout {
  kAsPng,  // palette indexes, already packed as PNG packs them
  kBgr,
  kBgra,
  kBgrx,   // four bytes per pixel, the fourth not written
};

// Everything one write needs.
struct PngImage {
  Stream* output;
  uint8_t* const* rows;  // the top row first; none: rows walked from top by step
  uint32_t width;
  uint32_t height;
  uint8_t bitDepth;
  uint8_t colourType;
  const uint8_t* palette;  // red, green, blue per entry; none for true colour
  uint32_t paletteCount;
  int32_t level;
  RowLayout layout;
  const uint8_t* top = nullptr;
  int64_t step = 0;

  const uint8_t* Row(uint32_t j) const { return rows != nullptr ? rows[j] : top + step * j; }
};

// Blue, green, red (and a fourth byte) per pixel to red, green, blue (and
// alpha when the output has four bytes).
template <uint32_t kIn, uint32_t kOut>
void RowToRgb(const uint8_t* source, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x, source += kIn, out += kOut) {
    out[0] = source[2];
    out[1] = source[1];
    out[2] = source[0];
    if constexpr (kOut == 4) out[3] = source[3];
  }
}

// One source row as PNG bytes.
void RowToPng(RowLayout layout, const uint8_t* source, uint32_t width, uint8_t* out) {
  switch (layout) {
    case RowLayout::kBgr: return RowToRgb<3, 3>(source, width, out);
    case RowLayout::kBgra: return RowToRgb<4, 4>(source, width, out);
    case RowLayout::kBgrx: return RowToRgb<4, 3>(source, width, out);
    case RowLayout::kAsPng: return;
  }
}

// The image data before compression: each row's filter type and filtered
// bytes, height × (rowBytes + 1) bytes in out.
bool FilterImage(const PngImage& image, size_t rowBytes, size_t bpp, uint8_t* out) {
  const uint32_t allowed = PngFiltersFor(image.width, image.height);
  // Zeros above the top row, two trial rows, and two converted rows.
  MemBuffer work;
  if (!work.Allocate(5 * rowBytes)) return false;
  uint8_t* zeros = work.data();
  std::memset(zeros, 0, rowBytes);
  uint8_t* trial = zeros + rowBytes;
  uint8_t* current = trial + 2 * rowBytes;
  uint8_t* previous = current + rowBytes;
  const uint8_t* above = zeros;
  for (uint32_t j = 0; j < image.height; ++j) {
    const uint8_t* row = image.Row(j);
    if (image.layout != RowLayout::kAsPng) {
      RowToPng(image.layout, row, image.width, current);
      row = current;
      std::swap(current, previous);
    }
    PngFilterRow(row, above, rowBytes, bpp, allowed, trial, out + j * (rowBytes + 1));
    above = row;
  }
  return true;
}

// ---- Chunks ----

void PutU32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value >> 24);
  at[1] = static_cast<uint8_t>(value >> 16);
  at[2] = static_cast<uint8_t>(value >> 8);
  at[3] = static_cast<uint8_t>(value);
}

// Writes chunks to the output. A short write does not stop it, as libpng
// did not stop: the file is written as far as the stream takes it, and the
// write fails at the end.
class ChunkWriter {
 public:
  explicit ChunkWriter(Stream* output) : output_(output) {}

  void Bytes(const void* data, size_t length) {
    if (length == 0) return;
    if (StreamWrite(output_, data, static_cast<uint32_t>(length)) != length) failed_ = true;
  }
  // length at most kIdatPiece: each chunk's data is one write.
  void Chunk(const char* type, const uint8_t* data, uint32_t length) {
    uint8_t head[8];
    PutU32(head, length);
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    // libdeflate_crc32 starts afresh when given no buffer.
    if (length != 0) crc = libdeflate_crc32(crc, data, length);
    uint8_t tail[4];
    PutU32(tail, crc);
    Bytes(head, sizeof(head));
    Bytes(data, length);
    Bytes(tail, sizeof(tail));
  }
  void Flush() {
    if (!StreamFlush(output_)) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  Stream* output_;
  bool failed_ = false;
};

// Now in UTC, through the calendar of <chrono> (gmtime's one buffer would be
// shared by pictures written at once).
struct PngTime {
  uint16_t year;
  uint8_t month, day, hour, minute, second;
};

PngTime StampNow() {
  using namespace std::chrono;
  // time(), as before: the system clock's finer reading can be a second
  // ahead of it just before a second turns.
  const sys_seconds now{seconds{std::time(nullptr)}};
  const sys_days day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{now - day};
  return {static_cast<uint16_t>(static_cast<int>(date.year())),
          static_cast<uint8_t>(static_cast<unsigned>(date.month())),
          static_cast<uint8_t>(static_cast<unsigned>(date.day())),
          static_cast<uint8_t>(clock.hours().count()),
          static_cast<uint8_t>(clock.minutes().count()),
          static_cast<uint8_t>(clock.seconds().count())};
}

int PngEncode(const PngImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > kPngSideMax ||
      image.height > kPngSideMax) {
    return 0;
  }
  // One instant for both stamps, taken when the write starts.
  const PngTime stamp = StampNow();
  const uint8_t time[7] = {static_cast<uint8_t>(stamp.year >> 8), static_cast<uint8_t>(stamp.year),
                           stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second};
  static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The keyword, its zero byte and the time as libpng's
  // png_convert_to_rfc1123_buffer wrote it.
  char text[64] = "Created Time";
  const size_t keyLength = std::strlen(text) + 1;
  const int printed = std::snprintf(text + keyLength, sizeof(text) - keyLength,
                                    "%d %s %d %02d:%02d:%02d +0000", stamp.day,
                                    kMonths[(stamp.month + 11) % 12], stamp.year, stamp.hour,
                                    stamp.minute, stamp.second);
  if (printed <= 0 || static_cast<size_t>(printed) >= sizeof(text) - keyLength) return 0;
  const auto textLength = static_cast<uint32_t>(keyLength + static_cast<size_t>(printed));

  const uint32_t channels = image.colourType == kColourRgba ? 4 : image.colourType == kColourRgb ? 3 : 1;
  const size_t bpp = channels;  // every depth below 8 bits rounds up to one byte
  const size_t rowBytes = (size_t{image.width} * channels * image.bitDepth + 7) / 8;
  const uint64_t dataSize = uint64_t{image.height} * (rowBytes + 1);
  if (dataSize > SIZE_MAX) return 0;

  MemBuffer filtered;
  if (!filtered.Allocate(static_cast<size_t>(dataSize)) ||
      !FilterImage(image, rowBytes, bpp, filtered.data())) {
    return 0;
  }
  MemBuffer compressed;
  size_t compressedSize = 0;
  const int deflated = PngDeflate(filtered.data(), rowBytes + 1, image.height, image.level,
                                  &compressed, &compressedSize);
  filtered.Reset();
  if (!deflated) return 0;

  ChunkWriter writer(image.output);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  writer.Bytes(kSignature, sizeof(kSignature));
  uint8_t header[13];
  PutU32(header, image.width);
  PutU32(header + 4, image.height);
  header[8] = image.bitDepth;
  header[9] = image.colourType;
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering
  header[12] = 0;  // no interlacing
  writer.Chunk("IHDR", header, sizeof(header));
  if (image.colourType == kColourPalette) {
    writer.Chunk("PLTE", image.palette, 3 * image.paletteCount);
  }

  writer.Chunk("tIME", time, sizeof(time));
  writer.Chunk("tEXt", reinterpret_cast<const uint8_t*>(text), textLength);

  for (size_t at = 0; at < compressedSize; at += kIdatPiece) {
    const size_t piece = std::min<size_t>(kIdatPiece, compressedSize - at);
    writer.Chunk("IDAT", compressed.data() + at, static_cast<uint32_t>(piece));
  }
  writer.Chunk("IEND", nullptr, 0);
  writer.Flush();
  return writer.failed() ? 0 : 1;
}

// The palette as PNG stores it, from RGBQUAD entries (blue, green, red and
// a fourth byte that is not read).
void PaletteFromQuads(const uint8_t* quads, uint32_t count, uint8_t* rgb) {
  for (uint32_t i = 0; i < count; ++i) {
    rgb[3 * i] = quads[4 * i + 2];
    rgb[3 * i + 1] = quads[4 * i + 1];
    rgb[3 * i + 2] = quads[4 * i];
  }
}

// A palette picture whose rows begin at top, step bytes apart.
int EncodePalette(Stream* output, uint8_t* const* rows, const uint8_t* top, int64_t step,
                  uint32_t width, uint32_t height, uint32_t bitDepth, const uint8_t* quads,
                  uint32_t count, int32_t level) {
  // At most 256 entries: the palette fits on the stack.
  uint8_t palette[3 * kPaletteMax];
  PaletteFromQuads(quads, count, palette);
  PngImage image{output,  rows,  width,          height, static_cast<uint8_t>(bitDepth),
                 kColourPalette, palette, count, level,  RowLayout::kAsPng};
  image.top = top;
  image.step = step;
  return PngEncode(image);
}

int EncodeTrueColour(Stream* output, uint8_t* const* rows, const uint8_t* top, int64_t step,
                     uint32_t width, uint32_t height, RowLayout layout, int32_t level) {
  PngImage image{output, rows, width, height, 8, layout == RowLayout::kBgra ? kColourRgba : kColourRgb,
                 nullptr, 0, level, layout};
  image.top = top;
  image.step = step;
  return PngEncode(image);
}

}  // namespace

int PngWritePalette(Stream* output, uint8_t* const* rows, int32_t width, int32_t height,
                    int32_t bitDepth, const uint8_t* colourTable, uint32_t colourCount,
                    int32_t level) {
  if (output == nullptr || rows == nullptr || colourTable == nullptr || width < 0 ||
      height < 0 || colourCount == 0) {
    return 0;
  }
  if (bitDepth != 1 && bitDepth != 4 && bitDepth != 8) return 0;
  const uint32_t count = std::min(colourCount, 1u << bitDepth);
  return EncodePalette(output, rows, nullptr, 0, static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height), static_cast<uint32_t>(bitDepth), colourTable,
                       count, level);
}

int PngWriteTrueColour(Stream* output, uint8_t* const* rows, int32_t width, int32_t height,
                       int withAlpha, int32_t level) {
  if (output == nullptr || rows == nullptr || width < 0 || height < 0) return 0;
  return EncodeTrueColour(output, rows, nullptr, 0, static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height),
                          withAlpha ? RowLayout::kBgra : RowLayout::kBgr, level);
}

int PngWritePicture(Stream* output, const Picture& picture, int32_t level) {
  if (output == nullptr || picture.width == 0 || picture.height == 0 ||
      picture.width > INT32_MAX || picture.height > INT32_MAX) {
    return 0;
  }
  const uint32_t bits = picture.bitCount;
  const uint64_t stride = picture.Stride();
  if (picture.pixels.size() / picture.height < stride) return 0;
  // The rows are stored bottom row first: PNG takes them from the last back.
  const uint8_t* top = picture.Row(picture.height - 1);
  const int64_t step = -static_cast<int64_t>(stride);
  if (bits == 4 || bits == 8) {
    const uint32_t count = picture.PaletteCount();
    if (count == 0 || count > (1u << bits)) return 0;
    return EncodePalette(output, nullptr, top, step, picture.width, picture.height, bits,
                         picture.palette.data(), count, level);
  }
  RowLayout layout = RowLayout::kBgr;
  if (bits == 32) {
    layout = PictureHasAlpha(picture) != 0 ? RowLayout::kBgra : RowLayout::kBgrx;
  } else if (bits != 24) {
    return 0;
  }
  return EncodeTrueColour(output, nullptr, top, step, picture.width, picture.height, layout,
                          level);
}

int PngWriteBitmap(Stream* output, const uint8_t* info, const uint8_t* pixels, int32_t level) {
  BitmapLayout layout;
  if (output == nullptr || info == nullptr || pixels == nullptr ||
      !BitmapLayoutGet(info, &layout)) {
    return 0;
  }
  const uint32_t rows = layout.rows;
  const int32_t width = layout.info.width;
  const uint32_t bits = layout.info.bitCount;
  if (width < 0 || rows == 0) return 0;

  uint8_t* made = nullptr;
  uint64_t madeSize = 0;
  if (bits <= 8) {
    if (!BitmapExpandRle(info, pixels, &made, &madeSize)) return 0;
    MemHolder<uint8_t> expanded(made);
    const uint8_t* useInfo = info;
    const uint8_t* usePixels = pixels;
    if (expanded != nullptr) {
      useInfo = expanded.get() + kBitmapFileHeaderSize;
      usePixels = useInfo + BitmapHeaderSize(useInfo);
      if (!BitmapLayoutGet(useInfo, &layout)) return 0;
    }
    // PNG and BMP pack palette pixels alike, so the stored rows serve as
    // they are; only the bytes that hold pixels are read.
    const auto stride = static_cast<int64_t>(layout.stride);
    const uint8_t* top = layout.topDown ? usePixels : usePixels + (rows - 1) * stride;
    uint32_t colours = layout.info.clrUsed;
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    if (bits != 1 && bits != 4 && bits != 8) return 0;
    return EncodePalette(output, nullptr, top, layout.topDown ? stride : -stride,
                         static_cast<uint32_t>(width), rows, bits,
                         useInfo + kBitmapInfoHeaderSize, colours, level);
  }

  if (!BitmapTo32(info, pixels, &made, &madeSize)) return 0;
  MemHolder<uint8_t> converted(made);
  const uint8_t* area = converted.get() + kBitmapHeadersSize;
  const auto rowBytes = static_cast<int64_t>(uint64_t{static_cast<uint32_t>(width)} * 4);
  // Converted 16- and 24-bit pixels have a zero fourth byte: no alpha, and
  // no need to look.
  const int withAlpha =
      bits == 32 ? BitmapHasAlpha(converted.get() + kBitmapFileHeaderSize, area) : 0;
  // The converted block is bottom-up.
  return EncodeTrueColour(output, nullptr, area + (rows - 1) * rowBytes, -rowBytes,
                          static_cast<uint32_t>(width), rows,
                          withAlpha ? RowLayout::kBgra : RowLayout::kBgrx, level);
}

int PngWriteMemory(Stream* output, const uint8_t* block, uint64_t length, int32_t level) {
  if (output == nullptr || !BitmapCheckMemory(block, length, nullptr)) return 0;
  const uint8_t* info = block + kBitmapFileHeaderSize;
  return PngWriteBitmap(output, info, info + BitmapHeaderSize(info), level);
}

}  // namespace norvane
