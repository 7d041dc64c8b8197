/*
 * Feeds hand-built PNG, Ogg, RIFF WAVE and BMP bytes to the format checks and compares each
 * verdict, 1 for accepted and 0 for refused, with the one listed beside the case. Small builders
 * assemble items chunk by chunk, and the tables then cut, reorder or mislabel them. RunAt holds
 * the shared contract: a check starts at a non-zero position and has to leave the stream there. A
 * separate sweep makes one stream call at a time fail and expects the error flag. BMP header sizes
 * have their own table, which is reused to compare the stream check with the in-memory one.
 */
#include "output/sniffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "output/bmp_reader.h"
#include "output/image_readers.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using test::FaultyStream;
using test::MemoryItem;
using Bytes = std::vector<uint8_t>;

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void Append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
// PNG lengths are big-endian, so the top byte goes first: 13 becomes 00 00 00 0D.
void Be32(Bytes& b, uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// RIFF sizes are little-endian, so the low byte goes first: 16 becomes 10 00 00 00.
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes PngChunk(const std::string& type, uint32_t dataLength) {
  Bytes b;
  // The length counts the data alone. Type, length and CRC add 12 bytes, so an IHDR with 13 bytes
  // of data takes 25.
  Be32(b, dataLength);
  Append(b, type);
  b.resize(b.size() + dataLength, 0x55);
  Be32(b, 0xDEADBEEF);  // CRCs are not examined
  return b;
}

// Chunks are written in the order given and nothing is checked, so a case breaks the order or
// repeats a chunk just by listing it that way.
Bytes PngOf(const std::vector<std::pair<std::string, uint32_t>>& chunks) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& [type, length] : chunks) Append(b, PngChunk(type, length));
  return b;
}

// Each lacing value is a segment's length and the body is their sum: {255, 10} gives a page of 27
// + 2 + 265 = 294 bytes.
Bytes OggPage(const Bytes& lacing, uint8_t version = 0) {
  Bytes b;
  Append(b, std::string("OggS"));
  b.push_back(version);
  // Grows the page from 5 bytes to 26, which puts the segment count at offset 26 and makes the
  // fixed header 27 bytes long.
  b.resize(26, 0x11);  // header type, granule, serial, sequence, checksum
  b.push_back(static_cast<uint8_t>(lacing.size()));
  Append(b, lacing);
  uint32_t body = 0;
  for (uint8_t value : lacing) body += value;
  b.resize(b.size() + body, 0x22);
  return b;
}

// The size field never counts the pad byte: a size of 17 is written as 17 but followed by 18
// bytes. With pad false an odd chunk ends without its pad byte.
Bytes RiffChunk(const std::string& id, uint32_t size, bool pad = true) {
  Bytes b;
  Append(b, id);
  Le32(b, size);
  b.resize(b.size() + size + (pad ? (size & 1) : 0), 0x33);
  return b;
}

// The RIFF size counts the form name and the chunks but not the 8 bytes before them: a 16-byte
// "fmt " and an 8-byte "data" give 4 + 24 + 16 = 44. sizeAdjust makes that field lie while the
// bytes stay the same.
Bytes RiffOf(const std::vector<Bytes>& chunks, int sizeAdjust = 0, const std::string& form = "WAVE") {
  Bytes body;
  Append(body, form);
  for (const Bytes& chunk : chunks) Append(body, chunk);
  Bytes b;
  Append(b, std::string("RIFF"));
  // A negative sizeAdjust wraps in the unsigned sum, and the cast to 32 bits brings it back: 44
  // with -2 is stored as 42.
  Le32(b, static_cast<uint32_t>(body.size() + sizeAdjust));
  Append(b, body);
  return b;
}

using Check = int (*)(Stream*, uint64_t, int*);

// One item, the check to run on it and the verdict expected. The name also becomes part of the
// test's name.
struct Case {
  const char* name;
  Check check;
  Bytes bytes;
  int verdict;
};

// Test names, not bytes, in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs a check on the bytes placed after a prefix, so that the ItemRange
// does not start at 0, and checks the stream comes back to the start.
int RunAt(Check check, const Bytes& bytes, uint64_t length, int* error) {
  Bytes all(5, 0xEE);
  Append(all, bytes);
  MemoryItem item(all);
  // 5 is the length of the prefix, so the check begins at the item's first byte and must return to
  // this same position.
  EXPECT_EQ(StreamSeek(item.stream(), 5, StreamSeekBegin), 1);
  const int verdict = check(item.stream(), length, error);
  uint64_t position = 0;
  EXPECT_EQ(StreamTell(item.stream(), &position), 1);
  EXPECT_EQ(position, 5u);
  return verdict;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  Append(out, b);
  return out;
}

Bytes Bmp24(int32_t width, int32_t height) {
  test::BmpLayout layout;
  layout.width = width;
  layout.height = height;
  // Rows are padded to a multiple of 4 bytes: a width of 3 gives (72 + 31) / 32 = 3 words, or 12
  // bytes. A negative height means rows stored top-down, so its absolute value counts them.
  layout.pixelData.assign(4 * ((width * 24 + 31) / 32) * (height < 0 ? -height : height), 7);
  return test::BuildBmp(layout);
}

// Each format gets accepted items, then items broken in one respect, then an empty one. The near
// misses sit at the limits: 26 stray bytes after an Ogg page are tolerated because a page header
// needs 27, while 27 stray bytes are read as a bad page.
std::vector<Case> Cases() {
  const Bytes png = PngOf({{"IHDR", 13}, {"IDAT", 20}, {"IEND", 0}});
  const Bytes page = OggPage({255, 10});
  const Bytes fmt = RiffChunk("fmt ", 16);
  const Bytes data = RiffChunk("data", 8);
  Bytes bmpCut = Bmp24(3, 2);
  bmpCut.pop_back();
  Bytes notBm = Bmp24(3, 2);
  notBm[1] = 'A';
  // A 1 by 1 picture has 54 bytes of headers; the case that uses it keeps 53, one too few.
  const Bytes tiny = Bmp24(1, 1);
  return {
      {"PngWhole", PngCheck, png, 1},
      {"PngFollowedByData", PngCheck, Concat(png, Bytes(40, 1)), 1},
      {"PngWithAncillaryChunks", PngCheck, PngOf({{"IHDR", 13}, {"tEXt", 5}, {"IDAT", 3}, {"IDAT", 0}, {"IEND", 0}}), 1},
      {"PngIendBeforeIdat", PngCheck, PngOf({{"IHDR", 13}, {"IEND", 0}, {"IDAT", 20}}), 0},
      {"PngFirstChunkNotIhdr", PngCheck, PngOf({{"tEXt", 4}, {"IHDR", 13}, {"IDAT", 2}, {"IEND", 0}}), 0},
      {"PngTwoIhdr", PngCheck, PngOf({{"IHDR", 13}, {"IHDR", 13}, {"IDAT", 2}, {"IEND", 0}}), 0},
      {"PngCutBeforeIend", PngCheck, Bytes(png.begin(), png.end() - 1), 0},
      {"PngChunkLongerThanItem", PngCheck, Concat(PngOf({{"IHDR", 13}}), {0, 0, 1, 0, 'I', 'D', 'A', 'T'}), 0},
      {"PngBadSignature", PngCheck, Concat({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, Bytes(40, 0)), 0},
      {"PngEmpty", PngCheck, {}, 0},
      {"OggOnePage", OggCheck, page, 1},
      {"OggTwoPagesAnd26Stray", OggCheck, Concat(Concat(page, OggPage({0, 3})), Bytes(26, 9)), 1},
      {"OggPageAnd27Stray", OggCheck, Concat(page, Bytes(27, 9)), 0},
      {"OggSecondPageVersion1", OggCheck, Concat(page, OggPage({4}, 1)), 0},
      {"OggBodyCut", OggCheck, Bytes(page.begin(), page.end() - 1), 0},
      {"OggSegmentTableCut", OggCheck, Bytes(page.begin(), page.begin() + 28), 0},
      {"OggOnly26Bytes", OggCheck, Bytes(page.begin(), page.begin() + 26), 0},
      {"OggEmpty", OggCheck, {}, 0},
      {"RiffFmtData", RiffWaveCheck, RiffOf({fmt, data}), 1},
      {"RiffFmtListData", RiffWaveCheck, RiffOf({fmt, RiffChunk("LIST", 6), data}), 1},
      {"RiffOddFmtPadded", RiffWaveCheck, RiffOf({RiffChunk("fmt ", 17), data}), 1},
      {"RiffTrailingBytes", RiffWaveCheck, Concat(RiffOf({fmt, data}), Bytes(13, 4)), 1},
      {"RiffListFirst", RiffWaveCheck, RiffOf({RiffChunk("LIST", 4), fmt, data}), 0},
      {"RiffTwoData", RiffWaveCheck, RiffOf({fmt, data, data}), 0},
      {"RiffTwoFmt", RiffWaveCheck, RiffOf({fmt, fmt, data}), 0},
      {"RiffDataBeforeFmt", RiffWaveCheck, RiffOf({data, fmt}), 0},
      {"RiffDataPastRiffSize", RiffWaveCheck, RiffOf({fmt, data}, -2), 0},
      {"RiffNoData", RiffWaveCheck, RiffOf({fmt}), 0},
      {"RiffSizeBeyondItem", RiffWaveCheck, RiffOf({fmt, data}, 2), 0},
      {"RiffOddSizeWhosePadIsMissing", RiffWaveCheck, RiffOf({fmt, RiffChunk("data", 7, false)}), 0},
      {"RiffNotWave", RiffWaveCheck, RiffOf({fmt, data}, 0, "AVI "), 0},
      {"RiffSizeBelow4", RiffWaveCheck, {'R', 'I', 'F', 'F', 3, 0, 0, 0, 'W', 'A', 'V', 'E'}, 0},
      {"RiffEmpty", RiffWaveCheck, {}, 0},
      {"Bitmap24", BitmapCheck, Bmp24(3, 2), 1},
      {"BitmapTopDown", BitmapCheck, Bmp24(3, -2), 1},
      {"BitmapWithTrailingBytes", BitmapCheck, Concat(Bmp24(3, 2), Bytes(9, 0)), 1},
      {"BitmapPixelsCut", BitmapCheck, bmpCut, 0},
      {"BitmapNotBM", BitmapCheck, notBm, 0},
      {"BitmapHeadersOnly", BitmapCheck, Bytes(tiny.begin(), tiny.begin() + 53), 0},
      {"BitmapEmpty", BitmapCheck, {}, 0},
  };
}

class SniffersTest : public ::testing::TestWithParam<Case> {};

TEST_P(SniffersTest, VerdictAndPositionRestored) {
  const Case& c = GetParam();
  // Starts at a non-zero value, so the test also shows that the check clears the flag itself.
  int error = 5;
  EXPECT_EQ(RunAt(c.check, c.bytes, kWholeStream, &error), c.verdict);
  EXPECT_EQ(error, 0);
  // The same item with an exact length, and inside a longer stream.
  Bytes longer = c.bytes;
  // The 64 extra bytes show whether the length is respected. A check that read past it would find
  // the missing last byte of the cut PNG, or take the filler after a good Ogg page for a broken
  // page.
  longer.resize(longer.size() + 64, 0xAB);
  EXPECT_EQ(RunAt(c.check, longer, c.bytes.size(), &error), c.verdict);
  EXPECT_EQ(error, 0);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which limits what a new case may be called.
INSTANTIATE_TEST_SUITE_P(Kinds, SniffersTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes stay whole and only the length changes. One byte less cuts the IEND chunk, and a
// length of 0 means an empty item, not the whole stream.
TEST(SniffersTest, LengthCutsTheItem) {
  const Bytes png = PngOf({{"IHDR", 13}, {"IDAT", 20}, {"IEND", 0}});
  int error = 0;
  EXPECT_EQ(RunAt(PngCheck, png, png.size() - 1, &error), 0);
  EXPECT_EQ(RunAt(PngCheck, png, png.size(), &error), 1);
  EXPECT_EQ(RunAt(PngCheck, png, 0, &error), 0);
  EXPECT_EQ(error, 0);
}

// A null stream or null memory is a plain refusal, not an error, and the error pointer itself may
// be null.
TEST(SniffersTest, NullStreamAndPositionBeyondSize) {
  int error = 7;
  EXPECT_EQ(PngCheck(nullptr, kWholeStream, &error), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(BitmapCheckMemory(nullptr, 100, &error), 0);
  EXPECT_EQ(OggCheck(nullptr, kWholeStream, nullptr), 0);
}

// Every read, seek, size and position failure is an error, never a verdict;
// after a read failure the stream is still put back.
TEST(SniffersTest, ReadFailuresSetTheErrorFlag) {
  const Bytes page = OggPage({3});
  // Each item has to be one its check accepts, because the sweep below ends on a clean verdict of
  // 1.
  const std::vector<std::pair<Check, Bytes>> items = {
      {PngCheck, PngOf({{"IHDR", 13}, {"IDAT", 20}, {"IEND", 0}})},
      {OggCheck, Concat(page, page)},
      {RiffWaveCheck, RiffOf({RiffChunk("fmt ", 16), RiffChunk("data", 8)})},
      {BitmapCheck, Bmp24(2, 2)},
  };
  for (const auto& [check, bytes] : items) {
    for (uint32_t op : {FaultyStream::kRead, FaultyStream::kSeek, FaultyStream::kSize,
                        FaultyStream::kTell}) {
      // Fails the first call of this kind, then the second, and so on with a fresh stream each
      // time, until the check finishes before reaching call n. An operation the check never uses
      // ends at n = 1.
      for (uint64_t n = 1;; ++n) {
        MemoryItem item(bytes);
        StreamHolder faulty(FaultyStream::Wrap(item.stream(), false));
        auto* stream = static_cast<FaultyStream*>(faulty.get());
        stream->FailAt(op, n);
        int error = 0;
        const int verdict = check(stream, kWholeStream, &error);
        const uint64_t calls = op == FaultyStream::kRead   ? stream->reads
                               : op == FaultyStream::kSeek ? stream->seeks
                               : op == FaultyStream::kSize ? stream->sizes
                                                           : stream->tells;
        if (calls < n) {
          // The failure was never reached: the clean verdict.
          EXPECT_EQ(verdict, 1);
          EXPECT_EQ(error, 0);
          break;
        }
        SCOPED_TRACE(testing::Message() << "op " << op << " call " << n);
        EXPECT_EQ(error, 1);
        uint64_t position = 99;
        // Asks the wrapped stream directly, so the planned failure cannot affect the answer.
        ASSERT_EQ(StreamTell(item.stream(), &position), 1);
        // A failed seek in mid-check is followed by the seek back, so n is below the count. If n
        // equals the count, the failing seek was the last one, and then the position is not
        // checked.
        const bool finalSeek = op == FaultyStream::kSeek && n == stream->seeks;
        if (op == FaultyStream::kRead) {
          EXPECT_EQ(verdict, 0);
          EXPECT_EQ(position, 0u);
        } else if (finalSeek) {
          EXPECT_EQ(verdict, 1);  // a failed seek back does not change the verdict
        } else if (op == FaultyStream::kSeek) {
          EXPECT_EQ(verdict, 0);
          EXPECT_EQ(position, 0u);
        } else {
          EXPECT_EQ(verdict, 0);
          EXPECT_EQ(position, 0u);  // not moved at all
        }
      }
    }
  }
}

// A header layout with the sizes expected from it. headerBytes covers the info header, masks and
// colour table but not the 14-byte file header.
struct HeaderCase {
  const char* name;
  test::BmpLayout layout;
  uint32_t headerBytes;  // 0: refused
  uint32_t imageBytes;
};

// Test names, not bytes, in failure messages.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

test::BmpLayout BitmapLayout(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                   uint32_t clrUsed = 0) {
  test::BmpLayout layout;
  layout.width = width;
  layout.height = height;
  layout.bitCount = bits;
  layout.compression = compression;
  layout.clrUsed = clrUsed;
  return layout;
}

// Takes the layout by value, so a case can change one field within the table without touching
// another case.
test::BmpLayout With(test::BmpLayout layout, void (*change)(test::BmpLayout&)) {
  change(layout);
  return layout;
}

// The header is 40 bytes, plus 12 for bit-field masks, plus 4 per colour: 4 bits with no count
// given means 16 colours and 104 bytes. The refused overflow cases sit just at 32 bits: 0x40000000
// colours of 4 bytes, or 0x08000000 pixels of 32 bits, both make 2^32.
std::vector<HeaderCase> HeaderCases() {
  return {
      {"OneBit", BitmapLayout(9, 3, 1), 48, 12},
      {"FourBitClrUsed0", BitmapLayout(5, 2, 4), 104, 8},
      {"EightBitClrUsed16", BitmapLayout(5, 2, 8, 0, 16), 104, 16},
      {"EightBitClrUsed0", BitmapLayout(4, 1, 8), 1064, 4},
      {"SixteenBitfields", BitmapLayout(3, 2, 16, 3), 52, 16},
      {"SixteenPlain", BitmapLayout(3, 2, 16), 40, 16},
      {"TwentyFour", BitmapLayout(3, 2, 24), 40, 24},
      {"TwentyFourClrUsed2", BitmapLayout(3, 2, 24, 0, 2), 48, 24},
      {"ThirtyTwoBitfields", BitmapLayout(3, -2, 32, 3), 52, 24},
      {"Rle8BottomUp", With(BitmapLayout(4, 2, 8, 1), [](test::BmpLayout& s) { s.sizeImage = 10; }), 1064, 10},
      {"Rle4BottomUp", With(BitmapLayout(4, 2, 4, 2), [](test::BmpLayout& s) { s.sizeImage = 6; }), 104, 6},
      {"SizeImageLarger", With(BitmapLayout(3, 2, 24), [](test::BmpLayout& s) { s.sizeImage = 100; }), 40, 24},
      {"Rle8TopDown", With(BitmapLayout(4, -2, 8, 1), [](test::BmpLayout& s) { s.sizeImage = 10; }), 0, 0},
      {"Rle8WithFourBits", With(BitmapLayout(4, 2, 4, 1), [](test::BmpLayout& s) { s.sizeImage = 10; }), 0, 0},
      {"Rle4WithEightBits", With(BitmapLayout(4, 2, 8, 2), [](test::BmpLayout& s) { s.sizeImage = 10; }), 0, 0},
      {"RleSizeImage0", BitmapLayout(4, 2, 8, 1), 0, 0},
      {"Header124", With(BitmapLayout(3, 2, 24), [](test::BmpLayout& s) { s.infoSize = 124; }), 0, 0},
      {"Header12", With(BitmapLayout(3, 2, 24), [](test::BmpLayout& s) { s.infoSize = 12; }), 0, 0},
      {"TwoBits", BitmapLayout(3, 2, 2), 0, 0},
      {"TwentyFourBitfields", BitmapLayout(3, 2, 24, 3), 0, 0},
      {"EightBitfields", BitmapLayout(3, 2, 8, 3), 0, 0},
      {"Compression4", BitmapLayout(3, 2, 24, 4), 0, 0},
      {"HeightZero", BitmapLayout(3, 0, 24), 0, 0},
      {"HeightMinimum", BitmapLayout(3, INT32_MIN, 24), 0, 0},
      {"WidthZero", BitmapLayout(0, 2, 24), 0, 0},
      {"WidthNegative", BitmapLayout(-3, 2, 24), 0, 0},
      {"TwoPlanes", With(BitmapLayout(3, 2, 24), [](test::BmpLayout& s) { s.planes = 2; }), 0, 0},
      {"ClrUsedOverflows", BitmapLayout(3, 2, 8, 0, 0x40000000), 0, 0},
      {"RowBitsOverflow", BitmapLayout(0x08000000, 1, 32), 0, 0},
      {"ImageOverflows", BitmapLayout(0x10000, 0x10000, 32), 0, 0},
      {"SizeImageTooSmall", With(BitmapLayout(3, 2, 24), [](test::BmpLayout& s) { s.sizeImage = 23; }), 0, 0},
  };
}

class BitmapHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(BitmapHeaderTest, SizesOrRefusal) {
  const HeaderCase& c = GetParam();
  const Bytes file = test::BuildBmp(c.layout);
  // Skips the 14-byte file header; both functions take a pointer to the info header.
  EXPECT_EQ(BitmapHeaderSize(file.data() + 14), c.headerBytes);
  EXPECT_EQ(BitmapImageSize(file.data() + 14), c.imageBytes);
}

INSTANTIATE_TEST_SUITE_P(Headers, BitmapHeaderTest, ::testing::ValuesIn(HeaderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BitmapCheckTest, StreamAndMemoryAgree) {
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    test::BmpLayout layout = c.layout;
    if (c.imageBytes != 0 || c.headerBytes != 0) {
      // Works back from the header size to the number of colours: 104 gives (104 - 40) / 4 = 16,
      // and 52 with masks gives 0.
      layout.palette.assign((c.headerBytes - 40 - (layout.compression == 3 ? 12 : 0)) / 4, 0);
      if (layout.compression == 3) layout.masks = {0xF800, 0x07E0, 0x001F};
      layout.pixelData.assign(c.imageBytes, 0);
    }
    const Bytes file = test::BuildBmp(layout);
    const int expected = c.headerBytes != 0 ? 1 : 0;
    int error = 3;
    EXPECT_EQ(BitmapCheckMemory(file.data(), file.size(), &error), expected);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(RunAt(BitmapCheck, file, kWholeStream, &error), expected);
    if (expected) {
      // One byte less must be refused, which shows that the sizes in the table are exact and not
      // just upper bounds.
      EXPECT_EQ(BitmapCheckMemory(file.data(), file.size() - 1, &error), 0);
      EXPECT_EQ(RunAt(BitmapCheck, file, file.size() - 1, &error), 0);
    }
  }
}

// The pixels follow the colour table directly, whatever bfOffBits says.
TEST(BitmapCheckTest, OffsetPastAGapIsIgnored) {
  Bytes file = Bmp24(2, 2);
  // Sets the low byte of the offset field, so the offset is at least 200 in a file of only 70
  // bytes.
  file[10] = 200;
  int error = 0;
  EXPECT_EQ(BitmapCheckMemory(file.data(), file.size(), &error), 1);
  EXPECT_EQ(RunAt(BitmapCheck, file, kWholeStream, &error), 1);
}

}  // namespace
}  // namespace norvane
