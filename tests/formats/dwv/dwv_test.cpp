// The DWV module: recognition, the RIFF WAVE files it writes (read back by
// sox and ffmpeg), the flush rhythm of the sample copy, and every message.
//
// Fixture recipe for the ADPCM cases: a two-tone PCM file synthesised by
// sox is encoded by `sox -e ms-adpcm` or `ffmpeg -c:a adpcm_ms`; its "fmt "
// body becomes the DWV format block and its "data" body the DWV samples.
#include "formats/dwv/dwv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/path_manager.h"
#include "dwv_writer.h"
#include "job/module_table.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using fixtures::DwvBuild;
using fixtures::DwvOptions;
using fixtures::PcmFormat;
using fixtures::WaveFormat;
using fixtures::WaveFormatBlock;
using test::FaultyStream;
using test::MemoryItem;
using test::Utf8;

constexpr uint32_t kMiB = 1024 * 1024;

// Reads a little-endian 32-bit value; the caller must make sure that at + 4 does not pass the end.
// The top byte is cast before its shift because a uint8_t promotes to int, where a value of 0x80
// or more shifted by 24 would not fit.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  // i * 7 alone repeats every 256 bytes, so i >> 9 moves the sequence on by one every 512 bytes.
  // With seed 3 the block starts 3, 10, 17, while byte 512 is 4 instead of 3 again.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  return bytes;
}

std::string MemoryMessage(const std::string& use, uint32_t size) {
  return "メモリの確保に失敗(用途: " + use + ", size:" + std::to_string(size) + "[Byte])";
}

// The RIFF WAVE file the module must write for a format chunk body and samples.
std::vector<uint8_t> ExpectedWave(const std::vector<uint8_t>& format,
                                  const std::vector<uint8_t>& samples) {
  // f and p stay the unpadded sizes, since a RIFF chunk's size field does not count its pad byte.
  const auto f = static_cast<uint32_t>(format.size());
  const auto p = static_cast<uint32_t>(samples.size());
  // The fixed head takes 20 bytes: "RIFF", its size, "WAVE", "fmt " and the format chunk's size.
  std::vector<uint8_t> wave(20);
  std::memcpy(wave.data(), "RIFF", 4);
  // The RIFF size leaves out its own 8-byte chunk header, so the fixed part is 20 of the 28 header
  // bytes, and pad bytes do count. For f = 18 and p = 1101 it is 20 + 18 + 1101 + 1 = 1140, in a
  // file of 1148 bytes.
  fixtures::PutU32Le(wave.data() + 4, 20 + f + (f & 1) + p + (p & 1));
  std::memcpy(wave.data() + 8, "WAVEfmt ", 8);
  fixtures::PutU32Le(wave.data() + 16, f);
  wave.insert(wave.end(), format.begin(), format.end());
  if (f & 1) wave.push_back(0);
  const uint8_t data[8] = {'d',
                           'a',
                           't',
                           'a',
                           static_cast<uint8_t>(p),
                           static_cast<uint8_t>(p >> 8),
                           static_cast<uint8_t>(p >> 16),
                           static_cast<uint8_t>(p >> 24)};
  wave.insert(wave.end(), data, data + 8);
  wave.insert(wave.end(), samples.begin(), samples.end());
  if (p & 1) wave.push_back(0);
  return wave;
}

// ---- Real peers ----

bool HaveTool(const char* tool) {
#ifdef _WIN32
  (void)tool;
  return false;  // the peers run on the build machine only
#else
  // The shell's own lookup exits with 0 only when the name resolves; its output is discarded to
  // keep the test log readable.
  const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
#endif
}

// Output of a shell command; ok is false when it did not exit with 0.
std::string Capture(const std::string& command, bool* ok) {
  std::string output;
  *ok = false;
#ifndef _WIN32
  // The error output is dropped so that only the tool's standard output is captured. If the pipe
  // cannot be opened, ok keeps the false set above.
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[65536];
  // Appending by count keeps zero bytes, which raw samples contain; treating the buffer as a C
  // string would cut the output at the first one.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  *ok = pclose(pipe) == 0;
#else
  (void)command;
#endif
  return output;
}

// Single quotes keep spaces and other special characters literal for the shell; the path itself
// must not contain a single quote.
std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The fields hold soxi's output unchanged, including the line end, which is why the comparisons
// append "\n".
struct SoxInfo {
  std::string channels, rate, bits;
};

SoxInfo Soxi(const std::filesystem::path& wave) {
  SoxInfo info;
  bool ok = false;
  info.channels = Capture("soxi -c " + Quoted(wave), &ok);
  // Checked on the first call, so an unreadable file is reported as such and not just as a wrong
  // channel count.
  EXPECT_TRUE(ok) << "soxi cannot read " << wave;
  info.rate = Capture("soxi -r " + Quoted(wave), &ok);
  info.bits = Capture("soxi -b " + Quoted(wave), &ok);
  return info;
}

// 16-bit samples as ffmpeg decodes them.
std::string FfmpegDecode(const std::filesystem::path& wave) {
  bool ok = false;
  // The output is headerless little-endian 16-bit data on standard output, so the decodings of two
  // files can be compared as plain strings, whatever their headers hold.
  std::string samples =
      Capture("ffmpeg -v error -i " + Quoted(wave) + " -f s16le -acodec pcm_s16le -", &ok);
  EXPECT_TRUE(ok) << "ffmpeg cannot decode " << wave;
  return samples;
}

// ---- A stream of any size that reads a header and then zeros ----

class VirtualStream final : public Stream {
 public:
  // The position may lie beyond the size, which lets a test offer a stream whose state is
  // inconsistent.
  VirtualStream(std::vector<uint8_t> head, uint64_t size, uint64_t position = 0)
      : head_(std::move(head)), size_(size), position_(position) {}
  int Open(const char*, uint32_t, uint32_t) override { return 0; }
  void Close() override {}
  uint32_t Read(void* buffer, uint32_t count) override {
    // This check also covers a position past the end, where the unsigned subtraction below would
    // wrap to a huge remainder.
    if (position_ >= size_) return 0;
    const uint64_t left = size_ - position_;
    // The comparison is made in 64 bits and narrowed only when the rest is smaller than count, so
    // a rest of 4 GiB or more is not cut down to its low 32 bits.
    const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t k = 0; k < n; ++k) {
      const uint64_t at = position_ + k;
      // Offsets beyond the head read as zero without being stored, so a stream of nearly 4 GiB
      // costs only the memory of its head.
      out[k] = at < head_.size() ? head_[at] : 0;
    }
    position_ += n;
    // Counts the bytes delivered over the stream's life; seeking does not reset it.
    bytesRead += n;
    return n;
  }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  int Tell(uint64_t* position) override {
    *position = position_;
    return 1;
  }
  int Seek(int64_t distance, int origin) override {
    // Only absolute seeks are supported; any other origin or a negative distance fails with 0. A
    // target past the end is accepted, and reads there return 0.
    if (origin != StreamSeekBegin || distance < 0) return 0;
    position_ = static_cast<uint64_t>(distance);
    return 1;
  }
  int Size(uint64_t* size) override {
    *size = size_;
    return 1;
  }
  int Flush() override { return 1; }
  const char* Path() override { return nullptr; }
  uint64_t bytesRead = 0;

 private:
  std::vector<uint8_t> head_;
  uint64_t size_;
  uint64_t position_;
};

// ---- The fixture: an output root with "convert" pushed, as for an input
// file, and the name path of a member voice.dwv of an archive on the name
// stack, as the archive's item loop pushes it ----

class DwvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here stops the set-up and keeps the test body from running on
    // half-prepared paths.
    ASSERT_TRUE(PathManagerInit(&paths_));
    ASSERT_TRUE(PathManagerSetRoot(&paths_, out_.sjis().c_str()));
    ASSERT_TRUE(PathManagerPushRelativeDir(&paths_, "convert"));
    // This name is what the expected log lines carry in brackets at their end, as in
    // "(in.dpk/voice.dwv)".
    ASSERT_TRUE(ErrorContextPushName(errors_.get(), "in.dpk/voice.dwv"));
  }
  void TearDown() override {
#ifdef NORVANE_TEST_SEAMS
    // Disarms a failure that a test may have left set when an assertion ended it early; otherwise
    // it would hit an allocation in a later test.
    MemSeamFailAt(0);
#endif
    PathManagerRelease(&paths_);
  }

  // Offers the stream to DWV as a container does; the expansion's result,
  // or -1 when DWV did not take the stream.
  int Convert(Stream* stream, const char* name = "voice.dwv", uint64_t length = kWholeStream,
              const std::function<void()>& beforeExpand = {}) {
    // The stream must already stand at the first byte of the DWV data, because creation takes the
    // current position as the start of the range.
    DecoderObject* object = DwvDecoderCreateFn(name, stream, length, nullptr, errors_.get());
    if (object == nullptr) return -1;
    // Faults are armed here, after the creation, so their counts start at the expansion and do not
    // include the reads and allocations of the recognition.
    if (beforeExpand) beforeExpand();
    RunContext run = test::SerialRun(&paths_, sink_, errors_.get());
    // A result of 1 does not mean that a file was written: a sound that fails can be logged in the
    // sink and still give 1. A result of 0 leaves its message in the error context.
    const int result = DecoderExpand(object, run);
#ifdef NORVANE_TEST_SEAMS
    // The count is taken before the seam is disarmed and before the destruction, so it covers the
    // expansion alone.
    allocations_ = MemSeamCount();
    MemSeamFailAt(0);
#endif
    // Destroying the decoder puts the stream back where the creation found it, which the tests on
    // stream positions rely on.
    EXPECT_EQ(DecoderDestroy(object, errors_.get()), 1);
    return result;
  }

  std::vector<uint8_t> Output(const std::string& relative) {
    return test::ReadFileBytes(out_ / relative);
  }
  std::vector<std::string> Tree() { return test::ListTree(out_.native()); }
  // Converted to UTF-8 so that it compares directly with the literals in this source.
  std::string Message() { return Utf8(ErrorContextMessage(errors_.get())); }

  test::TempFolder out_{"dwv"};
  uint64_t allocations_ = 0;  // during the last expansion
  PathManager paths_{};
  test::RecordingSink sink_;
  ErrorContextHolder errors_ = test::MakeErrorContext();
};

// ---- PCM ----

struct PcmCase {
  const char* label;
  WaveFormat format;
  // Size of the stored format block, which may be smaller or larger than the 18 bytes written to
  // the output.
  uint32_t blockSize;   // W
  uint32_t sampleSize;  // P
  // Bytes that follow the samples within the offered range; they must not reach the WAVE file.
  uint32_t trailing;
  // Kept apart from format.bitsPerSample because the module derives the output value itself.
  uint16_t expectedBits;
};
// Test names show the label, not the bytes of the case.
inline void PrintTo(const PcmCase& c, std::ostream* os) { *os << c.label; }

class DwvPcmTest : public DwvTest, public ::testing::WithParamInterface<PcmCase> {};

TEST_P(DwvPcmTest, WritesAWaveThatSoxReads) {
  const PcmCase& c = GetParam();
  const std::vector<uint8_t> samples = Pattern(c.sampleSize, 3);
  DwvOptions options;
  options.trailing = c.trailing;
  // Gives this header field a conspicuous value to show that it has no influence on the result.
  options.unexamined = 0xBEEF;
  MemoryItem item(DwvBuild(WaveFormatBlock(c.format, c.blockSize), samples, options));

  ASSERT_EQ(Convert(item.stream()), 1) << Message();
  EXPECT_TRUE(sink_.logs.empty());
  // Comparing the whole tree also catches a stray or temporary file left beside the expected one.
  ASSERT_EQ(Tree(), std::vector<std::string>{"convert/voice.wav"});

  // The format chunk is always a fresh 18-byte WAVEFORMATEX.
  WaveFormat expected = c.format;
  // The bit depth is the one field that may differ from the stored format; the rest must come
  // through unchanged.
  expected.bitsPerSample = c.expectedBits;
  const std::vector<uint8_t> wave = Output("convert/voice.wav");
  EXPECT_EQ(wave, ExpectedWave(WaveFormatBlock(expected, 18), samples));
  // The RIFF size plus its 8-byte header must equal the real file length, pad byte included.
  EXPECT_EQ(U32At(wave, 4) + 8, wave.size());
  EXPECT_EQ(sink_.filesWritten, 1u);
  EXPECT_EQ(sink_.itemTotal, 1u);
  EXPECT_EQ(sink_.itemsDone, 1u);
  ASSERT_EQ(sink_.destinations.size(), 1u);
  // The sink is told the destination with a backslash before the file name, while the tree listing
  // above uses slashes.
  EXPECT_EQ(Utf8(sink_.destinations[0]), Utf8(out_.sjis()) + "convert\\voice.wav");

  // The byte comparisons come first, so they run on a machine without sox too; only the
  // cross-check by a second program is skipped.
  if (!HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
  const std::filesystem::path path = out_ / "convert/voice.wav";
  const SoxInfo info = Soxi(path);
  EXPECT_EQ(info.channels, std::to_string(c.format.channels) + "\n");
  EXPECT_EQ(info.rate, std::to_string(c.format.samplesPerSec) + "\n");
  EXPECT_EQ(info.bits, std::to_string(c.expectedBits) + "\n");
  bool ok = false;
  // Raw output carries the samples without any header. For the odd case of 1101 bytes it also
  // shows that the pad byte is not taken for a sample.
  const std::string raw = Capture("sox " + Quoted(path) + " -t raw -", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(raw, std::string(samples.begin(), samples.end()));
}

// Changes the stored bit depth alone and leaves nBlockAlign as it was. For 16-bit mono with 99
// stored, 2 bytes per block over one channel still give 16 bits.
WaveFormat WithBits(WaveFormat format, uint16_t bits) {
  format.bitsPerSample = bits;
  return format;
}

// Each sample size is a whole number of blocks, as recognition demands for PCM: 4000 bytes are
// 1000 blocks of 4, and 800 bytes of 8-bit stereo are 400 blocks of 2.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DwvPcmTest,
    ::testing::Values(PcmCase{"stereo16", PcmFormat(2, 44100, 16), 18, 4 * 1000, 0, 16},
                      // An odd P gets a pad byte, and the 14-byte block still gives 18 bytes.
                      PcmCase{"mono8Short", PcmFormat(1, 11025, 8), 14, 1101, 0, 8},
                      // wBitsPerSample is not read for PCM: it follows from nBlockAlign.
                      PcmCase{"storedBitsIgnored", WithBits(PcmFormat(1, 22050, 16), 99), 16, 2000,
                              0, 16},
                      // Extra format bytes (cbSize 22 here) are dropped, cbSize becomes 0.
                      PcmCase{"longBlock", PcmFormat(2, 8000, 8), 40, 800, 0, 8},
                      PcmCase{"slack16", PcmFormat(1, 48000, 16), 18, 960, 16, 16}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- Microsoft ADPCM, made by real encoders ----

struct AdpcmCase {
  const char* label;
  const char* encoder;  // "sox" or "ffmpeg"
  int channels;
  int rate;
  bool oddCbSize;       // one more extra byte than the encoder wrote
  uint32_t blockSlack;  // format block bytes after the extra bytes (dropped)
};
// Test names show the label, not the bytes of the case.
inline void PrintTo(const AdpcmCase& c, std::ostream* os) { *os << c.label; }

class DwvAdpcmTest : public DwvTest, public ::testing::WithParamInterface<AdpcmCase> {};

TEST_P(DwvAdpcmTest, DecodesToTheEncodersSamples) {
  const AdpcmCase& c = GetParam();
  // Both tools are needed in every case: sox makes the source sound, and ffmpeg decodes the result
  // for the comparison.
  if (!HaveTool("sox") || !HaveTool("ffmpeg")) GTEST_SKIP() << "sox or ffmpeg is not installed";
  test::TempFolder work("dwv-adpcm");
  const auto source = work / "source.wav";
  const auto encoded = work / "encoded.wav";
  bool ok = false;
  Capture("sox -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 " +
              Quoted(source) + " synth 0.4 sine 440 sine 660",
          &ok);
  ASSERT_TRUE(ok);
  if (std::string(c.encoder) == "sox") {
    Capture("sox " + Quoted(source) + " -e ms-adpcm " + Quoted(encoded), &ok);
  } else {
    // The -y option lets ffmpeg replace an existing file without stopping to ask.
    Capture("ffmpeg -v error -y -i " + Quoted(source) + " -c:a adpcm_ms " + Quoted(encoded), &ok);
  }
  ASSERT_TRUE(ok);
  fixtures::WaveChunks chunks;
  ASSERT_TRUE(fixtures::WaveSplit(test::ReadFileBytes(encoded), &chunks));
  // The extra-size field is read from bytes 16 and 17 below, so the chunk must hold a full 18-byte
  // WAVEFORMATEX.
  ASSERT_GE(chunks.format.size(), 18u);
  // The low byte of the format tag is 2 for Microsoft ADPCM; this stops the test if an encoder
  // chose another format.
  ASSERT_EQ(chunks.format[0], 2);

  std::vector<uint8_t> block = chunks.format;
  if (c.oddCbSize) {
    // cbSize is the little-endian 16-bit field at offset 16, counting the extra bytes after the
    // 18-byte structure.
    const uint32_t cbSize = block[16] | (block[17] << 8);
    fixtures::PutU16Le(block.data() + 16, cbSize + 1);
    // The block grows together with cbSize, so both still agree. With a cbSize of 32, for
    // instance, the block goes from 50 to 51 bytes, and the output needs a pad byte after the
    // format.
    block.resize(18 + cbSize + 1, 0);
  }
  // The copy must be taken before the slack is added, since the slack is not allowed to reach the
  // output.
  const std::vector<uint8_t> format = block;  // what the "fmt " chunk must hold
  // The filler is not zero, so slack copied into the WAVE file would show in the comparison.
  block.resize(block.size() + c.blockSlack, 0xEE);
  MemoryItem item(DwvBuild(block, chunks.data));

  ASSERT_EQ(Convert(item.stream()), 1) << Message();
  ASSERT_EQ(Tree(), std::vector<std::string>{"convert/voice.wav"});
  // For ADPCM the format block goes through with its extra bytes, unlike PCM, where a fresh
  // 18-byte block is written.
  EXPECT_EQ(Output("convert/voice.wav"), ExpectedWave(format, chunks.data));

  const auto ours = out_ / "convert/voice.wav";
  // The encoder's own file is the reference: equal decodings show that the repacking lost nothing
  // a decoder needs.
  const std::string expected = FfmpegDecode(encoded);
  // Guards against two empty decodings passing as equal. Even the mono sound of 0.4 seconds at
  // 22050 Hz is about 17640 bytes.
  EXPECT_GT(expected.size(), 1000u);
  EXPECT_EQ(FfmpegDecode(ours), expected);
  // sox cannot read a "fmt " chunk of odd size; ffmpeg above does.
  if (format.size() % 2 == 0) {
    const SoxInfo info = Soxi(ours);
    EXPECT_EQ(info.channels, std::to_string(c.channels) + "\n");
    EXPECT_EQ(info.rate, std::to_string(c.rate) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Encoders, DwvAdpcmTest,
                         ::testing::Values(AdpcmCase{"soxMono", "sox", 1, 22050, false, 0},
                                           AdpcmCase{"soxOddCbSize", "sox", 1, 22050, true, 0},
                                           AdpcmCase{"ffmpegStereo", "ffmpeg", 2, 44100, false, 16},
                                           AdpcmCase{"ffmpegOddCbSize", "ffmpeg", 2, 44100, true,
                                                     3}),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- Recognition ----

constexpr WaveFormat kAdpcmFormat{2, 1, 22050, 11155, 256, 4};

// cbSize and blockSize are set independently, so the caller has to keep them consistent: cbSize 33
// goes with a block of 18 + 33 = 51 bytes. The extra bytes are zero.
std::vector<uint8_t> AdpcmBlock(uint32_t cbSize, uint32_t blockSize) {
  std::vector<uint8_t> block = WaveFormatBlock(kAdpcmFormat, 18);
  fixtures::PutU16Le(block.data() + 16, cbSize);
  block.resize(blockSize, 0);
  return block;
}

WaveFormat Mono16() { return PcmFormat(1, 22050, 16); }

// Builds a valid DWV as long as sampleSize is a multiple of the format's nBlockAlign; for 16-bit
// mono it must be even.
std::vector<uint8_t> Pcm(WaveFormat format, uint32_t sampleSize, DwvOptions options = {},
                         uint32_t blockSize = 18) {
  return DwvBuild(WaveFormatBlock(format, blockSize), Pattern(sampleSize, 1), options);
}

// One DWV described by what differs from a valid 16-bit mono sound.
struct Layout {
  WaveFormat format{};  // 16-bit mono PCM at 22050 Hz
  uint32_t blockSize = 18;
  // Signed so that -1 can mean "leave the field alone", because 0 is a value that the cases need
  // to store.
  int32_t cbSize = -1;  // stored over the block's own when set
  uint32_t sampleSize = 400;
  DwvOptions options{};
  // The default lies beyond any possible length, so nothing is cut; 0 gives an empty stream.
  size_t cutTo = SIZE_MAX;
};

std::vector<uint8_t> Build(const Layout& layout) {
  // The block is first built with at least 18 bytes so that cbSize at offset 16 can be written
  // within it; the resize below then shortens it to sizes such as 13 or 14.
  std::vector<uint8_t> block = WaveFormatBlock(layout.format, std::max(layout.blockSize, 18u));
  if (layout.cbSize >= 0) fixtures::PutU16Le(block.data() + 16, layout.cbSize);
  block.resize(layout.blockSize);
  std::vector<uint8_t> bytes = DwvBuild(block, Pattern(layout.sampleSize, 1), layout.options);
  // Cuts the finished bytes without touching the header, so the stored sizes then promise more
  // data than the stream holds.
  if (bytes.size() > layout.cutTo) bytes.resize(layout.cutTo);
  return bytes;
}

struct RecognitionCase {
  const char* label;
  Layout layout;
  bool recognised;
};
// Test names show the label, not the bytes of the case.
inline void PrintTo(const RecognitionCase& c, std::ostream* os) { *os << c.label; }

class DwvRecognitionTest : public DwvTest, public ::testing::WithParamInterface<RecognitionCase> {};

// Data that is not a DWV sound is declined without a message, and the stream
// is left where it was (here after a prefix, as a member in an archive).
TEST_P(DwvRecognitionTest, DeclinesQuietlyOrTakes) {
  const RecognitionCase& c = GetParam();
  // With a start other than 0, a decoder that rewinds to the beginning of the stream instead of to
  // its start position is caught.
  std::vector<uint8_t> bytes(5, 0xAA);
  const std::vector<uint8_t> dwv = Build(c.layout);
  bytes.insert(bytes.end(), dwv.begin(), dwv.end());
  MemoryItem item(bytes);
  ASSERT_TRUE(StreamSeek(item.stream(), 5, StreamSeekBegin));

  DecoderObject* object =
      DwvDecoderCreateFn("x.dwv", item.stream(), kWholeStream, nullptr, errors_.get());
  EXPECT_EQ(object != nullptr, c.recognised);
  EXPECT_FALSE(ErrorContextHasError(errors_.get())) << Message();
  // The decoder is destroyed before the position is checked, so the check covers both paths:
  // declining, and creating followed by destroying.
  if (object != nullptr) {
    EXPECT_EQ(DecoderDestroy(object, errors_.get()), 1);
  }
  uint64_t position = 0;
  ASSERT_TRUE(StreamTell(item.stream(), &position));
  EXPECT_EQ(position, 5u);
}

// Three bytes per block cannot be shared evenly by two channels. The byte rate is 3 * 22050 and
// the sample size used with it is 402 = 134 * 3, so the other alignment rules hold and this one
// decides.
constexpr WaveFormat kStereo8{1, 2, 22050, 3 * 22050, 3, 8};  // nBlockAlign 3

// A refusing case keeps its other fields consistent where it can, so the intended rule decides.
// 24-bit mono has 402 bytes = 134 blocks of 3, and a byte rate of 88200 is even but twice the
// right 44100. ADPCM samples need not fill whole blocks: 513 is taken with a block of 256. Its
// slack is measured inside the format block: 66 = 18 + 32 + 16 passes, 67 does not.
INSTANTIATE_TEST_SUITE_P(
    Rules, DwvRecognitionTest,
    ::testing::Values(
        RecognitionCase{"valid", {}, true},
        RecognitionCase{"signature", {.options = {.badSignature = true}}, false},
        RecognitionCase{"empty", {.cutTo = 0}, false},
        RecognitionCase{"sevenBytes", {.cutTo = 7}, false},
        RecognitionCase{"noSampleSize", {.cutTo = 11}, false},
        RecognitionCase{"block13", {.blockSize = 13}, false},
        RecognitionCase{"block14", {.blockSize = 14}, true},
        RecognitionCase{"noSamples", {.sampleSize = 0}, false},
        RecognitionCase{"samplesTruncated", {.options = {.sampleSizeDelta = 2}}, false},
        RecognitionCase{"blockTruncated", {.options = {.formatSizeDelta = 500}}, false},
        RecognitionCase{"slack16", {.options = {.trailing = 16}}, true},
        RecognitionCase{"slack17", {.options = {.trailing = 17}}, false},
        RecognitionCase{"tag3", {.format = {.formatTag = 3}}, false},
        RecognitionCase{
            "threeChannels", {.format = PcmFormat(3, 22050, 16), .sampleSize = 600}, false},
        RecognitionCase{"noChannels", {.format = {.channels = 0}}, false},
        RecognitionCase{"rate22051", {.format = PcmFormat(1, 22051, 16)}, false},
        RecognitionCase{"rate8000", {.format = PcmFormat(1, 8000, 16)}, true},
        RecognitionCase{"bits24", {.format = PcmFormat(1, 22050, 24), .sampleSize = 402}, false},
        RecognitionCase{"blockAlignZero", {.format = {.blockAlign = 0}}, false},
        RecognitionCase{"alignNotPerChannel", {.format = kStereo8, .sampleSize = 402}, false},
        RecognitionCase{"avgNotAligned", {.format = {.avgBytesPerSec = 44101}}, false},
        RecognitionCase{"avgTooHigh", {.format = {.avgBytesPerSec = 88200}}, false},
        RecognitionCase{"samplesNotAligned", {.sampleSize = 401}, false},
        RecognitionCase{"adpcm", {kAdpcmFormat, 50, 32, 513}, true},
        RecognitionCase{"adpcmBlock16", {kAdpcmFormat, 16, 0, 512}, false},
        RecognitionCase{"adpcmExtraPastBlock", {kAdpcmFormat, 21, 4, 512}, false},
        RecognitionCase{"adpcmSlack16", {kAdpcmFormat, 66, 32, 512}, true},
        RecognitionCase{"adpcmSlack17", {kAdpcmFormat, 67, 32, 512}, false},
        RecognitionCase{"adpcmThreeChannels", {{2, 3, 22050, 11155, 256, 4}, 50, 32, 512}, false}),
    [](const auto& info) { return std::string(info.param.label); });

// Sizes near the 32-bit limits, in a stream that only pretends to be large.
TEST_F(DwvTest, SizesAtTheThirtyTwoBitLimits) {
  // The output is 28 + 18 + P bytes here. P = 0xFFFFFFD2 is 2^32 - 46 and gives exactly 2^32,
  // though the input of 2^32 - 16 bytes would fit. P = 0xFFFFFFD0 gives 2^32 - 2. In the last case
  // the input is 2^32 + 13 bytes, which 32-bit arithmetic would wrap to 13.
  struct Case {
    uint32_t formatSize, sampleSize;
    uint64_t streamSize;
    bool recognised;
  };
  const std::vector<uint8_t> block = WaveFormatBlock(Mono16(), 18);
  for (const Case c : {
           // The output file would be 2^32 bytes: one more than fits.
           Case{18, 0xFFFFFFD2u, 12 + 18 + uint64_t{0xFFFFFFD2u}, false},
           Case{18, 0xFFFFFFD0u, 12 + 18 + uint64_t{0xFFFFFFD0u}, true},
           // A range of 2^32 bytes or more is never a DWV, however it starts.
           Case{0xFFFFFFFFu, 2, 12 + uint64_t{0xFFFFFFFFu} + 2, false},
       }) {
    // The 12-byte header is written by hand because building the complete file would need the
    // samples in memory: signature, two bytes left zero, format size at 4 and sample size at 8.
    std::vector<uint8_t> head(12);
    head[0] = 'D';
    head[1] = 'W';
    fixtures::PutU32Le(head.data() + 4, c.formatSize);
    fixtures::PutU32Le(head.data() + 8, c.sampleSize);
    head.insert(head.end(), block.begin(), block.end());
    VirtualStream stream(head, c.streamSize);
    DecoderObject* object =
        DwvDecoderCreateFn("big.dwv", &stream, kWholeStream, nullptr, errors_.get());
    EXPECT_EQ(object != nullptr, c.recognised) << c.sampleSize;
    EXPECT_FALSE(ErrorContextHasError(errors_.get()));
    // Recognition has to judge by the sizes and the format block; reading through the samples
    // would make every probe of a large file slow.
    EXPECT_LT(stream.bytesRead, 1024u);
    if (object != nullptr) {
      EXPECT_EQ(DecoderDestroy(object, errors_.get()), 1);
    }
  }
}

// ---- Names, folders and ranges ----

TEST_F(DwvTest, ReadsItsRangeInPlaceAndNamesTheOutputAfterTheItem) {
  const std::vector<uint8_t> samples = Pattern(600, 9);
  const std::vector<uint8_t> dwv = DwvBuild(WaveFormatBlock(Mono16()), samples);
  // The sound sits inside a larger stream, as a member read in place; the
  // bytes after its range are no part of it.
  std::vector<uint8_t> bytes(100, 0x11);
  bytes.insert(bytes.end(), dwv.begin(), dwv.end());
  // The tail is far more than the 16 bytes of slack allowed, so the sound is only recognised if
  // the decoder respects the length it is given.
  bytes.resize(bytes.size() + 1000, 0x22);
  MemoryItem item(bytes);

  // Both runs use the same item name, so the second one meets the file of the first and has to
  // take another name, "_se.wav".
  for (int run = 0; run < 2; ++run) {
    // The range starts at the current position, so the stream is placed at the sound before each
    // conversion.
    ASSERT_TRUE(StreamSeek(item.stream(), 100, StreamSeekBegin));
    ASSERT_EQ(Convert(item.stream(), "sub/se.dwv", dwv.size()), 1) << Message();
    uint64_t position = 0;
    ASSERT_TRUE(StreamTell(item.stream(), &position));
    EXPECT_EQ(position, 100u);
  }
  ASSERT_TRUE(StreamSeek(item.stream(), 100, StreamSeekBegin));
  // An empty item name still gives an output file, under the name "noname.wav".
  ASSERT_EQ(Convert(item.stream(), "", dwv.size()), 1) << Message();

  // A second conversion never replaces the first one's file.
  EXPECT_EQ(Tree(), (std::vector<std::string>{"convert/noname.wav", "convert/sub/_se.wav",
                                              "convert/sub/se.wav"}));
  EXPECT_EQ(Output("convert/sub/se.wav"), ExpectedWave(WaveFormatBlock(Mono16()), samples));
  // The renamed file must be a full copy, which also shows that the first conversion left the
  // decoder's input reusable.
  EXPECT_EQ(Output("convert/sub/_se.wav"), Output("convert/sub/se.wav"));
  EXPECT_TRUE(sink_.logs.empty());
  EXPECT_EQ(sink_.filesWritten, 3u);
}

TEST_F(DwvTest, AbortWritesNothingAndCountsTheSoundDone) {
  MemoryItem item(Pcm(Mono16(), 400));
  // An abort counts as neither failure nor success: the result is 1 and nothing is logged, but no
  // file appears either.
  sink_.abortFrom = 1;
  EXPECT_EQ(Convert(item.stream()), 1);
  EXPECT_TRUE(Tree().empty());
  EXPECT_EQ(sink_.itemsDone, 1u);
  EXPECT_EQ(sink_.filesWritten, 0u);
  EXPECT_TRUE(sink_.logs.empty());
}

// ---- The sample copy ----

struct ExtractRun {
  int result = 0;
  std::string message;  // UTF-8
  uint64_t flushes = 0;
  // The longest single read seen on the input, used to check that samples are copied in pieces and
  // not loaded whole.
  uint32_t largestRead = 0;
  std::vector<uint8_t> output;
};

// Creates the decoder over dwv and extracts item `index` into a memory block
// through counting wrappers; arm sets faults on them after the creation.
ExtractRun Extract(const std::vector<uint8_t>& dwv,
                   const std::function<void(FaultyStream* input, FaultyStream* output)>& arm = {},
                   uint32_t index = 0) {
  ExtractRun run;
  auto errors = test::MakeErrorContext();
  MemoryItem item(dwv);
  // The item keeps its own stream, so this wrapper is made with false; the memory stream below has
  // no other holder and is wrapped with true.
  FaultyStream* input = FaultyStream::Wrap(item.stream(), false);
  // The output can be longer than the input: the WAVE headers take 28 bytes against 12, a 14-byte
  // format block grows to 18, and a pad byte may follow. That is at most 21 bytes more, well
  // within the 64.
  std::vector<uint8_t> block(dwv.size() + 64);
  FaultyStream* output =
      FaultyStream::Wrap(MemoryStreamCreate(block.data(), block.size(), StreamAccessWrite), true);
  // The item function is called directly, without path manager or sink, so a failure's message
  // stays in the error context instead of being logged.
  DwvDecoder* decoder = DwvDecoderCreate("x.dwv", input, kWholeStream, nullptr, errors.get());
  EXPECT_NE(decoder, nullptr);
  if (decoder != nullptr) {
    if (arm) arm(input, output);
    run.result = DwvDecoderExtractItem(decoder, index, output, errors.get());
#ifdef NORVANE_TEST_SEAMS
    // Disarmed straight after the extraction so that the message conversion and the clean-up below
    // are not hit by the failure.
    MemSeamFailAt(0);
#endif
    run.message = Utf8(ErrorContextMessage(errors.get()));
    run.flushes = output->flushes;
    run.largestRead = input->largestRead;
    uint64_t written = 0;
    EXPECT_TRUE(StreamTell(output, &written));
    // Only the written part is kept; the rest of the block is unused room and would spoil a
    // comparison of the whole output.
    run.output.assign(block.begin(), block.begin() + static_cast<ptrdiff_t>(written));
    // The decoder goes before the streams because its destruction seeks on the input to restore
    // the position.
    EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  }
  StreamDestroy(output);
  StreamDestroy(input);
  return run;
}

TEST(DwvCopyTest, FlushesAfterEveryEighthPieceAndOnceAtTheEnd) {
  struct Case {
    uint32_t sampleSize;
    uint64_t flushes;
  };
  // 2 MiB is exactly 8 pieces: one flush, none left for the end. One byte
  // more makes a 9th piece and the pad byte a 10th, flushed at the end.
  for (const Case c : {Case{2 * kMiB, 1}, Case{2 * kMiB + 1, 2}, Case{kMiB, 1}, Case{1, 1}}) {
    // Together with 8-bit mono, where a block is one byte, any sample size is valid, odd ones
    // included.
    const std::vector<uint8_t> samples = Pattern(c.sampleSize, 5);
    const ExtractRun run = Extract(DwvBuild(WaveFormatBlock(PcmFormat(1, 8000, 8)), samples));
    EXPECT_EQ(run.result, 1) << run.message;
    EXPECT_EQ(run.flushes, c.flushes) << c.sampleSize;
    // Each read must fit the transfer buffer, so memory use does not grow with the length of the
    // sound.
    EXPECT_LE(run.largestRead, kDwvTransferSize);
    // Compared as a plain condition so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(run.output == ExpectedWave(WaveFormatBlock(PcmFormat(1, 8000, 8)), samples))
        << c.sampleSize;
  }
}

// ---- Failures ----

enum class Side { kInput, kOutput, kMemory, kIndex };

struct FailureCase {
  const char* label;
  Side side;
  uint32_t ops;  // FaultyStream::Op mask
  uint32_t n;    // n-th call (or allocation) from the start of the extraction
  // Selects the ADPCM input, whose 51-byte format block needs a pad byte of its own and is copied
  // whole to the output.
  bool oddFormat;
  std::string message;
};
// Test names show the label, not the bytes of the case.
inline void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class DwvExtractFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DwvExtractFailureTest, RecordsItsMessage) {
  const FailureCase& c = GetParam();
  // 300 KiB of samples make two pieces; an odd P ends with a pad byte.
  std::vector<uint8_t> dwv = c.oddFormat ? DwvBuild(AdpcmBlock(33, 51), Pattern(300 * 1024 + 1, 4))
                                         : DwvBuild(WaveFormatBlock(PcmFormat(1, 8000, 8), 20),
                                                    Pattern(300 * 1024 + 1, 4));
  // The sample size of 307201 bytes gives pieces of 262144 and 45057. The PCM block has 20 bytes
  // so that its allocation message cannot be confused with the 18-byte output format. Item 1 is
  // used for the index case, as a DWV holds a single sound with index 0.
  const ExtractRun run = Extract(
      dwv,
      [&](FaultyStream* input, FaultyStream* output) {
        // Only the stream or allocator named by the case is armed, so the other parts work
        // normally up to the failing step.
        if (c.side == Side::kInput) input->FailAt(c.ops, c.n);
        if (c.side == Side::kOutput) output->FailAt(c.ops, c.n);
#ifdef NORVANE_TEST_SEAMS
        if (c.side == Side::kMemory) MemSeamFailAt(c.n);
#endif
      },
      c.side == Side::kIndex ? 1 : 0);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.message, c.message);
}

// Reads of an extraction come in the order header, sample size, format block, then the pieces, so
// the second piece is read 5.
constexpr uint32_t kRead = FaultyStream::kRead;
constexpr uint32_t kWrite = FaultyStream::kWrite;
constexpr uint32_t kSeek = FaultyStream::kSeek;
constexpr uint32_t kFlush = FaultyStream::kFlush;

// With an even format size the writes are RIFF head, format body, data head, first piece, second
// piece and sample pad, numbers 1 to 6. An odd format puts its pad at 3 and moves the rest by one.
// Allocations go transfer buffer, format block, output format. The two pieces and the pad stay
// below eight, so flush 1 is the one at the end.
INSTANTIATE_TEST_SUITE_P(
    Steps, DwvExtractFailureTest,
    ::testing::Values(FailureCase{"index", Side::kIndex, 0, 0, false,
                                  "指定されたファイル番号は無効です(DWVデータ展開)"},
                      FailureCase{"transferBuffer", Side::kMemory, 0, 1, false,
                                  MemoryMessage("転送用バッファ(DWVデータ展開)", 262144)},
                      FailureCase{"formatBlock", Side::kMemory, 0, 2, false,
                                  MemoryMessage("WAVEFORMAT領域(DWVデータ展開)", 20)},
                      FailureCase{"outputFormat", Side::kMemory, 0, 3, true,
                                  MemoryMessage("出力用WAVEFORMAT領域(DWVデータ展開)", 51)},
                      FailureCase{"seek", Side::kInput, kSeek, 1, false,
                                  "データ位置までシークできない(DWVデータ展開)"},
                      FailureCase{"header", Side::kInput, kRead, 1, false,
                                  "ヘッダが読み込めない(DWVデータ展開)"},
                      FailureCase{"sampleSize", Side::kInput, kRead, 2, false,
                                  "PCMデータのバイト数が読み込めない(DWVデータ展開)"},
                      FailureCase{"format", Side::kInput, kRead, 3, false,
                                  "WAVEFORMATが読み込めない(DWVデータ展開)"},
                      FailureCase{"secondPiece", Side::kInput, kRead, 5, false,
                                  "入力データ読み込みエラー(DWVデータ展開)"},
                      FailureCase{"riffHead", Side::kOutput, kWrite, 1, false,
                                  "fmt チャンクまでのデータの出力エラー(DWVデータ展開)"},
                      FailureCase{"fmtBody", Side::kOutput, kWrite, 2, false,
                                  "fmt チャンクのデータの出力エラー(DWVデータ展開)"},
                      FailureCase{"fmtPad", Side::kOutput, kWrite, 3, true,
                                  "パディングデータの出力エラー(DWVデータ展開)"},
                      FailureCase{"dataHead", Side::kOutput, kWrite, 3, false,
                                  "dataチャンクのチャンクヘッダの出力エラー(DWVデータ展開)"},
                      FailureCase{"firstPiece", Side::kOutput, kWrite, 4, false,
                                  "出力データ書き込みエラー(DWVデータ展開)"},
                      FailureCase{"samplePad", Side::kOutput, kWrite, 6, false,
                                  "パディングデータの出力エラー(DWVデータ展開)"},
                      FailureCase{"flush", Side::kOutput, kFlush, 1, false,
                                  "出力ストリームのフラッシュエラー(DWVデータ展開)"}),
    [](const auto& info) { return std::string(info.param.label); });

struct CreateFailureCase {
  const char* label;
  Side side;
  uint32_t ops;
  uint32_t n;
  // Compared as a prefix, so a case may stop before a part that is not fixed, such as the size of
  // the decoder object.
  std::string message;
};
// Test names show the label, not the bytes of the case.
inline void PrintTo(const CreateFailureCase& c, std::ostream* os) { *os << c.label; }

class DwvCreateFailureTest : public DwvTest,
                             public ::testing::WithParamInterface<CreateFailureCase> {};

// A check that fails records its message and declines, leaving nothing held.
TEST_P(DwvCreateFailureTest, RecordsItsMessage) {
  const CreateFailureCase& c = GetParam();
  // The 22-byte block gives the format allocation a size of its own in the expected message.
  MemoryItem item(Pcm(Mono16(), 400, {}, 22));
  FaultyStream* input = FaultyStream::Wrap(item.stream(), false);
  // Armed before the creation, unlike in the extraction tests, so counting starts with the first
  // call of the recognition.
  if (c.side == Side::kInput) input->FailAt(c.ops, c.n);
#ifdef NORVANE_TEST_SEAMS
  if (c.side == Side::kMemory) MemSeamFailAt(c.n);
#endif
  DecoderObject* object =
      DwvDecoderCreateFn("x.dwv", input, kWholeStream, nullptr, errors_.get());
#ifdef NORVANE_TEST_SEAMS
  // Disarmed before the message is read and converted, because that may allocate as well.
  MemSeamFailAt(0);
#endif
  EXPECT_EQ(object, nullptr);
  const std::string message = Message();
  EXPECT_EQ(message.substr(0, c.message.size()), c.message);
  // Reached with an object only when the expectation above has failed; it must still go before the
  // stream it reads from.
  if (object != nullptr) (void)DecoderDestroy(object, errors_.get());
  StreamDestroy(input);
}

// The creation seeks three times: to the start, back after the check, and back once more at its
// end. Its allocations are the decoder, the name and the format block. The name takes 6 bytes:
// "x.dwv" and its terminator.
INSTANTIATE_TEST_SUITE_P(
    Steps, DwvCreateFailureTest,
    ::testing::Values(
        CreateFailureCase{"size", Side::kInput, FaultyStream::kSize, 1,
                          "ストリームからのサイズ、 位置取得エラー(DWVデコーダオブジェクト作成)"},
        CreateFailureCase{"tell", Side::kInput, FaultyStream::kTell, 1,
                          "ストリームからのサイズ、 位置取得エラー(DWVデコーダオブジェクト作成)"},
        CreateFailureCase{"initialSeek", Side::kInput, kSeek, 1,
                          "ストリーム位置初期化エラー(DWV対応判定)"},
        CreateFailureCase{"header", Side::kInput, kRead, 1, "ヘッダが読み込めない(DWV対応判定)"},
        CreateFailureCase{"sampleSize", Side::kInput, kRead, 2,
                          "PCMデータのバイト数が読み込めない(DWV対応判定)"},
        CreateFailureCase{"format", Side::kInput, kRead, 3,
                          "WAVEFORMATが読み込めない(DWV対応判定)"},
        CreateFailureCase{"checkRestore", Side::kInput, kSeek, 2,
                          "ストリーム位置復元エラー(DWV対応判定)"},
        CreateFailureCase{"createRestore", Side::kInput, kSeek, 3,
                          "ストリーム位置復元エラー(DWVデコーダオブジェクト作成)"},
        CreateFailureCase{"decoder", Side::kMemory, 0, 1,
                          "メモリの確保に失敗(用途: "
                          "DWVデコーダオブジェクト領域(DWVデコーダオブジェクト作成), size:"},
        CreateFailureCase{"name", Side::kMemory, 0, 2,
                          MemoryMessage("ファイル名領域(DWVデコーダオブジェクト作成)", 6)},
        CreateFailureCase{"formatBlock", Side::kMemory, 0, 3,
                          MemoryMessage("WAVEFORMAT領域(DWV対応判定)", 22)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(DwvTest, StreamPositionOutsideTheStreamIsAnError) {
  // Position 200 in a stream of 100 bytes leaves no valid range, and an unsigned size minus
  // position would wrap. The sound data itself is valid, so the position alone decides.
  VirtualStream stream(Pcm(Mono16(), 400), 100, 200);
  EXPECT_EQ(DwvDecoderCreateFn("x.dwv", &stream, kWholeStream, nullptr, errors_.get()), nullptr);
  // A broken stream is an error with a message, unlike data that merely is not a DWV, which is
  // declined silently.
  EXPECT_EQ(Message(), "ストリーム位置が不正(DWVデコーダオブジェクト作成)");
}

TEST_F(DwvTest, DestroyReportsAStreamItCannotPutBack) {
  MemoryItem item(Pcm(Mono16(), 400));
  FaultyStream* input = FaultyStream::Wrap(item.stream(), false);
  DecoderObject* object =
      DwvDecoderCreateFn("x.dwv", input, kWholeStream, nullptr, errors_.get());
  ASSERT_NE(object, nullptr);
  // Armed after the creation, so seek 1 is the restoring seek of the destruction.
  input->FailAt(kSeek, 1);
  EXPECT_EQ(DecoderDestroy(object, errors_.get()), 0);
  EXPECT_EQ(Message(), "ストリームの位置復元に失敗(DWVデコーダ削除)");
  // The wrapper outlives the decoder even when the destruction reports a failure, and is released
  // here by its owner.
  StreamDestroy(input);
}

TEST_F(DwvTest, AReadFailureMidSampleLeavesNoWave) {
  // 600 KiB make three pieces, so the failure at the second one comes after samples have been
  // copied and before the end of the sound.
  MemoryItem item(Pcm(PcmFormat(1, 8000, 8), 600 * 1024));
  FaultyStream* input = FaultyStream::Wrap(item.stream(), false);
  // Header, P, format block, the first piece; the second piece fails.
  EXPECT_EQ(Convert(input, "voice.dwv", kWholeStream, [&] { input->FailAt(kRead, 5); }), 1);
  // Convert has already destroyed the decoder, so nothing uses the wrapper any more.
  StreamDestroy(input);
  EXPECT_EQ(sink_.Utf8Lines(),
            std::vector<std::string>{"入力データ読み込みエラー(DWVデータ展開)(in.dpk/voice.dwv)"});
  // The part already written must be removed, or a truncated sound would look like a finished one.
  EXPECT_TRUE(Tree().empty());
  EXPECT_EQ(sink_.filesWritten, 0u);
  // A failed sound still counts as done, so the progress reaches its total; only filesWritten
  // tells the difference.
  EXPECT_EQ(sink_.itemsDone, 1u);
  // Once the message has gone to the log, the context is cleared so that the next item does not
  // start with an old error.
  EXPECT_FALSE(ErrorContextHasError(errors_.get()));
}

TEST_F(DwvTest, NoOutputFolderGivesTheNameMessage) {
  // Removes the "convert" folder pushed by the set-up, without which no output name can be formed.
  PathManagerClearRelativeDirs(&paths_);
  MemoryItem item(Pcm(Mono16(), 400));
  // Like other failures of a single sound, this one is logged and the expansion itself still
  // returns 1.
  EXPECT_EQ(Convert(item.stream()), 1);
  EXPECT_EQ(
      sink_.Utf8Lines(),
      std::vector<std::string>{"出力ファイル名の生成エラー(DWV展開)/voice.dwv(in.dpk/voice.dwv)"});
  EXPECT_TRUE(Tree().empty());
}

#ifdef NORVANE_TEST_SEAMS
// Every allocation of the expansion failing in turn: each gives its message,
// and no run but the last, complete one leaves a ".wav" behind.
TEST_F(DwvTest, EveryAllocationFailureIsReportedAndLeavesNoWave) {
  MemoryItem item(Pcm(Mono16(), 400));
  std::set<std::string> messages;
  bool completed = false;
  // The bound of 200 only keeps a broken run from looping for ever; the loop normally ends when an
  // expansion completes.
  for (uint64_t n = 1; n < 200 && !completed; ++n) {
    sink_.logs.clear();
    ErrorContextClearError(errors_.get());
    // Logs, error and files of the previous round are cleared, so what is checked below belongs to
    // this round and the plain name "voice.wav" is free again.
    std::filesystem::remove_all(out_ / "convert");
    ASSERT_TRUE(StreamSeek(item.stream(), 0, StreamSeekBegin));
    const int result = Convert(item.stream(), "voice.dwv", kWholeStream, [&] { MemSeamFailAt(n); });
    // Fewer allocations than n means that the armed failure was never reached, so this expansion
    // ran undisturbed. If a run makes 30 allocations, the round with n = 31 ends the loop.
    completed = allocations_ < n;
    const std::vector<std::string> tree = Tree();
    if (sink_.logs.empty() && result == 1) {
      // A failure the path builder got round by taking the next name.
      ASSERT_EQ(tree.size(), 1u) << n;
      // Comparing the last 9 characters accepts both "voice.wav" and a name with a prefix, such as
      // "_voice.wav". The completed round passes here too.
      EXPECT_EQ(tree[0].substr(tree[0].size() - 9), "voice.wav") << n;
      continue;
    }
    EXPECT_TRUE(tree.empty()) << n;
    // A failure arrives by one of two routes: result 0 leaves the message in the error context,
    // while result 1 has put it in the log. Both are gathered in one set.
    if (result == 0) {
      messages.insert(Message());
    } else {
      ASSERT_EQ(sink_.logs.size(), 1u) << n;
      messages.insert(Utf8(sink_.logs[0].message));
    }
  }
  EXPECT_TRUE(completed);
  const std::string root = Utf8(out_.sjis());
  // These messages must each have turned up in some round; others may occur as well. Two of them
  // share the size 18, as both the format block read and the one written are 18 bytes here.
  for (const std::string& expected : {
           std::string("出力ストリームの作成に失敗しました(DWV展開)"),
           std::string("ファイル名が取得できません(DWV展開)"),
           std::string("エラーファイル名設定エラー(DWV展開)"),
           std::string("出力ファイル名の生成エラー(DWV展開)/voice.dwv"),
           "出力ファイル作成エラー(DWV展開)/" + root + "convert\\voice.wav",
           MemoryMessage("転送用バッファ(DWVデータ展開)", 262144),
           MemoryMessage("WAVEFORMAT領域(DWVデータ展開)", 18),
           MemoryMessage("出力用WAVEFORMAT領域(DWVデータ展開)", 18),
       }) {
    EXPECT_EQ(messages.count(expected), 1u) << expected;
  }
}
#endif

TEST_F(DwvTest, IsInTheTopLevelTable) {
  bool found = false;
  for (const ModuleRow& row : TopLevelModules()) {
    // The name alone is not enough: the row must also lead to this module's creation function.
    if (std::string(row.name) == "DWV") found = row.create == DwvDecoderCreateFn;
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace norvane
