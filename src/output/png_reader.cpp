#include "output/png_reader.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "core/message.h"

namespace norvane {

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// Ancillary chunks get no more memory than this, whatever they claim.
constexpr png_alloc_size_t kChunkMemoryMax = 8u * 1024u * 1024u;

// Where libpng reads from, and what it met.
struct PngSource {
  const uint8_t* data;
  uint64_t size;
  uint64_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source == nullptr || length > source->size - source->position) {
    png_error(png, "truncated");
  }
  std::memcpy(out, source->data + source->position, length);
  source->position += length;
}

// Errors end the read through the jump; nothing is printed.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// What the header says, and the picture it becomes.
struct PngShape {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  uint32_t bitCount = 0;  // of the picture: 4, 8, 24 or 32
  png_colorp palette = nullptr;
  int paletteCount = 0;
};

// The first half of a read: the header and the transformations that give
// the picture's rows. Holds nothing with a destructor, so an error that
// jumps back here skips no clean-up; the caller frees libpng's structures.
// 1, 0 for a damaged file, -1 for a picture of more than pixelLimit
// pixels, told before libpng asks for the memory of its rows.
int PngReadHead(png_structp png, png_infop info, PngSource* source, uint64_t pixelLimit,
                PngShape* shape) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_read_fn(png, source, ReadFromMemory);
  png_set_chunk_malloc_max(png, kChunkMemoryMax);
  png_read_info(png, info);
  int depth = 0;
  int colourType = 0;
  png_get_IHDR(png, info, &shape->width, &shape->height, &depth, &colourType, nullptr, nullptr,
               nullptr);
  if (uint64_t{shape->width} * shape->height > pixelLimit || shape->width > kMax32 / 32) return -1;
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (depth == 16) png_set_scale_16(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE && !transparency) {
    if (png_get_PLTE(png, info, &shape->palette, &shape->paletteCount) == 0) {
      png_error(png, "no palette");
    }
    if (depth == 4) {
      shape->bitCount = 4;
    } else {
      if (depth < 8) png_set_packing(png);
      shape->bitCount = 8;
    }
  } else {
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (transparency) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
      png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);
    const bool alpha = transparency || (colourType & PNG_COLOR_MASK_ALPHA) != 0;
    shape->bitCount = alpha ? 32 : 24;
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return 1;
}

// The second half: the rows into the table's places, then the chunks up to
// the end, so that a damaged or cut file is noticed.
int PngReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_read_image(png, rows);
  png_read_end(png, info);
  return 1;
}

struct PngReadStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadStructs() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

// Whether every chunk lies inside the file, up to IEND. libpng asks for a
// chunk's memory before it reads the chunk, so one whose length runs past
// the end would cost memory the file cannot fill.
bool ChunksInside(const uint8_t* data, uint64_t size) {
  uint64_t p = 8;
  while (size - p >= 12) {
    const uint64_t length = (uint64_t{data[p]} << 24) | (uint64_t{data[p + 1]} << 16) |
                            (uint64_t{data[p + 2]} << 8) | data[p + 3];
    if (length > size - p - 12) return false;
    const bool end = std::memcmp(data + p + 4, "IEND", 4) == 0;
    p += 12 + length;
    if (end) return true;
  }
  return false;
}

const char* Damaged() { return SJIS_TEXT("PNGファイルが壊れている(PNG読み込み)"); }

int Refuse(ErrorContext* errorContext, const char* message) {
  ErrorContextSetError(errorContext, message);
  return 0;
}

}  // namespace

int PngReadPicture(const uint8_t* data, uint64_t size, Picture* picture,
                   ErrorContext* errorContext) {
  if (picture == nullptr) return 0;
  *picture = Picture{};
  if (data == nullptr || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    return Refuse(errorContext, SJIS_TEXT("PNGファイルではない(PNG読み込み)"));
  }
  if (!ChunksInside(data, size)) return Refuse(errorContext, Damaged());
  PngReadStructs structs;
  structs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (structs.png != nullptr) structs.info = png_create_info_struct(structs.png);
  if (structs.info == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("PNG読み込み領域(PNG読み込み)"), 0);
    return 0;
  }
  PngSource source{data, size, 0};
  PngShape shape;
  // A picture above the job's limit is refused before its memory is asked for.
  const int head = PngReadHead(structs.png, structs.info, &source,
                               ErrorContextPixelLimit(errorContext), &shape);
  if (head < 0) return Refuse(errorContext, SJIS_TEXT("画像が大きすぎる(PNG読み込み)"));
  if (head == 0) return Refuse(errorContext, Damaged());
  Picture result;
  result.width = shape.width;
  result.height = shape.height;
  result.bitCount = shape.bitCount;
  const uint64_t stride = result.Stride();
  const uint64_t imageSize = stride * shape.height;
  if (png_get_rowbytes(structs.png, structs.info) > stride) return Refuse(errorContext, Damaged());
  if (imageSize > SIZE_MAX || !result.pixels.Allocate(static_cast<size_t>(imageSize))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("画像領域(PNG読み込み)"),
                               static_cast<uint32_t>(imageSize > kMax32 ? kMax32 : imageSize));
    return 0;
  }
  MemFill(result.pixels.data(), 0, static_cast<size_t>(imageSize));
  MemHolder<png_bytep> rows(static_cast<png_bytep*>(MemAlloc(sizeof(png_bytep) * shape.height)));
  if (rows == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("行テーブル(PNG読み込み)"),
                               static_cast<uint32_t>(sizeof(png_bytep) * shape.height));
    return 0;
  }
  // The top row of the file is the picture's last.
  for (uint32_t j = 0; j < shape.height; ++j) {
    rows.get()[j] = result.pixels.data() + stride * (shape.height - 1 - j);
  }
  if (!PngReadRows(structs.png, structs.info, rows.get())) return Refuse(errorContext, Damaged());

  if (shape.bitCount <= 8) {
    const uint32_t count = static_cast<uint32_t>(shape.paletteCount);
    if (!result.palette.Allocate(size_t{count} * 4)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("パレット領域(PNG読み込み)"), count * 4);
      return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t* entry = result.palette.data() + 4 * i;
      entry[0] = shape.palette[i].blue;
      entry[1] = shape.palette[i].green;
      entry[2] = shape.palette[i].red;
      entry[3] = 0;
    }
    // An index past the palette names no colour.
    for (uint32_t r = 0; r < result.height; ++r) {
      const uint8_t* row = result.Row(r);
      for (uint32_t x = 0; x < result.width; ++x) {
        const uint32_t index =
            result.bitCount == 8 ? row[x] : ((x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0Fu);
        if (index >= count) return Refuse(errorContext, Damaged());
      }
    }
  }
  *picture = std::move(result);
  return 1;
}

int PngReadPictureStream(Stream* stream, uint64_t length, Picture* picture,
                         ErrorContext* errorContext) {
  if (stream == nullptr || picture == nullptr) return 0;
  uint64_t start = 0;
  uint64_t count = 0;
  if (StreamMeasureRange(stream, length, &start, &count) != StreamRangeResult::kOk) {
    return Refuse(errorContext, SJIS_TEXT("データが読み込めない(PNG読み込み)"));
  }
  uint64_t inMemory = 0;
  const uint8_t* view = StreamMemoryView(stream, &inMemory);
  if (view != nullptr && inMemory >= count) return PngReadPicture(view, count, picture, errorContext);
  if (count > kMax32 || count > SIZE_MAX) {
    return Refuse(errorContext, SJIS_TEXT("PNGファイルが大きすぎる(PNG読み込み)"));
  }
  MemBuffer bytes;
  if (!bytes.Allocate(static_cast<size_t>(count))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("データ読み込みバッファ(PNG読み込み)"),
                               static_cast<uint32_t>(count));
    return 0;
  }
  const int read = StreamReadExact(stream, bytes.data(), static_cast<uint32_t>(count));
  const int back = StreamSeek(stream, static_cast<int64_t>(start), StreamSeekBegin);
  if (!read || !back) return Refuse(errorContext, SJIS_TEXT("データが読み込めない(PNG読み込み)"));
  return PngReadPicture(bytes.data(), count, picture, errorContext);
}

}  // namespace norvane
