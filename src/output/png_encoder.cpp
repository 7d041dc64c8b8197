#include "output/png_encoder.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <ctime>

#include "core/memory.h"
#include "output/bitmap.h"
#include "output/bmp_reader.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

// Now in UTC, through the calendar of <chrono>: libpng's own conversion goes
// through gmtime, whose one buffer pictures written at once would share.
png_time StampNow() {
  using namespace std::chrono;
  // time(), as before: the system clock's finer reading can be a second
  // ahead of it just before a second turns.
  const sys_seconds now{seconds{std::time(nullptr)}};
  const sys_days day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{now - day};
  png_time stamp{};
  stamp.year = static_cast<png_uint_16>(static_cast<int>(date.year()));
  stamp.month = static_cast<png_byte>(static_cast<unsigned>(date.month()));
  stamp.day = static_cast<png_byte>(static_cast<unsigned>(date.day()));
  stamp.hour = static_cast<png_byte>(clock.hours().count());
  stamp.minute = static_cast<png_byte>(clock.minutes().count());
  stamp.second = static_cast<png_byte>(clock.seconds().count());
  return stamp;
}

constexpr int kPngDefaultLevel = -1;  // zlib's Z_DEFAULT_COMPRESSION
constexpr uint32_t kPaletteMax = 256;
constexpr uint32_t kRfc1123Size = 29;  // what png_convert_to_rfc1123_buffer fills

// Everything one libpng write needs, prepared before libpng is entered.
struct PngImage {
  Stream* output;
  uint8_t* const* rows;  // the top row first; none: rows walked from top by step
  uint32_t width;
  uint32_t height;
  int bitDepth;
  int colourType;
  const png_color* palette;  // none for true colour
  int paletteCount;
  int level;
  const uint8_t* top = nullptr;
  int64_t step = 0;
  bool fourthByteDropped = false;  // RGB written from four bytes per pixel
};

// The one function that holds the error jump. It owns nothing with a
// destructor, so a libpng error that jumps back here skips no clean-up; the
// caller destroys the libpng structures on every path.
int PngEncodeBody(png_structp png, png_infop info, PngWriteTarget* target,
                  const PngImage* image) {
  target->failed = 0;
  if (setjmp(png_jmpbuf(png))) {
    target->failed = 1;
    return 0;
  }
  png_set_write_fn(png, target, PngStreamWrite, PngStreamFlush);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, image->level);
  png_set_IHDR(png, info, image->width, image->height, image->bitDepth, image->colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (image->palette != nullptr) {
    png_set_PLTE(png, info, image->palette, image->paletteCount);
    // A bitmap may use indexes past its biClrUsed colours; libpng 1.6 would
    // stop at the end of such a picture, leaving a PNG without IEND, where
    // the older series this writer follows wrote the picture whole.
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    png_set_check_for_invalid_index(png, 0);
#endif
  }

  // One instant for both stamps, taken when the write starts.
  png_time stamp = StampNow();
  png_set_tIME(png, info, &stamp);
  char when[kRfc1123Size] = {};
  if (!png_convert_to_rfc1123_buffer(when, &stamp)) png_error(png, "time stamp");
  char key[] = "Created Time";
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = key;
  text.text = when;
  text.text_length = std::strlen(when);
  png_set_text(png, info, &text, 1);

  if (image->colourType != PNG_COLOR_TYPE_PALETTE) png_set_bgr(png);
  png_write_info(png, info);
  if (image->fourthByteDropped) png_set_filler(png, 0, PNG_FILLER_AFTER);
  // Row by row is what png_write_image does for a picture without
  // interlacing; so rows can also be walked where they lie.
  for (uint32_t j = 0; j < image->height; ++j) {
    const uint8_t* row = image->rows != nullptr ? image->rows[j] : image->top + image->step * j;
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return target->failed == 0 ? 1 : 0;
}

int PngEncode(const PngImage& image) {
  PngWriteTarget target{image.output, 1};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return 0;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  const int result = PngEncodeBody(png, info, &target, &image);
  png_destroy_write_struct(&png, &info);
  return result != 0 && target.failed == 0 ? 1 : 0;
}

int ZlibLevel(int32_t level) {
  return static_cast<uint32_t>(level) <= 9 ? level : kPngDefaultLevel;
}

}  // namespace

void PngStreamWrite(png_structp png, png_bytep data, png_size_t length) {
  if (png == nullptr || data == nullptr || length == 0) return;
  auto* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
  if (target == nullptr) return;
  // libpng hands over at most one zlib buffer or one row at a time.
  if (length > UINT32_MAX ||
      StreamWrite(target->stream, data, static_cast<uint32_t>(length)) != length) {
    target->failed = 1;
  }
}

void PngStreamFlush(png_structp png) {
  if (png == nullptr) return;
  auto* target = static_cast<PngWriteTarget*>(png_get_io_ptr(png));
  if (target == nullptr) return;
  if (!StreamFlush(target->stream)) target->failed = 1;
}

int PngWritePalette(Stream* output, uint8_t* const* rows, int32_t width, int32_t height,
                    int32_t bitDepth, const uint8_t* colourTable, uint32_t colourCount,
                    int32_t level) {
  if (output == nullptr || rows == nullptr || colourTable == nullptr || width < 0 ||
      height < 0 || colourCount == 0) {
    return 0;
  }
  if (bitDepth != 1 && bitDepth != 4 && bitDepth != 8) return 0;
  const uint32_t count = colourCount < (1u << bitDepth) ? colourCount : (1u << bitDepth);
  // At most 256 entries: the palette fits on the stack.
  png_color palette[kPaletteMax];
  for (uint32_t i = 0; i < count; ++i) {
    palette[i].blue = colourTable[4 * i];
    palette[i].green = colourTable[4 * i + 1];
    palette[i].red = colourTable[4 * i + 2];
  }
  const PngImage image{output, rows, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       bitDepth, PNG_COLOR_TYPE_PALETTE, palette, static_cast<int>(count),
                       ZlibLevel(level)};
  return PngEncode(image);
}

int PngWriteTrueColour(Stream* output, uint8_t* const* rows, int32_t width, int32_t height,
                       int withAlpha, int32_t level) {
  if (output == nullptr || rows == nullptr || width < 0 || height < 0) return 0;
  const PngImage image{output,
                       rows,
                       static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height),
                       8,
                       withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                       nullptr,
                       0,
                       ZlibLevel(level)};
  return PngEncode(image);
}

int PngWritePicture(Stream* output, const Picture& picture, int32_t level) {
  if (output == nullptr || picture.width == 0 || picture.height == 0 ||
      picture.width > INT32_MAX || picture.height > INT32_MAX) {
    return 0;
  }
  const uint32_t bits = picture.bitCount;
  const uint64_t stride = picture.Stride();
  if (picture.pixels.size() / picture.height < stride) return 0;
  PngImage image{output, nullptr, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 nullptr, 0, ZlibLevel(level)};
  // The rows are stored bottom row first: PNG takes them from the last back.
  image.top = picture.Row(picture.height - 1);
  image.step = -static_cast<int64_t>(stride);
  png_color palette[kPaletteMax];
  if (bits == 4 || bits == 8) {
    const uint32_t count = picture.PaletteCount();
    if (count == 0 || count > (1u << bits)) return 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* entry = picture.palette.data() + 4 * i;
      palette[i].blue = entry[0];
      palette[i].green = entry[1];
      palette[i].red = entry[2];
    }
    image.bitDepth = static_cast<int>(bits);
    image.colourType = PNG_COLOR_TYPE_PALETTE;
    image.palette = palette;
    image.paletteCount = static_cast<int>(count);
  } else if (bits == 32) {
    const bool withAlpha = PictureHasAlpha(picture) != 0;
    image.colourType = withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    image.fourthByteDropped = !withAlpha;
  } else if (bits != 24) {
    return 0;
  }
  return PngEncode(image);
}

int PngWriteBitmap(Stream* output, const uint8_t* info, const uint8_t* pixels, int32_t level) {
  BitmapLayout layout;
  if (output == nullptr || info == nullptr || pixels == nullptr ||
      !BitmapLayoutGet(info, &layout)) {
    return 0;
  }
  const uint32_t rows = layout.rows;
  if (uint64_t{rows} * sizeof(uint8_t*) > SIZE_MAX) return 0;
  MemHolder<uint8_t*> table(static_cast<uint8_t**>(MemAlloc(rows * sizeof(uint8_t*))));
  if (table == nullptr) return 0;
  const int32_t width = layout.info.width;
  const uint32_t bits = layout.info.bitCount;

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
    // they are; libpng reads only the bytes that hold pixels.
    for (uint32_t j = 0; j < rows; ++j) {
      const uint32_t stored = layout.topDown ? j : rows - 1 - j;
      table.get()[j] = const_cast<uint8_t*>(usePixels + uint64_t{stored} * layout.stride);
    }
    uint32_t colours = layout.info.clrUsed;
    if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
    return PngWritePalette(output, table.get(), width, static_cast<int32_t>(rows),
                           static_cast<int32_t>(bits), useInfo + kBitmapInfoHeaderSize, colours,
                           level);
  }

  if (!BitmapTo32(info, pixels, &made, &madeSize)) return 0;
  MemHolder<uint8_t> converted(made);
  uint8_t* area = converted.get() + kBitmapHeadersSize;
  const uint64_t rowBytes = uint64_t{static_cast<uint32_t>(width)} * 4;
  for (uint32_t j = 0; j < rows; ++j) table.get()[j] = area + uint64_t{rows - 1 - j} * rowBytes;
  // Converted 16- and 24-bit pixels have a zero fourth byte: no alpha, and
  // no need to look.
  const int withAlpha =
      bits == 32 ? BitmapHasAlpha(converted.get() + kBitmapFileHeaderSize, area) : 0;
  if (!withAlpha) {
    // Three bytes per pixel, each row repacked where it lies.
    for (uint32_t k = 0; k < rows; ++k) {
      uint8_t* line = area + uint64_t{k} * rowBytes;
      for (uint64_t x = 0; x < static_cast<uint32_t>(width); ++x) {
        line[3 * x] = line[4 * x];
        line[3 * x + 1] = line[4 * x + 1];
        line[3 * x + 2] = line[4 * x + 2];
      }
    }
  }
  return PngWriteTrueColour(output, table.get(), width, static_cast<int32_t>(rows), withAlpha,
                            level);
}

int PngWriteMemory(Stream* output, const uint8_t* block, uint64_t length, int32_t level) {
  if (output == nullptr || !BitmapCheckMemory(block, length, nullptr)) return 0;
  const uint8_t* info = block + kBitmapFileHeaderSize;
  return PngWriteBitmap(output, info, info + BitmapHeaderSize(info), level);
}

int PngWriteStream(Stream* output, Stream* stream, uint64_t length, int32_t level) {
  if (output == nullptr) return 0;
  BitmapBlock bitmap;
  uint64_t start = 0;
  if (!BitmapLoadStream(stream, length, &bitmap, &start, nullptr)) return 0;
  int result = PngWriteMemory(output, bitmap.data.get(), bitmap.size, level);
  bitmap.data.reset();
  if (!StreamSeek(stream, static_cast<int64_t>(start), StreamSeekBegin)) result = 0;
  return result;
}

}  // namespace norvane
