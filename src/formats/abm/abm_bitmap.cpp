/*
 * Turns decoded image rows into a complete BMP file image in memory. The layout is computed first,
 * so that the caller can check the total and provide a buffer of that size; the writer then fills
 * in headers, palette and rows at the offsets the layout gives.
 */
#include "formats/abm/abm_bitmap.h"

#include <cstring>

#include "core/byte_order.h"
#include "formats/abm/abm_decoders.h"

namespace norvane {

AbmBitmapLayout AbmBitmapLayoutOf(const uint8_t* info) {
  const uint32_t bitCount = AbmInfoBitCount(info);
  const uint32_t pixelOffset = bitCount == 8 ? kAbmPalettedPixelOffset : kBitmapHeadersSize;
  const uint64_t imageSize = AbmStride(bitCount, AbmInfoWidth(info)) * AbmInfoHeight(info);
  return {pixelOffset, imageSize, pixelOffset + imageSize};
}

bool AbmRowsFitBitmap(const uint8_t* info) {
  // Widened to 64 bits so the product cannot wrap: at 32 bits, width 134217727 gives exactly
  // 0xFFFFFFFF and fits, one pixel more does not.
  return uint64_t{AbmInfoBitCount(info)} * AbmInfoWidth(info) + 31 <= 0xFFFFFFFFu;
}

void AbmWriteBitmapImage(uint8_t* out, const AbmBitmapLayout& layout, const uint8_t* info,
                         const uint8_t* palette, const uint8_t* rows) {
  const uint32_t bitCount = AbmInfoBitCount(info);
  // Bytes 6 to 9 are written by nothing below and stay zero.
  std::memset(out, 0, kBitmapHeadersSize);
  out[0] = kBitmapSignature0;
  out[1] = kBitmapSignature1;
  WriteU32Le(out + 2, static_cast<uint32_t>(layout.total));
  WriteU32Le(out + 10, layout.pixelOffset);
  // The info header as handed out: positive height, no compression, no
  // resolution and no colour counts, whatever the file said.
  AbmFillInfoHeader(out + kBitmapFileHeaderSize, AbmInfoWidth(info), AbmInfoHeight(info), bitCount,
                    static_cast<uint32_t>(layout.imageSize));
  if (bitCount == 8) std::memcpy(out + kBitmapHeadersSize, palette, kAbmPaletteSize);
  std::memcpy(out + layout.pixelOffset, rows, static_cast<size_t>(layout.imageSize));
}

}  // namespace norvane
