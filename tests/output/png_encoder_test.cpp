#include "output/png_encoder.h"

#include <gtest/gtest.h>

#include <ctime>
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

struct Sink {
  Bytes block = Bytes(1 << 20);
  Stream* stream = MemoryStreamCreate(block.data(), block.size(), StreamAccessWrite);
  ~Sink() { StreamDestroy(stream); }
  Bytes Written() {
    uint64_t at = 0;
    EXPECT_EQ(StreamTell(stream, &at), 1);
    return Bytes(block.begin(), block.begin() + static_cast<long>(at));
  }
};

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

// Writes the bitmap as PNG, checks what every PNG must hold and decodes it.
PngFile WritePng(const Bytes& bitmap, int32_t level = 6, Bytes* file = nullptr) {
  Sink sink;
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(PngWriteMemory(sink.stream, bitmap.data(), bitmap.size(), level), 1);
  const std::time_t after = std::time(nullptr);
  const Bytes written = sink.Written();
  if (file != nullptr) *file = written;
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
  return png;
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
  Bytes file;
  const PngFile png = WritePng(test::BuildBmp(PaletteLayout(4, 1, 8, values, 2)), 6, &file);
  EXPECT_EQ(png.paletteEntries, 2u);
  EXPECT_EQ(png.picture.pixels, values);
  test::TempFolder folder("png_encoder");
  test::WriteFileBytes(folder / "beyond.png", file);
  EXPECT_TRUE(test::PngcheckAccepts(folder / "beyond.png"));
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
  Sink sink;
  EXPECT_EQ(PngWriteMemory(sink.stream, broken.data(), broken.size(), 6), 0);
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

// The zlib level shows in the header of the zlib stream: FLEVEL is 0 for
// level 0 and 1, 1 for 2 to 5, 2 for the default 6, 3 for 7 to 9.
TEST(PngLevelTest, LevelsReachZlib) {
  const Bytes bitmap = test::BuildBmp(PaletteLayout(16, 16, 24, Values(256, 0xFFFFFF, 977)));
  const std::vector<std::pair<int32_t, int>> levels = {
      {0, 0}, {1, 0}, {3, 1}, {6, 2}, {9, 3}, {10, 2}, {-1, 2}, {-5, 2}};
  for (const auto& [level, flevel] : levels) {
    Bytes file;
    WritePng(bitmap, level, &file);
    // The first IDAT's data begins with the two zlib header bytes.
    size_t at = 8;
    while (at + 8 <= file.size() && std::string(file.begin() + at + 4, file.begin() + at + 8) != "IDAT") {
      at += 12 + ((file[at] << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3]);
    }
    ASSERT_LT(at + 10, file.size());
    EXPECT_EQ(file[at + 9] >> 6, flevel) << "level " << level;
  }
}

TEST(PngWriteTest, ArgumentsRefused) {
  Sink sink;
  uint8_t row[4] = {};
  uint8_t* rows[1] = {row};
  const uint8_t table[8] = {};
  EXPECT_EQ(PngWritePalette(sink.stream, rows, 1, 1, 2, table, 2, 6), 0);
  EXPECT_EQ(PngWritePalette(sink.stream, rows, 1, 1, 8, table, 0, 6), 0);
  EXPECT_EQ(PngWritePalette(sink.stream, rows, -1, 1, 8, table, 2, 6), 0);
  EXPECT_EQ(PngWritePalette(sink.stream, rows, 1, 1, 8, nullptr, 2, 6), 0);
  EXPECT_EQ(PngWriteTrueColour(nullptr, rows, 1, 1, 0, 6), 0);
  EXPECT_EQ(PngWriteTrueColour(sink.stream, nullptr, 1, 1, 0, 6), 0);
  EXPECT_EQ(PngWriteTrueColour(sink.stream, rows, 1, -1, 0, 6), 0);
  EXPECT_TRUE(sink.Written().empty());
  // A size libpng refuses makes it raise its error, which is caught.
  EXPECT_EQ(PngWriteTrueColour(sink.stream, rows, 0, 1, 0, 6), 0);
  const Bytes bmp = test::BuildBmp(PaletteLayout(2, 2, 24, {1, 2, 3, 4}));
  EXPECT_EQ(PngWriteMemory(sink.stream, bmp.data(), bmp.size() - 1, 6), 0);
}

TEST(PngWriteTest, ShortWriteOrFailedFlushFails) {
  const Bytes bitmap = test::BuildBmp(PaletteLayout(4, 4, 24, Values(16, 0xFFFFFF, 12345)));
  for (uint32_t op : {test::FaultyStream::kWrite, test::FaultyStream::kFlush}) {
    for (uint64_t n = 1;; ++n) {
      Sink sink;
      StreamHolder faulty(test::FaultyStream::Wrap(sink.stream, false));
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

TEST(PngWriteTest, StreamRangeAndFailures) {
  const Bytes bitmap = test::BuildBmp(PaletteLayout(3, 2, 8, Values(6, 256, 7)));
  Bytes all(3, 0);
  all.insert(all.end(), bitmap.begin(), bitmap.end());
  test::MemoryItem item(all);
  ASSERT_EQ(StreamSeek(item.stream(), 3, StreamSeekBegin), 1);
  Sink sink;
  ASSERT_EQ(PngWriteStream(sink.stream, item.stream(), kWholeStream, 9), 1);
  uint64_t at = 0;
  ASSERT_EQ(StreamTell(item.stream(), &at), 1);
  EXPECT_EQ(at, 3u);
  PngFile png;
  ASSERT_TRUE(test::ReadPng(sink.Written(), &png));
  EXPECT_EQ(png.picture.pixels, Values(6, 256, 7));

  // A failing seek back fails even a complete write.
  for (uint64_t n = 1;; ++n) {
    StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
    auto* stream = static_cast<test::FaultyStream*>(faulty.get());
    ASSERT_EQ(StreamSeek(item.stream(), 3, StreamSeekBegin), 1);
    stream->FailAt(test::FaultyStream::kSeek | test::FaultyStream::kRead, n);
    Sink out;
    const int result = PngWriteStream(out.stream, stream, kWholeStream, 9);
    if (stream->seeks + stream->reads < n) {
      EXPECT_EQ(result, 1);
      break;
    }
    EXPECT_EQ(result, 0) << n;
  }

  // Every allocation failure fails the write cleanly.
  for (uint64_t n = 1;; ++n) {
    ASSERT_EQ(StreamSeek(item.stream(), 3, StreamSeekBegin), 1);
    Sink out;
    MemSeamFailAt(n);
    const int result = PngWriteStream(out.stream, item.stream(), kWholeStream, 9);
    const uint64_t count = MemSeamCount();
    MemSeamFailAt(0);
    if (count < n) {
      EXPECT_EQ(result, 1);
      break;
    }
    EXPECT_EQ(result, 0) << n;
  }
}

TEST(PngWriteTest, PngcheckAcceptsWrittenFiles) {
  test::TempFolder folder("png_encoder");
  int index = 0;
  for (const auto& c : PaletteCases()) {
    Bytes file;
    WritePng(test::BuildBmp(c.layout), 9, &file);
    const auto path = folder / ("p" + std::to_string(index++) + ".png");
    test::WriteFileBytes(path, file);
    EXPECT_TRUE(test::PngcheckAccepts(path)) << c.name;
  }
  for (const auto& c : TrueCases()) {
    Bytes file;
    WritePng(test::BuildBmp(c.layout), 0, &file);
    const auto path = folder / ("t" + std::to_string(index++) + ".png");
    test::WriteFileBytes(path, file);
    EXPECT_TRUE(test::PngcheckAccepts(path)) << c.name;
  }
}

}  // namespace
}  // namespace norvane
