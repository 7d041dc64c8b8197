// Writes ABM images in all seven encodings, straight from the layout
// description: plain rows, run codes over pixels or colour bytes, frame
// tables, placement headers and frames laid over a base frame. Tests,
// benchmarks and the sample set read images that no reader of ours produced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::fixtures {

constexpr uint8_t kAbmType008 = 0x08;
constexpr uint8_t kAbmType0F8 = 0xF8;
constexpr uint8_t kAbmType018 = 0x18;
constexpr uint8_t kAbmType020 = 0x20;
constexpr uint8_t kAbmType001 = 0x01;
constexpr uint8_t kAbmType002 = 0x02;
constexpr uint8_t kAbmType003 = 0x03;

constexpr uint32_t kAbmHeaderSize = 54;
constexpr uint32_t kAbmPaletteSize = 1024;
constexpr uint32_t kAbmFrameTableOffsets = 66;  // first frame offset
constexpr uint32_t kAbmPlacementSize = 17;

// A picture held top row first, four bytes per pixel: blue, green, red,
// alpha (0 transparent, 255 opaque).
struct AbmPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;

  AbmPicture() = default;
  AbmPicture(uint32_t w, uint32_t h) : width(w), height(h), bgra(size_t{w} * h * 4, 0) {}
  uint8_t* At(uint32_t x, uint32_t y) { return &bgra[(size_t{y} * width + x) * 4]; }
  const uint8_t* At(uint32_t x, uint32_t y) const { return &bgra[(size_t{y} * width + x) * 4]; }
};

// An 8-bit picture: palette indices top row first, one alpha per pixel
// (alpha is used by type 0xF8 only) and a 256-entry palette of blue, green,
// red, unused.
struct AbmIndexedPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> indices;
  std::vector<uint8_t> alpha;
  std::vector<uint8_t> palette = std::vector<uint8_t>(kAbmPaletteSize, 0);
};

// A well-mixed hash of a 32-bit number: the noise of the pattern pictures.
uint32_t PatternMix(uint32_t value);

// A pattern picture for tests and benchmarks: smooth colours with some
// noise; with alphaMix, a quarter transparent, a quarter half-transparent.
AbmPicture AbmPatternPicture(uint32_t width, uint32_t height, uint32_t seed, bool alphaMix);
AbmIndexedPicture AbmPatternIndexed(uint32_t width, uint32_t height, uint32_t seed, bool alphaMix);

// The 54 header bytes: "BM", the pixel offset at 10, 40 at 14, width,
// height, planes 1 and the type code as the low byte of the bit count.
std::vector<uint8_t> AbmHeader(uint8_t typeCode, int32_t width, int32_t height,
                               uint32_t pixelOffset);

void AbmPutU32(std::vector<uint8_t>& bytes, size_t position, uint32_t value);

// ---- Run codes ----

// Colour-byte codes (types 0x20, 0x03, 0x02 and the later frames of 0x01):
// alpha 0 becomes a skip run (the colour is lost), alpha 255 a literal run,
// anything else one single-element code per colour byte. Runs are as long
// as possible (up to 255) and cross row ends.
std::vector<uint8_t> AbmEncodeColourRuns(const AbmPicture& picture);
// Pixel codes (type 0xF8), with the same choice per pixel.
std::vector<uint8_t> AbmEncodePixelRuns(const AbmIndexedPicture& picture);

// ---- Single images ----

struct AbmSingleOptions {
  uint32_t gap = 0;       // bytes between the header (or palette) and the pixels
  uint32_t trailing = 0;  // bytes after the pixel data
  bool topDown = false;   // 0x08, 0x18: negative height, top row first
};

std::vector<uint8_t> AbmWrite008(const AbmIndexedPicture& picture,
                                 const AbmSingleOptions& options = {});
std::vector<uint8_t> AbmWrite018(const AbmPicture& picture, const AbmSingleOptions& options = {});
std::vector<uint8_t> AbmWrite0F8(const AbmIndexedPicture& picture,
                                 const AbmSingleOptions& options = {});
std::vector<uint8_t> AbmWrite020(const AbmPicture& picture, const AbmSingleOptions& options = {});

// Any single image with its pixel data given as bytes (plain rows or codes);
// the palette is written for 0x08 and 0xF8 when it is not empty.
std::vector<uint8_t> AbmWriteSingleRaw(uint8_t typeCode, int32_t width, int32_t height,
                                       const std::vector<uint8_t>& palette,
                                       const std::vector<uint8_t>& pixelData,
                                       const AbmSingleOptions& options = {});

// ---- Frame tables ----

// 54 header bytes, 4 unused, N (16 bits), 2 unused, X (32 bits), N offsets,
// X bytes, then the frames' data one after the other.
std::vector<uint8_t> AbmWriteFrameTableRaw(uint8_t typeCode, int32_t width, int32_t height,
                                           const std::vector<std::vector<uint8_t>>& frames,
                                           uint32_t xBlockSize = 0);
// Where frame i's offset is stored.
constexpr size_t AbmFrameOffsetPosition(uint32_t i) { return kAbmFrameTableOffsets + 4 * i; }

// Type 0x03: every frame the full size, in colour-byte codes.
std::vector<uint8_t> AbmWrite003(const std::vector<AbmPicture>& frames, uint32_t xBlockSize = 0);

// Type 0x02: each image a coded area placed x pixels from the left and y
// rows from the top of its own canvas.
struct AbmPlacedImage {
  uint32_t x = 0;
  uint32_t y = 0;
  AbmPicture area;
};
std::vector<uint8_t> AbmPlacementHeader(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
std::vector<uint8_t> AbmWrite002(const std::vector<AbmPlacedImage>& images,
                                 uint32_t xBlockSize = 0);

// Type 0x01: frame 0 the base colours as plain rows; every later frame an
// overlay in colour-byte codes whose alpha says how it covers the base
// (0 keeps the base, 255 replaces it, anything else blends).
std::vector<uint8_t> AbmWrite001(const AbmPicture& base, const std::vector<AbmPicture>& overlays,
                                 uint32_t xBlockSize = 0);

// Writes bytes to a file; false when that failed.
bool AbmWriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Writes one file of every encoding (and a few names that exercise the
// multi-item naming) into dir, which must exist.
bool WriteAbmSamples(const std::string& dir);

}  // namespace norvane::fixtures
