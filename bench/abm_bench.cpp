// ABM benchmark: decoding every encoding of a 1920×1080 picture (and a
// 60-frame type 0x03 file) into BMP file images in memory, against a memcpy
// of the decoded bytes; then whole conversions to PNG level 9 against a bare
// libpng loop over the same decoded pictures.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "bench_support.h"
#include "core/error_context.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/abm/abm.h"
#include "output/png_encoder.h"

namespace {

namespace fx = norvane::fixtures;
using norvane::bench::BestSeconds;
using norvane::bench::PrintRatio;
using norvane::bench::PrintThroughput;

// A write-only Stream that only counts, so that neither side pays for
// storing the PNG bytes.
class CountingStream final : public norvane::WriteOnlyStream {
  bool Take(uint64_t, const void*, uint32_t) override { return true; }
};

// One decoded item: its BMP file image.
using BmpImage = std::vector<uint8_t>;

// Decodes a whole file and takes every item out as a picture. onItem sees
// each item while it is held; returns the pixel bytes handed out.
template <class OnItem>
uint64_t DecodeFile(const std::vector<uint8_t>& file, OnItem onItem) {
  // A read-only stream never writes to its block.
  norvane::Stream* stream = norvane::MemoryStreamCreate(const_cast<uint8_t*>(file.data()),
                                                        file.size(), norvane::StreamAccessRead);
  norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
  norvane::ErrorContext* errors = holder.get();
  norvane::AbmDecoder* decoder =
      norvane::AbmDecoderCreate("bench.abm", stream, norvane::kWholeStream, nullptr, errors);
  uint64_t bytes = 0;
  if (decoder == nullptr) {
    std::fprintf(stderr, "not decoded: %s\n", norvane::ErrorContextMessage(errors));
    std::exit(1);
  }
  for (uint32_t i = 0; i < norvane::DecoderObjectItemCount(decoder); ++i) {
    norvane::Item item;
    if (!norvane::DecoderObjectExtractItem(decoder, i, &item, errors)) {
      std::fprintf(stderr, "extraction failed\n");
      std::exit(1);
    }
    bytes += item.kind == norvane::ItemKind::kPicture ? item.picture.pixels.size() : item.Size();
    onItem(item);
  }
  (void)norvane::DecoderDestroy(decoder, errors);
  norvane::StreamDestroy(stream);
  return bytes;
}

// The BMP file image of a decoded picture, for the bare libpng loop.
BmpImage FileImageOf(const norvane::Picture& picture) {
  const uint32_t entries = picture.PaletteCount();
  const uint32_t offset = 54 + 4 * entries;
  const auto size = static_cast<uint32_t>(picture.Stride() * picture.height);
  BmpImage file(offset, 0);
  auto put = [&file](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, offset + size);
  put(10, offset);
  put(14, 40);
  put(18, picture.width);
  put(22, picture.height);
  file[26] = 1;
  file[28] = static_cast<uint8_t>(picture.bitCount);
  put(34, size);
  if (entries != 0) std::memcpy(file.data() + 54, picture.palette.data(), size_t{4} * entries);
  file.insert(file.end(), picture.pixels.data(), picture.pixels.data() + size);
  return file;
}

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

bool HasAlpha(const uint8_t* pixels, uint64_t count) {
  bool all0 = true, all255 = true;
  for (uint64_t i = 3; i < count; i += 4) {
    all0 = all0 && pixels[i] == 0;
    all255 = all255 && pixels[i] == 255;
  }
  return !all0 && !all255;
}

void CountPng(png_structp png, png_bytep, png_size_t length) {
  *static_cast<uint64_t*>(png_get_io_ptr(png)) += length;
}
void FlushPng(png_structp) {}

// Nothing in this function changes after setjmp, so longjmp clobbers nothing.
uint64_t WritePng(uint32_t width, uint32_t height, int colourType, png_bytepp rows,
                  const std::vector<png_color>& palette) {
  uint64_t written = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop pngInfo = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &pngInfo);
    return 0;
  }
  png_set_write_fn(png, &written, CountPng, FlushPng);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, pngInfo, width, height, 8, colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, pngInfo, palette.data(), static_cast<int>(palette.size()));
  } else {
    png_set_bgr(png);
  }
  png_write_info(png, pngInfo);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &pngInfo);
  return written;
}

// The bare libpng loop: one decoded BMP image straight to PNG level 9 with
// all filters, as the output stage writes it (palette, RGB or RGBA).
uint64_t BarePng(const BmpImage& bmp) {
  const uint8_t* info = bmp.data() + 14;
  const uint32_t width = U32(info + 4), height = U32(info + 8), bits = info[14];
  const uint32_t stride = (bits * width + 31) / 32 * 4;
  const uint8_t* pixels = bmp.data() + U32(bmp.data() + 10);
  std::vector<uint8_t> packed;
  int colourType = PNG_COLOR_TYPE_PALETTE;
  std::vector<png_bytep> rows(height);
  if (bits == 32 && !HasAlpha(pixels, uint64_t{stride} * height)) {
    // Without alpha the output stage writes three bytes per pixel.
    packed.resize(size_t{width} * 3 * height);
    for (size_t i = 0, o = 0; o < packed.size(); i += 4, o += 3) {
      std::memcpy(&packed[o], pixels + i, 3);
    }
    colourType = PNG_COLOR_TYPE_RGB;
    for (uint32_t y = 0; y < height; ++y) rows[y] = &packed[size_t{width} * 3 * (height - 1 - y)];
  } else {
    colourType = bits == 8 ? PNG_COLOR_TYPE_PALETTE
                           : (bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
    for (uint32_t y = 0; y < height; ++y) {
      rows[y] = const_cast<png_bytep>(pixels + size_t{stride} * (height - 1 - y));
    }
  }
  std::vector<png_color> palette;
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < 256; ++i) {
      palette.push_back({bmp[54 + i * 4 + 2], bmp[54 + i * 4 + 1], bmp[54 + i * 4]});
    }
  }
  return WritePng(width, height, colourType, rows.data(), palette);
}

struct Encoding {
  std::string name;
  std::vector<uint8_t> file;
};

}  // namespace

int main() {
  const bool quick = norvane::bench::QuickMode();
  const uint32_t width = quick ? 320 : 1920;
  const uint32_t height = quick ? 180 : 1080;
  const uint32_t frames = quick ? 6 : 60;
  const int runs = quick ? 2 : 5;
  // A level-9 PNG of a full picture takes seconds; small ones need repeats.
  const int pngRuns = quick ? 3 : 2;

  const fx::AbmPicture opaque = fx::AbmPatternPicture(width, height, 1, false);
  const fx::AbmPicture mixed = fx::AbmPatternPicture(width, height, 2, true);
  const fx::AbmIndexedPicture indexed = fx::AbmPatternIndexed(width, height, 3, false);
  const fx::AbmIndexedPicture indexedAlpha = fx::AbmPatternIndexed(width, height, 4, true);
  std::vector<fx::AbmPicture> sequence;
  for (uint32_t i = 0; i < frames; ++i) {
    sequence.push_back(fx::AbmPatternPicture(width, height, 10 + i, true));
  }
  std::printf("ABM decoding, %ux%u pictures%s\n", width, height, quick ? " (quick)" : "");
  const std::vector<Encoding> encodings = {
      {"0x08 plain 8-bit", fx::AbmWrite008(indexed)},
      {"0xF8 pixel codes", fx::AbmWrite0F8(indexedAlpha)},
      {"0x18 plain 24-bit", fx::AbmWrite018(opaque)},
      {"0x20 colour codes", fx::AbmWrite020(mixed)},
      {"0x01 base + 1 overlay", fx::AbmWrite001(opaque, {mixed})},
      {"0x02 placed image",
       fx::AbmWrite002({{16, 8, fx::AbmPatternPicture(width - 16, height - 8, 5, true)}})},
      {"0x03 one frame", fx::AbmWrite003({mixed})},
      {"0x03 " + std::to_string(frames) + " frames", fx::AbmWrite003(sequence)},
  };

  for (const Encoding& encoding : encodings) {
    uint64_t bytes = 0;
    const double ours = BestSeconds(runs, [&] {
      bytes = DecodeFile(encoding.file, [](norvane::Item&) {});
    });
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes, 0);
    const double copy = BestSeconds(runs, [&] { std::memcpy(to.data(), from.data(), bytes); });
    PrintThroughput("decode " + encoding.name, bytes, ours);
    (void)PrintRatio("decode " + encoding.name + " vs memcpy", ours, copy, "reported only");
  }

  std::printf("\nWhole conversions to PNG level 9 (one picture per encoding)\n");
  for (const Encoding& encoding : encodings) {
    if (encoding.name.find("frames") != std::string::npos) continue;
    std::vector<BmpImage> decoded;
    std::vector<norvane::Picture> pictures;
    (void)DecodeFile(encoding.file, [&](norvane::Item& item) {
      decoded.push_back(FileImageOf(item.picture));
      pictures.push_back(std::move(item.picture));
    });
    const double bare = BestSeconds(pngRuns, [&] {
      for (const BmpImage& bmp : decoded) (void)BarePng(bmp);
    });
    // The output stage alone on the decoded images: what is left is decoding.
    const double stage = BestSeconds(pngRuns, [&] {
      for (const norvane::Picture& picture : pictures) {
        CountingStream output;
        if (!norvane::PngWritePicture(&output, picture, 9)) std::fprintf(stderr, "png failed\n");
      }
    });
    const double ours = BestSeconds(pngRuns, [&] {
      (void)DecodeFile(encoding.file, [](norvane::Item& item) {
        CountingStream output;
        if (!norvane::PngWritePicture(&output, item.picture, 9)) std::fprintf(stderr, "png failed\n");
      });
    });
    (void)PrintRatio("decode + PNG " + encoding.name + " vs bare libpng", ours, bare,
                     "at most 1.10");
    (void)PrintRatio("decode + PNG " + encoding.name + " vs output stage alone", ours, stage,
                     "at most 1.10");
  }
  return 0;
}
