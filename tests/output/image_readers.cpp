/*
 * Reads, builds and compares BMP and PNG files for tests. ReadBmp and ReadPng both fill a Picture,
 * top row first, with 0xRRGGBBAA values or palette indices, so pictures from either format can be
 * compared through Rgba. BuildBmp and PackRows go the other way and make BMP files, while
 * PictureFromBmp gives the norvane::Picture that the output code takes. The later PNG helpers work
 * below the level of pixels: they walk the chunks, inflate the image data or let libpng encode the
 * same rows.
 */
#include "output/image_readers.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace norvane::test {

namespace {

// Little-endian, as BMP stores its numbers. There is no length check, so at + 3 must lie inside b.
// The last byte is widened before the shift because a set top bit would not fit a signed int.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Bytes per BMP row, rounded up to a multiple of 4. Three 24-bit pixels need 72 bits: (72 + 31) /
// 32 is 3, so the row takes 12 bytes.
uint32_t Stride(uint32_t width, uint32_t bits) { return 4 * ((width * bits + 31) / 32); }

// Moves the masked field down to bit 0 and stretches it to 0..255, rounding down. With mask 0x7C00
// a field of 16 gives 16 * 255 / 31 = 131, and the full field gives 255. A zero mask must leave
// early, since the search for its lowest set bit would not end.
uint32_t Scale(uint32_t value, uint32_t mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  return static_cast<uint32_t>(uint64_t{(value & mask) >> shift} * 255 / (mask >> shift));
}

}  // namespace

std::vector<uint32_t> Picture::Rgba() const {
  std::vector<uint32_t> out;
  out.reserve(pixels.size());
  for (uint32_t value : pixels) {
    if (!indexed) {
      out.push_back(value);
    } else {
      // A palette entry becomes opaque: 0x020406 gives 0x020406FF. An index outside the palette
      // gives 0, which no entry can produce because of its alpha of 255, so it shows up in a
      // comparison.
      out.push_back(value < palette.size() ? (palette[value] << 8) | 0xFF : 0);
    }
  }
  return out;
}

// Accepts a 40-byte info header, uncompressed or with bit masks, and returns false for other
// layouts. The header fields are stored before most checks, so h can be filled even when the
// result is false.
bool ReadBmp(const std::vector<uint8_t>& file, BmpHeaders* h, Picture* picture) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  h->fileSize = U32(file, 2);
  h->pixelOffset = U32(file, 10);
  h->infoSize = U32(file, 14);
  h->width = static_cast<int32_t>(U32(file, 18));
  h->height = static_cast<int32_t>(U32(file, 22));
  h->planes = U16(file, 26);
  h->bitCount = U16(file, 28);
  h->compression = U32(file, 30);
  h->sizeImage = U32(file, 34);
  h->xPelsPerMeter = static_cast<int32_t>(U32(file, 38));
  h->yPelsPerMeter = static_cast<int32_t>(U32(file, 42));
  h->clrUsed = U32(file, 46);
  h->clrImportant = U32(file, 50);
  if (h->infoSize != 40 || h->width <= 0 || h->height == 0) return false;
  size_t at = 54;
  h->masks.clear();
  if (h->compression == 3) {
    for (int i = 0; i < 3; ++i, at += 4) h->masks.push_back(U32(file, at));
  } else if (h->compression != 0) {
    return false;
  }
  const uint32_t bits = h->bitCount;
  // Zero used colours means a full table for pictures up to 8 bits, 16 entries at 4 bits. A count
  // given for a deeper picture is read too, because its table also lies before the pixels.
  uint32_t colours = h->clrUsed;
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  picture->palette.clear();
  for (uint32_t i = 0; i < colours; ++i, at += 4) {
    if (at + 4 > file.size()) return false;
    picture->palette.push_back((file[at + 2] << 16) | (file[at + 1] << 8) | file[at]);
  }
  // The pixels must begin right after the masks and palette, so a wrong offset in the header is
  // caught instead of being followed.
  if (h->pixelOffset != at) return false;
  const uint32_t width = static_cast<uint32_t>(h->width);
  // Widened before negating, because the lowest 32-bit height has no positive counterpart in 32
  // bits.
  const uint32_t rows = static_cast<uint32_t>(h->height < 0 ? -int64_t{h->height} : h->height);
  const uint32_t stride = Stride(width, bits);
  if (file.size() < at + uint64_t{stride} * rows) return false;
  picture->width = width;
  picture->height = rows;
  picture->indexed = bits <= 8;
  picture->pixels.assign(uint64_t{width} * rows, 0);
  // Without masks in the file, 16-bit pixels are split 5-5-5. The masks matter in the 16-bit case
  // alone; 24 and 32 bits take their channels from fixed bytes.
  uint32_t red = bits == 16 ? 0x7C00 : 0xFF0000, green = bits == 16 ? 0x03E0 : 0xFF00,
           blue = bits == 16 ? 0x1F : 0xFF;
  if (!h->masks.empty()) {
    red = h->masks[0];
    green = h->masks[1];
    blue = h->masks[2];
  }
  for (uint32_t y = 0; y < rows; ++y) {
    // A positive height means the bottom row is stored first, so with 3 rows the top row is stored
    // row 2.
    const uint32_t stored = h->height > 0 ? rows - 1 - y : y;
    const uint8_t* line = file.data() + at + uint64_t{stored} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t value = 0;
      switch (bits) {
        // The leftmost pixel sits in the highest bits: at 4 bits, byte 0x12 holds pixel 1 and then
        // pixel 2.
        case 1: value = (line[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: value = (line[x / 2] >> ((x % 2) ? 0 : 4)) & 0xF; break;
        case 8: value = line[x]; break;
        case 16: {
          const uint32_t word = line[2 * x] | (line[2 * x + 1] << 8);
          value = (Scale(word, red) << 24) | (Scale(word, green) << 16) |
                  (Scale(word, blue) << 8) | 0xFF;
          break;
        }
        case 24:
          value = (line[3 * x + 2] << 24) | (line[3 * x + 1] << 16) | (line[3 * x] << 8) | 0xFF;
          break;
        case 32:
          value = (static_cast<uint32_t>(line[4 * x + 2]) << 24) | (line[4 * x + 1] << 16) |
                  (line[4 * x] << 8) | line[4 * x + 3];
          break;
        default: return false;
      }
      picture->pixels[uint64_t{y} * width + x] = value;
    }
  }
  return true;
}

// Writes the layout's fields without judging them, so a caller can also describe headers that a
// reader should refuse. pixelData is appended unchanged and must already have padded rows in file
// order, as PackRows returns them.
std::vector<uint8_t> BuildBmp(const BmpLayout& layout) {
  const uint32_t rows = static_cast<uint32_t>(layout.height < 0 ? -int64_t{layout.height} : layout.height);
  const uint32_t stride = Stride(static_cast<uint32_t>(layout.width), layout.bitCount);
  const uint32_t headerBytes = layout.infoSize + 4 * static_cast<uint32_t>(layout.masks.size()) +
                               4 * static_cast<uint32_t>(layout.palette.size());
  std::vector<uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, 14 + headerBytes + static_cast<uint32_t>(layout.pixelData.size()));
  Put32(b, 0);
  Put32(b, 14 + headerBytes);
  Put32(b, layout.infoSize);
  Put32(b, static_cast<uint32_t>(layout.width));
  Put32(b, static_cast<uint32_t>(layout.height));
  Put16(b, layout.planes);
  Put16(b, layout.bitCount);
  Put32(b, layout.compression);
  // A size of 0 is replaced by the computed one, except for compression 1 and 2. Run-length data
  // has no fixed row size, so there the 0 is written as it is.
  Put32(b, layout.sizeImage != 0 || layout.compression == 1 || layout.compression == 2
               ? layout.sizeImage
               : stride * rows);
  Put32(b, static_cast<uint32_t>(layout.pelsPerMeter));
  Put32(b, static_cast<uint32_t>(layout.pelsPerMeter));
  Put32(b, layout.clrUsed);
  Put32(b, layout.clrImportant);
  // The fields above fill 14 + 40 bytes. A longer info header is padded with zeros here and a
  // shorter one is cut off, so the masks and palette start where the offset says.
  b.resize(14 + layout.infoSize, 0);
  for (uint32_t mask : layout.masks) Put32(b, mask);
  for (uint32_t colour : layout.palette) Put32(b, colour & 0xFFFFFF);
  b.insert(b.end(), layout.pixelData.begin(), layout.pixelData.end());
  return b;
}

// The counterpart of ReadBmp's pixel loop: takes values top row first and lays them out as BMP
// rows. values needs at least width * height entries. The buffer starts at zero, which leaves the
// padding zero and lets the 1-bit and 4-bit cases merge pixels into a shared byte.
std::vector<uint8_t> PackRows(uint32_t width, uint32_t height, uint32_t bits, bool topDown,
                              const std::vector<uint32_t>& values) {
  const uint32_t stride = Stride(width, bits);
  std::vector<uint8_t> out(uint64_t{stride} * height, 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t stored = topDown ? y : height - 1 - y;
    uint8_t* line = out.data() + uint64_t{stored} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t v = values[uint64_t{y} * width + x];
      switch (bits) {
        case 1: line[x / 8] |= static_cast<uint8_t>((v & 1) << (7 - x % 8)); break;
        case 4: line[x / 2] |= static_cast<uint8_t>((v & 0xF) << ((x % 2) ? 0 : 4)); break;
        case 8: line[x] = static_cast<uint8_t>(v); break;
        case 16:
          line[2 * x] = static_cast<uint8_t>(v);
          line[2 * x + 1] = static_cast<uint8_t>(v >> 8);
          break;
        case 24:
          for (int i = 0; i < 3; ++i) line[3 * x + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
        case 32:
          for (int i = 0; i < 4; ++i) line[4 * x + i] = static_cast<uint8_t>(v >> (8 * i));
          break;
      }
    }
  }
  return out;
}

namespace {

struct PngSource {
  const std::vector<uint8_t>* bytes;
  size_t at;
};

// Feeds libpng from the vector and moves the position on. png_error does not return: it jumps back
// to the setjmp in DecodePng, so a short file ends as a failed decode and nothing is copied.
void ReadFromMemory(png_structp png, png_bytep data, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->at + length > source->bytes->size()) png_error(png, "read past the end");
  std::memcpy(data, source->bytes->data() + source->at, length);
  source->at += length;
}

void QuietWarning(png_structp, png_const_charp) {}

// Separate from ReadPng so that no object with a destructor lives across
// the setjmp.
bool DecodePng(png_structp png, png_infop info, PngSource* source, PngFile* out,
               std::vector<uint8_t>* raw, std::vector<png_bytep>* rowPointers) {
  // A libpng error in one of the calls below lands here a second time. The caller owns the structs
  // and buffers, so nothing has to be freed before returning.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, ReadFromMemory);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  out->width = width;
  out->height = height;
  out->bitDepth = depth;
  out->colourType = colour;
  out->interlace = interlace;
  // No transformations are requested, so rows keep the file's packing: five 4-bit pixels take 3
  // bytes. The row pointers set below point into raw, which must not be resized before the image
  // is read.
  const size_t rowBytes = png_get_rowbytes(png, info);
  raw->assign(rowBytes * height, 0);
  rowPointers->resize(height);
  for (png_uint_32 y = 0; y < height; ++y) (*rowPointers)[y] = raw->data() + y * rowBytes;
  png_read_image(png, rowPointers->data());
  // Reads on to the end with info, so text and time chunks behind the image data are found by the
  // queries below.
  png_read_end(png, info);
  png_colorp palette = nullptr;
  int entries = 0;
  // The palette is kept twice: as flat bytes, which LibpngWrite can take back, and as 0xRRGGBB for
  // Picture.
  if (png_get_PLTE(png, info, &palette, &entries) != 0) {
    out->paletteEntries = static_cast<uint32_t>(entries);
    for (int i = 0; i < entries; ++i) {
      out->palette.insert(out->palette.end(), {palette[i].red, palette[i].green, palette[i].blue});
      out->picture.palette.push_back((palette[i].red << 16) | (palette[i].green << 8) |
                                     palette[i].blue);
    }
  }
  png_textp texts = nullptr;
  int textCount = 0;
  png_get_text(png, info, &texts, &textCount);
  for (int i = 0; i < textCount; ++i) {
    // Copied because the text belongs to info, which ReadPng destroys right after this function.
    out->texts.emplace_back(texts[i].key, std::string(texts[i].text, texts[i].text_length));
  }
  png_timep time = nullptr;
  if (png_get_tIME(png, info, &time) != 0) {
    out->hasTime = true;
    out->year = time->year;
    out->month = time->month;
    out->day = time->day;
    out->hour = time->hour;
    out->minute = time->minute;
    out->second = time->second;
  }
  return true;
}

}  // namespace

bool ReadPng(const std::vector<uint8_t>& file, PngFile* out) {
  *out = PngFile{};
  // The chunk sequence, walked by hand.
  if (file.size() < 8) return false;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    out->chunks.emplace_back(reinterpret_cast<const char*>(file.data() + at + 4), 4);
    // Counted in 64 bits, so a huge length ends the walk instead of wrapping. The chunk's name is
    // listed even if its data is cut short.
    at += 12 + uint64_t{length};
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource source{&file, 0};
  std::vector<uint8_t> raw;
  std::vector<png_bytep> rowPointers;
  const bool decoded = DecodePng(png, info, &source, out, &raw, &rowPointers);
  // Destroyed before the result is looked at, so success and failure both free the libpng structs.
  // What is needed later is already copied into out and raw.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!decoded) return false;
  out->rows = raw;

  Picture& picture = out->picture;
  picture.width = out->width;
  picture.height = out->height;
  picture.indexed = out->colourType == PNG_COLOR_TYPE_PALETTE;
  picture.pixels.clear();
  const int depth = out->bitDepth;
  const size_t rowBytes = out->height != 0 ? raw.size() / out->height : 0;
  for (uint32_t y = 0; y < out->height; ++y) {
    const uint8_t* line = raw.data() + y * rowBytes;
    for (uint32_t x = 0; x < out->width; ++x) {
      uint32_t value = 0;
      if (picture.indexed) {
        // Finds the pixel by its bit position, leftmost in the high bits. At depth 4, pixel 1
        // starts at bit 4: byte 0, shifted by 8 - 4 - 4 = 0, which is the low half.
        const uint32_t bit = x * depth;
        value = (line[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
      } else if (out->colourType == PNG_COLOR_TYPE_RGB && depth == 8) {
        value = (line[3 * x] << 24) | (line[3 * x + 1] << 16) | (line[3 * x + 2] << 8) | 0xFF;
      } else if (out->colourType == PNG_COLOR_TYPE_RGB_ALPHA && depth == 8) {
        value = (static_cast<uint32_t>(line[4 * x]) << 24) | (line[4 * x + 1] << 16) |
                (line[4 * x + 2] << 8) | line[4 * x + 3];
      } else {
        // Greyscale and 16-bit pictures are refused here, although the header fields, chunks and
        // rows in out are already filled.
        return false;
      }
      picture.pixels.push_back(value);
    }
  }
  return true;
}

// A missing pngcheck counts as acceptance, so tests also pass on machines without it. The search
// for the tool runs once per process.
bool PngcheckAccepts(const std::filesystem::path& file) {
#ifdef _WIN32
  (void)file;
  return true;
#else
  static const bool installed = std::system("command -v pngcheck >/dev/null 2>&1") == 0;
  if (!installed) return true;
  const std::string command = "pngcheck -q '" + file.string() + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
#endif
}

namespace {
// /usr/local/bin/convert may be a stand-in; Debian's ImageMagick is here.
constexpr const char* kImageMagick = "/usr/bin/convert";
}  // namespace

bool ImageMagickAvailable() {
#ifdef _WIN32
  return false;
#else
  return std::filesystem::exists(kImageMagick);
#endif
}

// Lets ImageMagick write the decoded picture as raw bytes beside the file, reads them and removes
// them again. False can mean that the tool is missing, that it failed or that the size is wrong,
// so callers should ask ImageMagickAvailable first.
bool ImageMagickRgba(const std::filesystem::path& file, uint32_t width, uint32_t height,
                     std::vector<uint32_t>* rgba) {
  if (!ImageMagickAvailable()) return false;
  const std::filesystem::path raw = file.string() + ".rgba";
  const std::string command = std::string(kImageMagick) + " '" + file.string() +
                              "' -depth 8 'rgba:" + raw.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  std::error_code error;
  if (!std::filesystem::exists(raw, error)) return false;
  std::ifstream in(raw, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::filesystem::remove(raw, error);
  if (bytes.size() != size_t{width} * height * 4) return false;
  rgba->clear();
  for (size_t i = 0; i < bytes.size(); i += 4) {
    rgba->push_back(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 |
                    uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
  }
  return true;
}

}  // namespace norvane::test

namespace norvane::test {

namespace {

// Calls chunk(type, first data byte, length) for every whole chunk after the
// signature; returns the offset where the chunks end (the file's size for a
// well-formed file), or 0 when there is no PNG signature.
template <class Fn>
size_t PngChunks(const std::vector<uint8_t>& file, Fn chunk) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) return 0;
  size_t at = 8;
  // at never passes the file's size, so the unsigned subtraction cannot wrap; the length test
  // below keeps it that way. A chunk that is cut short ends the walk with at on its first byte.
  while (file.size() - at >= 12) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (length > file.size() - at - 12) break;
    const std::string type(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    // at is the offset of the chunk's length field. Callers add 8 to reach the data and copy 12 +
    // length bytes for the whole chunk.
    chunk(type, at, length);
    at += 12 + length;
  }
  return at;
}

}  // namespace

// Makes files written at different times comparable by dropping their tIME and tEXt chunks. The
// others are copied with their checksums, which stay right because each covers its own chunk
// alone.
std::vector<uint8_t> PngWithoutTimeStamps(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> kept(file.begin(), file.begin() + std::min<size_t>(8, file.size()));
  const size_t end = PngChunks(file, [&](const std::string& type, size_t at, uint32_t length) {
    if (type == "tIME" || type == "tEXt") return;
    kept.insert(kept.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                file.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
  });
  if (end == 0) return file;
  // Bytes after the last whole chunk are kept, so a damaged or longer file still differs from a
  // good one.
  kept.insert(kept.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
  return kept;
}

// Joins the data of the IDAT chunks, which form one zlib stream however they are split, and
// inflates it. The result is the filtered rows, each led by its filter byte. On failure data can
// hold the part inflated so far.
bool PngImageData(const std::vector<uint8_t>& file, std::vector<uint8_t>* data) {
  std::vector<uint8_t> stream;
  PngChunks(file, [&](const std::string& type, size_t at, uint32_t length) {
    if (type != "IDAT") return;
    stream.insert(stream.end(), file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
  });
  z_stream z{};
  if (stream.empty() || inflateInit(&z) != Z_OK) return false;
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  data->clear();
  int status = Z_OK;
  uint8_t block[1 << 16];
  while (status == Z_OK) {
    z.next_out = block;
    z.avail_out = sizeof(block);
    status = inflate(&z, Z_NO_FLUSH);
    data->insert(data->end(), block, block + (sizeof(block) - z.avail_out));
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // Success needs the end of the stream with no input left over, so both truncated data and extra
  // bytes are refused.
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole;
}

namespace {

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}
void FlushNothing(png_structp) {}

// Separate from LibpngImageData so that no object with a destructor lives
// across the setjmp.
bool EncodePng(png_structp png, png_infop info, const PngFile& source, int level,
               const std::vector<png_color>& palette, std::vector<uint8_t>* file) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, file, WriteToVector, FlushNothing);
  // Lets libpng choose among all its filters row by row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, source.width, source.height, source.bitDepth, source.colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (!palette.empty()) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    png_set_check_for_invalid_index(png, 0);
#endif
  }
  png_write_info(png, info);
  // Rows go out as they are stored, so source.rows must have the packing that ReadPng leaves
  // there.
  const size_t rowBytes = source.height != 0 ? source.rows.size() / source.height : 0;
  for (uint32_t y = 0; y < source.height; ++y) {
    png_write_row(png, source.rows.data() + y * rowBytes);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool LibpngWrite(const PngFile& png, int level, std::vector<uint8_t>* file) {
  png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, QuietWarning);
  if (write == nullptr) return false;
  png_infop info = png_create_info_struct(write);
  std::vector<png_color> palette;
  // Turns the flat red, green, blue bytes into entries; an incomplete last triple is left out.
  for (size_t i = 0; i + 2 < png.palette.size(); i += 3) {
    palette.push_back({png.palette[i], png.palette[i + 1], png.palette[i + 2]});
  }
  file->clear();
  // Without an info struct the encoding is skipped, but the write struct is still destroyed below.
  // A failed encoding can leave part of a PNG in file.
  const bool encoded = info != nullptr && EncodePng(write, info, png, level, palette, file);
  png_destroy_write_struct(&write, &info);
  return encoded;
}

bool LibpngImageData(const PngFile& png, std::vector<uint8_t>* data) {
  // Stored: only the filtered rows matter here.
  std::vector<uint8_t> file;
  // Level 0 still wraps the rows in a zlib stream, so PngImageData can unpack them like those of
  // another file.
  return LibpngWrite(png, 0, &file) && PngImageData(file, data);
}

// Gives a form in which two PNGs compare equal if they differ just in compression, IDAT splitting,
// times or texts. The inflated data takes the place of the first IDAT, with no checksum, so the
// result is for comparing and not for decoding. A file without the signature comes back unchanged,
// and one whose image data cannot be inflated gives an empty vector.
std::vector<uint8_t> PngWithImageDataInflated(const std::vector<uint8_t>& file) {
  if (PngChunks(file, [](const std::string&, size_t, uint32_t) {}) == 0) return file;
  std::vector<uint8_t> data;
  if (!PngImageData(file, &data)) return {};
  std::vector<uint8_t> kept(file.begin(), file.begin() + 8);
  bool placed = false;
  PngChunks(file, [&](const std::string& type, size_t at, uint32_t length) {
    if (type == "tIME" || type == "tEXt") return;
    if (type != "IDAT") {
      kept.insert(kept.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 12 + length));
      return;
    }
    if (placed) return;
    placed = true;
    for (int shift = 24; shift >= 0; shift -= 8) kept.push_back(static_cast<uint8_t>(data.size() >> shift));
    kept.insert(kept.end(), {'I', 'D', 'A', 'T'});
    kept.insert(kept.end(), data.begin(), data.end());
  });
  return kept;
}

// Converts an uncompressed 4, 8, 24 or 32-bit BMP to the picture type of the output code. The
// pixels are taken to follow the palette directly. A failed allocation returns false after the
// size fields have been set.
bool PictureFromBmp(const std::vector<uint8_t>& file, ::norvane::Picture* picture) {
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || U32(file, 14) != 40) return false;
  const auto width = static_cast<int32_t>(U32(file, 18));
  const auto height = static_cast<int32_t>(U32(file, 22));
  const uint16_t bits = U16(file, 28);
  if (width <= 0 || height == 0 || U32(file, 30) != 0) return false;
  if (bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -int64_t{height} : height);
  const uint32_t used = U32(file, 46);
  const uint32_t entries = bits > 8 ? 0 : used != 0 ? used : 1u << bits;
  const size_t stride = ((size_t{bits} * static_cast<uint32_t>(width) + 31) / 32) * 4;
  const size_t pixels = 54 + size_t{4} * entries;
  if (file.size() < pixels + stride * rows) return false;
  picture->width = static_cast<uint32_t>(width);
  picture->height = rows;
  picture->bitCount = bits;
  picture->palette.Reset();
  if (entries != 0) {
    if (!picture->palette.Allocate(size_t{4} * entries)) return false;
    std::memcpy(picture->palette.data(), file.data() + 54, size_t{4} * entries);
  }
  if (!picture->pixels.Allocate(stride * rows)) return false;
  for (uint32_t k = 0; k < rows; ++k) {
    // Rows end up bottom first whichever way the file stores them: for a top-down file of 3 rows,
    // picture row 0 comes from stored row 2. The padding of each row is copied along.
    const uint32_t stored = height < 0 ? rows - 1 - k : k;
    std::memcpy(picture->pixels.data() + stride * k, file.data() + pixels + stride * stored, stride);
  }
  return true;
}

// Computes SHA-256 with its standard tables. The sums rely on unsigned 32-bit values wrapping
// around.
std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<uint8_t> message = bytes;
  const uint64_t bits = uint64_t{bytes.size()} * 8;
  // Pads with 0x80 and zeros up to 56 bytes modulo 64, which leaves 8 bytes for the length in
  // bits. A 3-byte input gets 52 zeros and fills one block, while 56 bytes already need a second
  // one.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  for (int i = 7; i >= 0; --i) message.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = &message[block + 4 * static_cast<size_t>(i)];
      w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The values move down from the back, so each is read before it is overwritten; e takes the
      // old d plus t1.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t word : h) {
    // Goes from the highest four bits down and keeps leading zeros, so the result has 64 digits.
    for (int i = 28; i >= 0; i -= 4) hex.push_back(kDigits[(word >> i) & 0xF]);
  }
  return hex;
}

}  // namespace norvane::test
