/*
 * Tests how ImageOutput and BitmapMemberOutput turn one picture into a BMP or PNG file: the format
 * chosen, the destination name, the messages, and what is left on disk after a failure. A test
 * builds BMP bytes in memory and wraps them in a MemoryItem, then either decodes them for
 * ImageOutput or passes the stream to BitmapMemberOutput. An OutputJob supplies paths, settings,
 * sink and error receiver, and the wanted format is put into its recorder before the call. Written
 * files are decoded again and compared with the source.
 */
#include "output/image_output.h"

#include <gtest/gtest.h>

#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "output/written_output.h"
#include "output/image_readers.h"
#include "output/output_job.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#endif

namespace norvane {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BmpLayout;
using test::OutputJob;

// Builds a whole BMP file from values listed top row first, left to right. A negative height makes
// a top-down file, and PackRows gets the same sign, so the picture looks the same either way.
// Values are palette indices up to 8 bits, 0xRRGGBB at 24 and 0xAARRGGBB at 32.
Bytes BmpOf(uint32_t width, int32_t height, uint16_t bits, const std::vector<uint32_t>& values) {
  BmpLayout layout;
  layout.width = static_cast<int32_t>(width);
  layout.height = height;
  layout.bitCount = bits;
  if (bits <= 8) {
    // From entry 1 on, the three channels of a colour differ, so swapped channels or a wrong index
    // show up: entry 2 is 0x020406, red 2, green 4, blue 6.
    for (uint32_t i = 0; i < (1u << bits); ++i) layout.palette.push_back(i * 0x010203);
  }
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  layout.pixelData = test::PackRows(width, rows, bits, height < 0, values);
  return test::BuildBmp(layout);
}

// The alpha starts at alphaBase and grows by alphaStep, wrapping at 256; a step of 0 gives the
// whole picture one alpha. Argb(6, 40, 0) has the alphas 0, 40, 80, 120, 160 and 200, and its
// third value is 0x50141618.
std::vector<uint32_t> Argb(uint32_t count, uint32_t alphaStep, uint32_t alphaBase) {
  std::vector<uint32_t> values;
  for (uint32_t i = 0; i < count; ++i) {
    values.push_back((((alphaBase + i * alphaStep) & 0xFF) << 24) | ((i * 0x0A0B0C) & 0xFFFFFF));
  }
  return values;
}

// The picture the item's BMP file holds, as a decoder would hand it out.
norvane::Picture PictureOf(test::MemoryItem& item) {
  // Reads the whole stream and then rewinds it, so the same item can be decoded again and
  // ExpectAtStart still holds afterwards. A failed check here is recorded but does not stop the
  // test.
  Bytes bytes(static_cast<size_t>(item.size()));
  EXPECT_EQ(StreamRead(item.stream(), bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  EXPECT_EQ(StreamSeek(item.stream(), 0, StreamSeekBegin), 1);
  norvane::Picture picture;
  EXPECT_TRUE(test::PictureFromBmp(bytes, &picture));
  return picture;
}

int WriteItem(OutputJob& job, const char* name, test::MemoryItem& item, const FileTime* time = nullptr) {
  return ImageOutput(job.paths(), name, PictureOf(item), time, job.settings(), job.sink(), job.errors());
}

void ExpectAtStart(test::MemoryItem& item) {
  uint64_t at = 99;
  ASSERT_EQ(StreamTell(item.stream(), &at), 1);
  EXPECT_EQ(at, 0u);
}

struct ChoiceCase {
  const char* name;
  int choice;
  Bytes picture;
  const char* file;  // below out/
  int bmpBits;       // 0: a PNG is expected
  int pngColourType;
  int pngDepth;
};

// Test names, not bytes, in failure messages.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

std::vector<ChoiceCase> ChoiceCases() {
  const Bytes alpha = BmpOf(3, 2, 32, Argb(6, 40, 0));
  const Bytes clear = BmpOf(3, 2, 32, Argb(6, 0, 0));
  const Bytes opaque = BmpOf(3, 2, 32, Argb(6, 0, 255));
  const Bytes half = BmpOf(3, 2, 32, Argb(6, 0, 128));
  const Bytes rgb = BmpOf(3, -2, 24, Argb(6, 0, 0));
  // Five 4-bit pixels take two and a half bytes, so this case covers a half-used byte and the
  // padding to a 4-byte row.
  const Bytes four = BmpOf(5, 3, 4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  return {
      {"BmpKeepsAlpha", 0, alpha, "p.bmp", 32, 0, 0},
      {"BmpClearAlphaAs24", 0, clear, "p.bmp", 24, 0, 0},
      {"BmpHalfAlphaAs32", 0, half, "p.bmp", 32, 0, 0},
      {"PngFourBit", 1, four, "p.png", 0, 3, 4},
      {"PngRgb", 1, rgb, "p.png", 0, 2, 8},
      {"PngOpaque32AsRgb", 1, opaque, "p.png", 0, 2, 8},
      {"AlphaOnlyWithAlpha", 2, alpha, "p.png", 0, 6, 8},
      {"AlphaOnly24", 2, rgb, "p.bmp", 24, 0, 0},
      {"AlphaOnlyOpaque32", 2, opaque, "p.bmp", 24, 0, 0},
      {"AlphaOnlyFourBit", 2, four, "p.bmp", 4, 0, 0},
  };
}

class ImageOutputChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ImageOutputChoiceTest, FormatByChoice) {
  const ChoiceCase& c = GetParam();
  OutputJob job("image_output");
  job.recorder.imageFormat = c.choice;
  test::MemoryItem item(c.picture);
  // The item is called p.dat and the expected files are p.bmp or p.png, so the extension given is
  // replaced, not extended.
  ASSERT_EQ(WriteItem(job, "p.dat", item), 1) << job.Message();
  EXPECT_EQ(job.Message(), "");
  EXPECT_EQ(job.Files(), (std::vector<std::string>{std::string("out/") + c.file}));
  EXPECT_EQ(job.sink()->filesWritten, 1u);
  ASSERT_EQ(job.recorder.destinations.size(), 1u);
  EXPECT_EQ(job.Destination(0), job.Out(c.file));
  ExpectAtStart(item);

  const Bytes written = test::ReadFileBytes(job.Out(c.file));
  test::BmpHeaders headers;
  test::Picture source, picture;
  // The source goes through the same reader as a written BMP, so both sides of the comparison hold
  // the same kind of values. The second ReadBmp fills headers again, and the bit count checked is
  // that of the written file.
  ASSERT_TRUE(test::ReadBmp(c.picture, &headers, &source));
  if (c.bmpBits != 0) {
    ASSERT_TRUE(test::ReadBmp(written, &headers, &picture));
    EXPECT_EQ(headers.bitCount, c.bmpBits);
  } else {
    test::PngFile png;
    ASSERT_TRUE(test::ReadPng(written, &png));
    EXPECT_EQ(png.colourType, c.pngColourType);
    EXPECT_EQ(png.bitDepth, c.pngDepth);
    EXPECT_TRUE(test::PngcheckAccepts(job.Out(c.file)));
    picture = png.picture;
  }
  // Alpha survives only where it says something.
  std::vector<uint32_t> expected = source.Rgba();
  // These formats store no alpha, and the readers report 255 for them. The source of
  // BmpClearAlphaAs24 has alpha 0 in each pixel, so without this step its colours would match but
  // its alphas would not.
  if (c.bmpBits == 24 || c.pngColourType == 2) {
    for (uint32_t& v : expected) v |= 0xFF;
  }
  EXPECT_EQ(picture.Rgba(), expected);
}

INSTANTIATE_TEST_SUITE_P(Choices, ImageOutputChoiceTest, ::testing::ValuesIn(ChoiceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageOutputTest, ItemNameWithFolders) {
  OutputJob job("image_output");
  test::MemoryItem item(BmpOf(2, 2, 24, {1, 2, 3, 4}));
  ASSERT_EQ(WriteItem(job, "ev\\op_abm00003", item), 1);
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/ev/op_abm00003.bmp"}));
  job.recorder.imageFormat = 1;
  ASSERT_EQ(WriteItem(job, "ev\\op_abm00003", item), 1);
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/ev/op_abm00003.bmp", "out/ev/op_abm00003.png"}));
  // A taken name is never replaced.
  ASSERT_EQ(WriteItem(job, "ev\\op_abm00003", item), 1);
  // The second PNG gets a name of its own: there are three files although two of the writes asked
  // for the same one. The test leaves the new name open.
  EXPECT_EQ(job.Files().size(), 3u);
  EXPECT_EQ(job.sink()->filesWritten, 3u);
}

TEST(ImageOutputTest, UnknownChoiceWritesNothing) {
  // The number in the message has eight upper-case hexadecimal digits, so -1 appears in two's
  // complement as FFFFFFFF.
  const std::vector<std::pair<int, std::string>> cases = {{7, "00000007"}, {-1, "FFFFFFFF"}, {3, "00000003"}};
  for (const auto& [choice, digits] : cases) {
    OutputJob job("image_output");
    job.recorder.imageFormat = choice;
    test::MemoryItem item(BmpOf(2, 2, 24, {1, 2, 3, 4}));
    EXPECT_EQ(WriteItem(job, "p", item), 0);
    EXPECT_EQ(job.Message(), "不明なフォーマット指定(画像出力): " + digits);
    EXPECT_TRUE(job.Files().empty());
    EXPECT_EQ(job.sink()->filesWritten, 0u);
    ExpectAtStart(item);
  }
}

// The default settings: every picture as BMP; PNG at level 9.
TEST(ImageOutputTest, SettingsDefaults) {
  OutputJob job("image_output");
  // A sink straight from ProgressSinkCreate and default-constructed OutputSettings stand in for
  // those of the job, so the results show the built-in defaults.
  ProgressSink* bare = ProgressSinkCreate();
  ASSERT_NE(bare, nullptr);
  test::MemoryItem item(BmpOf(8, 8, 32, Argb(64, 3, 1)));
  OutputSettings settings;
  ASSERT_EQ(ImageOutput(job.paths(), "p", PictureOf(item), nullptr, settings, bare, job.errors()), 1);
  settings.imageFormat = kImageFormatPng;
  ASSERT_EQ(ImageOutput(job.paths(), "p", PictureOf(item), nullptr, settings, bare, job.errors()), 1);
  EXPECT_EQ(bare->filesWritten, 2u);
  ProgressSinkDestroy(bare);
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/p.bmp", "out/p.png"}));
  const Bytes png = test::ReadFileBytes(job.Out("p.png"));
  // zlib's header in the first IDAT: FLEVEL 3 is what levels 7 to 9 write.
  size_t at = 8;
  // Walks the chunks: 4 bytes of length, 4 of type, the data and 4 of checksum, hence 12 + length
  // per step. IHDR has 13 data bytes, so the first step goes from 8 to 33.
  while (std::string(png.begin() + at + 4, png.begin() + at + 8) != "IDAT") {
    at += 12 + ((png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3]);
  }
  // The chunk's data starts at at + 8 with zlib's CMF byte; the FLG byte follows, and its top two
  // bits are FLEVEL.
  EXPECT_EQ(png[at + 9] >> 6, 3);
}

TEST(ImageOutputTest, MissingArguments) {
  OutputJob job("image_output");
  test::MemoryItem item(BmpOf(2, 2, 24, {1, 2, 3, 4}));
  // A missing argument gives 0 without a message, unlike a path that cannot be settled, which
  // NoOutputPath expects to be reported.
  EXPECT_EQ(ImageOutput(nullptr, "p", PictureOf(item), nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(ImageOutput(job.paths(), nullptr, PictureOf(item), nullptr, job.settings(), job.sink(), job.errors()), 0);
  // A picture without rows is like a missing item.
  EXPECT_EQ(ImageOutput(job.paths(), "p", norvane::Picture{}, nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(BitmapMemberOutput(nullptr, "p", item.stream(), kWholeStream, nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(BitmapMemberOutput(job.paths(), nullptr, item.stream(), kWholeStream, nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(BitmapMemberOutput(job.paths(), "p", nullptr, kWholeStream, nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(job.Message(), "");
  EXPECT_TRUE(job.Files().empty());
}

TEST(ImageOutputTest, NoOutputPath) {
  OutputJob job("image_output");
  PathManager bare{};
  ASSERT_EQ(PathManagerInit(&bare), 1);
  ASSERT_EQ(PathManagerSetRoot(&bare, job.folder.sjis().c_str()), 1);  // no relative folder
  test::MemoryItem item(BmpOf(2, 2, 24, {1, 2, 3, 4}));
  EXPECT_EQ(ImageOutput(&bare, "p", PictureOf(item), nullptr, job.settings(), job.sink(), job.errors()), 0);
  PathManagerRelease(&bare);
  EXPECT_EQ(job.Message(), "出力パスの確定エラー(画像出力)");
  EXPECT_EQ(job.sink()->filesWritten, 0u);
}

// Only a BMP member is read from a stream, so only its reading can fail.
TEST(ImageOutputTest, AlphaTestReadFailure) {
  OutputJob job("image_output");
  // Choice 2 with a 32-bit bitmap makes the alpha channel be examined. The first read fails, so
  // the error belongs to that examination and the message names no destination.
  job.recorder.imageFormat = 2;
  test::MemoryItem item(BmpOf(2, 2, 32, Argb(4, 9, 0)));
  StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
  static_cast<test::FaultyStream*>(faulty.get())->FailAt(test::FaultyStream::kRead, 1);
  EXPECT_EQ(BitmapMemberOutput(job.paths(), "p", faulty.get(), kWholeStream, nullptr, job.settings(), job.sink(),
                               job.errors()),
            0);
  EXPECT_EQ(job.Message(), "ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)");
  EXPECT_TRUE(job.Files().empty());
  ExpectAtStart(item);
}

// A BMP member whose stream cannot be put back after it was loaded: the BMP
// file is written all the same, while the PNG and the alpha test fail.
TEST(ImageOutputTest, AFailedSeekBackAfterTheLoad) {
  const struct {
    int choice;
    int result;
    const char* message;  // before the destination
  } cases[] = {
      {0, 1, ""},
      {1, 0, "ストリームへの出力エラー(画像出力): "},
      {2, 0, "ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)"},
  };
  const Bytes bmp = BmpOf(2, 2, 32, Argb(4, 9, 0));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    // A first run without failures counts the seeks, and the second run repeats it with the last
    // of them failing. The position is measured, not fixed, so the test follows changes in how
    // often the code seeks. Both runs need the same bitmap and choice for the number to fit.
    OutputJob counted("image_output");
    counted.recorder.imageFormat = c.choice;
    test::MemoryItem first(bmp);
    StreamHolder counting(test::FaultyStream::Wrap(first.stream(), false));
    ASSERT_EQ(BitmapMemberOutput(counted.paths(), "p", counting.get(), kWholeStream, nullptr,
                                 counted.settings(), counted.sink(), counted.errors()),
              1);
    const uint64_t lastSeek = static_cast<test::FaultyStream*>(counting.get())->seeks;
    ASSERT_GT(lastSeek, 0u);

    OutputJob job("image_output");
    job.recorder.imageFormat = c.choice;
    test::MemoryItem item(bmp);
    StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
    static_cast<test::FaultyStream*>(faulty.get())->FailAt(test::FaultyStream::kSeek, lastSeek);
    EXPECT_EQ(BitmapMemberOutput(job.paths(), "p", faulty.get(), kWholeStream, nullptr,
                                 job.settings(), job.sink(), job.errors()),
              c.result);
    if (c.result == 1) {
      EXPECT_EQ(job.Message(), "");
      EXPECT_EQ(job.Files(), std::vector<std::string>{"out/p.bmp"});
    } else {
      const std::string destination =
          job.recorder.destinations.empty() ? "" : test::Utf8(job.recorder.destinations.at(0));
      EXPECT_EQ(job.Message(), c.message + (c.choice == 1 ? destination : ""));
      EXPECT_TRUE(job.Files().empty());
    }
  }
}

// A writer that fails after the file was opened leaves the file and counts
// nothing, for both formats.
// A picture that cannot be written leaves nothing: no file under its name,
// no temporary file, no folder made for it.
TEST(ImageOutputTest, WriterFailureLeavesNoFile) {
  for (int choice : {0, 1}) {
    OutputJob job("image_output");
    job.recorder.imageFormat = choice;
    test::MemoryItem item(BmpOf(2, 2, 24, {1, 2, 3, 4}));
    StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
    // The check's header read passes; the loading of the pixels fails.
    static_cast<test::FaultyStream*>(faulty.get())->FailAt(test::FaultyStream::kRead, 3);
    EXPECT_EQ(BitmapMemberOutput(job.paths(), "p", faulty.get(), kWholeStream, nullptr, job.settings(), job.sink(), job.errors()),
              0);
    const std::string file = choice == 0 ? "p.bmp" : "p.png";
    EXPECT_EQ(job.recorder.destinations, std::vector<std::string>{test::SjisFromNative(job.Out(file))});
    EXPECT_EQ(job.Message(), "ストリームへの出力エラー(画像出力): " + test::Utf8(job.recorder.destinations.at(0)));
    EXPECT_TRUE(job.Files().empty());
    EXPECT_FALSE(std::filesystem::exists(job.folder / "out"));
    EXPECT_EQ(job.sink()->filesWritten, 0u);
    ExpectAtStart(item);
  }
}

// Every allocation failure ends in one of the table's messages, never in a
// crash or a counted file.
TEST(ImageOutputTest, AllocationFailures) {
  const std::set<std::string> allowed = {"出力ファイルストリームの構築エラー(画像出力)",
                                         "出力パスの確定エラー(画像出力)",
                                         "ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)",
                                         "出力ファイルストリームのオープンエラー(画像出力): ",
                                         "ストリームへの出力エラー(画像出力): "};
  std::set<std::string> seen;
  for (const bool member : {false, true}) {
  for (int choice : {0, 1, 2}) {
    // Fails the first allocation, then the second, and so on. Once a run makes fewer than n
    // allocations, the failure was not reached, so that run must succeed and the loop ends. This
    // needs no knowledge of how many allocations there are.
    for (uint64_t n = 1;; ++n) {
      OutputJob job("image_output");
      job.recorder.imageFormat = choice;
      test::MemoryItem item(BmpOf(3, 2, 32, Argb(6, 40, 0)));
      norvane::Picture picture = PictureOf(item);
      // Armed after the job, item and picture are built, so the failure hits the call under test
      // and not the setup.
      MemSeamFailAt(n);
      const int result =
          member ? BitmapMemberOutput(job.paths(), "p", item.stream(), kWholeStream, nullptr, job.settings(), job.sink(), job.errors())
                 : ImageOutput(job.paths(), "p", std::move(picture), nullptr, job.settings(), job.sink(), job.errors());
      const uint64_t count = MemSeamCount();
      MemSeamFailAt(0);
      if (count < n) {
        EXPECT_EQ(result, 1);
        break;
      }
      ExpectAtStart(item);
      if (result == 1) continue;  // the failure hit a step that has a fallback
      std::string message = job.Message();
      // Cuts the message after the colon and space, because the table holds the fixed part and not
      // the destination behind it.
      const size_t colon = message.find(": ");
      if (colon != std::string::npos) message = message.substr(0, colon + 2);
      EXPECT_TRUE(allowed.count(message) != 0) << "call " << n << ": " << job.Message();
      seen.insert(message);
      EXPECT_EQ(job.sink()->filesWritten, 0u);
    }
  }
  }
  // Guards against a loop that passes without provoking anything: these two failures must turn up
  // at least once.
  EXPECT_TRUE(seen.count("出力ファイルストリームの構築エラー(画像出力)"));
  EXPECT_TRUE(seen.count("ストリームへの出力エラー(画像出力): "));
}

TEST(ImageOutputTest, CreationTimeFromTheItem) {
  OutputJob job("image_output");
  test::MemoryItem item(BmpOf(2, 2, 24, {1, 2, 3, 4}));
  const FileTime time{0x12345678, 0x01C8A000};  // 2008
  ASSERT_EQ(WriteItem(job, "p", item, &time), 1);
#ifdef _WIN32
  // Wine keeps no creation time of its own on a Unix file system.
  if (GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "Wine cannot set creation times";
  }
  const std::wstring path = job.Out("p.bmp").wstring();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME created{}, written{};
  ASSERT_TRUE(GetFileTime(file, &created, nullptr, &written));
  CloseHandle(file);
  EXPECT_EQ(created.dwLowDateTime, time.lowDateTime);
  EXPECT_EQ(created.dwHighDateTime, time.highDateTime);
  EXPECT_GT(written.dwHighDateTime, time.highDateTime);  // the time of writing
#else
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/p.bmp"}));
#endif
  SetOutputCreationTime(nullptr, &time);
  SetOutputCreationTime("no such file", nullptr);
}

#ifndef _WIN32
// A full disk, imitated by a file size limit: the write fails part-way and
// the part written stays.
TEST(ImageOutputTest, ShortWriteLeavesNoFile) {
  std::vector<uint32_t> values(512 * 512);
  // The multiplier scatters the colours over the 24 bits. The pixels take 512 * 512 * 3 = 786432
  // bytes, far above the limit of 100000 set below.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
  for (int choice : {0, 1}) {
    OutputJob job("image_output");
    job.recorder.imageFormat = choice;
    // Level 0 stores without compressing, so the PNG is sure to pass the limit as well.
    job.recorder.pngLevel = 0;
    test::MemoryItem item(BmpOf(512, 512, 24, values));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ would end the process by default. When it is ignored, a write beyond the limit fails
    // with an error that the code can report.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowers the soft limit and leaves the hard one, so the process may raise it again without
    // privileges.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = WriteItem(job, "p", item);
    // Restored before the checks, because the limit holds for the whole process, including output
    // of the test program itself.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(job.Message(), "ストリームへの出力エラー(画像出力): " + test::Utf8(job.recorder.destinations.at(0)));
    EXPECT_TRUE(job.Files().empty());
    EXPECT_FALSE(std::filesystem::exists(job.folder / "out"));
    EXPECT_EQ(job.sink()->filesWritten, 0u);
  }
}
#endif

}  // namespace
}  // namespace norvane
