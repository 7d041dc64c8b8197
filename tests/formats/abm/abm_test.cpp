// ABM module: every encoding against pictures whose expected pixels are
// computed here from the picture the fixture writer started from, the edge
// cases of the layout, the messages, and the whole road through
// norvane-convert to BMP and PNG files read back independently.
#include "formats/aos/aos.h"
#include "formats/abm/abm.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "dbm_writer.h"
#include "dwv_writer.h"
#include "core/error_context.h"
#include "core/memory.h"
#include "core/stream.h"
#include "formats/abm/abm_bitmap.h"
#include "formats/dbm/dbm.h"
#include "formats/protocol/archive_harness.h"
#include "formats/protocol/module.h"
#include "job/job_api.h"
#include "job/module_table.h"
#include "output/bmp_reader.h"
#include "formats/protocol/item_bytes.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fx = fixtures;
using test::MemoryItem;
using test::Sjis;

// ---- An independent reader of the BMP file images handed out ----

uint32_t U32(const std::vector<uint8_t>& b, size_t p) {
  return uint32_t{b[p]} | uint32_t{b[p + 1]} << 8 | uint32_t{b[p + 2]} << 16 |
         uint32_t{b[p + 3]} << 24;
}
uint32_t U16(const std::vector<uint8_t>& b, size_t p) { return b[p] | b[p + 1] << 8; }

// A picture as a BMP file holds it, rows top first without padding: one
// byte per pixel (8 bits, with the palette), three or four.
struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;
  std::vector<uint8_t> palette;  // 1024 bytes for 8 bits
  std::vector<uint8_t> pixels;

  bool operator==(const Bitmap&) const = default;
};

void PrintTo(const Bitmap& b, std::ostream* os) {
  *os << b.width << "x" << b.height << "x" << b.bits << " (" << b.pixels.size() << " bytes)";
}

// Checks the layout the module promises (header fields, zero padding) and
// returns the picture.
Bitmap ParseBmp(const std::vector<uint8_t>& file) {
  Bitmap bitmap;
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
    ADD_FAILURE() << "not a BMP file image";
    return bitmap;
  }
  bitmap.width = U32(file, 18);
  bitmap.height = U32(file, 22);
  bitmap.bits = U16(file, 28);
  const uint32_t offset = U32(file, 10);
  const uint32_t stride = (bitmap.bits * bitmap.width + 31) / 32 * 4;
  EXPECT_EQ(U32(file, 2), file.size());
  EXPECT_EQ(U32(file, 6), 0u);
  EXPECT_EQ(offset, bitmap.bits == 8 ? 1078u : 54u);
  EXPECT_EQ(U32(file, 14), 40u);
  EXPECT_LT(static_cast<int32_t>(bitmap.height), 0x10000000) << "height must be positive";
  EXPECT_EQ(U16(file, 26), 1u);
  EXPECT_EQ(U32(file, 30), 0u);
  EXPECT_EQ(U32(file, 34), uint64_t{stride} * bitmap.height);
  for (size_t p = 38; p < 54; ++p) EXPECT_EQ(file[p], 0) << "header byte " << p;
  if (file.size() != offset + uint64_t{stride} * bitmap.height) {
    ADD_FAILURE() << "file size " << file.size();
    return bitmap;
  }
  if (bitmap.bits == 8) bitmap.palette.assign(file.begin() + 54, file.begin() + 1078);
  const uint32_t rowBytes = bitmap.bits / 8 * bitmap.width;
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    const size_t row = offset + size_t{stride} * (bitmap.height - 1 - y);
    bitmap.pixels.insert(bitmap.pixels.end(), file.begin() + static_cast<std::ptrdiff_t>(row),
                         file.begin() + static_cast<std::ptrdiff_t>(row + rowBytes));
    for (uint32_t p = rowBytes; p < stride; ++p) {
      EXPECT_EQ(file[row + p], 0) << "padding of row " << y;
    }
  }
  return bitmap;
}

// ---- Expected pictures, from what the writer started from ----

// Codes over colour bytes: alpha 0 is a skip run (all four bytes 0),
// everything else keeps its colour and alpha.
Bitmap Expected32(const fx::AbmPicture& picture) {
  Bitmap b{picture.width, picture.height, 32, {}, picture.bgra};
  for (size_t i = 0; i < b.pixels.size(); i += 4) {
    if (b.pixels[i + 3] == 0) std::fill_n(b.pixels.begin() + static_cast<std::ptrdiff_t>(i), 4, 0);
  }
  return b;
}

Bitmap Expected24(const fx::AbmPicture& picture) {
  Bitmap b{picture.width, picture.height, 24, {}, {}};
  for (size_t i = 0; i < picture.bgra.size(); i += 4) {
    b.pixels.insert(b.pixels.end(), &picture.bgra[i], &picture.bgra[i] + 3);
  }
  return b;
}

Bitmap Expected8(const fx::AbmIndexedPicture& picture) {
  return {picture.width, picture.height, 8, picture.palette, picture.indices};
}

Bitmap Expected0F8(const fx::AbmIndexedPicture& picture) {
  Bitmap b{picture.width, picture.height, 32, {}, {}};
  for (size_t i = 0; i < picture.indices.size(); ++i) {
    const uint8_t* colour = &picture.palette[size_t{4} * picture.indices[i]];
    const uint8_t alpha = picture.alpha[i];
    if (alpha == 0) {
      b.pixels.insert(b.pixels.end(), {0, 0, 0, 0});
    } else {
      b.pixels.insert(b.pixels.end(), {colour[0], colour[1], colour[2], alpha});
    }
  }
  return b;
}

// The canvas of a placed image: x transparent pixels left of every coded
// row, y transparent rows above.
Bitmap Expected002(const fx::AbmPlacedImage& image) {
  const Bitmap area = Expected32(image.area);
  Bitmap b{image.x + image.area.width, image.y + image.area.height, 32, {}, {}};
  b.pixels.assign(size_t{b.width} * b.height * 4, 0);
  for (uint32_t y = 0; y < image.area.height; ++y) {
    std::copy_n(&area.pixels[size_t{y} * image.area.width * 4], size_t{image.area.width} * 4,
                &b.pixels[((size_t{image.y} + y) * b.width + image.x) * 4]);
  }
  return b;
}

// A later frame of type 0x01: alpha 0 keeps the base, 255 takes the
// overlay, anything else blends, rounded down.
Bitmap ExpectedOverlay(const fx::AbmPicture& base, const fx::AbmPicture& overlay) {
  Bitmap b{base.width, base.height, 24, {}, {}};
  for (size_t i = 0; i < base.bgra.size(); i += 4) {
    const uint32_t f = overlay.bgra[i + 3];
    for (int c = 0; c < 3; ++c) {
      b.pixels.push_back(
          static_cast<uint8_t>((overlay.bgra[i + c] * f + base.bgra[i + c] * (255 - f)) / 255));
    }
  }
  return b;
}

// ---- Running the module ----

struct Decoded {
  bool recognised = false;
  std::string error;  // Shift-JIS; empty when none
  std::vector<std::string> names;
  std::vector<Bitmap> images;
};

Decoded Decode(const std::vector<uint8_t>& file, const std::string& name = "pic.abm") {
  Decoded result;
  MemoryItem item(file);
  auto errors = test::MakeErrorContext();
  AbmDecoder* decoder =
      AbmDecoderCreate(name.c_str(), item.stream(), kWholeStream, nullptr, errors.get());
  if (decoder == nullptr) {
    if (ErrorContextHasError(errors.get())) result.error = ErrorContextMessage(errors.get());
    return result;
  }
  result.recognised = true;
  for (uint32_t i = 0; i < DecoderObjectItemCount(decoder); ++i) {
    const TextHolder itemName = DecoderObjectItemName(decoder, i);
    result.names.emplace_back(itemName != nullptr ? itemName.get() : "");
    std::vector<uint8_t> bytes;
    if (!test::ExtractItemBytes(decoder, i, &bytes, errors.get())) {
      result.error = ErrorContextMessage(errors.get());
      break;
    }
    result.images.push_back(ParseBmp(bytes));
  }
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  return result;
}

std::string MemoryMessage(const std::string& use, uint64_t size) {
  return Sjis("メモリの確保に失敗(用途: " + use + ", size:" + std::to_string(size) + "[Byte])");
}

// ---- The seven encodings ----

struct EncodingCase {
  std::string label;
  std::vector<uint8_t> file;
  std::vector<Bitmap> expected;
};

std::vector<EncodingCase> EncodingCases() {
  std::vector<EncodingCase> cases;
  // Odd widths everywhere, so that 8- and 24-bit rows carry padding.
  const fx::AbmIndexedPicture indexed = fx::AbmPatternIndexed(13, 7, 1, false);
  const fx::AbmIndexedPicture indexedAlpha = fx::AbmPatternIndexed(21, 9, 2, true);
  const fx::AbmPicture colours = fx::AbmPatternPicture(11, 6, 3, false);
  const fx::AbmPicture mixed = fx::AbmPatternPicture(37, 23, 4, true);
  cases.push_back({"abm008", fx::AbmWrite008(indexed), {Expected8(indexed)}});
  cases.push_back({"abm0f8", fx::AbmWrite0F8(indexedAlpha), {Expected0F8(indexedAlpha)}});
  cases.push_back({"abm018", fx::AbmWrite018(colours), {Expected24(colours)}});
  cases.push_back({"abm020", fx::AbmWrite020(mixed), {Expected32(mixed)}});

  std::vector<fx::AbmPicture> frames;
  for (uint32_t i = 0; i < 3; ++i) frames.push_back(fx::AbmPatternPicture(9, 5, 10 + i, true));
  EncodingCase frames003{"abm003", fx::AbmWrite003(frames, 12), {}};
  for (const auto& frame : frames) frames003.expected.push_back(Expected32(frame));
  cases.push_back(frames003);

  const std::vector<fx::AbmPlacedImage> placed = {{2, 1, fx::AbmPatternPicture(6, 4, 20, true)},
                                                  {0, 0, fx::AbmPatternPicture(3, 3, 21, false)},
                                                  {5, 0, fx::AbmPatternPicture(1, 7, 22, true)}};
  EncodingCase images002{"abm002", fx::AbmWrite002(placed, 3), {}};
  for (const auto& image : placed) images002.expected.push_back(Expected002(image));
  cases.push_back(images002);

  const fx::AbmPicture base = fx::AbmPatternPicture(5, 4, 30, false);
  const std::vector<fx::AbmPicture> overlays = {fx::AbmPatternPicture(5, 4, 31, true),
                                                fx::AbmPatternPicture(5, 4, 32, true)};
  EncodingCase frames001{"abm001", fx::AbmWrite001(base, overlays, 5), {Expected24(base)}};
  for (const auto& overlay : overlays) frames001.expected.push_back(ExpectedOverlay(base, overlay));
  cases.push_back(frames001);
  return cases;
}

TEST(AbmEncodings, EveryEncodingGivesThePictureItStartedFrom) {
  for (const EncodingCase& c : EncodingCases()) {
    SCOPED_TRACE(c.label);
    const Decoded decoded = Decode(c.file);
    ASSERT_TRUE(decoded.recognised) << test::Utf8(decoded.error);
    EXPECT_EQ(decoded.error, "");
    ASSERT_EQ(decoded.images.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(decoded.images[i], c.expected[i]) << "item " << i;
    }
  }
}

TEST(AbmEncodings, PlainRowsFollowTheSignOfTheHeight) {
  const fx::AbmIndexedPicture indexed = fx::AbmPatternIndexed(8, 5, 40, false);
  const fx::AbmPicture colours = fx::AbmPatternPicture(4, 6, 41, false);
  const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> twins = {
      {fx::AbmWrite008(indexed), fx::AbmWrite008(indexed, {.topDown = true})},
      {fx::AbmWrite018(colours), fx::AbmWrite018(colours, {.topDown = true})}};
  for (const auto& [positive, negative] : twins) {
    EXPECT_NE(positive, negative);
    const Decoded a = Decode(positive);
    const Decoded b = Decode(negative);
    ASSERT_TRUE(a.recognised && b.recognised);
    EXPECT_EQ(a.images, b.images);
  }
  EXPECT_EQ(Decode(fx::AbmWrite008(indexed, {.topDown = true})).images[0], Expected8(indexed));
}

TEST(AbmEncodings, EightBitRowsArePaddedToFourBytes) {
  // W = 5: rows of 5 bytes in the file, 8 in the output (3 zero bytes).
  fx::AbmIndexedPicture picture;
  picture.width = 5;
  picture.height = 2;
  picture.indices = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  picture.alpha.assign(10, 255);
  MemoryItem item(fx::AbmWrite008(picture));
  auto errors = test::MakeErrorContext();
  AbmDecoder* decoder =
      AbmDecoderCreate("p.abm", item.stream(), kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> bmp;
  ASSERT_EQ(test::ExtractItemBytes(decoder, 0, &bmp, errors.get()), 1);
  ASSERT_EQ(bmp.size(), 1078u + 16);
  const std::vector<uint8_t> rows(bmp.begin() + 1078, bmp.begin() + 1078 + 16);
  // Bottom row first.
  EXPECT_EQ(rows, (std::vector<uint8_t>{6, 7, 8, 9, 10, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
}

// ---- Run codes and frame tables, byte by byte ----

std::vector<uint8_t> Codes020(int32_t w, int32_t h, const std::vector<uint8_t>& codes,
                              uint32_t trailing = 0) {
  return fx::AbmWriteSingleRaw(fx::kAbmType020, w, h, {}, codes, {.trailing = trailing});
}

std::vector<uint8_t> Pixels(std::initializer_list<std::initializer_list<uint8_t>> pixels) {
  std::vector<uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), p);
  return out;
}

TEST(AbmRunCodes, RunsCrossRowEndsAndPixels) {
  struct Case {
    const char* label;
    std::vector<uint8_t> file;
    std::vector<uint8_t> pixels;  // expected, top row first, BGRA
  };
  // 0x00 with the count 255 covers 85 pixels, running on over eight row ends.
  std::vector<uint8_t> skips;
  for (int i = 0; i < 3; ++i) skips.insert(skips.end(), {0x00, 0xFF});
  const std::vector<Case> cases = {
      {"skip runs of 85 pixels", Codes020(10, 25, skips), std::vector<uint8_t>(1000, 0)},
      {"blue from a literal, green and red single with 0x80",
       Codes020(1, 1, {0xFF, 0x01, 0x11, 0x80, 0x22, 0x80, 0x33}),
       Pixels({{0x11, 0x22, 0x33, 0x80}})},
      {"a literal across two pixels and a row end, then a single",
       Codes020(1, 2, {0xFF, 0x05, 1, 2, 3, 4, 5, 0x40, 6}),
       Pixels({{1, 2, 3, 255}, {4, 5, 6, 0x40}})},
      {"a skip that ends mid-pixel leaves zeros, the literal completes it",
       Codes020(2, 1, {0x00, 0x02, 0xFF, 0x04, 9, 8, 7, 6}),
       Pixels({{0, 0, 9, 255}, {8, 7, 6, 255}})},
      {"a literal run completed by a skip is transparent",
       Codes020(1, 1, {0xFF, 0x02, 5, 6, 0x00, 0x01}), Pixels({{5, 6, 0, 0}})},
      {"empty runs are passed over", Codes020(1, 1, {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x03, 1, 2, 3}),
       Pixels({{1, 2, 3, 255}})},
      {"a literal count cut down to the data left", Codes020(1, 1, {0xFF, 0x10, 1, 2, 3}),
       Pixels({{1, 2, 3, 255}})},
      {"16 bytes after the last code", Codes020(1, 1, {0x7F, 1, 0x7F, 2, 0x7F, 3}, 16),
       Pixels({{1, 2, 3, 0x7F}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Decoded decoded = Decode(c.file);
    ASSERT_TRUE(decoded.recognised);
    ASSERT_EQ(decoded.images.size(), 1u);
    EXPECT_EQ(decoded.images[0].pixels, c.pixels);
  }
}

TEST(AbmRunCodes, PixelCodesTakeColoursFromThePalette) {
  std::vector<uint8_t> palette(1024, 0);
  for (int i = 0; i < 256; ++i) {
    palette[i * 4] = static_cast<uint8_t>(i);
    palette[i * 4 + 1] = static_cast<uint8_t>(i + 1);
    palette[i * 4 + 2] = static_cast<uint8_t>(i + 2);
    palette[i * 4 + 3] = 0x99;
  }
  // Runs over pixels cross the row end as well.
  const std::vector<uint8_t> codes = {0xFF, 0x03, 10, 20, 30, 0x00, 0x02, 0x42, 200};
  const Decoded decoded =
      Decode(fx::AbmWriteSingleRaw(fx::kAbmType0F8, 2, 3, palette, codes, {.gap = 3}));
  ASSERT_TRUE(decoded.recognised);
  EXPECT_EQ(decoded.images[0].pixels, Pixels({{10, 11, 12, 255},
                                              {20, 21, 22, 255},
                                              {30, 31, 32, 255},
                                              {0, 0, 0, 0},
                                              {0, 0, 0, 0},
                                              {200, 201, 202, 0x42}}));
}

TEST(AbmRunCodes, DataThatDoesNotDecodeIsNotAbm) {
  const fx::AbmPicture mixed = fx::AbmPatternPicture(9, 4, 50, true);
  const fx::AbmIndexedPicture indexed = fx::AbmPatternIndexed(9, 4, 51, true);
  const fx::AbmIndexedPicture opaque = fx::AbmPatternIndexed(9, 4, 52, false);
  struct Case {
    const char* label;
    std::vector<uint8_t> file;
    bool recognised;
  };
  const std::vector<Case> cases = {
      {"literal cut short, next code missing", Codes020(2, 1, {0xFF, 0x10, 1, 2, 3}), false},
      {"one byte left for a code", Codes020(2, 1, {0xFF, 0x03, 1, 2, 3, 0x00}), false},
      {"020 with 16 bytes after its codes", fx::AbmWrite020(mixed, {.trailing = 16}), true},
      {"020 with 17", fx::AbmWrite020(mixed, {.trailing = 17}), false},
      {"0F8 with 16", fx::AbmWrite0F8(indexed, {.trailing = 16}), true},
      {"0F8 with 17", fx::AbmWrite0F8(indexed, {.trailing = 17}), false},
      {"008 with 16", fx::AbmWrite008(opaque, {.trailing = 16}), true},
      {"008 with 17", fx::AbmWrite008(opaque, {.trailing = 17}), false},
      {"018 with 16", fx::AbmWrite018(mixed, {.trailing = 16}), true},
      {"018 with 17", fx::AbmWrite018(mixed, {.trailing = 17}), false},
      {"008 rows missing",
       [&] {
         auto f = fx::AbmWrite008(opaque);
         f.pop_back();
         return f;
       }(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Decoded decoded = Decode(c.file);
    EXPECT_EQ(decoded.recognised, c.recognised);
    EXPECT_EQ(decoded.error, "");
  }
}

TEST(AbmFrames, LaterFramesOfType01AreLaidOverFrameZero) {
  // Base 200, 200, 200; three single codes of alpha 1 with data 0:
  // (0 × 1 + 200 × 254) / 255 = 199.2, cut down to 199.
  const std::vector<uint8_t> base = {200, 200, 200, 10, 20, 30};
  const std::vector<uint8_t> blend = {0x01, 0, 0x01, 0, 0x01, 0, 0x00, 0x03};
  // A literal over one byte, then singles: the completing code blends all three.
  const std::vector<uint8_t> mixed = {0xFF, 0x01, 100, 0x80, 50, 0x80, 250, 0xFF, 0x03, 1, 2, 3};
  const Decoded decoded =
      Decode(fx::AbmWriteFrameTableRaw(fx::kAbmType001, 2, 1, {base, blend, mixed}));
  ASSERT_TRUE(decoded.recognised);
  ASSERT_EQ(decoded.images.size(), 3u);
  EXPECT_EQ(decoded.images[0].pixels, base);
  EXPECT_EQ(decoded.images[1].pixels, (std::vector<uint8_t>{199, 199, 199, 10, 20, 30}));
  EXPECT_EQ(decoded.images[2].pixels,
            (std::vector<uint8_t>{(100 * 128 + 200 * 127) / 255, (50 * 128 + 200 * 127) / 255,
                                  (250 * 128 + 200 * 127) / 255, 1, 2, 3}));
}

TEST(AbmFrames, PlacedImageLiesInTheLowerRightOfItsCanvas) {
  // x = 2, y = 1, w = 1, h = 1: a 3 × 2 canvas with one coded pixel.
  std::vector<uint8_t> image = fx::AbmPlacementHeader(2, 1, 1, 1);
  image.insert(image.end(), {0xFF, 0x03, 7, 8, 9});
  const Decoded decoded = Decode(fx::AbmWriteFrameTableRaw(fx::kAbmType002, 1, 1, {image}));
  ASSERT_TRUE(decoded.recognised);
  ASSERT_EQ(decoded.images.size(), 1u);
  EXPECT_EQ(decoded.images[0].width, 3u);
  EXPECT_EQ(decoded.images[0].height, 2u);
  std::vector<uint8_t> expected(24, 0);
  std::copy_n(std::begin({7, 8, 9, 255}), 4, expected.begin() + 20);
  EXPECT_EQ(decoded.images[0].pixels, expected);
}

uint32_t ReadOffset(const std::vector<uint8_t>& file, uint32_t i) {
  return U32(file, fx::AbmFrameOffsetPosition(i));
}

// A frame table whose X block covers the frames' data: every offset lies
// inside X.
std::vector<uint8_t> OffsetsInsideX(std::vector<uint8_t> file, uint32_t frames) {
  const uint32_t tableEnd = 66 + 4 * frames;
  fx::AbmPutU32(file, 62, static_cast<uint32_t>(file.size()) - tableEnd);
  return file;
}

TEST(AbmFrames, FrameTableChecks) {
  const fx::AbmPicture picture = fx::AbmPatternPicture(4, 3, 60, true);
  const std::vector<uint8_t> f003 = fx::AbmWrite003({picture, picture});
  const std::vector<uint8_t> f002 = fx::AbmWrite002({{1, 1, picture}, {0, 2, picture}});
  const std::vector<uint8_t> f001 = fx::AbmWrite001(picture, {picture});
  auto patched = [](std::vector<uint8_t> file, size_t position, uint32_t value) {
    fx::AbmPutU32(file, position, value);
    return file;
  };
  auto frameCount = [](std::vector<uint8_t> file, uint32_t n) {
    file[58] = static_cast<uint8_t>(n);
    file[59] = static_cast<uint8_t>(n >> 8);
    return file;
  };
  struct Case {
    const char* label;
    std::vector<uint8_t> file;
    bool recognised;
  };
  const std::vector<Case> cases = {
      {"003 offsets inside X", OffsetsInsideX(f003, 2), false},
      {"001 offsets inside X", OffsetsInsideX(f001, 2), false},
      {"002 offsets inside X", OffsetsInsideX(f002, 2), true},
      {"003 no frames", frameCount(f003, 0), false},
      {"002 no frames", frameCount(f002, 0), false},
      {"003 offset table beyond the data", frameCount(f003, 60000), false},
      {"003 X beyond the data", patched(f003, 62, 0xFFFFFF00u), false},
      {"003 offset beyond the data", patched(f003, fx::AbmFrameOffsetPosition(1), 0xFFFF), false},
      {"003 offset at the end of the data",
       patched(f003, fx::AbmFrameOffsetPosition(1), static_cast<uint32_t>(f003.size())), false},
      {"003 offset inside the offset table", patched(f003, fx::AbmFrameOffsetPosition(0), 60),
       false},
      {"002 offset inside the offset table", patched(f002, fx::AbmFrameOffsetPosition(0), 60),
       false},
      {"002 placement header cut off",
       patched(f002, fx::AbmFrameOffsetPosition(1), static_cast<uint32_t>(f002.size()) - 16),
       false},
      {"002 width 0", patched(f002, ReadOffset(f002, 1) + 8, 0), false},
      {"002 height 0", patched(f002, ReadOffset(f002, 1) + 12, 0), false},
      {"002 margin that overflows", patched(f002, ReadOffset(f002, 0), 0xFFFFFFFFu), false},
      {"001 frame 0 too short", patched(f001, 66, static_cast<uint32_t>(f001.size()) - 2), false},
      {"001 frame 0 before the table end", patched(f001, 66, 69), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Decoded decoded = Decode(c.file);
    EXPECT_EQ(decoded.recognised, c.recognised);
    EXPECT_EQ(decoded.error, "");
  }
}

// ---- Recognition ----

// A Windows BMP as a paint program writes it: rows padded to the stride.
std::vector<uint8_t> StandardBmp(uint32_t width, uint32_t height, uint32_t bits,
                                 uint32_t paletteEntries, uint32_t seed) {
  const uint32_t stride = (bits * width + 31) / 32 * 4;
  const uint32_t offset = 54 + 4 * paletteEntries;
  std::vector<uint8_t> file = fx::AbmHeader(static_cast<uint8_t>(bits), static_cast<int32_t>(width),
                                            static_cast<int32_t>(height), offset);
  fx::AbmPutU32(file, 2, offset + stride * height);
  fx::AbmPutU32(file, 34, stride * height);
  fx::AbmPutU32(file, 38, 2835);
  fx::AbmPutU32(file, 42, 2835);
  for (uint32_t i = 0; i < paletteEntries * 4; ++i) file.push_back(static_cast<uint8_t>(i * 3));
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t p = 0; p < stride; ++p) {
      file.push_back(p < bits / 8 * width ? static_cast<uint8_t>(seed + y * 31 + p * 7) : 0);
    }
  }
  return file;
}

// The pixels of a standard bottom-up BMP, top row first, without padding.
std::vector<uint8_t> StandardBmpPixels(const std::vector<uint8_t>& file) {
  const uint32_t width = U32(file, 18), height = U32(file, 22), bits = U16(file, 28);
  const uint32_t stride = (bits * width + 31) / 32 * 4;
  std::vector<uint8_t> pixels;
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = U32(file, 10) + size_t{stride} * (height - 1 - y);
    pixels.insert(pixels.end(), file.begin() + static_cast<std::ptrdiff_t>(row),
                  file.begin() + static_cast<std::ptrdiff_t>(row + bits / 8 * width));
  }
  return pixels;
}

TEST(AbmRecognition, StandardBitmapsAreReadAsTheirTypeCode) {
  // 3 × W a multiple of 4: no padding, read as type 0x18 with the same pixels.
  const std::vector<uint8_t> unpadded = StandardBmp(8, 5, 24, 0, 1);
  const Decoded decoded = Decode(unpadded);
  ASSERT_TRUE(decoded.recognised);
  EXPECT_EQ(decoded.images[0].pixels, StandardBmpPixels(unpadded));
  // 8 bits with all 256 palette entries and W a multiple of 4: type 0x08.
  const std::vector<uint8_t> paletted = StandardBmp(12, 3, 8, 256, 2);
  const Decoded decoded8 = Decode(paletted);
  ASSERT_TRUE(decoded8.recognised);
  EXPECT_EQ(decoded8.images[0].pixels, StandardBmpPixels(paletted));
  EXPECT_EQ(decoded8.images[0].palette,
            std::vector<uint8_t>(paletted.begin() + 54, paletted.begin() + 1078));

  struct Case {
    const char* label;
    std::vector<uint8_t> file;
    bool recognised;
  };
  const std::vector<Case> cases = {
      // The decoder reads unpadded rows; the padding counts as trailing bytes.
      {"24 bits, 15 bytes of padding", StandardBmp(3, 5, 24, 0, 3), true},
      {"24 bits, 18 bytes of padding", StandardBmp(3, 6, 24, 0, 3), false},
      {"8 bits with 16 palette entries", StandardBmp(12, 3, 8, 16, 4), false},
      {"32 bits (type 0x20) of plain pixels", StandardBmp(4, 4, 32, 0, 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Decoded result = Decode(c.file);
    EXPECT_EQ(result.recognised, c.recognised);
    EXPECT_EQ(result.error, "");
  }
}

TEST(AbmRecognition, HeaderRules) {
  const fx::AbmPicture picture = fx::AbmPatternPicture(3, 2, 70, true);
  const std::vector<uint8_t> f020 = fx::AbmWrite020(picture);
  const fx::AbmIndexedPicture indexed = fx::AbmPatternIndexed(4, 2, 71, false);
  const std::vector<uint8_t> f008 = fx::AbmWrite008(indexed);
  auto with = [](std::vector<uint8_t> file, size_t position, uint32_t value) {
    fx::AbmPutU32(file, position, value);
    return file;
  };
  auto type = [](std::vector<uint8_t> file, uint8_t code, uint8_t high = 0) {
    file[28] = code;
    file[29] = high;
    return file;
  };
  auto gap = [](const fx::AbmPicture& p, uint32_t bytes) {
    return fx::AbmWrite020(p, {.gap = bytes});
  };
  auto gap8 = [](const fx::AbmIndexedPicture& p, uint32_t bytes) {
    return fx::AbmWrite008(p, {.gap = bytes});
  };
  // Wide and tall extremes that still decode: one row of 65535 skipped pixels.
  std::vector<uint8_t> wideCodes;
  for (uint32_t i = 0; i < 771; ++i) wideCodes.insert(wideCodes.end(), {0x00, 0xFF});
  fx::AbmIndexedPicture tall;
  tall.width = 1;
  tall.height = 65535;
  tall.indices.assign(65535, 7);
  tall.alpha.assign(65535, 255);
  struct Case {
    const char* label;
    std::vector<uint8_t> file;
    bool recognised;
  };
  const std::vector<Case> cases = {
      {"type 0x00", type(f020, 0x00), false},
      {"type 0x04", type(f020, 0x04), false},
      {"type 0x10", type(f020, 0x10), false},
      {"high byte of the bit count not examined", type(f020, 0x20, 0x01), true},
      {"BL instead of BM", with(f020, 0, 0x00004C42u), false},
      {"13 bytes", std::vector<uint8_t>(f020.begin(), f020.begin() + 13), false},
      {"53 bytes", std::vector<uint8_t>(f020.begin(), f020.begin() + 53), false},
      {"width 0", with(f020, 18, 0), false},
      {"width negative", with(f020, 18, 0xFFFFFFFFu), false},
      {"width 65536", with(f020, 18, 65536), false},
      {"width 65535", fx::AbmWriteSingleRaw(fx::kAbmType020, 65535, 1, {}, wideCodes), true},
      {"height 0", with(f020, 22, 0), false},
      {"height 65536", with(f020, 22, 65536), false},
      {"height -65536", with(f020, 22, static_cast<uint32_t>(-65536)), false},
      {"height of the most negative value", with(f020, 22, 0x80000000u), false},
      {"height -65535", fx::AbmWrite008(tall, {.topDown = true}), true},
      {"pixel offset 53", with(f020, 10, 53), false},
      {"pixel offset 54 + 16", gap(picture, 16), true},
      {"pixel offset 54 + 17", gap(picture, 17), false},
      {"pixel offset at the end", with(f020, 10, static_cast<uint32_t>(f020.size())), false},
      {"008 pixel offset 1077", with(f008, 10, 1077), false},
      {"008 pixel offset 1078 + 16", gap8(indexed, 16), true},
      {"008 pixel offset 1078 + 17", gap8(indexed, 17), false},
      {"0F8 palette area missing",
       fx::AbmWriteSingleRaw(fx::kAbmType0F8, 1, 1, {}, std::vector<uint8_t>(1000, 0x00)), false},
      {"008 palette area missing", std::vector<uint8_t>(f008.begin(), f008.begin() + 1077), false},
      // 4 × 32767 × 32769 bytes fit in 32 bits, with the 54 header bytes no longer.
      {"pixel rows plus headers beyond 32 bits", with(with(f020, 18, 32767), 22, 32769), false},
      {"pixel rows beyond 32 bits", with(with(f020, 18, 65535), 22, 65535), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Decoded result = Decode(c.file);
    EXPECT_EQ(result.recognised, c.recognised);
    EXPECT_EQ(result.error, "");
  }
}

// A placed image's canvas may be so wide that the bits of one row, rounded
// up to whole words, pass 32 bits: no bitmap reader takes such a header, so
// the image goes out as its file image, copied like data of another kind.
// The module's rule is the output stage's, at its edge (a test of the whole
// road would decode half a gigabyte).
TEST(AbmItems, RowsTooWideForABitmapHeaderAreTheOutputStagesToo) {
  for (const uint32_t width : {1u, 65535u, 134217727u, 134217728u, 268435455u}) {
    for (const uint32_t bits : {8u, 24u, 32u}) {
      SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(bits));
      uint8_t info[40];
      AbmFillInfoHeader(info, width, 1, bits,
                        static_cast<uint32_t>(std::min<uint64_t>(AbmStride(bits, width), 0xFFFFFFFFu)));
      const bool accepted = BitmapHeaderSize(info) != 0;
      if (AbmStride(bits, width) <= 0xFFFFFFFFu) {
        EXPECT_EQ(AbmRowsFitBitmap(info), accepted);
      }
    }
  }
  uint8_t info[40];
  AbmFillInfoHeader(info, 134217727u, 1, 32, 4 * 134217727u);
  EXPECT_TRUE(AbmRowsFitBitmap(info));
  AbmFillInfoHeader(info, 134217728u, 1, 32, 4 * 134217728u);
  EXPECT_FALSE(AbmRowsFitBitmap(info));
}

TEST(AbmRecognition, SizesBeyond32BitsAreRefusedBeforeAnyPixelMemory) {
  const std::vector<uint8_t> f020 = fx::AbmWrite020(fx::AbmPatternPicture(3, 2, 72, true));
  auto allocations = [](std::vector<uint8_t> file, uint32_t width, uint32_t height) {
    fx::AbmPutU32(file, 18, width);
    fx::AbmPutU32(file, 22, height);
    MemoryItem item(file);
    auto errors = test::MakeErrorContext();
    MemSeamFailAt(~uint64_t{0});
    AbmDecoder* decoder =
        AbmDecoderCreate("p.abm", item.stream(), kWholeStream, nullptr, errors.get());
    const uint64_t count = MemSeamCount();
    MemSeamFailAt(0);
    EXPECT_EQ(decoder, nullptr);
    EXPECT_FALSE(ErrorContextHasError(errors.get()));
    return count;
  };
  // A pixel offset outside its window stops the check after the bitmap info;
  // so must every size that does not fit.
  std::vector<uint8_t> badOffset = f020;
  fx::AbmPutU32(badOffset, 10, 71);
  const uint64_t baseline = allocations(badOffset, 3, 2);
  EXPECT_EQ(allocations(f020, 32767, 32769), baseline);
  EXPECT_EQ(allocations(f020, 65535, 65535), baseline);
}

// A stream of 2^32 bytes that holds an ABM header; nothing of it may be read.
class HugeStream final : public Stream {
 public:
  HugeStream() {
    header_ = fx::AbmHeader(fx::kAbmType020, 1, 1, 54);
    header_.insert(header_.end(), {0xFF, 0x03, 1, 2, 3});
  }
  ~HugeStream() override = default;
  int Open(const char*, uint32_t, uint32_t) override { return 1; }
  void Close() override {}
  uint32_t Read(void* buffer, uint32_t count) override {
    ++reads;
    const uint64_t left = position_ < header_.size() ? header_.size() - position_ : 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, left));
    std::memcpy(buffer, header_.data() + position_, n);
    position_ += n;
    return n;
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int Tell(uint64_t* position) override {
    *position = position_;
    return 1;
  }
  int Seek(int64_t distance, int origin) override {
    if (origin != StreamSeekBegin) return 0;
    position_ = static_cast<uint64_t>(distance);
    return 1;
  }
  int Size(uint64_t* size) override {
    *size = uint64_t{1} << 32;
    return 1;
  }
  int Flush() override { return 1; }
  const char* Path() override { return ""; }
  uint64_t reads = 0;

 private:
  std::vector<uint8_t> header_;
  uint64_t position_ = 0;
};

TEST(AbmRecognition, DataOfFourGigabytesIsNotAbm) {
  HugeStream stream;
  auto errors = test::MakeErrorContext();
  EXPECT_EQ(AbmDecoderCreate("huge.abm", &stream, kWholeStream, nullptr, errors.get()), nullptr);
  EXPECT_FALSE(ErrorContextHasError(errors.get()));
  EXPECT_EQ(stream.reads, 0u);
}

// ---- Items and names ----

TEST(AbmItems, NamesOfMultiItemFilesCarryTheirIndex) {
  const fx::AbmPicture frame = fx::AbmPatternPicture(2, 2, 80, true);
  const std::vector<uint8_t> three = fx::AbmWrite003({frame, frame, frame});
  const std::vector<uint8_t> one = fx::AbmWrite003({frame});
  struct Case {
    std::string name;  // UTF-8, converted to Shift-JIS
    const std::vector<uint8_t>* file;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a.b.abm", &three, {"a_b_abm00000", "a_b_abm00001", "a_b_abm00002"}},
      {"ev.x/op.abm", &three, {"ev.x\\op_abm00000", "ev.x\\op_abm00001", "ev.x\\op_abm00002"}},
      {"ev\\op.abm", &one, {"ev\\op.abm"}},
      {"ev.x/op.abm", &one, {"ev.x\\op.abm"}},
      // 表 has 0x5C ('\') as its second byte: it is no separator.
      {"表.abm", &three, {"表_abm00000", "表_abm00001", "表_abm00002"}},
      {"", &one, {"noname"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(*c.file, Sjis(c.name));
    ASSERT_TRUE(decoded.recognised);
    std::vector<std::string> expected;
    for (const auto& e : c.expected) expected.push_back(Sjis(e));
    EXPECT_EQ(decoded.names, expected);
  }
}

TEST(AbmItems, OperationsOutOfRange) {
  MemoryItem item(fx::AbmWrite020(fx::AbmPatternPicture(2, 2, 81, true)));
  auto errors = test::MakeErrorContext();
  AbmDecoder* decoder =
      AbmDecoderCreate("x/p.abm", item.stream(), kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(DecoderObjectItemName(decoder, 1), nullptr);
  EXPECT_STREQ(DecoderObjectItemName(decoder, 0xFFFFFFFFu).get(), "x/p.abm");
  Item extracted;
  EXPECT_EQ(DecoderObjectExtractItem(decoder, 1, &extracted, errors.get()), 0);
  EXPECT_EQ(extracted.stream, nullptr);
  EXPECT_TRUE(extracted.bytes.empty());
  EXPECT_EQ(ErrorContextMessage(errors.get()),
            Sjis("指定されたファイル番号は無効です(ABMデータ展開)"));
  FileTime time{};
  EXPECT_EQ(DecoderObjectItemTime(decoder, &time, 0), 0);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  EXPECT_EQ(DecoderDestroy(nullptr, errors.get()), 0);

  // Every item carries the time the decoder was created with.
  ErrorContextClearError(errors.get());
  const FileTime given{0x11223344u, 0x01D00000u};
  decoder = AbmDecoderCreate("p.abm", item.stream(), kWholeStream, &given, errors.get());
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(DecoderObjectItemTime(decoder, &time, 0), 1);
  EXPECT_EQ(time.lowDateTime, given.lowDateTime);
  EXPECT_EQ(time.highDateTime, given.highDateTime);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
}

TEST(AbmItems, ReadsOnlyItsWindowAndPutsTheStreamBack) {
  const std::vector<uint8_t> image = fx::AbmWrite020(fx::AbmPatternPicture(5, 3, 82, true));
  // 100 bytes before the image, 40 after it: more than the 16 bytes of slack.
  std::vector<uint8_t> outer(100 + image.size() + 40, 0xEE);
  std::copy(image.begin(), image.end(), outer.begin() + 100);
  MemoryItem item(outer);
  auto errors = test::MakeErrorContext();
  ASSERT_EQ(StreamSeek(item.stream(), 100, StreamSeekBegin), 1);
  AbmDecoder* decoder =
      AbmDecoderCreate("p.abm", item.stream(), image.size(), nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  uint64_t position = 0;
  ASSERT_EQ(StreamTell(item.stream(), &position), 1);
  EXPECT_EQ(position, 100u);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  // The whole rest of the stream has too many trailing bytes.
  EXPECT_EQ(AbmDecoderCreate("p.abm", item.stream(), kWholeStream, nullptr, errors.get()), nullptr);
  EXPECT_FALSE(ErrorContextHasError(errors.get()));
  ASSERT_EQ(StreamTell(item.stream(), &position), 1);
  EXPECT_EQ(position, 100u);
}

// ---- Messages ----

TEST(AbmMessages, StreamFailuresAreReported) {
  const std::vector<uint8_t> f008 = fx::AbmWrite008(fx::AbmPatternIndexed(4, 2, 90, false));
  const std::vector<uint8_t> f020 = fx::AbmWrite020(fx::AbmPatternPicture(4, 2, 91, true));
  using Op = test::FaultyStream::Op;
  struct Case {
    const char* label;
    const std::vector<uint8_t>* file;
    uint32_t ops;
    uint64_t n;  // counted from the support check's first call
    std::string message;
  };
  const std::vector<Case> cases = {
      {"first seek", &f020, Op::kSeek, 1, "ストリーム位置初期化エラー(ABM対応判定)"},
      {"file header", &f020, Op::kRead, 1, "ヘッダが読み込めない(ABM対応判定)"},
      {"info header", &f020, Op::kRead, 2, "画像情報が読み込めない(ABM対応判定)"},
      {"palette", &f008, Op::kRead, 3, "パレットが読み込めない(ABM対応判定)"},
      {"second seek", &f020, Op::kSeek, 2, "ストリーム位置再初期化エラー(ABM対応判定)"},
      {"data", &f020, Op::kRead, 3, "データ読み込みエラー(ABM対応判定)"},
      {"data after the palette", &f008, Op::kRead, 4, "データ読み込みエラー(ABM対応判定)"},
      {"final seek", &f020, Op::kSeek, 3, "ストリーム位置復元エラー(ABM対応判定)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MemoryItem item(*c.file);
    test::FaultyStream* stream = test::FaultyStream::Wrap(item.stream(), false);
    auto errors = test::MakeErrorContext();
    AbmDecoder decoder;
    decoder.head.stream = stream;
    decoder.head.length = c.file->size();
    stream->FailAt(c.ops, c.n);
    EXPECT_EQ(AbmCheckSupport(&decoder, errors.get()), 0);
    EXPECT_EQ(ErrorContextMessage(errors.get()), Sjis(c.message));
    EXPECT_TRUE(decoder.bitmapInfo.empty());
    EXPECT_EQ(decoder.data, nullptr);
    EXPECT_EQ(decoder.ItemCount(), 0u);
    StreamDestroy(stream);
  }

  // Extraction and destroy, on a decoded image.
  MemoryItem item(f020);
  test::FaultyStream* stream = test::FaultyStream::Wrap(item.stream(), false);
  auto errors = test::MakeErrorContext();
  AbmDecoder* decoder = AbmDecoderCreate("p.abm", stream, kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  Item extracted;
  stream->FailAt(Op::kSeek, 1);
  EXPECT_EQ(DecoderObjectExtractItem(decoder, 0, &extracted, errors.get()), 0);
  EXPECT_EQ(ErrorContextMessage(errors.get()), Sjis("データ位置までシークできない(ABMデータ展開)"));
  EXPECT_EQ(extracted.stream, nullptr);
  ErrorContextClearError(errors.get());
  stream->FailAt(Op::kSeek, 1);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 0);
  EXPECT_EQ(ErrorContextMessage(errors.get()), Sjis("ストリームの位置復元に失敗(ABMデコーダ削除)"));
  StreamDestroy(stream);
}

// Every allocation of decoding and extraction failing in turn: each run
// either succeeds or ends with a message; returns the messages seen. The
// file is read through a stream that cannot hand out its memory, unless
// inPlace asks for the memory stream itself.
std::set<std::string> MemorySweep(const std::vector<uint8_t>& file, bool inPlace = false) {
  std::set<std::string> messages;
  for (uint64_t n = 1;; ++n) {
    MemoryItem item(file);
    StreamHolder wrapper(inPlace ? nullptr : test::FaultyStream::Wrap(item.stream(), false));
    Stream* input = inPlace ? item.stream() : wrapper.get();
    auto errors = test::MakeErrorContext();
    MemSeamFailAt(n);
    AbmDecoder* decoder = AbmDecoderCreate("p.abm", input, kWholeStream, nullptr, errors.get());
    bool failed = decoder == nullptr;
    for (uint32_t i = 0; decoder != nullptr && i < DecoderObjectItemCount(decoder); ++i) {
      Item extracted;
      if (!DecoderObjectExtractItem(decoder, i, &extracted, errors.get())) {
        failed = true;
        break;
      }
    }
    if (decoder != nullptr) (void)DecoderDestroy(decoder, errors.get());
    const uint64_t count = MemSeamCount();
    MemSeamFailAt(0);
    if (failed) {
      EXPECT_TRUE(ErrorContextHasError(errors.get())) << "allocation " << n;
      messages.insert(ErrorContextMessage(errors.get()));
    }
    if (count < n) break;
  }
  return messages;
}

TEST(AbmMessages, EveryAllocationFailureIsReported) {
  const fx::AbmPicture picture = fx::AbmPatternPicture(3, 2, 92, true);
  const fx::AbmIndexedPicture indexed = fx::AbmPatternIndexed(3, 2, 93, true);
  const std::string info = "BITMAPINFO領域(ABM対応判定)";
  const std::string data = "データ読み込みバッファ(ABM対応判定)";
  const std::string bitmap = "BITMAP領域(ABMデータ展開)";
  struct Case {
    const char* label;
    std::vector<uint8_t> file;
    std::vector<std::string> messages;  // Shift-JIS
  };
  std::vector<uint8_t> f020 = fx::AbmWrite020(picture);
  const std::vector<Case> cases = {
      {"008",
       fx::AbmWrite008(indexed),
       // The rows, then the palette the picture keeps.
       {MemoryMessage(info, 1064), MemoryMessage(data, 1078 + 6),
        MemoryMessage("画像領域(ABM008デコーダ)", 8), MemoryMessage(bitmap, 1024)}},
      {"0F8",
       fx::AbmWrite0F8(indexed),
       {MemoryMessage(info, 40), MemoryMessage("画像領域(ABM0F8デコーダ)", 24)}},
      {"018", fx::AbmWrite018(picture), {MemoryMessage("画像領域(ABM018デコーダ)", 24)}},
      {"020",
       f020,
       {MemoryMessage(data, static_cast<uint32_t>(f020.size())),
        MemoryMessage("画像領域(ABM020デコーダ)", 24)}},
      // Frames are decoded one at a time: the memory asked for is one frame's.
      {"003", fx::AbmWrite003({picture, picture}), {MemoryMessage("画像領域(ABM003デコーダ)", 24)}},
      {"001", fx::AbmWrite001(picture, {picture}), {MemoryMessage("画像領域(ABM001デコーダ)", 24)}},
      {"002",
       fx::AbmWrite002({{1, 0, picture}}),
       {Sjis("画像リスト領域が作成できない(ABM002デコーダ)"),
        MemoryMessage("画像情報領域(ABM002デコーダ)", 40),
        MemoryMessage("画像領域(ABM002デコーダ)", 32)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    (void)MemorySweep(c.file);  // converts every message text once
    const std::set<std::string> seen = MemorySweep(c.file);
    for (const std::string& message : c.messages) {
      EXPECT_TRUE(seen.count(message) == 1) << test::Utf8(message);
    }
    // A file already in memory is read where it is: no second copy.
    for (const std::string& message : MemorySweep(c.file, true)) {
      EXPECT_EQ(message.find(data), std::string::npos) << test::Utf8(message);
    }
  }
}

// ---- Size bombs ----

// A frame of w × h pixels in colour-byte codes: three coloured pixels, the
// rest skipped, so that a file of many large frames stays small.
std::vector<uint8_t> SparseColourCodes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> codes = {0xFF, 9, 10, 20, 30, 40, 50, 60, 70, 80, 90};
  for (uint64_t left = uint64_t{3} * w * h - 9; left > 0;) {
    const auto n = static_cast<uint8_t>(std::min<uint64_t>(left, 255));
    codes.insert(codes.end(), {0x00, n});
    left -= n;
  }
  return codes;
}

struct BombCase {
  const char* label;
  std::vector<uint8_t> file;
  uint32_t items;
  uint64_t frameBytes;  // the rows of one decoded image
};

// Files of many 256 × 192 frames (192 KiB as 32 bits) in each multi-frame
// encoding.
std::vector<BombCase> ManyFrameCases(uint32_t n) {
  constexpr uint32_t kW = 256, kH = 192;
  const std::vector<uint8_t> codes = SparseColourCodes(kW, kH);
  std::vector<BombCase> cases;
  cases.push_back({"003",
                   fx::AbmWriteFrameTableRaw(fx::kAbmType003, kW, kH,
                                             std::vector<std::vector<uint8_t>>(n, codes)),
                   n, uint64_t{4} * kW * kH});
  std::vector<std::vector<uint8_t>> placed(n, fx::AbmPlacementHeader(0, 0, kW, kH));
  for (auto& image : placed) image.insert(image.end(), codes.begin(), codes.end());
  cases.push_back(
      {"002", fx::AbmWriteFrameTableRaw(fx::kAbmType002, 1, 1, placed), n, uint64_t{4} * kW * kH});
  std::vector<std::vector<uint8_t>> frames(n, codes);
  frames[0].assign(size_t{3} * kW * kH, 0x40);  // the base frame: plain rows
  cases.push_back({"001", fx::AbmWriteFrameTableRaw(fx::kAbmType001, kW, kH, frames), n,
                   uint64_t{3} * kW * kH});
  return cases;
}

TEST(AbmMemory, FramesAreDecodedAndWrittenOneAtATime) {
  constexpr uint32_t kFrames = 24;
  for (const BombCase& c : ManyFrameCases(kFrames)) {
    SCOPED_TRACE(c.label);
    MemoryItem item(c.file);
    test::ModuleRun run("abm-frames");
    MemSeamResetPeak();
    const uint64_t before = MemSeamLiveBytes();
    EXPECT_EQ(run.Run(AbmDecoderCreateFn, item.stream(), "many.abm"), 1);
    const uint64_t peak = MemSeamPeakBytes() - before;
    EXPECT_TRUE(run.recorder.logs.empty());
    EXPECT_EQ(run.Tree().size(), c.items);
    // The data, one image as rows, as a BMP block and as the output
    // stage's copy of it, and a little for names and paths; never all
    // 24 frames at once.
    EXPECT_LE(peak, c.file.size() + 3 * (c.frameBytes + 64) + 64 * 1024)
        << "peak " << peak << " for frames of " << c.frameBytes;
  }
}

// Every decoder's picture, sized so that the limit can be set just below or
// at its pixel count; with the memory message its decoder's allocation gives.
struct LimitCase {
  const char* label;
  std::vector<uint8_t> file;
  uint64_t pixels;
  std::string use;  // UTF-8
  uint64_t size;    // the rows' bytes
};

std::vector<LimitCase> LimitCases() {
  const fx::AbmPicture picture = fx::AbmPatternPicture(5, 3, 95, true);
  const fx::AbmIndexedPicture indexed = fx::AbmPatternIndexed(5, 3, 96, true);
  return {
      {"008", fx::AbmWrite008(indexed), 15, "画像領域(ABM008デコーダ)", 8 * 3},
      {"018", fx::AbmWrite018(picture), 15, "画像領域(ABM018デコーダ)", 16 * 3},
      {"0F8", fx::AbmWrite0F8(indexed), 15, "画像領域(ABM0F8デコーダ)", 20 * 3},
      {"020", fx::AbmWrite020(picture), 15, "画像領域(ABM020デコーダ)", 20 * 3},
      {"003", fx::AbmWrite003({picture, picture}), 15, "画像領域(ABM003デコーダ)", 20 * 3},
      {"001", fx::AbmWrite001(picture, {picture}), 15, "画像領域(ABM001デコーダ)", 16 * 3},
      // The canvas counts, margins included: (2 + 5) × (1 + 3).
      {"002", fx::AbmWrite002({{2, 1, picture}}), 28, "画像領域(ABM002デコーダ)", 7 * 4 * 4},
  };
}

TEST(AbmMemory, APictureAboveThePixelLimitGetsItsDecodersMemoryMessage) {
  for (const LimitCase& c : LimitCases()) {
    SCOPED_TRACE(c.label);
    for (const bool above : {true, false}) {
      MemoryItem item(c.file);
      auto errors = test::MakeErrorContext();
      ErrorContextSetPixelLimit(errors.get(), above ? c.pixels - 1 : c.pixels);
      AbmDecoder* decoder =
          AbmDecoderCreate("p.abm", item.stream(), kWholeStream, nullptr, errors.get());
      ASSERT_NE(decoder, nullptr);
      for (uint32_t i = 0; i < DecoderObjectItemCount(decoder); ++i) {
        Item item;
        MemSeamResetPeak();
        const uint64_t before = MemSeamLiveBytes();
        const int extracted = DecoderObjectExtractItem(decoder, i, &item, errors.get());
        if (above) {
          EXPECT_EQ(extracted, 0);
          EXPECT_EQ(ErrorContextMessage(errors.get()), MemoryMessage(c.use, c.size));
          // Refused before its memory was asked for.
          EXPECT_EQ(MemSeamPeakBytes(), before);
          ErrorContextClearError(errors.get());
        } else {
          EXPECT_EQ(extracted, 1);
          EXPECT_FALSE(ErrorContextHasError(errors.get()));
        }
      }
      EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
    }
  }
}

TEST(AbmMemory, TheDefaultLimitRefusesAHugeHeaderAndTheNextMemberConverts) {
  // 20000 × 20000 empty pixels above one coded one: 400 million pixels, a
  // 1.6 GB picture from a file of 90 bytes.
  const std::vector<uint8_t> bomb = fx::AbmWrite002({{19999, 19999, fx::AbmPatternPicture(1, 1, 97, false)}});
  const std::vector<uint8_t> small = fx::AbmWrite020(fx::AbmPatternPicture(3, 2, 98, true));
  const std::vector<uint8_t> archive =
      fx::AosV2Build({{"bomb.abm", bomb}, {"small.abm", small}});
  MemoryItem item(archive);
  test::ModuleRun run("abm-bomb");
  MemSeamResetPeak();
  const uint64_t before = MemSeamLiveBytes();
  EXPECT_EQ(run.Run(AosDecoderCreateFn, item.stream(), "pics.aos"), 1);
  EXPECT_LT(MemSeamPeakBytes() - before, uint64_t{1} << 20);
  ASSERT_EQ(run.recorder.logs.size(), 1u);
  const uint64_t side = 20000;
  EXPECT_EQ(run.recorder.logs[0].message,
            MemoryMessage("画像領域(ABM002デコーダ)", 4 * side * side));
  EXPECT_EQ(run.recorder.logs[0].name, test::SjisPath("C:/in/") + "pics.aos/bomb.abm");
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{"pics_aos/small.bmp"}));
}

// ---- Data of another kind never meets an ABM failure ----

// Every allocation failing in turn while a job takes one input file; every
// line logged.
std::vector<std::string> SweepJobLines(const std::filesystem::path& input) {
  std::vector<std::string> lines;
  test::TempFolder out("abm-sweep");
  std::string selection = test::SjisFromNative(input);
  selection.push_back('\0');
  for (uint64_t n = 1;; ++n) {
    test::RecordingSink recorder;
    const std::string root = out.sjis();
    JobRequest request;
    request.selection = selection.c_str();
    request.outputRoot = root.c_str();
    Job* job = nullptr;
    EXPECT_EQ(JobBuild(request, &recorder, &job), JobStatus::kStarted);
    if (job == nullptr) break;
    MemSeamFailAt(n);
    ExtractionThreadMain(job);
    const uint64_t made = MemSeamCount();
    MemSeamFailAt(0);
    for (const test::LogLine& line : recorder.logs) lines.push_back(line.message + "(" + line.name + ")");
    std::filesystem::remove_all(out.native());
    std::filesystem::create_directories(out.native());
    if (made < n) break;
  }
  return lines;
}

TEST(AbmMessages, DataOfAnotherKindNeverCarriesAnAbmMessage) {
  test::TempFolder folder("abm-other");
  // A DBM picture is offered to ABM first at the top level, a DWV sound to
  // ABM and DBM; a text member of an AOS archive is offered to ABM before
  // it is written as it is.
  test::WriteFileBytes(folder / "pic.dbm",
                       fx::DbmBuildType0(fx::DbmPicture24(fx::DbmPhotoLike(4, 3, 99))));
  test::WriteFileBytes(folder / "voice.dwv",
                       fx::DwvBuild(fx::WaveFormatBlock(fx::PcmFormat(1, 22050, 16)),
                                    fx::SampleTone(64)));
  test::WriteFileBytes(folder / "text.aos",
                       fx::AosV2Build({{"note.txt", test::Bytes("plain text, no picture")}}));
  const std::string dbmPath = test::SjisFromNative(folder / "pic.dbm");
  struct Case {
    const char* input;
    std::vector<const char*> strangers;  // stems that must not appear
    std::string expectedLine;            // Shift-JIS; empty: none in particular
  };
  const std::vector<Case> cases = {
      // When memory runs out at the first object made for the DBM file, the
      // line is DBM's own.
      {"pic.dbm",
       {"ABM"},
       MemoryMessage("DBMデコーダオブジェクト領域(DBMデコーダオブジェクト作成)",
                     sizeof(DbmDecoder)) +
           "(" + dbmPath + ")"},
      {"voice.dwv", {"ABM", "DBM"}, ""},
      {"text.aos", {"ABM"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::vector<std::string> lines = SweepJobLines(folder / c.input);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      for (const char* stem : c.strangers) {
        EXPECT_EQ(line.find(stem), std::string::npos) << test::Utf8(line);
      }
    }
    if (!c.expectedLine.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.expectedLine), lines.end());
    }
  }
}

// ---- End to end through norvane-convert ----

#ifdef NORVANE_CONVERT_PATH

// Any picture as blue, green, red, alpha, top row first.
std::vector<uint8_t> ToBgra(const Bitmap& b) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size_t{b.width} * b.height; ++i) {
    if (b.bits == 8) {
      const uint8_t* c = &b.palette[size_t{4} * b.pixels[i]];
      out.insert(out.end(), {c[0], c[1], c[2], 255});
    } else if (b.bits == 24) {
      out.insert(out.end(), {b.pixels[i * 3], b.pixels[i * 3 + 1], b.pixels[i * 3 + 2], 255});
    } else {
      out.insert(out.end(), &b.pixels[i * 4], &b.pixels[i * 4] + 4);
    }
  }
  return out;
}

// What the output stage writes for a picture: a 32-bit one whose alpha
// bytes are all 0 or all 255 counts as one without alpha and becomes 24-bit.
Bitmap Written(const Bitmap& b) {
  if (b.bits != 32) return b;
  bool all0 = true, all255 = true;
  for (size_t i = 3; i < b.pixels.size(); i += 4) {
    all0 = all0 && b.pixels[i] == 0;
    all255 = all255 && b.pixels[i] == 255;
  }
  if (!all0 && !all255) return b;
  Bitmap out{b.width, b.height, 24, {}, {}};
  for (size_t i = 0; i < b.pixels.size(); i += 4) {
    out.pixels.insert(out.pixels.end(), &b.pixels[i], &b.pixels[i] + 3);
  }
  return out;
}

// Reads a PNG file back with libpng, as blue, green, red, alpha.
bool ReadPng(const std::filesystem::path& path, uint32_t* width, uint32_t* height,
             std::vector<uint8_t>* bgra) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.string().c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  bgra->assign(PNG_IMAGE_SIZE(image), 0);
  const bool read = png_image_finish_read(&image, nullptr, bgra->data(), 0, nullptr) != 0;
  *width = image.width;
  *height = image.height;
  png_image_free(&image);
  return read;
}

// A BMP file as the output stage writes it: the pixels, whatever the
// resolution fields say.
Bitmap ReadBmpFile(const std::filesystem::path& path) {
  std::vector<uint8_t> file = test::ReadFileBytes(path);
  if (file.size() < 54) return {};
  std::fill(file.begin() + 38, file.begin() + 54, 0);
  return ParseBmp(file);
}

std::string Quoted(const std::filesystem::path& path) {
#ifdef _WIN32
  // The tool's path comes from the build system as a Linux path, which Wine
  // shows as drive Z:.
  std::string native = path.string();
  if (!native.empty() && native[0] == '/') native = "Z:" + native;
  std::replace(native.begin(), native.end(), '/', '\\');
  return "\"" + native + "\"";
#else
  return "'" + path.string() + "'";
#endif
}

// options end in the option that takes out.
int RunConvertWith(const std::string& options, const std::filesystem::path& out,
                   const std::vector<std::filesystem::path>& inputs) {
  std::string command = Quoted(NORVANE_CONVERT_PATH);
  command += " -q " + options + " ";
  command += Quoted(out);
  for (const auto& input : inputs) {
    command += ' ';
    command += Quoted(input);
  }
#ifdef _WIN32
  // cmd /c drops the first and the last quote of the whole line.
  command = "\"" + command + "\"";
#endif
  return std::system(command.c_str());
}

int RunConvert(const std::filesystem::path& out, const char* format,
               const std::vector<std::filesystem::path>& inputs) {
  return RunConvertWith(std::string("-f ") + format + " -o", out, inputs);
}

// The output names of one file's items: the single name, or the indexed ones.
std::vector<std::string> ItemFiles(const std::string& folder, const std::string& label,
                                   size_t items, const char* extension) {
  std::vector<std::string> names;
  if (items == 1) return {folder + "/" + label + extension};
  for (size_t i = 0; i < items; ++i) {
    char index[24];
    std::snprintf(index, sizeof index, "%05u", static_cast<unsigned>(i));
    names.push_back(folder + "/" + label + "_abm" + index + extension);
  }
  return names;
}

void ExpectConverted(const std::filesystem::path& root, const std::string& folder,
                     const EncodingCase& c, bool png) {
  const std::vector<std::string> files =
      ItemFiles(folder, c.label, c.expected.size(), png ? ".png" : ".bmp");
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    if (png) {
      uint32_t width = 0, height = 0;
      std::vector<uint8_t> bgra;
      ASSERT_TRUE(ReadPng(root / files[i], &width, &height, &bgra));
      EXPECT_EQ(width, c.expected[i].width);
      EXPECT_EQ(height, c.expected[i].height);
      EXPECT_TRUE(bgra == ToBgra(Written(c.expected[i])));
    } else {
      EXPECT_EQ(ReadBmpFile(root / files[i]), Written(c.expected[i]));
    }
  }
}

TEST(AbmConvert, EveryEncodingConvertsToBmpAndPng) {
  test::TempFolder folder("abm-convert");
  std::filesystem::create_directories(folder / "in");
  const std::vector<EncodingCase> cases = EncodingCases();
  std::vector<fx::ArchiveMember> members;
  std::vector<std::filesystem::path> inputs;
  std::vector<std::string> expectedTree;
  for (const EncodingCase& c : cases) {
    test::WriteFileBytes(folder / ("in/" + c.label + ".abm"), c.file);
    inputs.push_back(folder / ("in/" + c.label + ".abm"));
    members.emplace_back(c.label + ".abm", c.file);
    for (const auto& name : ItemFiles("convert", c.label, c.expected.size(), ".png")) {
      expectedTree.push_back(name);
    }
    for (const auto& name : ItemFiles("pics_aos", c.label, c.expected.size(), ".png")) {
      expectedTree.push_back(name);
    }
  }
  // An archive member that merely starts with "BM" is written as it is.
  const std::vector<uint8_t> lookalike = {'B', 'M', 1, 2, 3};
  members.emplace_back("fake.bin", lookalike);
  expectedTree.push_back("pics_aos/fake.bin");
  test::WriteFileBytes(folder / "in/pics.aos", fx::AosV2Build(members));
  inputs.push_back(folder / "in/pics.aos");
  std::sort(expectedTree.begin(), expectedTree.end());

  for (const bool png : {false, true}) {
    SCOPED_TRACE(png ? "png" : "bmp");
    const std::filesystem::path out = folder / (png ? "png" : "bmp");
    ASSERT_EQ(RunConvert(out, png ? "png" : "bmp", inputs), 0);
    std::vector<std::string> tree = expectedTree;
    if (!png) {
      for (auto& name : tree) {
        if (name.ends_with(".png")) name.replace(name.size() - 4, 4, ".bmp");
      }
      std::sort(tree.begin(), tree.end());
    }
    EXPECT_EQ(test::ListTree(out), tree);
    for (const EncodingCase& c : cases) {
      SCOPED_TRACE(c.label);
      ExpectConverted(out, "convert", c, png);
      ExpectConverted(out, "pics_aos", c, png);
    }
    EXPECT_EQ(test::ReadFileBytes(out / "pics_aos/fake.bin"), lookalike);
  }
}

// --max-pixels sets the limit of the whole run: a picture above it is
// logged with its decoder's memory message and the next file converts; at
// the picture's own pixel count it converts.
TEST(AbmConvert, MaxPixelsSetsTheLimitOfTheRun) {
  test::TempFolder folder("abm-max-pixels");
  test::WriteFileBytes(folder / "pic.abm", fx::AbmWrite020(fx::AbmPatternPicture(10, 10, 99, true)));
  test::WriteFileBytes(folder / "small.abm", fx::AbmWrite020(fx::AbmPatternPicture(3, 2, 98, true)));
  struct Case {
    const char* limit;
    int status;
    std::vector<std::string> tree;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"99", 1, {"convert/small.bmp"}, true},
      {"100", 0, {"convert/pic.bmp", "convert/small.bmp"}, false},
  };
  const std::string message = "メモリの確保に失敗(用途: 画像領域(ABM020デコーダ), size:400[Byte])(";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::filesystem::path out = folder / (std::string("out") + c.limit);
    const std::filesystem::path log = folder / (std::string("log") + c.limit + ".txt");
    const std::string options =
        std::string("--max-pixels ") + c.limit + " --log " + Quoted(log) + " -o";
    const int status = RunConvertWith(options, out, {folder / "pic.abm", folder / "small.abm"});
    EXPECT_EQ(status != 0, c.status != 0);
    EXPECT_EQ(test::ListTree(out), c.tree);
    std::string text;
    for (const uint8_t byte : test::ReadFileBytes(log)) {
      if (byte != '\r') text.push_back(static_cast<char>(byte));
    }
    if (c.refused) {
      ASSERT_EQ(text.rfind(message, 0), 0u) << text;
      EXPECT_TRUE(text.ends_with("pic.abm)\n")) << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

#endif  // NORVANE_CONVERT_PATH

}  // namespace
}  // namespace norvane
