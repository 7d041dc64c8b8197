/*
 * Checks the bitmap writer, the RLE decoders, the conversion to 32 bits, the alpha test and the
 * stream loader on bitmaps built in memory. Small helpers fill a BmpLayout, test::BuildBmp turns
 * it into file bytes, the function under test runs on them, and test::ReadBmp reads the result
 * back so that headers and pixels can be compared. Tables of named cases drive the parameterised
 * suites. The failure tests make the nth stream call or allocation fail, and two of them raise n
 * until a run gets through without reaching it.
 */
#include "output/bitmap.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "output/image_readers.h"
#include "output/sniffers.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BmpHeaders;
using test::BmpLayout;
using test::Picture;
using test::SinkStream;

// Values in row order, top row first. The i / width term shifts each row by one more step, and
// modulo must not exceed the number of values the bit depth can hold. With width 5, modulo 256 and
// seed 37, the first value of the second row is 5 * 37 + 1 = 186.
std::vector<uint32_t> Gradient(uint32_t width, uint32_t height, uint32_t modulo, uint32_t seed = 1) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < width * height; ++i) values.push_back((i * seed + i / width) % modulo);
  return values;
}

// Gives each index its own colour, so a shifted or swapped table shows up: entry 1 is 0x010305,
// entry 2 is 0x02060A. The mask first matters at entry 254, where 0x100FEF6 is cut to 0x00FEF6.
std::vector<uint32_t> Palette(uint32_t count) {
  std::vector<uint32_t> palette;
  for (uint32_t i = 0; i < count; ++i) palette.push_back((i * 0x10305) & 0xFFFFFF);
  return palette;
}

// A negative height builds a top-down file, yet values are given top row first either way, so one
// list serves as input and as expected pixels.
BmpLayout PaletteLayout(uint32_t width, int32_t height, uint16_t bits, const std::vector<uint32_t>& values,
                    uint32_t clrUsed = 0) {
  BmpLayout layout;
  layout.width = static_cast<int32_t>(width);
  layout.height = height;
  layout.bitCount = bits;
  layout.clrUsed = clrUsed;
  // A biClrUsed of 0 stands for the full table of the depth: 8 bits get 256 entries, while a
  // clrUsed of 20 gets just 20.
  layout.palette = Palette(clrUsed != 0 ? clrUsed : 1u << bits);
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  layout.pixelData = test::PackRows(width, rows, bits, height < 0, values);
  return layout;
}

// Like PaletteLayout but without a colour table. Callers that need masks or a palette add them to
// the returned layout before building the file.
BmpLayout TrueColourLayout(uint32_t width, int32_t height, uint16_t bits, const std::vector<uint32_t>& values) {
  BmpLayout layout;
  layout.width = static_cast<int32_t>(width);
  layout.height = height;
  layout.bitCount = bits;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  layout.pixelData = test::PackRows(width, rows, bits, height < 0, values);
  return layout;
}

// 0xAARRGGBB values as the test picture's expected 0xRRGGBBAA.
std::vector<uint32_t> AsRgba(const std::vector<uint32_t>& argb) {
  std::vector<uint32_t> out;
  // The left shift pushes alpha out at the top and the right shift brings it back as the low byte:
  // 0x80112233 becomes 0x11223380.
  for (uint32_t v : argb) out.push_back((v << 8) | (v >> 24));
  return out;
}

// Returns false only when the writer refuses the input. Anything wrong with the written file is
// recorded as a test failure while the result stays true, so a caller's ASSERT_TRUE covers the
// write alone.
bool WriteAndRead(const Bytes& input, BmpHeaders* headers, Picture* picture) {
  SinkStream sink;
  if (!BitmapWriteMemory(sink.stream(), input.data(), input.size())) return false;
  const Bytes written = sink.Written();
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so cannot be
  // used in a function returning bool.
  EXPECT_TRUE(test::ReadBmp(written, headers, picture));
  EXPECT_EQ(headers->fileSize, written.size());
  // Holds for top-down input too: the writer has to turn the rows round and store a positive
  // height.
  EXPECT_GT(headers->height, 0);
  EXPECT_EQ(headers->planes, 1);
  EXPECT_EQ(headers->xPelsPerMeter, 0);
  EXPECT_EQ(headers->yPelsPerMeter, 0);
  // Rows are padded to whole 32-bit units: 13 pixels of 1 bit take 4 bytes, and 5 pixels of 24
  // bits (120 bits) take 16.
  const uint32_t stride = 4 * ((headers->width * headers->bitCount + 31) / 32);
  EXPECT_EQ(headers->sizeImage, stride * static_cast<uint32_t>(headers->height));
  return true;
}

struct WriteCase {
  const char* name;
  Bytes input;
  uint16_t bitCount;            // of the written file
  std::vector<uint32_t> pixels; // expected, top row first
  // When set, the written colour table must also equal that of the input.
  bool indexed;
};

// Test names, not bytes, in failure messages.
void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

std::vector<WriteCase> WriteCases() {
  // The widths are chosen so that rows do not end on a 4-byte boundary: 13 one-bit pixels fill 2
  // bytes, 7 four-bit pixels fill 4 with half a byte unused, and 5 eight-bit pixels need 3 bytes
  // of padding.
  const auto v1 = Gradient(13, 3, 2);
  const auto v4 = Gradient(7, 3, 16, 3);
  const auto v8 = Gradient(5, 4, 256, 37);
  std::vector<uint32_t> rgb;
  for (uint32_t i = 0; i < 5 * 3; ++i) rgb.push_back((i * 0x0B1723) & 0xFFFFFF);
  // Four kinds of top byte over the same colours. The same 0xFF or the same 0 in each pixel counts
  // as no alpha and is written with 24 bits; 0x80 throughout, or a byte that varies with blue,
  // keeps the file at 32 bits.
  std::vector<uint32_t> opaque, clear, half, varying;
  for (uint32_t v : rgb) {
    opaque.push_back(v | 0xFF000000);
    clear.push_back(v);
    half.push_back(v | 0x80000000);
    varying.push_back(v | ((v & 0xFF) << 24));
  }
  // The reader reports pixels of a 24-bit file with alpha 0xFF, so 0x0B1723 is expected as
  // 0x0B1723FF, whatever uniform top byte the 32-bit input had.
  std::vector<uint32_t> rgbWithOpaque;
  for (uint32_t v : rgb) rgbWithOpaque.push_back((v << 8) | 0xFF);
  return {
      {"OneBit", test::BuildBmp(PaletteLayout(13, 3, 1, v1)), 1, v1, true},
      {"FourBitOddWidth", test::BuildBmp(PaletteLayout(7, 3, 4, v4)), 4, v4, true},
      {"EightBit", test::BuildBmp(PaletteLayout(5, 4, 8, v8)), 8, v8, true},
      {"EightBitTopDown", test::BuildBmp(PaletteLayout(5, -4, 8, v8)), 8, v8, true},
      {"TwentyFour", test::BuildBmp(TrueColourLayout(5, 3, 24, rgb)), 24, rgbWithOpaque, false},
      {"TwentyFourTopDown", test::BuildBmp(TrueColourLayout(5, -3, 24, rgb)), 24, rgbWithOpaque, false},
      {"ThirtyTwoOpaqueAs24", test::BuildBmp(TrueColourLayout(5, 3, 32, opaque)), 24, rgbWithOpaque, false},
      {"ThirtyTwoClearAs24", test::BuildBmp(TrueColourLayout(5, -3, 32, clear)), 24, rgbWithOpaque, false},
      {"ThirtyTwoHalfAlpha", test::BuildBmp(TrueColourLayout(5, 3, 32, half)), 32, AsRgba(half), false},
      {"ThirtyTwoVaryingTopDown", test::BuildBmp(TrueColourLayout(5, -3, 32, varying)), 32, AsRgba(varying), false},
  };
}

// Serves the TEST_P cases only. The plain TEST cases under the same suite name derive from
// ::testing::Test and have no parameter to ask for.
class BitmapWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(BitmapWriteTest, WritesUncompressedBottomUp) {
  const WriteCase& c = GetParam();
  BmpHeaders headers;
  Picture picture;
  ASSERT_TRUE(WriteAndRead(c.input, &headers, &picture));
  EXPECT_EQ(headers.bitCount, c.bitCount);
  EXPECT_EQ(headers.compression, 0u);
  EXPECT_EQ(picture.pixels, c.pixels);
  if (c.indexed) {
    // The expected palette comes from reading the input with the same reader, so both sides have
    // the same form.
    BmpHeaders inputHeaders;
    Picture inputPicture;
    Bytes input = c.input;
    ASSERT_TRUE(test::ReadBmp(input, &inputHeaders, &inputPicture));
    EXPECT_EQ(picture.palette, inputPicture.palette);
  }
}

// The case name becomes part of the test name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Variants, BitmapWriteTest, ::testing::ValuesIn(WriteCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapWriteTest, FieldsNormalised) {
  // Modulo 20 keeps each pixel index inside the 20-entry palette.
  const auto v8 = Gradient(4, 2, 20);
  BmpLayout layout = PaletteLayout(4, 2, 8, v8, 20);
  layout.clrImportant = 21;  // more than the colour count
  BmpHeaders headers;
  Picture picture;
  ASSERT_TRUE(WriteAndRead(test::BuildBmp(layout), &headers, &picture));
  EXPECT_EQ(headers.clrUsed, 20u);
  EXPECT_EQ(headers.clrImportant, 0u);
  EXPECT_EQ(picture.palette.size(), 20u);

  // Equal to the colour count is still in range and is kept; 21 above was replaced by 0.
  layout.clrImportant = 20;
  ASSERT_TRUE(WriteAndRead(test::BuildBmp(layout), &headers, &picture));
  EXPECT_EQ(headers.clrImportant, 20u);

  // 16-bit with masks: masks kept, biClrImportant limited by biClrUsed.
  BmpLayout wide = TrueColourLayout(3, 2, 16, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0, 0x1234});
  // Compression 3 is BI_BITFIELDS: the three masks say which bits of a pixel are red, green and
  // blue.
  wide.compression = 3;
  wide.masks = {0xF800, 0x07E0, 0x001F};
  wide.clrImportant = 1;
  ASSERT_TRUE(WriteAndRead(test::BuildBmp(wide), &headers, &picture));
  EXPECT_EQ(headers.bitCount, 16);
  EXPECT_EQ(headers.compression, 3u);
  EXPECT_EQ(headers.masks, wide.masks);
  // biClrUsed is 0 in this layout, so even a biClrImportant of 1 is above the limit.
  EXPECT_EQ(headers.clrImportant, 0u);
  // 0xF800 is a full 5-bit red, which has to widen to 0xFF and not stop at 0xF8.
  EXPECT_EQ(picture.pixels[0], 0xFF0000FFu);
  EXPECT_EQ(picture.pixels[3], 0xFFFFFFFFu);
}

// Pixels are taken from directly after the colour table, not from bfOffBits.
TEST(BitmapWriteTest, OffsetFieldIgnored) {
  BmpLayout layout = TrueColourLayout(2, 1, 24, {0x112233, 0x445566});
  Bytes input = test::BuildBmp(layout);
  // Byte 10 is the low byte of bfOffBits. The pixels really start at 14 + 40 = 54, so 60 points
  // six bytes into the row.
  input[10] = 60;
  // Six more bytes make room for a whole 8-byte row at offset 60. The file stays readable at the
  // false offset, and a writer that followed it would produce other pixels instead of failing.
  input.resize(input.size() + 6, 0);
  BmpHeaders headers;
  Picture picture;
  ASSERT_TRUE(WriteAndRead(input, &headers, &picture));
  EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{0x112233FF, 0x445566FF}));
}

// Wraps an RLE8 stream, valid or not, in a file with a full palette or one of clrUsed entries. The
// data goes in unchecked, so the tests can pass streams that must be refused.
Bytes Rle8Bitmap(uint32_t width, uint32_t rows, const Bytes& data, uint32_t clrUsed = 0) {
  BmpLayout layout;
  layout.width = static_cast<int32_t>(width);
  layout.height = static_cast<int32_t>(rows);
  layout.bitCount = 8;
  layout.compression = 1;
  layout.clrUsed = clrUsed;
  // More than any 8-bit palette holds, so the output must show 0 here.
  layout.clrImportant = 300;
  layout.palette = Palette(clrUsed != 0 ? clrUsed : 256);
  // For compressed data this is the length of the stream, not of the expanded rows.
  layout.sizeImage = static_cast<uint32_t>(data.size());
  layout.pixelData = data;
  return test::BuildBmp(layout);
}

TEST(BitmapWriteTest, Rle8WrittenExpanded) {
  // Bottom row: run of 3 × 7, absolute 1 2 3 (padded); top row: delta to x=2, run 2 × 9.
  const Bytes data = {3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 0, 2, 9, 0, 1};
  BmpHeaders headers;
  Picture picture;
  ASSERT_TRUE(WriteAndRead(Rle8Bitmap(7, 2, data), &headers, &picture));
  EXPECT_EQ(headers.bitCount, 8);
  EXPECT_EQ(headers.compression, 0u);
  EXPECT_EQ(headers.clrImportant, 0u);
  EXPECT_EQ(picture.palette, Palette(256));
  // Positions the stream skips come out as index 0: the two columns before the delta's target, the
  // rest of the top row after the run, and the last column of the bottom row.
  EXPECT_EQ(picture.pixels,
            (std::vector<uint32_t>{0, 0, 9, 9, 0, 0, 0, 7, 7, 7, 1, 2, 3, 0}));
}

struct RleCase {
  const char* name;
  // Selects the RLE4 decoder instead of the RLE8 one.
  bool four;
  uint32_t width;
  uint32_t rows;
  Bytes data;
  bool ok;
  std::vector<uint32_t> pixels;  // first stored row first, when ok
};

// Test names, not bytes, in failure messages.
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

// A run may end exactly at the right edge but not cross it. An end of line on the last row
// finishes the bitmap, so the 9s after it are ignored, whereas data that stops earlier without an
// end marker fails. A delta may move above the last row as long as no pixel is then drawn there.
std::vector<RleCase> RleCases() {
  // In RLE4 a run alternates between the two halves of its byte: 5 times 0x12 gives 1 2 1 2 1.
  // Absolute data is padded to an even number of bytes, so 5 pixels take 3 bytes and one of
  // padding. The delta 3, 1 moves to column 3 of the second stored row, which makes the 10 the
  // eighth pixel.
  return {
      {"Rle8RunToTheEdge", false, 4, 1, {4, 5, 0, 1}, true, {5, 5, 5, 5}},
      {"Rle8RunCrossesEdge", false, 4, 1, {5, 5, 0, 1}, false, {}},
      {"Rle8AbsoluteCrossesEdge", false, 4, 1, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1}, false, {}},
      {"Rle8NoEndMarker", false, 4, 2, {2, 1, 0, 0, 2, 1}, false, {}},
      {"Rle8EndOfLineOnLastRow", false, 2, 2, {2, 1, 0, 0, 1, 3, 0, 0, 9, 9, 9}, true, {1, 1, 3, 0}},
      {"Rle8EndOfBitmapEarly", false, 2, 2, {1, 4, 0, 1}, true, {4, 0, 0, 0}},
      {"Rle8DeltaAboveLastRowFailsAtNextRun", false, 2, 2, {0, 2, 0, 2, 1, 1}, false, {}},
      {"Rle8DeltaAboveLastRowThenEnd", false, 2, 2, {0, 2, 0, 2, 0, 1}, true, {0, 0, 0, 0}},
      {"Rle8DeltaCut", false, 2, 2, {0, 2, 1}, false, {}},
      {"Rle8AbsoluteCut", false, 4, 1, {0, 3, 1, 2, 3}, false, {}},
      {"Rle8OddByte", false, 2, 1, {2}, false, {}},
      {"Rle4RunAlternates", true, 5, 1, {5, 0x12, 0, 1}, true, {1, 2, 1, 2, 1}},
      {"Rle4OddAbsoluteRun", true, 4, 1, {1, 0x70, 0, 3, 0x12, 0x30, 0, 1}, true, {7, 1, 2, 3}},
      {"Rle4AbsoluteFourBytesPadded", true, 6, 1, {0, 5, 0x12, 0x34, 0x50, 0, 1, 0xF0, 0, 1}, true, {1, 2, 3, 4, 5, 15}},
      {"Rle4AbsoluteCut", true, 6, 1, {0, 5, 0x12, 0x34, 0x50}, false, {}},
      {"Rle4RunCrossesEdge", true, 3, 1, {4, 0x11, 0, 1}, false, {}},
      {"Rle4DeltaWithinRow", true, 4, 2, {0, 2, 3, 1, 1, 0xA0, 0, 1}, true, {0, 0, 0, 0, 0, 0, 0, 10}},
  };
}

class BitmapRleTest : public ::testing::TestWithParam<RleCase> {};

TEST_P(BitmapRleTest, Decodes) {
  const RleCase& c = GetParam();
  const uint32_t bits = c.four ? 4 : 8;
  const uint32_t stride = 4 * ((c.width * bits + 31) / 32);
  // The buffer starts as 0xCC, so the zeros expected for skipped pixels prove that the decoder
  // clears the rows itself.
  Bytes rows(stride * c.rows, 0xCC);
  const int ok = c.four ? BitmapDecodeRle4(rows.data(), rows.size(), c.data.data(), c.data.size(),
                                           c.width, c.rows)
                        : BitmapDecodeRle8(rows.data(), rows.size(), c.data.data(), c.data.size(),
                                           c.width, c.rows);
  ASSERT_EQ(ok, c.ok ? 1 : 0);
  // After a refusal the contents of the buffer are left unchecked; callers cannot count on them.
  if (!c.ok) return;
  std::vector<uint32_t> pixels;
  for (uint32_t r = 0; r < c.rows; ++r) {
    for (uint32_t x = 0; x < c.width; ++x) {
      // A 4-bit row holds two pixels per byte, the left one in the high half: 0x12 is pixel 1,
      // then pixel 2.
      const uint8_t byte = rows[r * stride + (c.four ? x / 2 : x)];
      pixels.push_back(c.four ? ((x & 1) ? byte & 0xF : byte >> 4) : byte);
    }
  }
  EXPECT_EQ(pixels, c.pixels);
}

INSTANTIATE_TEST_SUITE_P(Cases, BitmapRleTest, ::testing::ValuesIn(RleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapRleTest, DecoderArguments) {
  Bytes rows(8, 0);
  const Bytes data = {0, 1};
  // Four 8-bit pixels make a stride of 4, so two rows need 8 bytes and 7 must be refused.
  EXPECT_EQ(BitmapDecodeRle8(rows.data(), 7, data.data(), 2, 4, 2), 0);  // smaller than stride × rows
  EXPECT_EQ(BitmapDecodeRle8(rows.data(), 8, data.data(), 2, 0, 2), 0);
  EXPECT_EQ(BitmapDecodeRle8(rows.data(), 8, data.data(), 2, 4, 0), 0);
  EXPECT_EQ(BitmapDecodeRle4(nullptr, 8, data.data(), 2, 4, 2), 0);
  EXPECT_EQ(BitmapDecodeRle4(rows.data(), 8, nullptr, 2, 4, 2), 0);
  // The same data with proper arguments succeeds, so the refusals above are due to the arguments
  // and not to the stream.
  EXPECT_EQ(BitmapDecodeRle8(rows.data(), 8, data.data(), 2, 4, 2), 1);
}

TEST(BitmapRleTest, BadDataFailsTheWrite) {
  SinkStream sink;
  const Bytes crossing = Rle8Bitmap(4, 1, {5, 1, 0, 1});
  EXPECT_EQ(BitmapWriteMemory(sink.stream(), crossing.data(), crossing.size()), 0);
  // The run fills the row completely, but without an end marker the write still fails.
  const Bytes unended = Rle8Bitmap(4, 1, {4, 1});
  EXPECT_EQ(BitmapWriteMemory(sink.stream(), unended.data(), unended.size()), 0);
  // Not even a header may reach the sink, so bad RLE data has to be found before the first write.
  EXPECT_TRUE(sink.Written().empty());
}

TEST(BitmapExpandRleTest, OtherBitmapsNeedNoBlock) {
  const Bytes input = test::BuildBmp(TrueColourLayout(2, 2, 24, {1, 2, 3, 4}));
  // Deliberately meaningless start values: the call must overwrite both to report that there is no
  // block.
  uint8_t* block = reinterpret_cast<uint8_t*>(1);
  uint64_t size = 9;
  // The info header follows the 14-byte file header, and with no palette the pixels follow at 14 +
  // 40 = 54. Success with a null block means that nothing had to be expanded.
  EXPECT_EQ(BitmapExpandRle(input.data() + 14, input.data() + 54, &block, &size), 1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(BitmapExpandRle(nullptr, input.data() + 54, &block, &size), 0);
}

TEST(BitmapExpandRleTest, BlockIsABitmap) {
  const Bytes input = Rle8Bitmap(3, 2, {3, 1, 0, 0, 3, 2, 0, 1}, 4);
  uint8_t* block = nullptr;
  uint64_t size = 0;
  const uint8_t* info = input.data() + 14;
  // The pixel pointer must lie after the colour table, so BitmapHeaderSize has to count the four
  // palette entries as well as the 40-byte header.
  ASSERT_EQ(BitmapExpandRle(info, info + BitmapHeaderSize(info), &block, &size), 1);
  MemHolder<uint8_t> holder(block);
  // File header, info header, 4 colours of 4 bytes, and 2 rows of 3 pixels padded to 4 bytes each.
  EXPECT_EQ(size, 14u + 40 + 16 + 8);
  EXPECT_EQ(BitmapCheckMemory(block, size, nullptr), 1);
  BmpHeaders headers;
  Picture picture;
  ASSERT_TRUE(test::ReadBmp(Bytes(block, block + size), &headers, &picture));
  EXPECT_EQ(headers.sizeImage, 8u);
  EXPECT_EQ(headers.clrUsed, 4u);
  EXPECT_EQ(headers.clrImportant, 0u);
  // The first row of the stream is the bottom one, so its 1s come last.
  EXPECT_EQ(picture.pixels, (std::vector<uint32_t>{2, 2, 2, 1, 1, 1}));
}

struct To32Case {
  const char* name;
  BmpLayout layout;
  std::vector<uint32_t> expected;  // 0xRRGGBBAA, top row first
  bool ok;
};

// Test names, not bytes, in failure messages.
void PrintTo(const To32Case& c, std::ostream* os) { *os << c.name; }

// Makes a one-row picture as wide as the number of values, with BI_BITFIELDS masks in the order
// red, green, blue.
BmpLayout Masked(uint16_t bits, std::vector<uint32_t> masks, std::vector<uint32_t> values) {
  BmpLayout layout = TrueColourLayout(static_cast<uint32_t>(values.size()), 1, bits, values);
  layout.compression = 3;
  layout.masks = std::move(masks);
  return layout;
}

// In 32-bit pixels the bits outside the three masks become alpha if they form one unbroken run; a
// gapped rest gives alpha 0, as do 16-bit and 24-bit sources. A gap in a colour mask, by contrast,
// refuses the bitmap, and an empty colour mask gives 0 for that colour.
std::vector<To32Case> To32Cases() {
  // Channels are scaled to the full byte range whatever their width: 1 of 31 becomes 0x08, a
  // single set bit becomes 0xFF, and the two alpha bits beside 10-bit colours turn 1 of 3 into
  // 0x55.
  return {
      {"Sixteen555", TrueColourLayout(3, 1, 16, {0x7FFF, 0x0421, 0x7C00}),
       {0xFFFFFF00, 0x08080800, 0xFF000000}, true},
      {"Sixteen565", Masked(16, {0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x07E0, 0x0841}),
       {0xFFFFFF00, 0x00FF0000, 0x08080800}, true},
      {"TwentyFourTopDown", TrueColourLayout(2, -2, 24, {0x010203, 0x040506, 0x070809, 0x0A0B0C}),
       {0x01020300, 0x04050600, 0x07080900, 0x0A0B0C00}, true},
      {"ThirtyTwoCopied", TrueColourLayout(2, 1, 32, {0x80112233, 0x00445566}),
       {0x11223380, 0x44556600}, true},
      {"ThirtyTwoStandardBitfields", Masked(32, {0xFF0000, 0xFF00, 0xFF}, {0x7F010203}),
       {0x0102037F}, true},
      {"ThirtyTwoSwappedMasksTopByteAlpha", Masked(32, {0xFF, 0xFF00, 0xFF0000}, {0x40112233}),
       {0x33221140}, true},
      {"ThirtyTwoTenBitChannels", Masked(32, {0x3FF00000, 0x000FFC00, 0x000003FF}, {0xFFFFFFFF, 0x40000000}),
       {0xFFFFFFFF, 0x00000055}, true},
      {"ThirtyTwoGappedAlpha", Masked(32, {0x00FF0000, 0x0000FF00, 0x000000F0}, {0xFFFFFFFF}),
       {0xFFFFFF00}, true},
      {"ThirtyTwoTopBitRun", Masked(32, {0x80000000, 0x0000FF00, 0x000000FF}, {0x80000000}),
       {0xFF000000}, true},
      {"ZeroMaskGivesZero", Masked(16, {0, 0x07E0, 0x001F}, {0xFFFF}), {0x00FFFF00}, true},
      {"GappedColourMaskFails", Masked(16, {0xF801, 0x07E0, 0x001E}, {0}), {}, false},
      {"EightBitRefused", TrueColourLayout(4, 1, 8, {0, 0, 0, 0}), {}, false},
  };
}

class BitmapTo32Test : public ::testing::TestWithParam<To32Case> {};

TEST_P(BitmapTo32Test, Converts) {
  const To32Case& c = GetParam();
  BmpLayout layout = c.layout;
  // Gives the 8-bit input its colour table, so that its depth is the reason left for the refusal.
  if (layout.bitCount == 8) layout.palette = Palette(256);
  const Bytes input = test::BuildBmp(layout);
  const uint8_t* info = input.data() + 14;
  uint8_t* block = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(BitmapTo32(info, info + BitmapHeaderSize(info), &block, &size), c.ok ? 1 : 0);
  MemHolder<uint8_t> holder(block);
  if (!c.ok) {
    // A refusal must leave no block behind for the caller to free.
    EXPECT_EQ(block, nullptr);
    return;
  }
  BmpHeaders headers;
  Picture picture;
  ASSERT_TRUE(test::ReadBmp(Bytes(block, block + size), &headers, &picture));
  // Rows of 32-bit pixels need no padding, so the size is the 54 header bytes plus 4 per pixel: 70
  // for the 2 by 2 case.
  EXPECT_EQ(size, 54u + 4 * c.expected.size());
  EXPECT_EQ(headers.bitCount, 32);
  EXPECT_EQ(headers.compression, 0u);
  EXPECT_GT(headers.height, 0);
  EXPECT_EQ(headers.pixelOffset, 54u);
  EXPECT_EQ(picture.pixels, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BitmapTo32Test, ::testing::ValuesIn(To32Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Alpha counts as present unless the fourth bytes are all 0xFF or all 0. A uniform 0x80 is
// therefore alpha, and so is a mix of 0 and 0xFF; 24-bit pixels have no fourth byte and give 0.
TEST(BitmapHasAlphaTest, FourthBytes) {
  struct Case {
    std::vector<uint32_t> values;
    uint16_t bits;
    int alpha;
  };
  const std::vector<Case> cases = {
      {{0xFF000000, 0xFFFFFFFF, 0xFF123456}, 32, 0},
      {{0x00000000, 0x00FFFFFF, 0x00123456}, 32, 0},
      {{0x80000000, 0x80FFFFFF, 0x80123456}, 32, 1},
      {{0xFF000000, 0xFFFFFFFF, 0xFE123456}, 32, 1},
      {{0x00000000, 0xFFFFFFFF, 0x00123456}, 32, 1},
      {{0xFFFFFF, 0x000000, 0x123456}, 24, 0},
  };
  for (const Case& c : cases) {
    const Bytes input = test::BuildBmp(TrueColourLayout(3, 1, c.bits, c.values));
    // Starts at a value the call should not leave, so the 0 checked below was really stored by it.
    int error = 4;
    EXPECT_EQ(BitmapHasAlphaMemory(input.data(), input.size(), &error), c.alpha);
    EXPECT_EQ(error, 0);
  }
  // The row padding of 32-bit rows does not exist; a second row is looked at.
  const Bytes twoRows = test::BuildBmp(TrueColourLayout(1, 2, 32, {0xFF000000, 0xFE000000}));
  // The first row alone would look opaque; only the 0xFE in the second makes this 1. The error
  // pointer may be null.
  EXPECT_EQ(BitmapHasAlphaMemory(twoRows.data(), twoRows.size(), nullptr), 1);
}

Bytes BlockBytes(const BitmapBlock& block) {
  return Bytes(block.data.get(), block.data.get() + block.size);
}

uint64_t Position(Stream* stream) {
  // Starts at the largest value, so a failed StreamTell cannot pass for a real position such as 0.
  uint64_t at = ~uint64_t{0};
  EXPECT_EQ(StreamTell(stream, &at), 1);
  return at;
}

// A BMP member is loaded whole from its item range, which says where it
// starts; a range cut short holds no bitmap, which is no error, and the
// stream is put back.
TEST(BitmapLoadTest, ItemRangeLoadedWhole) {
  // Different filler before and after the bitmap makes a wrong start or length visible in the byte
  // comparison.
  Bytes all(7, 0xAA);
  const Bytes bitmap = test::BuildBmp(PaletteLayout(3, 2, 8, Gradient(3, 2, 256, 11)));
  all.insert(all.end(), bitmap.begin(), bitmap.end());
  all.resize(all.size() + 5, 0xBB);
  test::MemoryItem item(all);

  ASSERT_EQ(StreamSeek(item.stream(), 7, StreamSeekBegin), 1);
  BitmapBlock block;
  uint64_t start = 0;
  int error = 1;
  // The range begins at the current stream position, and start reports that position in the whole
  // stream, here 7.
  ASSERT_EQ(BitmapLoadStream(item.stream(), bitmap.size(), &block, &start, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(start, 7u);
  EXPECT_EQ(BlockBytes(block), bitmap);

  // The successful load may have moved the stream, so the second one needs its own seek.
  ASSERT_EQ(StreamSeek(item.stream(), 7, StreamSeekBegin), 1);
  BitmapBlock cut;
  error = 1;
  EXPECT_EQ(BitmapLoadStream(item.stream(), bitmap.size() - 1, &cut, &start, &error), 0);
  // Error was set to 1 just before, so the call itself must clear it: a return of 0 with error 0
  // means "no bitmap here", while error 1 means a failed read.
  EXPECT_EQ(error, 0);
  EXPECT_EQ(cut.data, nullptr);
  EXPECT_EQ(Position(item.stream()), 7u);
}

// Every failing call of the item stream is an error, never a verdict that
// the member is no bitmap; the stream is put back where it can be.
TEST(BitmapLoadTest, FailuresOfTheItemStream) {
  const Bytes bitmap = test::BuildBmp(TrueColourLayout(2, 2, 32, {0x10000000, 0, 0, 0}));
  for (uint32_t op : {test::FaultyStream::kRead, test::FaultyStream::kSize, test::FaultyStream::kTell,
                      test::FaultyStream::kSeek}) {
    // Has no upper limit because the number of calls is up to the loader. If it reads twice, n = 1
    // and 2 must fail and n = 3 ends the loop.
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "op " << op << " call " << n);
      test::MemoryItem item(bitmap);
      StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
      auto* stream = static_cast<test::FaultyStream*>(faulty.get());
      stream->FailAt(op, n);
      BitmapBlock block;
      uint64_t start = 0;
      int error = 0;
      const int loaded = BitmapLoadStream(stream, kWholeStream, &block, &start, &error);
      const uint64_t calls = op == test::FaultyStream::kRead   ? stream->reads
                             : op == test::FaultyStream::kSize ? stream->sizes
                             : op == test::FaultyStream::kTell ? stream->tells
                                                               : stream->seeks;
      // Fewer calls than n means the failure was never reached, so this run must load the bitmap
      // in full.
      if (calls < n) {
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(BlockBytes(block), bitmap);
        break;
      }
      EXPECT_EQ(loaded, 0);
      EXPECT_EQ(error, 1);
      EXPECT_EQ(block.data, nullptr);
      // The position is checked only for failed reads; when a seek or tell fails, the way back may
      // itself be what is broken.
      if (op == test::FaultyStream::kRead) {
        EXPECT_EQ(Position(item.stream()), 0u);
      }
    }
  }
}

TEST(BitmapWriteTest, ShortWritesFail) {
  const Bytes input = test::BuildBmp(TrueColourLayout(2, -2, 24, {1, 2, 3, 4}));
  // Two headers and two rows make four writes, and each one in turn has to fail the whole call.
  for (uint64_t n = 1; n <= 4; ++n) {
    SinkStream sink;
    StreamHolder faulty(test::FaultyStream::Wrap(sink.stream(), false));
    static_cast<test::FaultyStream*>(faulty.get())->FailAt(test::FaultyStream::kWrite, n);
    EXPECT_EQ(BitmapWriteMemory(faulty.get(), input.data(), input.size()), 0) << n;
  }
  // A top-down bitmap takes one write per row after the two headers.
  SinkStream sink;
  StreamHolder counting(test::FaultyStream::Wrap(sink.stream(), false));
  EXPECT_EQ(BitmapWriteMemory(counting.get(), input.data(), input.size()), 1);
  // Ties the loop limit above to the real number of writes; if the writer splits its output
  // differently, both numbers have to change together.
  EXPECT_EQ(static_cast<test::FaultyStream*>(counting.get())->writes, 4u);
}

TEST(BitmapLoadTest, AllocationFailures) {
  const Bytes input = test::BuildBmp(TrueColourLayout(2, 2, 32, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}));
  for (uint64_t n = 1;; ++n) {
    test::MemoryItem item(input);
    BitmapBlock block;
    uint64_t start = 0;
    int error = 0;
    // Armed only around the load, after the item has been set up, and disarmed before the checks
    // run.
    MemSeamFailAt(n);
    const int loaded = BitmapLoadStream(item.stream(), kWholeStream, &block, &start, &error);
    // Taken before the seam is set back to 0; it tells whether the nth allocation was ever
    // reached.
    const uint64_t count = MemSeamCount();
    MemSeamFailAt(0);
    if (count < n) {
      EXPECT_EQ(loaded, 1);
      break;
    }
    EXPECT_EQ(loaded, 0) << n;
    // Running out of memory is reported as an error, not as a member that holds no bitmap.
    EXPECT_EQ(error, 1) << n;
    EXPECT_EQ(Position(item.stream()), 0u);
  }
}

}  // namespace
}  // namespace norvane
