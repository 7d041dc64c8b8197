// The DBM module end to end: pictures of every data type written by the
// fixture writer, converted through the module and FileOutput (and through
// norvane-convert), read back by independent readers and compared pixel by
// pixel with the source pictures; recognition limits, walking, names and
// every message of the support check and the extraction.
#include "formats/dpk/dpk.h"
#include "formats/dbm/dbm.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/path_manager.h"
#include "core/stream.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "job/module_table.h"
#include "job/module_table.h"
#include "formats/protocol/item_bytes.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using namespace fixtures;  // NOLINT: the writer's vocabulary reads best unqualified

// ---- Pictures as the tests compare them: top row first, 0xRRGGBBAA ----

struct Rgba {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;
  // Compares the size as well as the pixels, so 2 x 6 and 3 x 4 pictures with equal pixel lists
  // differ.
  bool operator==(const Rgba&) const = default;
};

uint32_t Pack(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Red ends up in the top byte and alpha in the lowest: (1, 2, 3, 255) gives 0x010203FF.
  // FromMasked relies on this when it sets alpha with a plain OR of 0xFF.
  return (uint32_t{r} << 24) | (uint32_t{g} << 16) | (uint32_t{b} << 8) | a;
}

Rgba FromColour(const DbmColourPicture& picture) {
  Rgba out{picture.width, picture.height, {}};
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.At(x, y);
      // The source keeps its bytes as blue, green, red. A picture without a mask is expected to be
      // opaque, which is also what ReadBmp reports for 24-bit and palette files.
      out.pixels.push_back(Pack(p[2], p[1], p[0], 255));
    }
  }
  return out;
}

// Alpha is the mask's grey level, (b + g + r) / 3 cut down. A picture whose
// alpha is all 0 or all 255 leaves the output stage without alpha.
Rgba FromMasked(const DbmColourPicture& colour, const DbmColourPicture& mask) {
  Rgba out{colour.width, colour.height, {}};
  bool uniform = true;
  uint8_t first = 0;
  for (uint32_t y = 0; y < colour.height; ++y) {
    for (uint32_t x = 0; x < colour.width; ++x) {
      const uint8_t* c = colour.At(x, y);
      const uint8_t* m = mask.At(x, y);
      const auto alpha = static_cast<uint8_t>((m[0] + m[1] + m[2]) / 3);
      // The first pixel's alpha is the reference for the uniform check; the list is empty just
      // that once.
      if (out.pixels.empty()) first = alpha;
      uniform = uniform && alpha == first;
      out.pixels.push_back(Pack(c[2], c[1], c[0], alpha));
    }
  }
  // An alpha of 0 everywhere is expected to read back as 255, not as a fully transparent picture.
  // A uniform value in between, such as 128, stays.
  if (uniform && (first == 0 || first == 255)) {
    for (uint32_t& p : out.pixels) p |= 0xFF;
  }
  return out;
}

// The last pixel of an odd width is not stored and shows palette entry 0.
Rgba From4Bit(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices) {
  Rgba out{width, height, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // At width 3 a row stores one byte, two pixels; the third reads as index 0 whatever the list
      // holds. The palette entries are in blue, green, red order.
      const uint8_t index = (width % 2 == 1 && x == width - 1) ? 0 : indices[y * width + x];
      const uint8_t* entry = kDbm4BitPalette[index];
      out.pixels.push_back(Pack(entry[2], entry[1], entry[0], 255));
    }
  }
  return out;
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before the shift, because a uint8_t promotes to a signed int and a
  // value of 0x80 or more would be shifted into its sign bit. There is no bounds check here; the
  // caller makes sure that at + 3 lies inside.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// A tiny reader for uncompressed 4, 8, 24 and 32-bit BMP files; a 32-bit
// file's fourth byte is alpha.
bool ReadBmp(const std::vector<uint8_t>& file, Rgba* out, uint16_t* bitsOut = nullptr) {
  // 54 bytes are the 14-byte file header plus the 40-byte information header, enough for every
  // fixed field read below.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const uint32_t pixelOffset = U32(file, 10);
  const uint32_t infoSize = U32(file, 14);
  const auto width = static_cast<int32_t>(U32(file, 18));
  const auto height = static_cast<int32_t>(U32(file, 22));
  const uint16_t bits = U16(file, 28);
  // The field at 30 is the compression and 0 means plain rows. A negative width has no meaning,
  // while a negative height is valid and marks rows stored from the top.
  if (U32(file, 30) != 0 || width < 0) return false;
  if (bitsOut != nullptr) *bitsOut = bits;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  // BMP rows are padded to four bytes. Thirteen pixels of 24 bits are 312 bits, and (312 + 31) /
  // 32 = 10 words give a stride of 40.
  const size_t stride = 4 * ((size_t{bits} * width + 31) / 32);
  if (pixelOffset + stride * rows > file.size()) return false;
  // The palette follows the information header directly, four bytes per entry.
  const size_t palette = 14 + infoSize;
  out->width = static_cast<uint32_t>(width);
  out->height = rows;
  out->pixels.assign(size_t{out->width} * rows, 0);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = file.data() + pixelOffset + r * stride;
    // Rows normally run from the bottom up, so file row 0 is the lowest one. The result has the
    // top row first either way, which lets it be compared with the source pictures.
    const uint32_t y = height < 0 ? r : rows - 1 - r;
    for (uint32_t x = 0; x < out->width; ++x) {
      uint8_t b = 0, g = 0, red = 0, a = 255;
      if (bits == 24 || bits == 32) {
        const uint8_t* p = row + x * (bits / 8);
        b = p[0], g = p[1], red = p[2];
        if (bits == 32) a = p[3];
      } else if (bits == 8 || bits == 4) {
        // With 4 bits the left pixel of a pair sits in the high nibble: byte 0x3A holds index 3
        // and then 10.
        const uint32_t index = bits == 8 ? row[x] : (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
        const uint8_t* entry = file.data() + palette + 4 * index;
        b = entry[0], g = entry[1], red = entry[2];
      } else {
        return false;
      }
      out->pixels[size_t{y} * out->width + x] = Pack(red, g, b, a);
    }
  }
  return true;
}

bool ReadPng(const std::vector<uint8_t>& file, Rgba* out) {
  png_image image;
  // libpng's simplified interface wants a cleared structure with the version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  // Has to be set between the two calls: PNG_IMAGE_SIZE below depends on it, and it makes libpng
  // deliver four bytes per pixel, with alpha 255 when the file has none.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return false;
  out->width = image.width;
  out->height = image.height;
  out->pixels.clear();
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out->pixels.push_back(Pack(rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]));
  }
  return true;
}

// ---- Fixtures ----

std::vector<uint8_t> Indices4(uint32_t width, uint32_t height, uint32_t seed) {
  // 7 and 16 share no factor, so sixteen pixels in a row use all sixteen palette entries. Seed 3
  // starts 3, 10, 1, 8.
  std::vector<uint8_t> indices(size_t{width} * height);
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>((i * 7 + seed) % 16);
  return indices;
}

DbmPicture Picture4(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices) {
  DbmPicture picture;
  picture.width = static_cast<uint16_t>(width);
  picture.height = static_cast<uint16_t>(height);
  // The rows are packed by the fixture writer; kind and the block options keep their defaults.
  picture.pixels = DbmRows4(width, height, indices);
  return picture;
}

// A mask that holds the edge cases of the alpha rule: white (255), 1, 1, 0
// (2 / 3 cut down to 0) and a ramp.
DbmColourPicture MaskPicture(uint32_t width, uint32_t height) {
  DbmColourPicture mask{width, height, std::vector<uint8_t>(size_t{width} * height * 3)};
  for (uint32_t i = 0; i < width * height; ++i) {
    // Three bytes per pixel without row padding, so the pixel number times 3 is the offset.
    uint8_t* p = &mask.bgr[size_t{i} * 3];
    if (i == 0) {
      p[0] = p[1] = p[2] = 255;
    } else if (i == 1) {
      p[0] = 1, p[1] = 1, p[2] = 0;
    } else {
      // The casts let the values wrap at 256. Pixel 2 is (74, 22, 245), whose sum 341 gives an
      // alpha of 113. As pixel 0 gives 255 and pixel 1 gives 0, a mask of two or more pixels never
      // falls under the uniform alpha rule of FromMasked.
      p[0] = static_cast<uint8_t>(i * 37), p[1] = static_cast<uint8_t>(i * 11),
      p[2] = static_cast<uint8_t>(255 - i * 5);
    }
  }
  return mask;
}

DbmPicture MaskedPicture(const DbmColourPicture& colour, const DbmColourPicture& mask,
                         bool extraTopRow) {
  DbmPicture picture;
  picture.width = static_cast<uint16_t>(colour.width);
  // The stored height covers colour and mask together: two rows of each and the extra row make 5.
  // The decoder has to halve it, rounding down.
  picture.height = static_cast<uint16_t>(colour.height * 2 + (extraTopRow ? 1 : 0));
  picture.kind = 4;
  picture.pixels = DbmRowsMasked(colour, mask, extraTopRow);
  return picture;
}

std::vector<uint8_t> PartsEntries(uint32_t count) {
  // The bytes are an arbitrary pattern, 3, 32, 61 and so on. They are expected back unchanged, so
  // a shifted or shortened table shows.
  std::vector<uint8_t> entries(size_t{count} * kDbmPartsEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i * 29 + 3);
  return entries;
}

// What one output file must hold: a picture, or raw bytes.
struct ExpectedFile {
  std::string stem;  // relative to the output root, without the picture's extension
  // Chooses which of the next two members counts, and whether ExpectFiles adds the picture
  // extension to the stem.
  bool picture = true;
  Rgba rgba;
  std::vector<uint8_t> raw;
};

ExpectedFile PictureFile(std::string stem, Rgba rgba) {
  return {std::move(stem), true, std::move(rgba), {}};
}
ExpectedFile RawFile(std::string stem, std::vector<uint8_t> raw) {
  return {std::move(stem), false, {}, std::move(raw)};
}

struct ConversionCase {
  const char* label;
  std::string name;  // UTF-8, '/' separated, as the input list would give it
  std::vector<uint8_t> bytes;
  // In any order, since ExpectFiles sorts the names before comparing them.
  std::vector<ExpectedFile> files;
};

std::vector<ConversionCase> ConversionCases() {
  std::vector<ConversionCase> cases;
  {
    const DbmColourPicture photo = DbmPhotoLike(13, 7, 1);  // odd width: padded rows
    cases.push_back({"type 0",
                     "pic0.dbm",
                     DbmBuildType0(DbmPicture24(photo)),
                     {PictureFile("convert/pic0", FromColour(photo))}});
  }
  {
    const DbmColourPicture photo = DbmPhotoLike(5, 4, 2);
    DbmBlockOptions stored;
    stored.method = DbmMethod::kStored;
    // Sixteen unused bytes are the most the support check accepts; the recognition cases refuse
    // 17.
    stored.slack = 16;
    cases.push_back({"type 0, stored block with slack",
                     "stored.dbm",
                     DbmBuildType0(DbmPicture24(photo, stored)),
                     {PictureFile("convert/stored", FromColour(photo))}});
  }
  {
    // H = 5: colours from expanded rows 2 and 3, alpha from rows 0 and 1,
    // row 4 unused.
    const DbmColourPicture colour = DbmPhotoLike(6, 2, 3);
    const DbmColourPicture mask = MaskPicture(6, 2);
    cases.push_back({"type 0 kind 4, odd height",
                     "masked.dbm",
                     DbmBuildType0(MaskedPicture(colour, mask, true)),
                     {PictureFile("convert/masked", FromMasked(colour, mask))}});
  }
  {
    // H = 1: the colour half has no rows. That bitmap of no rows is what it
    // always was, and the output stage copies it under the file's own name.
    const DbmColourPicture none = DbmPhotoLike(6, 0, 3);
    std::vector<uint8_t> header(54, 0);
    // Offset and value of each non-zero header byte: file size 54, pixel offset 54, information
    // size 40, width 6, one plane and 32 bits. The height at offset 22 stays 0, so the header is
    // the whole file.
    const uint8_t fields[][2] = {{0, 'B'}, {1, 'M'}, {2, 54}, {10, 54}, {14, 40}, {18, 6},
                                 {26, 1}, {28, 32}};
    for (const auto& field : fields) header[field[0]] = field[1];
    cases.push_back({"type 0 kind 4, one line",
                     "thin.dbm",
                     DbmBuildType0(MaskedPicture(none, MaskPicture(6, 0), true)),
                     {RawFile("convert/thin.dbm", header)}});
  }
  {
    const DbmColourPicture colour = DbmPhotoLike(33, 10, 4);
    const DbmColourPicture mask = MaskPicture(33, 10);
    cases.push_back({"type 0 kind 4",
                     "sub/masked2.dbm",
                     DbmBuildType0(MaskedPicture(colour, mask, false)),
                     {PictureFile("convert/sub/masked2", FromMasked(colour, mask))}});
  }
  {
    const DbmColourPicture base = DbmPhotoLike(11, 9, 5);
    const std::vector<DbmColourPicture> parts = {DbmPhotoLike(5, 3, 6), DbmPhotoLike(7, 2, 7),
                                                 DbmRandomPicture(3, 3, 8)};
    const std::vector<uint8_t> entries = PartsEntries(2);
    // The table item is the 4-byte parts head followed by the entries: a first word of 0x1234,
    // then the entry count 2, both little-endian. The count says nothing about the pictures, of
    // which there are three here.
    std::vector<uint8_t> table = {0x34, 0x12, 2, 0};
    table.insert(table.end(), entries.begin(), entries.end());
    cases.push_back(
        {"type 1",
         "bg/room.dbm",
         DbmBuildType1(DbmPicture24(base), entries,
                       {DbmPicture24(parts[0]), DbmPicture24(parts[1]), DbmPicture24(parts[2])}, {},
                       0x1234),
         {RawFile("convert/bg/room_dbm00000", table),
          PictureFile("convert/bg/room_dbm00001", FromColour(base)),
          PictureFile("convert/bg/room_dbm00002", FromColour(parts[0])),
          PictureFile("convert/bg/room_dbm00003", FromColour(parts[1])),
          PictureFile("convert/bg/room_dbm00004", FromColour(parts[2]))}});
  }
  {
    // P = 0 and no part pictures: a 4-byte parts table and the base picture.
    const DbmColourPicture base = DbmPhotoLike(4, 4, 9);
    // The smallest type 1 output is still two items, numbered 00000 for the table and 00001 for
    // the base.
    cases.push_back({"type 1 without parts",
                     "bare.dbm",
                     DbmBuildType1(DbmPicture24(base), {}, {}),
                     {RawFile("convert/bare_dbm00000", {0, 0, 0, 0}),
                      PictureFile("convert/bare_dbm00001", FromColour(base))}});
  }
  // The widths cover an odd row and two different paddings: 10 pixels are 5 bytes in a stride of
  // 8, while 16 pixels fill their 8 bytes exactly.
  for (const uint32_t width : {3u, 10u, 16u}) {
    // Width 3: rows of 1 byte, stride 4, the third pixel palette entry 0.
    const DbmColourPicture photo = DbmPhotoLike(9, 4, width);
    const std::vector<uint8_t> indices = Indices4(width, 5, width);
    // Ends one digit short; the item number 0 (24-bit picture) or 1 (4-bit picture) completes the
    // five digits.
    const std::string stem = "convert/pic4w" + std::to_string(width) + "_dbm0000";
    cases.push_back({"type 4",
                     "pic4w" + std::to_string(width) + ".dbm",
                     DbmBuildType4(DbmPicture24(photo), Picture4(width, 5, indices)),
                     {PictureFile(stem + "0", FromColour(photo)),
                      PictureFile(stem + "1", From4Bit(width, 5, indices))}});
  }
  return cases;
}

// ---- Running the module as the top level does ----

class PathManagerHolder {
 public:
  explicit PathManagerHolder(const std::string& rootSjis) {
    // The pushed folder is why expected stems begin with "convert/". The steps run in this order
    // and stop at the first failure.
    ok_ = PathManagerInit(&manager_) && PathManagerSetRoot(&manager_, rootSjis.c_str()) &&
          PathManagerPushRelativeDir(&manager_, "convert");
  }
  // Runs even when setting up failed part way; manager_ is value-initialised, so it never holds
  // indeterminate members.
  ~PathManagerHolder() { PathManagerRelease(&manager_); }
  // Null after a failed set-up, which the caller's check reports.
  PathManager* get() { return ok_ ? &manager_ : nullptr; }

 private:
  PathManager manager_{};
  bool ok_ = false;
};

struct Converted {
  bool recognised = false;
  // Copied from the sink, which is gone once the conversion helper returns.
  std::vector<test::LogLine> logs;
};

Converted ConvertWithModule(const std::vector<uint8_t>& bytes, const std::string& name, int format,
                            const test::TempFolder& folder) {
  // Takes one file through the calls in order: create, expand, destroy. The stream, the sink, the
  // error context and the paths are all declared before the object and outlive it.
  Converted result;
  test::MemoryItem item(bytes);
  test::RecordingSink sink;
  sink.imageFormat = format;
  ErrorContextHolder errors = test::MakeErrorContext();
  PathManagerHolder paths(folder.sjis());
  EXPECT_NE(paths.get(), nullptr);
  const std::string sjisName = test::SjisPath(name);
  DecoderObject* object =
      DbmDecoderCreateFn(sjisName.c_str(), item.stream(), kWholeStream, nullptr, errors.get());
  // A refused file is not a failure here; the caller asserts on recognised.
  if (object == nullptr) return result;
  result.recognised = true;
  RunContext run = test::SerialRun(paths.get(), sink, errors.get());
  // Returns 1 even when single items fail, so the caller has to look at the logs as well.
  EXPECT_EQ(DecoderExpand(object, run), 1);
  EXPECT_EQ(DecoderDestroy(object, errors.get()), 1);
  result.logs = sink.logs;
  return result;
}

void ExpectFiles(const test::TempFolder& folder, const std::vector<ExpectedFile>& files,
                 const std::string& extension) {
  std::vector<std::string> expectedNames;
  for (const ExpectedFile& file : files) {
    expectedNames.push_back(file.stem + (file.picture ? extension : ""));
  }
  std::sort(expectedNames.begin(), expectedNames.end());
  // Compares the complete tree, so an unexpected extra file fails as well as a missing one. A
  // failed assertion leaves this helper, not the test that called it.
  ASSERT_EQ(test::ListTree(folder.native()), expectedNames);
  for (const ExpectedFile& file : files) {
    SCOPED_TRACE(file.stem);
    const std::vector<uint8_t> bytes =
        test::ReadFileBytes(folder.native() / (file.stem + (file.picture ? extension : "")));
    if (!file.picture) {
      EXPECT_EQ(bytes, file.raw);
      continue;
    }
    Rgba read;
    // Stops on an unreadable file, because the comparisons below would look at an empty picture.
    ASSERT_TRUE(extension == ".png" ? ReadPng(bytes, &read) : ReadBmp(bytes, &read));
    EXPECT_EQ(read.width, file.rgba.width);
    EXPECT_EQ(read.height, file.rgba.height);
    EXPECT_TRUE(read.pixels == file.rgba.pixels);
  }
}

TEST(DbmConversionTest, EveryTypeConvertsPixelExactly) {
  for (const ConversionCase& c : ConversionCases()) {
    for (const int format : {kImageFormatBmp, kImageFormatPng}) {
      SCOPED_TRACE(std::string(c.label) + (format == kImageFormatBmp ? " as BMP" : " as PNG"));
      // A new folder for each case and format, so files of an earlier run cannot satisfy or
      // disturb the tree comparison.
      test::TempFolder folder("dbm");
      const Converted converted = ConvertWithModule(c.bytes, c.name, format, folder);
      ASSERT_TRUE(converted.recognised);
      // A file that converts fully must not leave a log line behind.
      EXPECT_TRUE(converted.logs.empty());
      ExpectFiles(folder, c.files, format == kImageFormatBmp ? ".bmp" : ".png");
    }
  }
}

TEST(DbmConversionTest, BitmapsCarryTheExpectedBitCounts) {
  // Straight from the decoder: 24 bits, 32 bits for a masked picture and
  // 4 bits with the fixed palette, before the output stage sees them.
  const auto cases = ConversionCases();
  // One entry per item in item order; 0 marks an item that is not a bitmap, here the parts table.
  // The three "type 4" cases share one label, so each of them is checked.
  const std::map<std::string, std::vector<uint16_t>> expectedBits = {
      {"type 0", {24}},
      {"type 0 kind 4", {32}},
      {"type 1 without parts", {0, 24}},
      {"type 4", {24, 4}}};
  for (const ConversionCase& c : cases) {
    const auto found = expectedBits.find(c.label);
    // Cases whose label is not in the table are left out on purpose of this lookup, not counted as
    // errors.
    if (found == expectedBits.end()) continue;
    SCOPED_TRACE(c.label);
    test::MemoryItem item(c.bytes);
    ErrorContextHolder errors = test::MakeErrorContext();
    DbmDecoder* decoder =
        DbmDecoderCreate("x.dbm", item.stream(), kWholeStream, nullptr, errors.get());
    ASSERT_NE(decoder, nullptr);
    for (uint32_t i = 0; i < found->second.size(); ++i) {
      if (found->second[i] == 0) continue;
      std::vector<uint8_t> bmp;
      ASSERT_EQ(test::ExtractItemBytes(decoder, i, &bmp, errors.get()), 1);
      uint16_t bits = 0;
      Rgba rgba;
      ASSERT_TRUE(ReadBmp(bmp, &rgba, &bits));
      EXPECT_EQ(bits, found->second[i]);
      // The file size field must match the real length. The pixel offset is 54, or 54 + 16 x 4 =
      // 118 with a palette, and the image size field at 34 covers everything after it.
      EXPECT_EQ(U32(bmp, 2), bmp.size());
      EXPECT_EQ(U32(bmp, 10), bits == 4 ? 118u : 54u);
      EXPECT_EQ(U32(bmp, 34), bmp.size() - U32(bmp, 10));
    }
    EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  }
}

TEST(DbmConversionTest, ADpkMemberIsConvertedInPlace) {
  // The DPK item loop offers its members to DBM after its own nested offer.
  const DbmColourPicture photo = DbmPhotoLike(9, 5, 40);
  const DbmColourPicture base = DbmPhotoLike(4, 3, 41);
  const auto member = [](std::string name, std::vector<uint8_t> data) {
    ArchiveMember m;
    m.name = std::move(name);
    m.data = std::move(data);
    return m;
  };
  // Its type is not one DBM recognises, so the loop must fall back to writing the member unchanged
  // under its own name.
  const ArchiveMember other = member("c.dbm", {'D', 'M', 3, 0, 8, 0, 0, 0});  // type 3: copied
  const std::vector<uint8_t> archive =
      DpkBuild({member("a.dbm", DbmBuildType0(DbmPicture24(photo))),
                member("b.dbm", DbmBuildType1(DbmPicture24(base), {}, {})), other});
  test::TempFolder folder("dbm");
  test::MemoryItem item(archive);
  test::RecordingSink sink;
  ErrorContextHolder errors = test::MakeErrorContext();
  PathManagerHolder paths(folder.sjis());
  DecoderObject* object =
      DpkDecoderCreateFn("in.dpk", item.stream(), kWholeStream, nullptr, errors.get());
  ASSERT_NE(object, nullptr);
  RunContext run = test::SerialRun(paths.get(), sink, errors.get());
  EXPECT_EQ(DecoderExpand(object, run), 1);
  EXPECT_EQ(DecoderDestroy(object, errors.get()), 1);
  EXPECT_TRUE(sink.logs.empty());
  // A member with a single item keeps its name with the extension replaced, while b.dbm spreads
  // into numbered items. No format is set on the sink, and BMP is what it is expected to give.
  ExpectFiles(
      folder,
      {PictureFile("convert/a", FromColour(photo)), RawFile("convert/b_dbm00000", {0, 0, 0, 0}),
       PictureFile("convert/b_dbm00001", FromColour(base)), RawFile("convert/c.dbm", other.data)},
      ".bmp");
}

#ifdef NORVANE_CONVERT_PATH
TEST(DbmConversionTest, CommandLineConvertsEveryType) {
  for (const ConversionCase& c : ConversionCases()) {
    for (const char* format : {"bmp", "png"}) {
      SCOPED_TRACE(std::string(c.label) + " with -f " + format);
      test::TempFolder input("dbm-in");
      test::TempFolder output("dbm-out");
      const std::filesystem::path file = input.native() / c.name;
      // Some names hold a subfolder, such as bg/room.dbm, and it has to exist before the file is
      // written.
      std::filesystem::create_directories(file.parent_path());
      test::WriteFileBytes(file, c.bytes);
      // The input folder is converted as a whole, so relative names keep
      // their subfolders.
      const std::string command = std::string("'") + NORVANE_CONVERT_PATH + "' -q -f " + format +
                                  " -o '" + output.native().string() + "' '" +
                                  input.native().string() + "' > /dev/null 2>&1";
      // Without an exit code of 0 the output tree is not worth comparing.
      ASSERT_EQ(std::system(command.c_str()), 0);
      ExpectFiles(output, c.files, std::string(".") + format);
    }
  }
}
#endif

// ---- Recognition ----

enum class Verdict { kDbm, kNotDbm };

struct RecognitionCase {
  const char* label;
  std::vector<uint8_t> bytes;
  Verdict verdict;
  // Stays 0 for refused files, where it is not looked at.
  uint32_t items;  // when DBM
};

std::vector<uint8_t> StrayBytes(uint32_t count) {
  // Small W and H, and a C far beyond the bytes that follow.
  std::vector<uint8_t> stray(count, 0);
  // Shaped like the 16 bytes of image information, so they get past the size check that stops
  // sixteen zeros. The block they announce does not fit, and the walk has to give them back as
  // trailing bytes.
  stray[2] = 2;
  stray[4] = 2;
  stray[12] = 0xFF;
  stray[13] = 0xFF;
  return stray;
}

std::vector<RecognitionCase> RecognitionCases() {
  const DbmColourPicture photo = DbmPhotoLike(6, 5, 11);
  const DbmPicture picture = DbmPicture24(photo);
  const std::vector<uint8_t> type0 = DbmBuildType0(picture);
  // The picture is altered before the file is built from it, so the writer still lays out the rest
  // of the file as usual.
  auto type0With = [&](auto change) {
    DbmPicture changed = picture;
    change(changed);
    return DbmBuildType0(changed);
  };
  // One parts entry and one part picture: with the table and the base that is 3 items.
  auto type1With = [&](std::vector<uint8_t> trailing) {
    DbmFileOptions options;
    options.trailing = std::move(trailing);
    return DbmBuildType1(picture, PartsEntries(1), {DbmPicture24(DbmPhotoLike(2, 2, 1))}, options);
  };
  // Trailing zeros move the real size and the delta moves the declared one. The cases place both
  // at the edge: a difference of 16 is accepted, 17 is refused, and a declared size past the real
  // end is refused at 1.
  auto withTrailing = [&](uint32_t count, int64_t declaredDelta) {
    DbmFileOptions options;
    options.trailing.assign(count, 0);
    options.declaredSizeDelta = declaredDelta;
    return DbmBuildType0(picture, options);
  };
  auto withType = [&](uint16_t type) {
    DbmFileOptions options;
    options.dataType = type;
    return DbmBuildType0(picture, options);
  };
  std::vector<uint8_t> badSignature = type0;
  badSignature[1] = 'X';
  // One byte per pixel for the type 2 file. The format has such pictures, but the module must
  // leave that type alone.
  DbmPicture index8;
  index8.width = 4;
  index8.height = 2;
  index8.pixels.assign(8, 1);

  // The trailing bytes of type 1 are the delicate part. Fewer than 16 cannot be image information
  // and are left over; from 16 on they are tried as another part picture, and when that fails
  // because the block does not fit, they must still be within the 16 allowed bytes.
  std::vector<RecognitionCase> cases = {
      {"type 0", type0, Verdict::kDbm, 1},
      {"type 1 followed by 15 zero bytes", type1With(std::vector<uint8_t>(15, 0)), Verdict::kDbm,
       3},
      // Sixteen zeros are read as image information whose W is 0.
      {"type 1 followed by 16 zero bytes", type1With(std::vector<uint8_t>(16, 0)), Verdict::kNotDbm,
       0},
      {"type 1 with 16 stray bytes given back", type1With(StrayBytes(16)), Verdict::kDbm, 3},
      {"type 1 with 17 stray bytes", type1With(StrayBytes(17)), Verdict::kNotDbm, 0},
      {"16 trailing bytes", withTrailing(16, 0), Verdict::kDbm, 1},
      {"17 trailing bytes", withTrailing(17, 0), Verdict::kNotDbm, 0},
      {"declared size 16 short", withTrailing(0, -16), Verdict::kDbm, 1},
      {"declared size 17 short", withTrailing(0, -17), Verdict::kNotDbm, 0},
      {"declared size 1 beyond", withTrailing(0, 1), Verdict::kNotDbm, 0},
      {"no signature", badSignature, Verdict::kNotDbm, 0},
      {"shorter than a header", {'D', 'M', 0, 0, 7, 0, 0}, Verdict::kNotDbm, 0},
      {"header only", DbmBuild(0, {}), Verdict::kNotDbm, 0},
      {"type 2", DbmBuildType2(std::vector<uint8_t>(768, 0), {}, {index8}), Verdict::kNotDbm, 0},
      {"type 3 header", withType(3), Verdict::kNotDbm, 0},
      {"type 3 alone", DbmBuild(3, {}), Verdict::kNotDbm, 0},
      {"type 5", withType(5), Verdict::kNotDbm, 0},
      {"width 0", type0With([](DbmPicture& p) { p.width = 0; }), Verdict::kNotDbm, 0},
      {"height 0", type0With([](DbmPicture& p) { p.height = 0; }), Verdict::kNotDbm, 0},
      {"size beyond 32 bits", type0With([](DbmPicture& p) { p.width = 65535, p.height = 65535; }),
       Verdict::kNotDbm, 0},
      // U below 3 × W × H: fewer bytes than the picture needs.
      {"expanded size too small",
       type0With([](DbmPicture& p) { p.block.expandedSize = 3 * 6 * 5 - 1; }), Verdict::kNotDbm, 0},
      {"block with 16 unused bytes", type0With([](DbmPicture& p) { p.block.slack = 16; }),
       Verdict::kDbm, 1},
      {"block with 17 unused bytes", type0With([](DbmPicture& p) { p.block.slack = 17; }),
       Verdict::kNotDbm, 0},
      {"block beyond the file", type0With([](DbmPicture& p) { p.blockSize = 100000; }),
       Verdict::kNotDbm, 0},
      {"4-bit picture 1 pixel wide", DbmBuildType4(picture, Picture4(1, 2, Indices4(1, 2, 0))),
       Verdict::kNotDbm, 0},
      {"4-bit picture 2 pixels wide", DbmBuildType4(picture, Picture4(2, 2, Indices4(2, 2, 0))),
       Verdict::kDbm, 2},
      {"type 4 without its 4-bit picture", DbmBuild(4, DbmPictureBytes(picture)), Verdict::kNotDbm,
       0},
      {"type 1 without its parts head", DbmBuild(1, DbmPictureBytes(picture)), Verdict::kNotDbm, 0},
      {"type 1 with entries missing",
       DbmBuild(1,
                [&] {
                  auto body = DbmPictureBytes(picture);
                  // A parts head that announces three entries, followed by only two of 64 bytes
                  // each.
                  body.insert(body.end(), {0, 0, 3, 0});
                  body.resize(body.size() + 2 * 64);
                  return body;
                }()),
       Verdict::kNotDbm, 0},
  };
  return cases;
}

TEST(DbmRecognitionTest, DecidesQuietly) {
  for (const RecognitionCase& c : RecognitionCases()) {
    SCOPED_TRACE(c.label);
    test::MemoryItem item(c.bytes);
    ErrorContextHolder errors = test::MakeErrorContext();
    DbmDecoder* decoder =
        DbmDecoderCreate("a.dbm", item.stream(), kWholeStream, nullptr, errors.get());
    // Refusing a file is an answer, not an error. A message left here would be reported although
    // another module may still take the file.
    EXPECT_FALSE(ErrorContextHasError(errors.get()))
        << test::Utf8(ErrorContextMessage(errors.get()));
    // 99 shows that the position was really written.
    uint64_t position = 99;
    ASSERT_EQ(StreamTell(item.stream(), &position), 1);
    // The stream is back where it began for refused and accepted files alike, so the next check
    // reads from the same place.
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(decoder != nullptr, c.verdict == Verdict::kDbm);
    if (decoder == nullptr) continue;
    EXPECT_EQ(DecoderObjectItemCount(decoder), c.items);
    EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  }
}

TEST(DbmRecognitionTest, ReadsInPlaceInsideALargerStream) {
  const DbmColourPicture photo = DbmPhotoLike(7, 3, 12);
  const std::vector<uint8_t> dbm = DbmBuildType0(DbmPicture24(photo));
  // The file begins at 100 inside the stream, so an offset taken from the stream's start instead
  // of the item's start would read 0xAB.
  std::vector<uint8_t> bytes(100, 0xAB);
  bytes.insert(bytes.end(), dbm.begin(), dbm.end());
  bytes.resize(bytes.size() + 500, 0xCD);  // beyond the ItemRange: never looked at
  test::MemoryItem item(bytes);
  ASSERT_EQ(StreamSeek(item.stream(), 100, StreamSeekBegin), 1);
  ErrorContextHolder errors = test::MakeErrorContext();
  const FileTime time{0x11223344, 0x01D00000};
  // The range is given as an exact length here, not as kWholeStream, and the file time is passed
  // along for the items to report.
  DbmDecoder* decoder = DbmDecoderCreate("a.dbm", item.stream(), dbm.size(), &time, errors.get());
  ASSERT_NE(decoder, nullptr);
  std::vector<uint8_t> bmp;
  ASSERT_EQ(test::ExtractItemBytes(decoder, 0, &bmp, errors.get()), 1);
  Rgba rgba;
  EXPECT_TRUE(ReadBmp(bmp, &rgba));
  EXPECT_EQ(rgba, FromColour(photo));
  FileTime itemTime{};
  EXPECT_EQ(DecoderObjectItemTime(decoder, &itemTime, 0), 1);
  EXPECT_EQ(itemTime.lowDateTime, time.lowDateTime);
  EXPECT_EQ(itemTime.highDateTime, time.highDateTime);
  // There is one item, so index 1 has no time and the call returns 0.
  EXPECT_EQ(DecoderObjectItemTime(decoder, &itemTime, 1), 0);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  // Destroying the decoder puts the stream back to the item's start, not to 0.
  uint64_t position = 0;
  ASSERT_EQ(StreamTell(item.stream(), &position), 1);
  EXPECT_EQ(position, 100u);
}

// ---- Names ----

TEST(DbmNamesTest, FollowTheItemCount) {
  const std::vector<uint8_t> type0 = DbmBuildType0(DbmPicture24(DbmPhotoLike(2, 2, 1)));
  // Two part pictures without parts entries: table, base and two parts give four names.
  const std::vector<uint8_t> type1 =
      DbmBuildType1(DbmPicture24(DbmPhotoLike(2, 2, 1)), {},
                    {DbmPicture24(DbmPhotoLike(2, 2, 2)), DbmPicture24(DbmPhotoLike(2, 2, 3))});
  // A file with one item keeps its name as given, apart from the separator. With more items the
  // dots of the last name part become underscores and a five-digit number follows; dots in folder
  // names stay.
  struct NameCase {
    const std::vector<uint8_t>* bytes;
    std::string name;  // UTF-8
    std::vector<std::string> expected;
  };
  const std::vector<NameCase> cases = {
      {&type0, "bg/pic.dbm", {"bg\\pic.dbm"}},
      {&type1,
       "bg/room.dbm",
       {"bg\\room_dbm00000", "bg\\room_dbm00001", "bg\\room_dbm00002", "bg\\room_dbm00003"}},
      {&type1,
       "a.b/c.d.dbm",
       {"a.b\\c_d_dbm00000", "a.b\\c_d_dbm00001", "a.b\\c_d_dbm00002", "a.b\\c_d_dbm00003"}},
      // 表 ends in the byte of '\' in Shift-JIS: not a separator.
      {&type1,
       "表.x/表.dbm",
       {"表.x\\表_dbm00000", "表.x\\表_dbm00001", "表.x\\表_dbm00002", "表.x\\表_dbm00003"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryItem item(*c.bytes);
    ErrorContextHolder errors = test::MakeErrorContext();
    // The decoder works on Shift-JIS names, while the table above is UTF-8.
    const std::string sjis = test::Sjis(c.name);
    DbmDecoder* decoder =
        DbmDecoderCreate(sjis.c_str(), item.stream(), kWholeStream, nullptr, errors.get());
    ASSERT_NE(decoder, nullptr);
    ASSERT_EQ(DecoderObjectItemCount(decoder), c.expected.size());
    for (uint32_t i = 0; i < c.expected.size(); ++i) {
      // The name returned belongs to the caller; the holder frees it.
      TextHolder name(DecoderObjectItemName(decoder, i));
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(test::Utf8(name.get()), c.expected[i]);
    }
    // The count itself is the first index out of range.
    EXPECT_EQ(DecoderObjectItemName(decoder, static_cast<uint32_t>(c.expected.size())), nullptr);
    // This special index returns the name the decoder was made with, slashes untouched.
    TextHolder whole(DecoderObjectItemName(decoder, 0xFFFFFFFFu));
    EXPECT_EQ(std::string(whole.get()), sjis);
    EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  }
}

// ---- Failures and their messages ----

struct FaultCase {
  // The kind of call that fails and its number, counted from the moment the fault is armed; 0 and
  // 0 arm nothing.
  uint32_t ops;
  uint64_t n;
  const char* message;  // UTF-8; none: recognised without a message
};

// A type 1 file with two part pictures, so that extracting item 3 walks
// over the base block, the parts entries and part picture 0.
std::vector<uint8_t> WalkFile(DbmColourPicture* part1) {
  *part1 = DbmPhotoLike(5, 4, 21);
  return DbmBuildType1(DbmPicture24(DbmPhotoLike(6, 3, 20)), PartsEntries(2),
                       {DbmPicture24(DbmPhotoLike(4, 4, 22)), DbmPicture24(*part1)});
}

std::string Utf8Message(const ErrorContext* errors) {
  return test::Utf8(ErrorContextMessage(errors));
}

// Fails each read and seek of a creation in turn and expects the message of that step. The cases
// with read 9 and seek 8 show that creation makes exactly 8 reads and 7 seeks, so an added or
// dropped call is noticed.
TEST(DbmFailureTest, SupportCheckMessages) {
  DbmColourPicture part1;
  const std::vector<uint8_t> bytes = WalkFile(&part1);
  using Op = test::FaultyStream::Op;
  // Reads: header, base information and block head, parts head, part 0
  // information and block head, part 1 information and block head. Seeks:
  // to the start, over the base block, over the entries, over each part's
  // block, back to the start, then the decoder's own.
  const std::vector<FaultCase> cases = {
      {Op::kRead, 1, "ヘッダが読み込めない(DBM対応判定)"},
      {Op::kRead, 2, "画像情報が読み込めない(DBM対応判定)"},
      {Op::kRead, 3, "データ読み込みエラー(DBM対応判定)"},
      {Op::kRead, 4, "パーツ情報が読み込めない(DBM対応判定)"},
      {Op::kRead, 5, "画像情報が読み込めない(DBM対応判定)"},
      {Op::kRead, 6, "データ読み込みエラー(DBM対応判定)"},
      {Op::kRead, 7, "画像情報が読み込めない(DBM対応判定)"},
      {Op::kRead, 8, "データ読み込みエラー(DBM対応判定)"},
      {Op::kRead, 9, nullptr},
      {Op::kSeek, 1, "ストリーム位置初期化エラー(DBM対応判定)"},
      {Op::kSeek, 2, "データ読み込みエラー(DBM対応判定)"},
      {Op::kSeek, 3, "パーツ情報のスキップに失敗(DBM対応判定)"},
      {Op::kSeek, 4, "データ読み込みエラー(DBM対応判定)"},
      {Op::kSeek, 5, "データ読み込みエラー(DBM対応判定)"},
      {Op::kSeek, 6, "ストリーム位置復元エラー(DBM対応判定)"},
      {Op::kSeek, 7, "ストリーム位置復元エラー(DBMデコーダオブジェクト作成)"},
      {Op::kSeek, 8, nullptr},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.ops) + " #" + std::to_string(c.n));
    test::MemoryItem item(bytes);
    test::FaultyStream* faulty = test::FaultyStream::Wrap(item.stream(), false);
    // Armed before the decoder exists, so creation's own calls are counted from 1.
    faulty->FailAt(c.ops, c.n);
    ErrorContextHolder errors = test::MakeErrorContext();
    DbmDecoder* decoder = DbmDecoderCreate("a.dbm", faulty, kWholeStream, nullptr, errors.get());
    if (c.message == nullptr) {
      ASSERT_NE(decoder, nullptr);
      EXPECT_EQ(DecoderObjectItemCount(decoder), 4u);
      // Disarmed before the decoder goes: destroying seeks the stream back and would run into the
      // seek 8 fault that is still waiting.
      faulty->FailAt(0, 0);
      EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
    } else {
      EXPECT_EQ(decoder, nullptr);
      EXPECT_EQ(Utf8Message(errors.get()), c.message);
    }
    StreamDestroy(faulty);
  }
}

// Extracts item i of a decoder over bytes with a fault armed after the
// decoder was made; returns the message ("" when it worked).
std::string ExtractWithFault(const std::vector<uint8_t>& bytes, uint32_t i, uint32_t ops,
                             uint64_t n, std::vector<uint8_t>* itemOut = nullptr) {
  test::MemoryItem item(bytes);
  test::FaultyStream* faulty = test::FaultyStream::Wrap(item.stream(), false);
  ErrorContextHolder errors = test::MakeErrorContext();
  DbmDecoder* decoder = DbmDecoderCreate("a.dbm", faulty, kWholeStream, nullptr, errors.get());
  EXPECT_NE(decoder, nullptr);
  if (decoder == nullptr) return "no decoder";
  // Armed after creation, so the numbers count extraction calls alone.
  faulty->FailAt(ops, n);
  Item extracted;
  const int ok = DecoderObjectExtractItem(decoder, i, &extracted, errors.get());
  std::string message = Utf8Message(errors.get());
  if (ok) {
    EXPECT_TRUE(message.empty());
    // Bytes are handed out through a stream at their start; a picture as it is.
    if (extracted.kind == ItemKind::kData) {
      // Starts at 1 so that a call that leaves it untouched does not pass for position 0.
      uint64_t position = 1;
      EXPECT_EQ(StreamTell(extracted.stream.get(), &position), 1);
      EXPECT_EQ(position, 0u);
    }
    if (itemOut != nullptr) *itemOut = test::ItemBytes(extracted);
  } else {
    // A failed extraction must leave the item empty, with neither a stream nor bytes, and must
    // name its reason.
    EXPECT_EQ(extracted.stream, nullptr);
    EXPECT_TRUE(extracted.bytes.empty());
    EXPECT_FALSE(message.empty());
  }
  // The fault may not have been reached, and destroying the decoder still has to seek.
  faulty->FailAt(0, 0);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  StreamDestroy(faulty);
  return message;
}

TEST(DbmFailureTest, ItemThreeWalksOverTheBaseThePartsAndPartZero) {
  DbmColourPicture part1;
  const std::vector<uint8_t> bytes = WalkFile(&part1);
  std::vector<uint8_t> bmp;
  // A run without a fault comes first: the numbered faults mean nothing unless the undisturbed
  // walk yields part 1.
  ASSERT_EQ(ExtractWithFault(bytes, 3, 0, 0, &bmp), "");
  Rgba rgba;
  ASSERT_TRUE(ReadBmp(bmp, &rgba));
  EXPECT_EQ(rgba, FromColour(part1));
  using Op = test::FaultyStream::Op;
  // The walk in call order: header, base information, skip of the base
  // block, parts head, skip of the entries, part 0 information, skip of its
  // block, part 1 information; then back to part 1, its information again
  // and its block.
  const std::vector<FaultCase> cases = {
      {Op::kSeek, 1, "データ位置までシークできない(DBMデータ展開)"},
      {Op::kRead, 1, "ヘッダが読み込めない(DBMデータ展開)"},
      {Op::kRead, 2, "画像情報が読み込めない(DBMデータ展開)"},
      {Op::kSeek, 2, "画像データのスキップに失敗(DBMデータ展開)"},
      {Op::kRead, 3, "パーツ情報が読み込めない(DBMデータ展開)"},
      {Op::kSeek, 3, "パーツ情報のスキップに失敗(DBMデータ展開)"},
      {Op::kRead, 4, "画像情報が読み込めない(DBMデータ展開)"},
      {Op::kSeek, 4, "画像データのスキップに失敗(DBMデータ展開)"},
      {Op::kRead, 5, "画像情報が読み込めない(DBMデータ展開)"},
      {Op::kSeek, 5, "データ位置までシークできない(DBMデータ展開)"},
      {Op::kRead, 6, "画像情報が読み込めない(DBMデータ展開)"},
      {Op::kRead, 7, "データ読み込みエラー(DBMデータ展開)"},
      {Op::kRead, 8, ""},
      {Op::kSeek, 6, ""},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.ops) + " #" + std::to_string(c.n));
    // The last two cases lie one call past the end, at read 8 and seek 6, and expect success. That
    // fixes the extraction of item 3 at 7 reads and 5 seeks.
    EXPECT_EQ(ExtractWithFault(bytes, 3, c.ops, c.n), c.message);
  }
}

// Part pictures taken in order go on from the last one found: a file of
// many small parts must not cost a walk over every earlier part per item.
TEST(DbmFailureTest, PartsInOrderAreLocatedWithoutWalkingBack) {
  constexpr uint32_t kParts = 3000;
  // A picture of one pixel keeps the file small and the extraction cheap, so that finding the
  // parts makes up the bulk of the reads.
  DbmPicture base;
  base.width = 1;
  base.height = 1;
  base.pixels = {1, 2, 3};
  std::vector<DbmPicture> parts(kParts, base);
  const std::vector<uint8_t> bytes =
      DbmBuildType1(base, std::vector<uint8_t>(kDbmPartsEntrySize * kParts, 0), parts);
  test::MemoryItem item(bytes);
  test::FaultyStream* faulty = test::FaultyStream::Wrap(item.stream(), false);
  ErrorContextHolder errors = test::MakeErrorContext();
  DbmDecoder* decoder = DbmDecoderCreate("a.dbm", faulty, kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  // The table and the base come before the parts, so part k is item k + 2.
  ASSERT_EQ(decoder->ItemCount(), kParts + 2);
  // The support check has already walked over the whole file; its reads are taken off.
  const uint64_t readsBefore = faulty->reads;
  for (uint32_t i = 2; i < kParts + 2; ++i) {
    Item item;
    ASSERT_EQ(DecoderObjectExtractItem(decoder, i, &item, errors.get()), 1) << i;
  }
  // A handful of reads per part; walking back would take millions.
  EXPECT_LT(faulty->reads - readsBefore, uint64_t{16} * kParts);
  // Going back to an earlier part still finds it.
  Item extracted;
  // Starting from the last part found can only help going forwards. An earlier item needs a new
  // walk from the beginning, and this call fails if the remembered place is used blindly.
  ASSERT_EQ(DecoderObjectExtractItem(decoder, 2, &extracted, errors.get()), 1);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  StreamDestroy(faulty);
}

TEST(DbmFailureTest, PartsTableAndOtherExtractionMessages) {
  DbmColourPicture part1;
  const std::vector<uint8_t> bytes = WalkFile(&part1);
  using Op = test::FaultyStream::Op;
  std::vector<uint8_t> table;
  ASSERT_EQ(ExtractWithFault(bytes, 0, 0, 0, &table), "");
  // The head is part of the item: a first word of 0 and the count 2, then 2 x 64 entry bytes, 132
  // in all.
  std::vector<uint8_t> expected = {0, 0, 2, 0};
  const std::vector<uint8_t> entries = PartsEntries(2);
  expected.insert(expected.end(), entries.begin(), entries.end());
  EXPECT_EQ(table, expected);
  // Item 0: header, base information, parts head, then the table itself.
  EXPECT_EQ(ExtractWithFault(bytes, 0, Op::kSeek, 3),
            "データ位置までシークできない(DBMデータ展開)");
  EXPECT_EQ(ExtractWithFault(bytes, 0, Op::kRead, 4), "データが読み込めない(DBMデータ展開)");
  // Items run from 0 to 3, so 4 is the first number without an item.
  EXPECT_EQ(ExtractWithFault(bytes, 4, 0, 0), "指定されたファイル番号は無効です(DBMデータ展開)");
}

TEST(DbmFailureTest, ExtractionNoticesAFileChangedSinceTheCheck) {
  const DbmColourPicture photo = DbmPhotoLike(6, 4, 30);
  std::vector<uint8_t> bytes = DbmBuildType0(DbmPicture24(photo));
  // The test needs the stream to read from this buffer directly: the bytes are altered below,
  // after the decoder was made, and extraction has to see the change.
  Stream* stream = MemoryStreamCreate(bytes.data(), bytes.size(), StreamAccessRead);
  ASSERT_NE(stream, nullptr);
  ErrorContextHolder errors = test::MakeErrorContext();
  DbmDecoder* decoder = DbmDecoderCreate("a.dbm", stream, kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  struct Change {
    size_t offset;
    uint8_t value;
    const char* message;
  };
  // U one byte short of the picture; then the data type.
  const size_t uOffset = 8 + 16 + 5;
  const std::vector<Change> changes = {
      {uOffset, static_cast<uint8_t>(bytes[uOffset] - 1), "データ展開に失敗(DBMデータ展開)"},
      {2, 2, "未知のデータタイプ(DBMデータ展開)"},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.message);
    const uint8_t saved = bytes[change.offset];
    bytes[change.offset] = change.value;
    Item item;
    EXPECT_EQ(DecoderObjectExtractItem(decoder, 0, &item, errors.get()), 0);
    EXPECT_EQ(Utf8Message(errors.get()), change.message);
    // Cleared so that the next change is judged by its own message.
    ErrorContextClearError(errors.get());
    // Restored after each round, so that the changes are tested one at a time.
    bytes[change.offset] = saved;
  }
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  StreamDestroy(stream);
}

// Every allocation of a creation and an extraction fails once in turn; the
// messages that come out name what was being allocated.
std::vector<std::string> AllocationSweep(const std::vector<uint8_t>& bytes, uint32_t item,
                                         bool duringExtraction) {
  std::vector<std::string> messages;
  // The number of allocations is not known here. The loop raises n until a run succeeds, which
  // means the failure point lies past the last allocation, and returns what was gathered.
  for (uint64_t n = 1; n < 100; ++n) {
    test::MemoryItem input(bytes);
    ErrorContextHolder errors = test::MakeErrorContext();
    // Armed after the input and the error context are set up, so n counts from the decoder's own
    // first allocation.
    if (!duringExtraction) MemSeamFailAt(n);
    DbmDecoder* decoder =
        DbmDecoderCreate("a.dbm", input.stream(), kWholeStream, nullptr, errors.get());
    if (decoder == nullptr) {
      // Disarmed before the message is converted, which allocates too.
      MemSeamFailAt(0);
      messages.push_back(Utf8Message(errors.get()));
      continue;
    }
    if (!duringExtraction) {
      MemSeamFailAt(0);
      EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
      return messages;
    }
    Item extractedItem;
    // For extraction the decoder is created undisturbed first, and a new one is made for each n.
    MemSeamFailAt(n);
    const int extracted = DecoderObjectExtractItem(decoder, item, &extractedItem, errors.get());
    MemSeamFailAt(0);
    // Success means the n-th allocation never came, so the sweep is complete.
    if (extracted) {
      EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
      return messages;
    }
    messages.push_back(Utf8Message(errors.get()));
    EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  }
  // Reached when 99 rounds were not enough, or when a decoder could not be created at all.
  ADD_FAILURE() << "the sweep never got through";
  return messages;
}

bool Contains(const std::vector<std::string>& messages, const std::string& text) {
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

TEST(DbmFailureTest, AllocationFailuresAreNamed) {
  const DbmColourPicture photo = DbmPhotoLike(6, 4, 31);
  const std::vector<uint8_t> type0 = DbmBuildType0(DbmPicture24(photo));
  // The support check reads the blocks' heads only: it asks for no memory
  // of a block's size, and expands nothing.
  const std::string blockSize = std::to_string(DbmPictureBytes(DbmPicture24(photo)).size() - 16);
  const std::vector<std::string> check = AllocationSweep(type0, 0, false);
  for (const std::string& message : check) {
    // A message carrying the support check's tag would mean that the check allocates.
    EXPECT_EQ(message.find("DBM対応判定"), std::string::npos) << message;
  }

  const std::vector<std::string> extract = AllocationSweep(type0, 0, true);
  // 6 pixels of 3 bytes are 18, padded to 20, times 4 rows: 80 bytes. Unpadded they would be the
  // 72 named in the check for a second buffer below.
  const uint32_t rows = 20 * 4;  // rows of 18 bytes padded to 20
  EXPECT_TRUE(Contains(extract, "メモリの確保に失敗(用途: BITMAP領域(DBMデータ展開), size:" +
                                    std::to_string(rows) + "[Byte])"));
  EXPECT_TRUE(Contains(
      extract, "メモリの確保に失敗(用途: データ読み込みバッファ(DBMデータ展開), size:" + blockSize +
                   "[Byte])"));
  // A picture without a mask expands into its own rows: no second buffer.
  EXPECT_FALSE(
      Contains(extract, "メモリの確保に失敗(用途: 一時展開先領域(DBMデータ展開), size:72[Byte])"));
  // An allocation that fails while the block is being expanded is reported as fatal, apart from
  // the message for a block that merely yields too little.
  EXPECT_TRUE(Contains(extract, "データ展開時の致命的エラー(DBMデータ展開)"));

  // A picture is handed out as it is; only the parts table, handed out as
  // its bytes, needs a stream.
  DbmColourPicture part1;
  // Item 0 is the table: 4 + 2 x 64 = 132 bytes.
  const std::vector<std::string> table = AllocationSweep(WalkFile(&part1), 0, true);
  EXPECT_TRUE(
      Contains(table, "メモリの確保に失敗(用途: 出力データ領域(DBMデータ展開), size:132[Byte])"));
  EXPECT_TRUE(Contains(table, "出力ストリームの作成エラー(DBMデータ展開)"));

  // A 4-bit picture asks for its rows and then for its 16 palette entries.
  std::vector<uint8_t> indices(5 * 2, 3);
  DbmPicture four;
  four.width = 5;
  four.height = 2;
  four.pixels = DbmRows4(5, 2, indices);
  // Item 1 is the 4-bit picture. Five pixels need 20 bits, padded to 4 bytes, so two rows take 8;
  // the palette takes 16 x 4 = 64.
  const std::vector<std::string> pair =
      AllocationSweep(DbmBuildType4(DbmPicture24(DbmPhotoLike(5, 2, 32)), four), 1, true);
  EXPECT_TRUE(Contains(pair, "メモリの確保に失敗(用途: BITMAP領域(DBMデータ展開), size:8[Byte])"));
  EXPECT_TRUE(Contains(pair, "メモリの確保に失敗(用途: BITMAP領域(DBMデータ展開), size:64[Byte])"));
}

TEST(DbmFailureTest, DestroyReportsALostPosition) {
  const std::vector<uint8_t> bytes = DbmBuildType0(DbmPicture24(DbmPhotoLike(2, 2, 1)));
  test::MemoryItem item(bytes);
  test::FaultyStream* faulty = test::FaultyStream::Wrap(item.stream(), false);
  ErrorContextHolder errors = test::MakeErrorContext();
  DbmDecoder* decoder = DbmDecoderCreate("a.dbm", faulty, kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  // Armed after creation, so the first seek it meets is the one that puts the position back.
  faulty->FailAt(test::FaultyStream::kSeek, 1);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 0);
  EXPECT_EQ(Utf8Message(errors.get()), "ストリームの位置復元に失敗(DBMデコーダ削除)");
  // Destroying nothing also returns 0.
  EXPECT_EQ(DecoderDestroy(nullptr, errors.get()), 0);
  StreamDestroy(faulty);
}

TEST(DbmFailureTest, AFailedItemIsLoggedAndTheLoopGoesOn) {
  // Part 0's block is read short during extraction only: its item is logged
  // with its name path, every other item is written.
  DbmColourPicture part1;
  // Four items: table, base, part 0 and part 1. The failing one lies in the middle, so the files
  // show both that earlier output stays and that the loop continues.
  const std::vector<uint8_t> bytes = WalkFile(&part1);
  test::TempFolder folder("dbm");
  test::MemoryItem item(bytes);
  test::FaultyStream* faulty = test::FaultyStream::Wrap(item.stream(), false);
  test::RecordingSink sink;
  ErrorContextHolder errors = test::MakeErrorContext();
  // The pushed name becomes the first half of the logged path, in.dbm/in_dbm00002; the item's own
  // name is the second.
  ASSERT_EQ(ErrorContextPushName(errors.get(), "in.dbm"), 1);
  PathManagerHolder paths(folder.sjis());
  DecoderObject* object =
      DbmDecoderCreateFn("in.dbm", faulty, kWholeStream, nullptr, errors.get());
  ASSERT_NE(object, nullptr);
  // Items 0 and 1 read four times each; item 2 fails at the read of its block.
  faulty->FailAt(test::FaultyStream::kRead, 4 + 4 + 6);
  RunContext run = test::SerialRun(paths.get(), sink, errors.get());
  // One failed item does not change the result of the whole run.
  EXPECT_EQ(DecoderExpand(object, run), 1);
  EXPECT_EQ(DecoderDestroy(object, errors.get()), 1);
  ASSERT_EQ(sink.logs.size(), 1u);
  EXPECT_EQ(test::Utf8(sink.logs[0].message), "データ読み込みエラー(DBMデータ展開)");
  EXPECT_EQ(test::Utf8(sink.logs[0].name), "in.dbm/in_dbm00002");
  EXPECT_EQ(test::ListTree(folder.native()),
            (std::vector<std::string>{"convert/in_dbm00000", "convert/in_dbm00001.bmp",
                                      "convert/in_dbm00003.bmp"}));
  StreamDestroy(faulty);
}

// A picture above the job's pixel limit is refused with the memory message
// its BMP block would give, before that is asked for; the file's other
// items are still written. The limit counts the pixels of the picture
// handed out (a masked picture is half its stored height).
TEST(DbmFailureTest, APictureAboveThePixelLimitIsRefusedAndTheOthersAreWritten) {
  const std::vector<uint8_t> parts =
      DbmBuildType1(DbmPicture24(DbmPhotoLike(4, 3, 30)), PartsEntries(1),
                    {DbmPicture24(DbmPhotoLike(6, 5, 31)), DbmPicture24(DbmPhotoLike(2, 2, 32))});
  // Stored as 5 x 6 but handed out as 5 x 3. The limit of 15 lets it pass, which it would not if
  // all 30 stored pixels were counted.
  const std::vector<uint8_t> masked =
      DbmBuildType0(MaskedPicture(DbmPhotoLike(5, 3, 33), MaskPicture(5, 3), false));
  const std::vector<uint8_t> pair =
      DbmBuildType4(DbmPicture24(DbmPhotoLike(4, 2, 34)), Picture4(6, 2, Indices4(6, 2, 1)));
  // The size in the message is that of the complete BMP. For 6 x 5 it is 54 + 5 x 20 = 154, for
  // the masked 5 x 3 it is 54 + 3 x 20 = 114, and for the 4-bit 6 x 2 it is 54 + 64 + 2 x 4 = 126.
  const std::string bitmapUse = "メモリの確保に失敗(用途: BITMAP領域(DBMデータ展開), size:";
  struct Case {
    const char* label;
    const std::vector<uint8_t>* file;
    // Pairs of limits sit right at the edge: 6 x 5 is refused at 29 and written at 30, so a
    // picture of exactly the limit passes.
    uint64_t limit;
    std::vector<std::string> lines;  // UTF-8 "message(name)"
    std::vector<std::string> tree;
  };
  const std::vector<Case> cases = {
      {"part picture 0 of 6 x 5", &parts, 29,
       {bitmapUse + "154[Byte])(in.dbm/in_dbm00002)"},
       {"convert/in_dbm00000", "convert/in_dbm00001.bmp", "convert/in_dbm00003.bmp"}},
      {"every part within", &parts, 30, {},
       {"convert/in_dbm00000", "convert/in_dbm00001.bmp", "convert/in_dbm00002.bmp",
        "convert/in_dbm00003.bmp"}},
      {"masked 5 x 3", &masked, 14, {bitmapUse + "114[Byte])(in.dbm)"}, {}},
      {"masked within", &masked, 15, {}, {"convert/in.bmp"}},
      {"4-bit 6 x 2", &pair, 11, {bitmapUse + "126[Byte])(in.dbm/in_dbm00001)"},
       {"convert/in_dbm00000.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempFolder folder("dbm-limit");
    test::MemoryItem item(*c.file);
    test::RecordingSink sink;
    ErrorContextHolder errors = test::MakeErrorContext();
    // Set on the error context before the decoder is made, which is how the limit reaches the
    // extraction.
    ErrorContextSetPixelLimit(errors.get(), c.limit);
    ASSERT_EQ(ErrorContextPushName(errors.get(), "in.dbm"), 1);
    PathManagerHolder paths(folder.sjis());
    DecoderObject* object =
        DbmDecoderCreateFn("in.dbm", item.stream(), kWholeStream, nullptr, errors.get());
    ASSERT_NE(object, nullptr);
    RunContext run = test::SerialRun(paths.get(), sink, errors.get());
  EXPECT_EQ(DecoderExpand(object, run), 1);
    EXPECT_EQ(DecoderDestroy(object, errors.get()), 1);
    EXPECT_EQ(sink.Utf8Lines(), c.lines);
    // A refused picture leaves no file, not even an empty one; for the masked case the tree stays
    // empty.
    EXPECT_EQ(test::ListTree(folder.native()), c.tree);
  }
}

}  // namespace
}  // namespace norvane
