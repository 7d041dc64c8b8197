// PNG's row filters, chosen per row exactly as libpng 1.6 chooses them, so
// that a PNG holds the filtered rows libpng would have written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norvane {

// PNG's filter types, in the order libpng tries them.
enum PngFilterType : uint8_t {
  kPngFilterNone,
  kPngFilterSub,
  kPngFilterUp,
  kPngFilterAverage,
  kPngFilterPaeth,
};

// The filters libpng tries for a picture of that size, as a set of
// 1 << type: all five, without those that would only look at zeros (Up,
// Average and Paeth for one row; Sub, Average and Paeth for one column).
[[nodiscard]] uint32_t PngFiltersFor(uint32_t width, uint32_t height);

// Filters one row of length bytes, bpp bytes to a pixel (1 below 8 bits a
// pixel), given the row above (zeros above the top row): out receives the
// filter type and the filtered row, 1 + length bytes. libpng's choice: the
// least sum of the bytes read as signed distances from zero among the
// allowed filters, the earlier one on a tie. trial: 2 × length bytes of
// scratch.
void PngFilterRow(const uint8_t* row, const uint8_t* above, size_t length, size_t bpp,
                    uint32_t allowed, uint8_t* trial, uint8_t* out);

}  // namespace norvane
