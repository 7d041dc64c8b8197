// The writers that take a decoded picture as it is, against the writers of
// BMP file images that pictures used to travel as: for the same picture the
// BMP bytes are the same and the PNGs differ in their time stamps only. And
// the one output step, driven by a small writer of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/message.h"
#include "formats/protocol/item_bytes.h"
#include "output/bitmap.h"
#include "output/written_output.h"
#include "output/image_readers.h"
#include "output/output_job.h"
#include "output/png_encoder.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using Bytes = std::vector<uint8_t>;

struct PictureCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t bits;
  int alpha;  // 32 bits: -1 varying, else every fourth byte
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

Picture MakePicture(const PictureCase& c) {
  Picture picture;
  picture.width = c.width;
  picture.height = c.height;
  picture.bitCount = c.bits;
  if (c.bits <= 8) {
    const size_t entries = size_t{1} << c.bits;
    EXPECT_TRUE(picture.palette.Allocate(4 * entries));
    // The fourth bytes are not all zero: they must travel as they are.
    for (size_t i = 0; i < 4 * entries; ++i) picture.palette.data()[i] = static_cast<uint8_t>(i * 37 + 5);
  }
  const size_t size = static_cast<size_t>(picture.Stride() * c.height);
  EXPECT_TRUE(picture.pixels.Allocate(size));
  const size_t rowBytes = (size_t{c.bits} * c.width + 7) / 8;
  for (uint32_t r = 0; r < c.height; ++r) {
    uint8_t* row = picture.pixels.data() + picture.Stride() * r;
    for (size_t b = 0; b < picture.Stride(); ++b) {
      // Padding is zero, as every decoder leaves it.
      row[b] = b < rowBytes ? static_cast<uint8_t>((b * 13 + r * 71) ^ (b >> 3)) : 0;
      if (c.bits == 32 && b % 4 == 3 && c.alpha >= 0) row[b] = static_cast<uint8_t>(c.alpha);
    }
    // An odd 4-bit width leaves the low half of the last byte unused.
    if (c.bits == 4 && c.width % 2 == 1) row[rowBytes - 1] &= 0xF0;
  }
  return picture;
}

// The BMP file image the image modules used to hand out for the picture.
Bytes FileImageOf(const Picture& picture) { return test::PictureFileImage(picture); }

class PictureWritersTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureWritersTest, WriteWhatTheFileImageWritersWrote) {
  const Picture picture = MakePicture(GetParam());
  const Bytes image = FileImageOf(picture);

  test::SinkStream fromPicture, fromImage;
  ASSERT_EQ(PictureWriteBmp(fromPicture.stream(), picture), 1);
  ASSERT_EQ(BitmapWriteMemory(fromImage.stream(), image.data(), image.size()), 1);
  EXPECT_TRUE(fromPicture.Written() == fromImage.Written()) << "BMP";

  for (const int level : {0, 6}) {
    test::SinkStream pngPicture, pngImage;
    ASSERT_EQ(PngWritePicture(pngPicture.stream(), picture, level), 1);
    ASSERT_EQ(PngWriteMemory(pngImage.stream(), image.data(), image.size(), level), 1);
    EXPECT_TRUE(test::PngWithoutTimeStamps(pngPicture.Written()) ==
                test::PngWithoutTimeStamps(pngImage.Written()))
        << "PNG level " << level;
  }
  int noError = 0;
  EXPECT_EQ(PictureHasAlpha(picture), BitmapHasAlphaMemory(image.data(), image.size(), &noError));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureWritersTest,
    ::testing::Values(PictureCase{"FourBitOddWidth", 5, 3, 4, 0},
                      PictureCase{"EightBit", 13, 7, 8, 0},
                      PictureCase{"TwentyFourBitPadded", 11, 6, 24, 0},
                      PictureCase{"AlphaVarying", 37, 23, 32, -1},
                      PictureCase{"AlphaAllOpaque", 9, 4, 32, 255},
                      PictureCase{"AlphaAllClear", 9, 4, 32, 0},
                      PictureCase{"AlphaAllHalf", 3, 2, 32, 128},
                      // Opaque rows repacked in several pieces.
                      PictureCase{"OpaqueWide", 1921, 40, 32, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PictureWritersTest, PicturesTheyCannotWrite) {
  test::SinkStream sink;
  Stream* out = sink.stream();
  EXPECT_EQ(PictureWriteBmp(out, Picture{}), 0);
  EXPECT_EQ(PngWritePicture(out, Picture{}, 6), 0);
  Picture noPalette = MakePicture({"", 4, 2, 8, 0});
  noPalette.palette.Reset();
  EXPECT_EQ(PictureWriteBmp(out, noPalette), 0);
  EXPECT_EQ(PngWritePicture(out, noPalette, 6), 0);
  Picture shortRows = MakePicture({"", 4, 2, 24, 0});
  ASSERT_TRUE(shortRows.pixels.Allocate(static_cast<size_t>(shortRows.Stride())));
  EXPECT_EQ(PictureWriteBmp(out, shortRows), 0);
  EXPECT_EQ(PngWritePicture(out, shortRows, 6), 0);
  Picture sixteen = MakePicture({"", 4, 2, 24, 0});
  sixteen.bitCount = 16;
  EXPECT_EQ(PictureWriteBmp(out, sixteen), 0);
  EXPECT_EQ(PngWritePicture(out, sixteen, 6), 0);
  EXPECT_TRUE(sink.Written().empty());
  EXPECT_EQ(PictureWriteBmp(nullptr, MakePicture({"", 4, 2, 24, 0})), 0);
}

// ---- The one output step ----

const OutputTexts kSoundTexts{"no stream", "no name/", true, "cannot make/"};

// A content of a few bytes that fails when told to, with its own message.
class SmallWriter final : public ContentWriter {
 public:
  bool fail = false;
  int writes = 0;
  int Write(Stream* output, ErrorContext* errorContext) override {
    ++writes;
    if (fail) {
      ErrorContextSetError(errorContext, "writer failed");
      return 0;
    }
    return StreamWriteExact(output, "tone", 4);
  }
  const char* Extension() const override { return ".snd"; }
  const OutputTexts& Texts() const override { return kSoundTexts; }
};

TEST(WrittenOutputTest, WritesNamesCountsAndStamps) {
  test::OutputJob job("written_output");
  SmallWriter writer;
  const FileTime time{0x12345678, 0x01C8A000};
  ASSERT_EQ(WrittenOutput(job.paths(), "voice.dwv", writer, nullptr, &time, job.sink(), job.errors()), 1);
  EXPECT_EQ(job.Message(), "");
  EXPECT_EQ(job.Files(), std::vector<std::string>{"out/voice.snd"});
  EXPECT_EQ(test::ReadFileBytes(job.Out("voice.snd")), (Bytes{'t', 'o', 'n', 'e'}));
  ASSERT_EQ(job.recorder.destinations.size(), 1u);
  EXPECT_EQ(job.Destination(0), job.Out("voice.snd"));
  EXPECT_EQ(job.sink()->filesWritten, 1u);
  // A taken name is never replaced.
  ASSERT_EQ(WrittenOutput(job.paths(), "voice.dwv", writer, nullptr, nullptr, job.sink(), job.errors()), 1);
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/_voice.snd", "out/voice.snd"}));
}

TEST(WrittenOutputTest, AFailedWriteLeavesNothingAndKeepsTheWritersMessage) {
  test::OutputJob job("written_output");
  SmallWriter writer;
  writer.fail = true;
  EXPECT_EQ(WrittenOutput(job.paths(), "voice.dwv", writer, nullptr, nullptr, job.sink(), job.errors()), 0);
  EXPECT_EQ(job.Message(), "writer failed");
  EXPECT_TRUE(job.Files().empty());
  EXPECT_EQ(job.sink()->filesWritten, 0u);
  // A writer that records nothing gets the step's message with the path.
  test::OutputJob quiet("written_output");
  class Quiet final : public ContentWriter {
   public:
    int Write(Stream*, ErrorContext*) override { return 0; }
    const char* Extension() const override { return ".snd"; }
    const OutputTexts& Texts() const override { return kSoundTexts; }
  } silent;
  WrittenOutputParts parts;
  ASSERT_EQ(WrittenOutputBegin(&parts, quiet.paths(), "voice.dwv", silent.Extension(),
                               silent.Texts(), "write failed: ", nullptr, nullptr, quiet.sink(),
                               quiet.errors()),
            OutputBegin::kReady);
  const bool written = silent.Write(parts.output.get(), quiet.errors()) != 0;
  EXPECT_EQ(WrittenOutputEnd(&parts, written, nullptr, quiet.sink(), quiet.errors()), 0);
  EXPECT_EQ(quiet.Message(), "write failed: " + test::Utf8(quiet.recorder.destinations.at(0)));
  EXPECT_TRUE(quiet.Files().empty());
}

TEST(WrittenOutputTest, NameAndStreamFailuresUseTheWritersTexts) {
  test::OutputJob job("written_output");
  PathManager bare{};
  ASSERT_EQ(PathManagerInit(&bare), 1);
  ASSERT_EQ(PathManagerSetRoot(&bare, job.folder.sjis().c_str()), 1);  // no relative folder
  SmallWriter writer;
  EXPECT_EQ(WrittenOutput(&bare, "voice.dwv", writer, nullptr, nullptr, job.sink(), job.errors()), 0);
  PathManagerRelease(&bare);
  EXPECT_EQ(job.Message(), "no name/voice.dwv");
  EXPECT_EQ(writer.writes, 0);
  EXPECT_TRUE(job.recorder.destinations.empty());

  test::OutputJob again("written_output");
  MemSeamFailAt(1);
  const int result = WrittenOutput(again.paths(), "voice.dwv", writer, nullptr, nullptr, again.sink(),
                                   again.errors());
  MemSeamFailAt(0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(again.Message(), "no stream");
  EXPECT_EQ(writer.writes, 0);
  EXPECT_TRUE(again.Files().empty());
}

}  // namespace
}  // namespace norvane
