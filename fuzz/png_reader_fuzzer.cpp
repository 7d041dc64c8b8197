// Fuzz target for the PNG reader: any bytes as a PNG, with a small pixel
// limit so that large claims are refused early; a picture read must be
// whole (its rows, its palette and every index inside it) and must write
// as a PNG again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"
#include "output/png_encoder.h"
#include "output/png_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
  norvane::ErrorContext* errors = holder.get();
  if (errors == nullptr) __builtin_trap();
  norvane::ErrorContextSetPixelLimit(errors, 1u << 20);
  norvane::Picture picture;
  const int result = norvane::PngReadPicture(data, size, &picture, errors);
  if (result != (norvane::ErrorContextHasError(errors) ? 0 : 1)) __builtin_trap();
  if (result) {
    const uint32_t bits = picture.bitCount;
    if (bits != 4 && bits != 8 && bits != 24 && bits != 32) __builtin_trap();
    if (picture.width == 0 || picture.height == 0 ||
        uint64_t{picture.width} * picture.height > (1u << 20)) {
      __builtin_trap();
    }
    if (picture.pixels.size() < picture.Stride() * picture.height) __builtin_trap();
    if (bits <= 8) {
      const uint32_t count = picture.PaletteCount();
      if (count == 0 || count > (1u << bits)) __builtin_trap();
      for (uint32_t r = 0; r < picture.height; ++r) {
        const uint8_t* row = picture.Row(r);
        for (uint32_t x = 0; x < picture.width; ++x) {
          const uint32_t index = bits == 8 ? row[x] : ((x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
          if (index >= count) __builtin_trap();
        }
      }
    }
    std::vector<uint8_t> block(picture.pixels.size() * 2 + 4096);
    norvane::Stream* output =
        norvane::MemoryStreamCreate(block.data(), block.size(), norvane::StreamAccessWrite);
    if (output == nullptr) __builtin_trap();
    if (!norvane::PngWritePicture(output, picture, 1)) __builtin_trap();
    norvane::StreamDestroy(output);
  }
  return 0;
}
