#include "output/png_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "output/image_readers.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BmpLayout;
using test::PngFile;
using test::SinkStream;

std::vector<uint32_t> Values(uint32_t count, uint32_t modulo, uint32_t step) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < count; ++i) values.push_back((i * step + i / 3) % modulo);
  return values;
}

std::vector<uint32_t> Palette(uint32_t count) {
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < count; ++i) palette.push_back((i * 0x2F0B07 + 0x102030) & 0xFFFFFF);
  return palette;
}

BmpLayout PaletteLayout(uint32_t width, int32_t height, uint16_t bits, const std::vector<uint32_t>& values,
             uint32_t clrUsed = 0, uint32_t tableEntries = 0) {
  BmpLayout layout;
  layout.width = static_cast<int32_t>(width);
  layout.height = height;
  layout.bitCount = bits;
  layout.clrUsed = clrUsed;
  if (bits <= 8) layout.palette = Palette(tableEntries != 0 ? tableEntries : clrUsed != 0 ? clrUsed : 1u << bits);
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  layout.pixelData = test::PackRows(width, rows, bits, height < 0, values);
  return layout;
}

// What other readers make of a written file: pngcheck accepts it,
// ImageMagick decodes the pixels libpng decodes, and the image data is the
// one libpng's own filter choice makes of the same rows.
void ExpectReadersAgree(const Bytes& file, const PngFile& png) {
  Bytes ours, libpng;
  ASSERT_TRUE(test::PngImageData(file, &ours));
  ASSERT_TRUE(test::LibpngImageData(png, &libpng));
  EXPECT_TRUE(ours == libpng) << "rows filtered otherwise than libpng filters them";
  test::TempFolder folder("png_encoder");
  const auto path = folder / "written.png";
  test::WriteFileBytes(path, file);
  EXPECT_TRUE(test::PngcheckAccepts(path));
  // A palette index past the PLTE has no colour that ImageMagick could agree on.
  const bool coloured = std::all_of(png.picture.pixels.begin(), png.picture.pixels.end(),
                                    [&](uint32_t v) { return !png.picture.indexed || v < png.paletteEntries; });
  if (test::ImageMagickAvailable() && coloured) {
    std::vector<uint32_t> rgba;
    ASSERT_TRUE(test::ImageMagickRgba(path, png.width, png.height, &rgba));
    EXPECT_TRUE(rgba == png.picture.Rgba()) << "ImageMagick reads other pixels";
  }
}

// Checks what every PNG must hold and decodes it.
PngFile CheckPng(const Bytes& written, std::time_t before, std::time_t after) {
  PngFile png;
  EXPECT_TRUE(test::ReadPng(written, &png));
  EXPECT_EQ(png.interlace, 0);

  // IHDR, PLTE (palette only), tIME, tEXt, IDAT..., IEND.
  std::vector<std::string> expected = {"IHDR"};
  if (png.colourType == 3) expected.push_back("PLTE");
  expected.push_back("tIME");
  expected.push_back("tEXt");
  size_t idats = 0;
  for (const std::string& chunk : png.chunks) idats += chunk == "IDAT";
  EXPECT_GE(idats, 1u);
  expected.insert(expected.end(), idats, "IDAT");
  expected.push_back("IEND");
  EXPECT_EQ(png.chunks, expected);

  // One text, "Created Time", naming the tIME instant in the rfc1123 form.
  EXPECT_TRUE(png.hasTime);
  EXPECT_EQ(png.texts.size(), 1u);
  if (png.texts.size() == 1) {
    EXPECT_EQ(png.texts[0].first, "Created Time");
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof(text), "%d %s %d %02d:%02d:%02d +0000", png.day,
                  kMonths[(png.month + 11) % 12], png.year, png.hour, png.minute, png.second);
    EXPECT_EQ(png.texts[0].second, text);
  }
  std::tm stamp{};
  stamp.tm_year = png.year - 1900;
  stamp.tm_mon = png.month - 1;
  stamp.tm_mday = png.day;
  stamp.tm_hour = png.hour;
  stamp.tm_min = png.minute;
  stamp.tm_sec = png.second;
#ifdef _WIN32
  const std::time_t when = _mkgmtime(&stamp);
#else
  const std::time_t when = timegm(&stamp);
#endif
  EXPECT_GE(when, before);
  EXPECT_LE(when, after);
  ExpectReadersAgree(written, png);
  return png;
}

// Writes the bitmap as PNG, checks it and decodes it.
PngFile WritePng(const Bytes& bitmap, int32_t level = 6, Bytes* file = nullptr) {
  SinkStream sink;
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(PngWriteMemory(sink.stream(), bitmap.data(), bitmap.size(), level), 1);
  const std::time_t after = std::time(nullptr);
  const Bytes written = sink.Written();
  if (file != nullptr) *file = written;
  return CheckPng(written, before, after);
}

struct PaletteCase {
  const char* name;
  BmpLayout layout;
  int bitDepth;
  uint32_t paletteEntries;
};

// Test names, not bytes, in failure messages.
void PrintTo(const PaletteCase& c, std::ostream* os) { *os << c.name; }

std::vector<PaletteCase> PaletteCases() {
  return {
      {"OneBit", PaletteLayout(11, 3, 1, Values(33, 2, 1)), 1, 2},
      {"FourBitOddWidth", PaletteLayout(7, 3, 4, Values(21, 16, 5)), 4, 16},
      {"EightBitClrUsed0", PaletteLayout(9, 2, 8, Values(18, 256, 29)), 8, 256},
      {"EightBitClrUsed20", PaletteLayout(9, 2, 8, Values(18, 20, 3), 20), 8, 20},
      {"EightBitClrUsed300", PaletteLayout(9, 2, 8, Values(18, 256, 29), 300), 8, 256},
      {"FourBitClrUsed3", PaletteLayout(5, 2, 4, Values(10, 3, 1), 3), 4, 3},
      {"EightBitTopDown", PaletteLayout(9, -2, 8, Values(18, 256, 29)), 8, 256},
  };
}

class PngPaletteTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PngPaletteTest, IndexesAndPaletteKept) {
  const PaletteCase& c = GetParam();
  const PngFile png = WritePng(test::BuildBmp(c.layout));
  EXPECT_EQ(png.colourType, 3);
  EXPECT_EQ(png.bitDepth, c.bitDepth);
  EXPECT_EQ(png.paletteEntries, c.paletteEntries);
  const std::vector<uint32_t> palette(c.layout.palette.begin(),
                                      c.layout.palette.begin() + c.paletteEntries);
  EXPECT_EQ(png.picture.palette, palette);
  const uint32_t rows = static_cast<uint32_t>(c.layout.height < 0 ? -c.layout.height : c.layout.height);
  EXPECT_EQ(png.width, static_cast<uint32_t>(c.layout.width));
  EXPECT_EQ(png.height, rows);
  test::BmpHeaders headers;
  test::Picture source;
  ASSERT_TRUE(test::ReadBmp(test::BuildBmp(c.layout), &headers, &source));
  EXPECT_EQ(png.picture.pixels, source.pixels);
}

INSTANTIATE_TEST_SUITE_P(Variants, PngPaletteTest, ::testing::ValuesIn(PaletteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngPaletteTest, TopDownAndBottomUpGiveTheSameImageData) {
  const auto values = Values(24, 256, 41);
  Bytes up, down;
  const PngFile a = WritePng(test::BuildBmp(PaletteLayout(6, 4, 8, values)), 6, &up);
  const PngFile b = WritePng(test::BuildBmp(PaletteLayout(6, -4, 8, values)), 6, &down);
  EXPECT_EQ(a.picture.pixels, b.picture.pixels);
  EXPECT_EQ(a.picture.pixels, values);
}

// Indexes past biClrUsed are written as they are, with the short PLTE.
TEST(PngPaletteTest, IndexesBeyondTheColourCount) {
  const std::vector<uint32_t> values = {0, 1, 5, 200};
  const PngFile png = WritePng(test::BuildBmp(PaletteLayout(4, 1, 8, values, 2)));
  EXPECT_EQ(png.paletteEntries, 2u);
  EXPECT_EQ(png.picture.pixels, values);
}

TEST(PngPaletteTest, Rle8ExpandedFirst) {
  BmpLayout layout;
  layout.width = 4;
  layout.height = 2;
  layout.bitCount = 8;
  layout.compression = 1;
  layout.palette = Palette(256);
  layout.pixelData = {4, 9, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1};
  layout.sizeImage = static_cast<uint32_t>(layout.pixelData.size());
  const PngFile png = WritePng(test::BuildBmp(layout));
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.picture.pixels, (std::vector<uint32_t>{1, 2, 3, 4, 9, 9, 9, 9}));

  layout.pixelData = {5, 9, 0, 1};  // crosses the right edge
  layout.sizeImage = 4;
  const Bytes broken = test::BuildBmp(layout);
  SinkStream sink;
  EXPECT_EQ(PngWriteMemory(sink.stream(), broken.data(), broken.size(), 6), 0);
  EXPECT_TRUE(sink.Written().empty());
}

struct TrueCase {
  const char* name;
  BmpLayout layout;
  int colourType;
  std::vector<uint32_t> rgba;  // top row first
};

// Test names, not bytes, in failure messages.
void PrintTo(const TrueCase& c, std::ostream* os) { *os << c.name; }

std::vector<TrueCase> TrueCases() {
  std::vector<uint32_t> argbVarying = {0x00112233, 0x80445566, 0xFF778899, 0x01AABBCC};
  std::vector<uint32_t> argbOpaque = {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC};
  std::vector<uint32_t> argbClear = {0x00112233, 0x00445566, 0x00778899, 0x00AABBCC};
  const std::vector<uint32_t> rgb = {0x112233FF, 0x445566FF, 0x778899FF, 0xAABBCCFF};
  BmpLayout masked = PaletteLayout(2, 1, 32, {0x40332211, 0x00665544});
  masked.compression = 3;
  masked.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
  return {
      {"TwentyFour", PaletteLayout(2, 2, 24, {0x112233, 0x445566, 0x778899, 0xAABBCC}), 2, rgb},
      {"TwentyFourTopDown", PaletteLayout(2, -2, 24, {0x112233, 0x445566, 0x778899, 0xAABBCC}), 2, rgb},
      {"ThirtyTwoOpaque", PaletteLayout(2, 2, 32, argbOpaque), 2, rgb},
      {"ThirtyTwoClear", PaletteLayout(2, 2, 32, argbClear), 2, rgb},
      {"ThirtyTwoVarying", PaletteLayout(2, 2, 32, argbVarying), 6,
       {0x11223300, 0x44556680, 0x778899FF, 0xAABBCC01}},
      {"ThirtyTwoVaryingTopDown", PaletteLayout(2, -2, 32, argbVarying), 6,
       {0x11223300, 0x44556680, 0x778899FF, 0xAABBCC01}},
      {"ThirtyTwoSwappedMasks", masked, 6, {0x11223340, 0x44556600}},
      {"Sixteen", PaletteLayout(3, 1, 16, {0x7FFF, 0x0421, 0x001F}), 2, {0xFFFFFFFF, 0x080808FF, 0x0000FFFF}},
      {"WideOddWidth", PaletteLayout(5, 1, 24, {1, 2, 3, 4, 5}), 2,
       {0x000001FF, 0x000002FF, 0x000003FF, 0x000004FF, 0x000005FF}},
  };
}

class PngTrueColourTest : public ::testing::TestWithParam<TrueCase> {};

TEST_P(PngTrueColourTest, ChannelsKept) {
  const TrueCase& c = GetParam();
  const PngFile png = WritePng(test::BuildBmp(c.layout));
  EXPECT_EQ(png.colourType, c.colourType);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.paletteEntries, 0u);
  EXPECT_EQ(png.picture.pixels, c.rgba);
}

INSTANTIATE_TEST_SUITE_P(Variants, PngTrueColourTest, ::testing::ValuesIn(TrueCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The IDAT chunks' data joined: the zlib stream.
Bytes ZlibStream(const Bytes& file) {
  Bytes stream;
  for (size_t at = 8; at + 12 <= file.size();) {
    const uint32_t length = (file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    if (std::string(file.begin() + at + 4, file.begin() + at + 8) == "IDAT") {
      stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  return stream;
}

// Level 0 stores the rows; 1 to 9 compress them; any other level is the
// default, 6. The rows and their filters are the same at every level.
TEST(PngLevelTest, LevelsChooseTheCompression) {
  const Bytes bitmap = test::BuildBmp(PaletteLayout(64, 48, 24, Values(64 * 48, 0xFFFFFF, 977)));
  std::map<int32_t, Bytes> streams;
  Bytes rows;
  for (int32_t level : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, -5}) {
    Bytes file;
    WritePng(bitmap, level, &file);
    streams[level] = ZlibStream(file);
    Bytes data;
    ASSERT_TRUE(test::PngImageData(file, &data));
    if (rows.empty()) rows = data;
    EXPECT_TRUE(data == rows) << "level " << level;
  }
  // A stored block begins with its final bit and type 00 after the two
  // header bytes of the zlib stream.
  ASSERT_GT(streams[0].size(), 2u);
  EXPECT_EQ(streams[0][2] & 0x06, 0) << "level 0 is not stored";
  EXPECT_GT(streams[0].size(), rows.size());
  for (int32_t level = 1; level <= 9; ++level) {
    EXPECT_LT(streams[level].size(), rows.size()) << "level " << level;
  }
  for (int32_t level : {10, -1, -5}) EXPECT_TRUE(streams[level] == streams[6]) << "level " << level;
}

// ---- Decoded pictures, as the image modules hand them to the writer ----

struct PictureCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t bits;  // 4, 8, 24 or 32
  bool alpha;     // 32 bits: a varying fourth byte
  int colourType;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Bands of rows that give each filter its turn: a ramp across (Sub), rows
// that repeat (Up), bytes near zero (None), a noisy slope (Average) and
// stripes with edges (Paeth).
uint32_t Noise(uint32_t a, uint32_t b) {
  uint32_t v = a * 7919u + b * 104729u;
  v = (v ^ (v >> 15)) * 0x2C1B3C6Du;
  return (v ^ (v >> 12)) & 0xFF;
}

uint8_t Sample(uint32_t x, uint32_t y, uint32_t channel, uint32_t width) {
  const auto noise = Noise;
  switch (y / 6 % 5) {
    case 0: return static_cast<uint8_t>(3 * x + y * y * 7 + 40 * channel);
    case 1: return static_cast<uint8_t>(noise(x * 4 + channel, y / 6));
    case 2: return static_cast<uint8_t>((noise(x * 4 + channel, y) & 3) - 1);
    case 3: return static_cast<uint8_t>(x + y + (noise(x * 4 + channel, y) % 13) + 20 * channel);
    default: return static_cast<uint8_t>(((x * 4 / std::max(width, 1u) + x / 3) % 2) * 150 + (noise(x, y) & 7) + channel);
  }
}

// The picture, and what libpng must decode from its PNG: palette indexes,
// or 0xRRGGBBAA, top row first.
Picture MakePicture(const PictureCase& c, std::vector<uint32_t>* expected) {
  Picture picture;
  picture.width = c.width;
  picture.height = c.height;
  picture.bitCount = c.bits;
  const uint32_t colours = c.bits <= 8 ? 1u << c.bits : 0;
  EXPECT_TRUE(picture.palette.Allocate(4 * colours));
  for (uint32_t i = 0; i < colours; ++i) {
    for (uint32_t k = 0; k < 4; ++k) picture.palette.data()[4 * i + k] = static_cast<uint8_t>(i * 37 + k * 91);
  }
  const uint64_t stride = picture.Stride();
  EXPECT_TRUE(picture.pixels.Allocate(static_cast<size_t>(stride * c.height)));
  std::fill(picture.pixels.data(), picture.pixels.data() + picture.pixels.size(), 0);
  expected->clear();
  for (uint32_t y = 0; y < c.height; ++y) {
    uint8_t* row = picture.pixels.data() + (c.height - 1 - y) * stride;  // bottom row first
    for (uint32_t x = 0; x < c.width; ++x) {
      if (c.bits <= 8) {
        const uint32_t index = Sample(x, y, 0, c.width) % colours;
        const uint32_t bit = x * c.bits;
        row[bit / 8] = static_cast<uint8_t>(row[bit / 8] | index << (8 - c.bits - bit % 8));
        expected->push_back(index);
        continue;
      }
      const uint32_t bytes = c.bits / 8;
      uint8_t* p = row + bytes * x;
      for (uint32_t k = 0; k < 3; ++k) p[k] = Sample(x, y, k, c.width);
      // Opaque pictures keep one fourth byte throughout, which is no alpha.
      const uint8_t alpha = c.alpha ? Sample(x, y, 3, c.width) : 255;
      if (bytes == 4) p[3] = c.alpha ? alpha : 0;
      expected->push_back(uint32_t{p[2]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 8 | alpha);
    }
  }
  return picture;
}

class PngPictureTest : public ::testing::TestWithParam<PictureCase> {};

// Every kind of decoded picture, at every kind of level, read back to the
// exact pixels by libpng and ImageMagick, accepted by pngcheck, its rows
// filtered as libpng filters them.
TEST_P(PngPictureTest, ReadBackExactlyByEveryReader) {
  const PictureCase& c = GetParam();
  std::vector<uint32_t> expected;
  const Picture picture = MakePicture(c, &expected);
  for (int32_t level : {0, 1, 6, 9}) {
    SCOPED_TRACE("level " + std::to_string(level));
    SinkStream sink;
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(PngWritePicture(sink.stream(), picture, level), 1);
    const std::time_t after = std::time(nullptr);
    const PngFile png = CheckPng(sink.Written(), before, after);
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
    EXPECT_EQ(png.colourType, c.colourType);
    EXPECT_EQ(png.bitDepth, c.bits <= 8 ? static_cast<int>(c.bits) : 8);
    EXPECT_TRUE(png.picture.pixels == expected) << "other pixels";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PngPictureTest,
    ::testing::ValuesIn(std::vector<PictureCase>{
        {"Palette8", 37, 29, 8, false, 3},
        {"Palette4OddWidth", 21, 17, 4, false, 3},
        {"Rgb24", 45, 33, 24, false, 2},
        {"Rgba32", 39, 35, 32, true, 6},
        {"Opaque32AsRgb", 23, 19, 32, false, 2},
        {"OnePixelWide", 1, 70, 24, false, 2},
        {"OnePixelHigh", 90, 1, 32, true, 6},
        {"OnePixel", 1, 1, 8, false, 3},
        {"LargeRgb", 1500, 800, 24, false, 2},
        {"LargeRgba", 1100, 900, 32, true, 6},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The picture kinds above put every filter to use, so that the comparison
// with libpng's choice means something.
TEST(PngPictureTest, EveryFilterIsChosenSomewhere) {
  std::vector<uint32_t> expected;
  const Picture picture = MakePicture({"Rgb", 300, 200, 24, false, 2}, &expected);
  SinkStream sink;
  ASSERT_EQ(PngWritePicture(sink.stream(), picture, 1), 1);
  Bytes data;
  ASSERT_TRUE(test::PngImageData(sink.Written(), &data));
  std::set<uint8_t> filters;
  for (uint32_t y = 0; y < 200; ++y) filters.insert(data[y * (300 * 3 + 1)]);
  EXPECT_EQ(filters, (std::set<uint8_t>{0, 1, 2, 3, 4}));
}

// Pictures whose rows are nearly all repeats keep libpng's zlib stream at
// every level, and so does every picture at the levels where no libdeflate
// level is both smaller and faster than zlib (4, 5 and 7), and a picture of
// noise of a few values at the levels whose libdeflate levels would be
// slower than zlib on it (8 and 9).
TEST(PngLevelTest, FlatPicturesAndLevels4To7KeepLibpngsBytes) {
  struct Case {
    const char* name;
    PictureCase picture;
    std::vector<int32_t> levels;
  };
  const std::vector<int32_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<Case> cases = {
      {"flat, small", {"", 40, 30, 24, false, 2}, all},
      {"flat", {"", 700, 400, 32, true, 6}, all},
      {"flat palette", {"", 300, 200, 8, false, 3}, all},
      {"noisy", {"", 400, 300, 24, false, 2}, {4, 5, 7}},
      {"noise of few values", {"", 400, 300, 8, false, 3}, {8, 9}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> expected;
    Picture picture = MakePicture(c.picture, &expected);
    if (std::string(c.name).rfind("flat", 0) == 0) {
      // Every row the same as the one above but every 16th: Up makes zeros.
      const uint64_t stride = picture.Stride();
      for (uint32_t y = 0; y < c.picture.height; ++y) {
        std::memcpy(picture.pixels.data() + y * stride,
                    picture.pixels.data() + (y / 16 * 16) * stride, static_cast<size_t>(stride));
      }
    } else if (c.picture.bits == 8) {
      // A ramp with noise of 32 values: short hash chains for zlib.
      for (uint32_t i = 0; i < c.picture.width * c.picture.height; ++i) {
        const uint32_t x = i % c.picture.width;
        picture.pixels.data()[i] =
            static_cast<uint8_t>(x * 200 / c.picture.width + (Noise(x, i / c.picture.width) & 0x1F));
      }
    }
    for (int32_t level : c.levels) {
      SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
      SinkStream sink;
      ASSERT_EQ(PngWritePicture(sink.stream(), picture, level), 1);
      const Bytes written = sink.Written();
      PngFile png;
      ASSERT_TRUE(test::ReadPng(written, &png));
      Bytes libpng;
      ASSERT_TRUE(test::LibpngWrite(png, level, &libpng));
      EXPECT_TRUE(ZlibStream(written) == ZlibStream(libpng));
    }
  }
}

TEST(PngWriteTest, ArgumentsRefused) {
  SinkStream sink;
  uint8_t row[4] = {};
  uint8_t* rows[1] = {row};
  const uint8_t table[8] = {};
  EXPECT_EQ(PngWritePalette(sink.stream(), rows, 1, 1, 2, table, 2, 6), 0);
  EXPECT_EQ(PngWritePalette(sink.stream(), rows, 1, 1, 8, table, 0, 6), 0);
  EXPECT_EQ(PngWritePalette(sink.stream(), rows, -1, 1, 8, table, 2, 6), 0);
  EXPECT_EQ(PngWritePalette(sink.stream(), rows, 1, 1, 8, nullptr, 2, 6), 0);
  EXPECT_EQ(PngWriteTrueColour(nullptr, rows, 1, 1, 0, 6), 0);
  EXPECT_EQ(PngWriteTrueColour(sink.stream(), nullptr, 1, 1, 0, 6), 0);
  EXPECT_EQ(PngWriteTrueColour(sink.stream(), rows, 1, -1, 0, 6), 0);
  EXPECT_TRUE(sink.Written().empty());
  // Sizes libpng refuses to read (none, or past a million pixels a side)
  // are not written, and nothing of them reaches the stream.
  EXPECT_EQ(PngWriteTrueColour(sink.stream(), rows, 0, 1, 0, 6), 0);
  EXPECT_EQ(PngWriteTrueColour(sink.stream(), rows, 1000001, 1, 0, 6), 0);
  EXPECT_EQ(PngWritePalette(sink.stream(), rows, 1, 1000001, 8, table, 2, 6), 0);
  EXPECT_TRUE(sink.Written().empty());
  const Bytes bmp = test::BuildBmp(PaletteLayout(2, 2, 24, {1, 2, 3, 4}));
  EXPECT_EQ(PngWriteMemory(sink.stream(), bmp.data(), bmp.size() - 1, 6), 0);
}

TEST(PngWriteTest, ShortWriteOrFailedFlushFails) {
  const Bytes bitmap = test::BuildBmp(PaletteLayout(4, 4, 24, Values(16, 0xFFFFFF, 12345)));
  for (uint32_t op : {test::FaultyStream::kWrite, test::FaultyStream::kFlush}) {
    for (uint64_t n = 1;; ++n) {
      SinkStream sink;
      StreamHolder faulty(test::FaultyStream::Wrap(sink.stream(), false));
      auto* stream = static_cast<test::FaultyStream*>(faulty.get());
      stream->FailAt(op, n);
      const int result = PngWriteMemory(stream, bitmap.data(), bitmap.size(), 6);
      const uint64_t calls = op == test::FaultyStream::kWrite ? stream->writes : stream->flushes;
      if (calls < n) {
        EXPECT_EQ(result, 1);
        break;
      }
      EXPECT_EQ(result, 0) << "op " << op << " call " << n;
    }
  }
}

// A BMP member's PNG, from its loaded block: every allocation failure fails
// the write cleanly.
TEST(PngWriteTest, AllocationFailures) {
  const Bytes bitmap = test::BuildBmp(PaletteLayout(3, 2, 8, Values(6, 256, 7)));
  for (uint64_t n = 1;; ++n) {
    SinkStream out;
    MemSeamFailAt(n);
    const int result = PngWriteMemory(out.stream(), bitmap.data(), bitmap.size(), 9);
    const uint64_t count = MemSeamCount();
    MemSeamFailAt(0);
    if (count < n) {
      ASSERT_EQ(result, 1);
      PngFile png;
      ASSERT_TRUE(test::ReadPng(out.Written(), &png));
      EXPECT_EQ(png.picture.pixels, Values(6, 256, 7));
      break;
    }
    EXPECT_EQ(result, 0) << n;
  }
}

}  // namespace
}  // namespace norvane
