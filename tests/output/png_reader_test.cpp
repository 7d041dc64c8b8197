// The PNG reader: pictures the project's writer made come back exactly, PNG
// colour types from libpng itself become the pictures they show, and
// damaged, cut or oversized files are refused with a message.
#include "output/png_reader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error_context.h"
#include "formats/protocol/encoder_harness.h"
#include "output/png_encoder.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using test::MakePicture;
using test::Message;
using test::Noise;
using test::OutputHolder;
using test::PictureDifference;

// Each entry takes four bytes, the last left at 0. The first byte wraps from entry 52 on (52 * 5 =
// 260 becomes 4), but 255 - i differs for each of up to 256 entries, so no two are alike and a
// mixed-up index shows as a wrong colour.
std::vector<uint8_t> Palette(uint32_t count) {
  std::vector<uint8_t> p(size_t{count} * 4, 0);
  for (uint32_t i = 0; i < count; ++i) {
    p[4 * i] = static_cast<uint8_t>(i * 5);
    p[4 * i + 1] = static_cast<uint8_t>(255 - i);
    p[4 * i + 2] = static_cast<uint8_t>(i ^ 0x55);
  }
  return p;
}

// The noise is seeded from the arguments alone, so a second call with the same arguments gives the
// same picture. The tests below rely on this when they call Sample again for the expected picture
// instead of keeping the first one.
Picture Sample(uint32_t bits, uint32_t w, uint32_t h) {
  Noise noise{bits * 31 + w};
  const uint32_t colours = bits == 4 ? 16 : 256;
  return MakePicture(
      w, h, bits,
      [&](uint32_t x, uint32_t, uint8_t* p) {
        // An index has to stay inside the palette: below 16 at 4 bits, below 256 at 8.
        p[0] = bits <= 8 ? static_cast<uint8_t>(noise.Next() % colours) : noise.Next();
        p[1] = noise.Next();
        p[2] = noise.Next();
        // The fourth byte varies across the row (0, 40, 80...) because the writer drops one that
        // is the same throughout and writes plain RGB; a 32-bit picture would then not come back
        // as 32 bits.
        p[3] = static_cast<uint8_t>(x * 40);
      },
      bits <= 8 ? Palette(colours) : std::vector<uint8_t>{});
}

std::vector<uint8_t> WritePng(const Picture& picture) {
  OutputHolder out;
  EXPECT_EQ(PngWritePicture(out.stream, picture, 6), 1);
  return out.bytes();
}

// Each read gets a fresh error context, so messages don't carry over from one call to the next.
// The default pixelLimit of 0 does not mean that no pixels are allowed: the round trips read with
// it.
Picture ReadPng(const std::vector<uint8_t>& file, std::string* message = nullptr,
                uint64_t pixelLimit = 0) {
  ErrorContextHolder errors = test::MakeErrorContext();
  ErrorContextSetPixelLimit(errors.get(), pixelLimit);
  Picture picture;
  const int result = PngReadPicture(file.data(), file.size(), &picture, errors.get());
  if (message != nullptr) *message = Message(errors.get());
  // Checked on every read: a result of 1 leaves no error in the context, and any other result must
  // have set one.
  EXPECT_EQ(result == 1, !ErrorContextHasError(errors.get()));
  return picture;
}

TEST(PngReader, PicturesThePngWriterWroteComeBackExactly) {
  struct Case {
    uint32_t bits;
    uint32_t width;
  };
  // Odd widths leave rows that don't end on a round boundary: 5 pixels of 4 bits fill two and a
  // half bytes, 5 of 24 bits fill 15.
  const Case cases[] = {{24, 5}, {32, 7}, {8, 3}, {4, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const Picture picture = Sample(c.bits, c.width, 4);
    const Picture back = ReadPng(WritePng(picture));
    EXPECT_EQ(PictureDifference(picture, back), "");
  }
}

// A PNG straight from libpng, rows top first as libpng takes them.
std::vector<uint8_t> LibpngWrite(uint32_t w, uint32_t h, int depth, int colourType,
                                 const std::vector<uint8_t>& rows, const std::vector<png_color>& plte,
                                 const std::vector<uint8_t>& trns, bool interlace) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, with setjmp then returning non-zero. The jump
  // target must be set before the first call that can fail.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng write";
    return {};
  }
  // libpng delivers the file in pieces; each is appended to out, which the callback reaches
  // through the io pointer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, colourType,
               interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (!plte.empty()) png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
  if (!trns.empty()) {
    // The bytes are alphas for the first palette entries and may be fewer than the palette has.
    // The null argument is the single transparent colour that grey and RGB images use instead.
    png_set_tRNS(png, info, trns.data(), static_cast<int>(trns.size()), nullptr);
  }
  png_write_info(png, info);
  // rows must hold exactly h packed rows, and h must not be 0. Nine 1-bit pixels take 2 bytes, so
  // 6 bytes make 3 rows.
  const size_t rowBytes = rows.size() / h;
  std::vector<png_bytep> table;
  for (uint32_t y = 0; y < h; ++y) table.push_back(const_cast<png_bytep>(rows.data() + y * rowBytes));
  // png_write_image makes all the Adam7 passes itself when interlacing is on, which is why it
  // needs the whole row table at once.
  png_write_image(png, table.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(PngReader, ColourTypesBecomeThePicturesTheyShow) {
  // Grey 2x2: 0, 85, 170, 255 as rows top first.
  const std::vector<uint8_t> grey = LibpngWrite(2, 2, 8, PNG_COLOR_TYPE_GRAY, {0, 85, 170, 255}, {}, {}, false);
  Picture p = ReadPng(grey);
  ASSERT_EQ(p.bitCount, 24u);
  // Row(0) is the bottom row, so the file's first row is Row(1); at three bytes a pixel, the
  // second pixel starts at byte 3.
  EXPECT_EQ(p.Row(1)[3], 85) << "top row, second pixel";
  EXPECT_EQ(p.Row(0)[0], 170) << "bottom row first";

  // 16 bits a channel are scaled to 8.
  const std::vector<uint8_t> deep =
      LibpngWrite(1, 1, 16, PNG_COLOR_TYPE_RGB, {0x12, 0x34, 0xFF, 0xFF, 0x00, 0x00}, {}, {}, false);
  p = ReadPng(deep);
  ASSERT_EQ(p.bitCount, 24u);
  // Pixels are stored blue, green, red, the reverse of the file: red 0x1234 ends up last, as 0x12.
  EXPECT_EQ(p.Row(0)[0], 0x00);
  EXPECT_EQ(p.Row(0)[1], 0xFF);
  EXPECT_EQ(p.Row(0)[2], 0x12);

  // A palette with transparency becomes 32 bits with alpha.
  const std::vector<png_color> plte = {{10, 20, 30}, {40, 50, 60}};
  const std::vector<uint8_t> trns = LibpngWrite(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1}, plte, {0x80}, false);
  p = ReadPng(trns);
  ASSERT_EQ(p.bitCount, 32u);
  // The tRNS data covers only entry 0, so entry 1 is opaque, 255.
  EXPECT_EQ(std::vector<uint8_t>(p.Row(0), p.Row(0) + 8),
            (std::vector<uint8_t>{30, 20, 10, 0x80, 60, 50, 40, 255}));

  // One bit a pixel becomes 8-bit indexes; interlacing makes no difference.
  const std::vector<uint8_t> bits1 = LibpngWrite(9, 3, 1, PNG_COLOR_TYPE_PALETTE,
                                                 {0xA5, 0x80, 0xFF, 0x80, 0x00, 0x00}, plte, {}, true);
  p = ReadPng(bits1);
  ASSERT_EQ(p.bitCount, 8u);
  ASSERT_EQ(p.PaletteCount(), 2u);
  // 0xA5 is 10100101 and the top bit of 0x80 is the ninth pixel.
  const uint8_t top[9] = {1, 0, 1, 0, 0, 1, 0, 1, 1};
  EXPECT_EQ(std::memcmp(p.Row(2), top, 9), 0);
  EXPECT_EQ(p.Row(0)[0], 0);

  // Grey with alpha.
  const std::vector<uint8_t> greyAlpha =
      LibpngWrite(1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {77, 9}, {}, {}, false);
  p = ReadPng(greyAlpha);
  ASSERT_EQ(p.bitCount, 32u);
  EXPECT_EQ(std::vector<uint8_t>(p.Row(0), p.Row(0) + 4), (std::vector<uint8_t>{77, 77, 77, 9}));
}

TEST(PngReader, DamagedCutAndOversizedFilesAreRefused) {
  const std::vector<uint8_t> good = WritePng(Sample(24, 20, 20));
  std::string message;
  // Every cut of the file.
  for (size_t n = 0; n < good.size(); n += 7) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    ReadPng(cut, &message);
    // The signature is 8 bytes long, so cuts of 0 and 7 bytes are not recognised as PNG at all.
    // The last cut falls inside the 12-byte IEND chunk and must still be refused.
    EXPECT_EQ(message, n < 8 ? "PNGファイルではない(PNG読み込み)" : "PNGファイルが壊れている(PNG読み込み)")
        << n << " bytes";
  }
  // A flipped byte in the image data fails its check.
  std::vector<uint8_t> flipped = good;
  flipped[good.size() / 2] ^= 0x40;
  ReadPng(flipped, &message);
  EXPECT_EQ(message, "PNGファイルが壊れている(PNG読み込み)");
  // A header claiming more pixels than the limit: refused before any memory
  // is asked for.
  ReadPng(good, &message, 399);
  EXPECT_EQ(message, "画像が大きすぎる(PNG読み込み)");
  // The limit is inclusive: 20 x 20 is 400 pixels, refused at 399 and read at 400.
  EXPECT_EQ(PictureDifference(Sample(24, 20, 20), ReadPng(good, &message, 400)), "");
  const std::vector<uint8_t> huge =
      LibpngWrite(1, 1, 8, PNG_COLOR_TYPE_GRAY, {0}, {}, {}, false);
  std::vector<uint8_t> claimed = huge;
  // IHDR's width and height at 16 and 20; its CRC no longer matches, which
  // libpng reports as damage.
  claimed[16] = 0x00;
  // The width bytes become 00 01 00 01, which is 65537 instead of 1.
  claimed[17] = 0x01;
  ReadPng(claimed, &message);
  EXPECT_FALSE(message.empty());
  // An index past a palette of two entries.
  const std::vector<png_color> plte = {{1, 2, 3}, {4, 5, 6}};
  const std::vector<uint8_t> past = LibpngWrite(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 7}, plte, {}, false);
  ReadPng(past, &message);
  // One bad index refuses the whole picture, although PngWriteMemory writes such indexes
  // unchanged.
  EXPECT_EQ(message, "PNGファイルが壊れている(PNG読み込み)");
}

// Three foreign bytes precede the PNG, so a reader that started at the beginning of the stream
// would fail. Afterwards the position must be 3 again, not the end of the PNG.
TEST(PngReader, StreamsAreReadFromTheirPositionAndPutBack) {
  std::vector<uint8_t> bytes = {1, 2, 3};
  const std::vector<uint8_t> png = WritePng(Sample(32, 3, 3));
  bytes.insert(bytes.end(), png.begin(), png.end());
  test::MemoryItem item(bytes);
  ASSERT_TRUE(StreamSeek(item.stream(), 3, StreamSeekBegin));
  ErrorContextHolder errors = test::MakeErrorContext();
  Picture picture;
  ASSERT_EQ(PngReadPictureStream(item.stream(), kWholeStream, &picture, errors.get()), 1);
  EXPECT_EQ(PictureDifference(Sample(32, 3, 3), picture), "");
  uint64_t position = 0;
  ASSERT_TRUE(StreamTell(item.stream(), &position));
  EXPECT_EQ(position, 3u);
}

#ifdef NORVANE_TEST_SEAMS
// The file is written before the sweep, so the writer's own allocations are not among those made
// to fail.
TEST(PngReader, EveryFailedAllocationIsReported) {
  const std::vector<uint8_t> png = WritePng(Sample(8, 7, 5));
  // The bytes of a picture read: its pixels.
  test::SweepAllocations([&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
    Picture p;
    const int r = PngReadPicture(png.data(), png.size(), &p, errors);
    if (r) *bytes = std::vector<uint8_t>(p.pixels.data(), p.pixels.data() + p.pixels.size());
    return r;
  });
}
#endif

}  // namespace
}  // namespace norvane
