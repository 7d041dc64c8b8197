// The baseline of the parallel benchmark: a bare PNG encoder on libdeflate,
// one process per picture, without the tool's job, decoding or output
// steps. The input is a raw picture the benchmark wrote: "NRAW", then
// width, height and channels (3: blue, green, red; 4: with alpha) as
// little-endian 32-bit numbers, then the rows, top row first.
//
//   bare_png_encode INPUT.raw OUTPUT.png LIBDEFLATE_LEVEL
//
// The rows are filtered as libpng filters them (the writer's own filter
// step, so that both sides compress the same rows), compressed by
// libdeflate at the level given into one buffer, and written as IHDR, IDAT
// chunks of 8 KiB and IEND.
#include <libdeflate.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "output/png_filter.h"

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

void Chunk(FILE* file, const char* type, const uint8_t* data, uint32_t length) {
  uint8_t head[8] = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                     static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  std::memcpy(head + 4, type, 4);
  uint32_t crc = libdeflate_crc32(0, head + 4, 4);
  if (length != 0) crc = libdeflate_crc32(crc, data, length);
  const uint8_t tail[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  std::fwrite(head, 1, sizeof(head), file);
  if (length != 0) std::fwrite(data, 1, length, file);
  std::fwrite(tail, 1, sizeof(tail), file);
}

bool Encode(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels, int level,
            const char* path) {
  // Blue, green, red (and alpha) to red, green, blue (and alpha), then the
  // filter of each row.
  const size_t rowBytes = size_t{width} * channels;
  std::vector<uint8_t> filtered(height * (rowBytes + 1));
  std::vector<uint8_t> rows(2 * rowBytes), above(rowBytes, 0), trial(2 * rowBytes);
  uint8_t* current = rows.data();
  uint8_t* previous = rows.data() + rowBytes;
  const uint8_t* up = above.data();
  const uint32_t filters = norvane::PngFiltersFor(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* source = pixels + y * rowBytes;
    for (size_t x = 0; x < rowBytes; x += channels) {
      current[x] = source[x + 2];
      current[x + 1] = source[x + 1];
      current[x + 2] = source[x];
      if (channels == 4) current[x + 3] = source[x + 3];
    }
    norvane::PngFilterRow(current, up, rowBytes, channels, filters, trial.data(),
                          filtered.data() + y * (rowBytes + 1));
    up = current;
    std::swap(current, previous);
  }
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  if (compressor == nullptr) return false;
  std::vector<uint8_t> compressed(libdeflate_zlib_compress_bound(compressor, filtered.size()));
  const size_t size = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(),
                                               compressed.data(), compressed.size());
  libdeflate_free_compressor(compressor);
  if (size == 0) return false;

  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(kSignature, 1, sizeof(kSignature), file);
  const uint8_t header[13] = {static_cast<uint8_t>(width >> 24), static_cast<uint8_t>(width >> 16),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                              static_cast<uint8_t>(height >> 24), static_cast<uint8_t>(height >> 16),
                              static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                              8, static_cast<uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0};
  Chunk(file, "IHDR", header, sizeof(header));
  constexpr size_t kIdatPiece = 8192;
  for (size_t at = 0; at < size; at += kIdatPiece) {
    Chunk(file, "IDAT", compressed.data() + at, static_cast<uint32_t>(std::min(kIdatPiece, size - at)));
  }
  Chunk(file, "IEND", nullptr, 0);
  const bool written = std::ferror(file) == 0;
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bare_png_encode INPUT.raw OUTPUT.png LIBDEFLATE_LEVEL\n");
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
  if ((channels != 3 && channels != 4) || width == 0 || height == 0 ||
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
