#include "output/png_filter.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace norvane {

namespace {

constexpr uint32_t Allowed(PngFilterType type) { return 1u << type; }
constexpr uint32_t kAllFilters = 0x1F;
// Trial rows are summed in blocks, so that the early stop costs no test per
// byte and the loops stay simple enough to vectorise.
constexpr size_t kTrialBlock = 256;

// libpng's measure of a filtered byte: its distance from zero read as
// signed, that is the smaller of v and 256 - v.
inline uint32_t FilterCost(uint8_t value) {
  return std::min<uint8_t>(value, static_cast<uint8_t>(0u - value));
}

inline uint8_t PaethPredictor(int left, int up, int upLeft) {
  const int p = up - upLeft;
  const int q = left - upLeft;
  const int pa = p < 0 ? -p : p;
  const int pb = q < 0 ? -q : q;
  const int pc = p + q < 0 ? -(p + q) : p + q;
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft);
}

template <PngFilterType kType>
inline uint8_t FilterByte(uint8_t raw, uint8_t left, uint8_t up, uint8_t upLeft) {
  if constexpr (kType == kPngFilterSub) return static_cast<uint8_t>(raw - left);
  if constexpr (kType == kPngFilterUp) return static_cast<uint8_t>(raw - up);
  if constexpr (kType == kPngFilterAverage) return static_cast<uint8_t>(raw - ((left + up) >> 1));
  if constexpr (kType == kPngFilterPaeth) {
    return static_cast<uint8_t>(raw - PaethPredictor(left, up, upLeft));
  }
  return raw;
}

// Filters a row into out and returns its cost; it may stop early once the
// cost is past limit, since the row then cannot be chosen. The first pixel
// has zeros on its left.
template <PngFilterType kType>
size_t FilterTrial(const uint8_t* row, const uint8_t* above, size_t length, size_t bpp,
                   size_t limit, uint8_t* out) {
  size_t cost = 0;
  for (size_t i = 0; i < bpp; ++i) {
    out[i] = FilterByte<kType>(row[i], 0, above[i], 0);
    cost += FilterCost(out[i]);
  }
  for (size_t i = bpp; i < length;) {
    const size_t end = std::min(length, i + kTrialBlock);
    for (; i < end; ++i) {
      out[i] = FilterByte<kType>(row[i], row[i - bpp], above[i], above[i - bpp]);
      cost += FilterCost(out[i]);
    }
    if (cost > limit) break;
  }
  return cost;
}

}  // namespace

uint32_t PngFiltersFor(uint32_t width, uint32_t height) {
  uint32_t allowed = kAllFilters;
  if (height == 1) {
    allowed &= ~(Allowed(kPngFilterUp) | Allowed(kPngFilterAverage) | Allowed(kPngFilterPaeth));
  }
  if (width == 1) {
    allowed &= ~(Allowed(kPngFilterSub) | Allowed(kPngFilterAverage) | Allowed(kPngFilterPaeth));
  }
  return allowed;
}

void PngFilterRow(const uint8_t* row, const uint8_t* above, size_t length, size_t bpp,
                  uint32_t allowed, uint8_t* trial, uint8_t* out) {
  // None is always allowed, and tried first.
  size_t least = 0;
  for (size_t i = 0; i < length; ++i) least += FilterCost(row[i]);
  PngFilterType chosen = kPngFilterNone;
  const uint8_t* best = row;
  uint8_t* next = trial;
  uint8_t* spare = trial + length;
  // A filter must cost less than the best so far to be chosen; once a row
  // costs nothing, no later one can.
  auto consider = [&](PngFilterType type, auto filter) {
    if (least == 0 || (allowed & Allowed(type)) == 0) return;
    const size_t cost = filter(row, above, length, bpp, least, next);
    if (cost >= least) return;
    least = cost;
    chosen = type;
    best = next;
    std::swap(next, spare);
  };
  consider(kPngFilterSub, FilterTrial<kPngFilterSub>);
  consider(kPngFilterUp, FilterTrial<kPngFilterUp>);
  consider(kPngFilterAverage, FilterTrial<kPngFilterAverage>);
  consider(kPngFilterPaeth, FilterTrial<kPngFilterPaeth>);
  out[0] = chosen;
  std::memcpy(out + 1, best, length);
}

}  // namespace norvane
