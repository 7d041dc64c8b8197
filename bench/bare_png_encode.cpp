// The baseline of the parallel benchmark: bare libpng encoding one picture,
// one process per picture. The input is a raw picture the benchmark wrote:
// "NRAW", then width, height and channels (3: blue, green, red; 4: with
// alpha) as little-endian 32-bit numbers, then the rows, top row first.
//
//   bare_png_encode INPUT.raw OUTPUT.png LEVEL
//
// All five filters, the given level, the colour type the channels give.
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool ReadAll(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  uint8_t block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof(block), file)) > 0;) {
    bytes->insert(bytes->end(), block, block + got);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool Encode(const uint8_t* rows, uint32_t width, uint32_t height, uint32_t channels, int level,
            const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  const size_t rowBytes = size_t{width} * channels;
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rows + y * rowBytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bare_png_encode INPUT.raw OUTPUT.png LEVEL\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!ReadAll(argv[1], &bytes) || bytes.size() < 16 || std::memcmp(bytes.data(), "NRAW", 4) != 0) {
    std::fprintf(stderr, "bare_png_encode: %s is not a raw picture\n", argv[1]);
    return 1;
  }
  const uint32_t width = U32(&bytes[4]);
  const uint32_t height = U32(&bytes[8]);
  const uint32_t channels = U32(&bytes[12]);
  if ((channels != 3 && channels != 4) ||
      uint64_t{width} * height * channels != bytes.size() - 16) {
    std::fprintf(stderr, "bare_png_encode: %s has a wrong size\n", argv[1]);
    return 1;
  }
  if (!Encode(bytes.data() + 16, width, height, channels, std::atoi(argv[3]), argv[2])) {
    std::fprintf(stderr, "bare_png_encode: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
