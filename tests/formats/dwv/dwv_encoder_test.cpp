// DWV encoder: WAVE files of every format a DWV stores come back from the
// product decoder as they went in, old members made by the fixture writer
// come back byte for byte, and hostile or unstorable WAVE files are refused
// with their messages.
#include "formats/dwv/dwv_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dwv_writer.h"
#include "core/error_context.h"
#include "formats/dwv/dwv.h"
#include "formats/protocol/encoder_harness.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fx = fixtures;
using test::Message;
using test::Noise;
using test::OutputHolder;

void Put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void PutChunk(std::vector<uint8_t>* v, const char* id, const std::vector<uint8_t>& body,
              int64_t sizeDelta = 0) {
  v->insert(v->end(), id, id + 4);
  Put32(v, static_cast<uint32_t>(static_cast<int64_t>(body.size()) + sizeDelta));
  v->insert(v->end(), body.begin(), body.end());
  if (body.size() % 2 == 1) v->push_back(0);
}

std::vector<uint8_t> Riff(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> wave = {'R', 'I', 'F', 'F'};
  Put32(&wave, static_cast<uint32_t>(body.size() + 4));
  wave.insert(wave.end(), {'W', 'A', 'V', 'E'});
  wave.insert(wave.end(), body.begin(), body.end());
  return wave;
}

// A WAVE file laid out as the converter writes one.
std::vector<uint8_t> Wave(const std::vector<uint8_t>& format, const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> body;
  PutChunk(&body, "fmt ", format);
  PutChunk(&body, "data", samples);
  return Riff(body);
}

std::vector<uint8_t> Samples(size_t count, uint32_t seed) {
  Noise noise{seed};
  std::vector<uint8_t> s(count);
  for (uint8_t& b : s) b = noise.Next();
  return s;
}

// A Microsoft ADPCM format with extra bytes of the given size.
std::vector<uint8_t> AdpcmFormat(uint16_t channels, uint16_t extra) {
  fx::WaveFormat f{2, channels, 22050, 11155, static_cast<uint16_t>(256 * channels), 4};
  std::vector<uint8_t> block = fx::WaveFormatBlock(f, 18u + extra);
  for (uint16_t i = 0; i < extra; ++i) block[18 + i] = static_cast<uint8_t>(i * 3 + 1);
  return block;
}

// The RIFF WAVE file the converter writes for a DWV.
std::vector<uint8_t> Convert(const std::vector<uint8_t>& dwv) {
  test::MemoryItem item(dwv);
  ErrorContextHolder errors = test::MakeErrorContext();
  DwvDecoder* decoder = DwvDecoderCreate("x", item.stream(), item.size(), nullptr, errors.get());
  if (decoder == nullptr) {
    ADD_FAILURE() << "not DWV";
    return {};
  }
  OutputHolder out;
  EXPECT_EQ(DwvDecoderExtractItem(decoder, 0, out.stream, errors.get()), 1);
  (void)DecoderDestroy(decoder, errors.get());
  return out.bytes();
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& wave, std::string* message = nullptr) {
  OutputHolder out;
  test::MemoryItem item(wave);
  ErrorContextHolder errors = test::MakeErrorContext();
  const int result = DwvEncode(out.stream, item.stream(), kWholeStream, errors.get());
  if (message != nullptr) *message = Message(errors.get());
  uint64_t position = 1;
  EXPECT_TRUE(StreamTell(item.stream(), &position));
  EXPECT_EQ(position, 0u) << "the WAVE's stream is put back";
  if (!result) return {};
  return out.bytes();
}

std::vector<uint8_t> Reencode(const std::vector<uint8_t>& old, const std::vector<uint8_t>& wave,
                              std::string* message = nullptr) {
  OutputHolder out;
  test::MemoryItem oldItem(old);
  test::MemoryItem waveItem(wave);
  ErrorContextHolder errors = test::MakeErrorContext();
  const int result = DwvReencode(out.stream, oldItem.stream(), oldItem.size(), waveItem.stream(),
                                 waveItem.size(), errors.get());
  if (message != nullptr) *message = Message(errors.get());
  if (!result) return {};
  return out.bytes();
}

TEST(DwvEncoder, EveryStorableFormatConvertsBackToTheSameWave) {
  struct Case {
    const char* name;
    std::vector<uint8_t> format;
    size_t samples;
  };
  const Case cases[] = {
      {"16-bit stereo 44100", fx::WaveFormatBlock(fx::PcmFormat(2, 44100, 16)), 4 * 1000},
      {"8-bit mono 8000, an odd sample count", fx::WaveFormatBlock(fx::PcmFormat(1, 8000, 8)), 777},
      {"16-bit mono 48000", fx::WaveFormatBlock(fx::PcmFormat(1, 48000, 16)), 2 * 333},
      {"8-bit stereo 11025", fx::WaveFormatBlock(fx::PcmFormat(2, 11025, 8)), 2 * 50},
      {"ADPCM stereo with 32 extra bytes", AdpcmFormat(2, 32), 1024 * 3},
      {"ADPCM mono with an odd extra size", AdpcmFormat(1, 5), 513},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> wave = Wave(c.format, Samples(c.samples, 9));
    const std::vector<uint8_t> dwv = Encode(wave);
    ASSERT_FALSE(dwv.empty());
    EXPECT_EQ(Convert(dwv), wave);
  }
}

TEST(DwvEncoder, ChunksTheConverterDoesNotWriteAreLeftOut) {
  const std::vector<uint8_t> format = fx::WaveFormatBlock(fx::PcmFormat(1, 22050, 16), 16);
  const std::vector<uint8_t> samples = Samples(200, 3);
  std::vector<uint8_t> body;
  PutChunk(&body, "LIST", {'I', 'N', 'F', 'O', 1});
  PutChunk(&body, "fmt ", format);
  PutChunk(&body, "fact", {1, 2, 3, 4});
  PutChunk(&body, "data", samples);
  PutChunk(&body, "id3 ", {9, 9});
  const std::vector<uint8_t> dwv = Encode(Riff(body));
  ASSERT_FALSE(dwv.empty());
  EXPECT_EQ(Convert(dwv), Wave(fx::WaveFormatBlock(fx::PcmFormat(1, 22050, 16)), samples));
}

TEST(DwvEncoder, UneditedMembersComeBackByteForByte) {
  struct Case {
    const char* name;
    std::vector<uint8_t> dwv;
  };
  fx::DwvOptions odd;
  odd.unexamined = 0xBEEF;
  odd.trailing = 7;
  const Case cases[] = {
      {"a 14-byte PCM block, header bytes and trailing bytes",
       fx::DwvBuild(fx::WaveFormatBlock(fx::PcmFormat(2, 22050, 16), 14), Samples(400, 1), odd)},
      {"an 18-byte PCM block with a stray sample size",
       fx::DwvBuild(fx::WaveFormatBlock({1, 1, 44100, 88200, 2, 99}, 18), Samples(64, 2))},
      {"ADPCM with bytes after its format",
       [] {
         std::vector<uint8_t> block = AdpcmFormat(1, 4);
         block.insert(block.end(), {7, 7, 7});
         return fx::DwvBuild(block, Samples(99, 3));
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> wave = Convert(c.dwv);
    EXPECT_EQ(Reencode(c.dwv, wave), c.dwv);
    // New samples keep everything else.
    std::vector<uint8_t> edited = wave;
    edited[edited.size() - 2] ^= 0xFF;
    const std::vector<uint8_t> dwv = Reencode(c.dwv, edited);
    ASSERT_EQ(dwv.size(), c.dwv.size());
    EXPECT_EQ(Convert(dwv), edited);
  }
}

TEST(DwvEncoder, WavesADwvCannotStoreAreRefused) {
  const std::vector<uint8_t> pcm = fx::WaveFormatBlock(fx::PcmFormat(1, 22050, 16));
  const std::vector<uint8_t> samples = Samples(100, 1);
  std::vector<uint8_t> truncatedData;
  {
    std::vector<uint8_t> body;
    PutChunk(&body, "fmt ", pcm);
    PutChunk(&body, "data", samples, 1000);
    truncatedData = Riff(body);
  }
  std::vector<uint8_t> hugeFormat;
  {
    std::vector<uint8_t> body;
    PutChunk(&body, "fmt ", pcm, 0x7FFFFFF0);
    hugeFormat = Riff(body);
  }
  std::vector<uint8_t> noData;
  {
    std::vector<uint8_t> body;
    PutChunk(&body, "fmt ", pcm);
    noData = Riff(body);
  }
  std::vector<uint8_t> extensible = pcm;
  extensible[0] = 0xFE;
  extensible[1] = 0xFF;
  std::vector<uint8_t> badAlign = pcm;
  badAlign[12] = 3;
  struct Case {
    const char* name;
    std::vector<uint8_t> wave;
    const char* message;
  };
  const Case cases[] = {
      {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "RIFF WAVEではない(DWVエンコード)"},
      {"shorter than a RIFF head", {'R', 'I'}, "RIFF WAVEではない(DWVエンコード)"},
      {"a data chunk past the end", truncatedData, "WAVEのチャンクが壊れている(DWVエンコード)"},
      {"a format chunk past the end", hugeFormat, "WAVEのチャンクが壊れている(DWVエンコード)"},
      {"no data chunk", noData, "dataチャンクがない(DWVエンコード)"},
      {"no format chunk", Riff({'d', 'a', 't', 'a', 1, 0, 0, 0, 5, 0}), "fmt チャンクがない(DWVエンコード)"},
      {"24-bit PCM", Wave(fx::WaveFormatBlock(fx::PcmFormat(1, 22050, 24)), Samples(99, 2)),
       "DWVに格納できないPCM形式(DWVエンコード)"},
      {"three channels", Wave(fx::WaveFormatBlock(fx::PcmFormat(3, 22050, 16)), Samples(60, 2)),
       "DWVに格納できないチャンネル数(DWVエンコード)"},
      {"a rate the format does not list",
       Wave(fx::WaveFormatBlock(fx::PcmFormat(1, 12345, 16)), Samples(60, 2)),
       "DWVに格納できないサンプリングレート(DWVエンコード)"},
      {"an extensible format", Wave(extensible, samples), "DWVに格納できない音声形式(DWVエンコード)"},
      {"a block size that is no sample size", Wave(badAlign, samples),
       "DWVに格納できないPCM形式(DWVエンコード)"},
      {"no samples", Wave(pcm, {}), "音声データがない(DWVエンコード)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_TRUE(Encode(c.wave, &message).empty());
    EXPECT_EQ(message, c.message);
  }
  const std::vector<uint8_t> old = fx::DwvBuild(pcm, samples);
  std::string message;
  EXPECT_TRUE(Reencode(old, Wave(fx::WaveFormatBlock(fx::PcmFormat(2, 22050, 16)), samples),
                       &message)
                  .empty());
  EXPECT_EQ(message, "音声の形式が元と違う(DWVエンコード)");
  EXPECT_TRUE(Reencode({'D', 'W', 0, 0}, Wave(pcm, samples), &message).empty());
  EXPECT_EQ(message, "元のメンバーがDWVではない(DWVエンコード)");
}

TEST(DwvEncoder, StreamFailuresAreReportedWithTheirMessages) {
  const std::vector<uint8_t> wave = Wave(fx::WaveFormatBlock(fx::PcmFormat(1, 22050, 16)),
                                         Samples(600000, 4));
  struct Case {
    const char* name;
    bool failInput;
    uint32_t ops;
    uint64_t at;
    const char* message;
  };
  // Reads: the RIFF head, two chunk heads, the format, then the samples.
  const Case cases[] = {
      {"the samples cannot be read", true, test::FaultyStream::kRead, 5,
       "入力データ読み込みエラー(DWVエンコード)"},
      {"the header cannot be read", true, test::FaultyStream::kRead, 1,
       "入力データ読み込みエラー(DWVエンコード)"},
      {"the output takes nothing", false, test::FaultyStream::kWrite, 1,
       "データの出力エラー(DWVエンコード)"},
      {"the output stops among the samples", false, test::FaultyStream::kWrite, 4,
       "データの出力エラー(DWVエンコード)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryItem item(wave);
    OutputHolder sink;
    test::FaultyStream* input = test::FaultyStream::Wrap(item.stream(), false);
    test::FaultyStream* output = test::FaultyStream::Wrap(sink.stream, false);
    (c.failInput ? input : output)->FailAt(c.ops, c.at);
    ErrorContextHolder errors = test::MakeErrorContext();
    EXPECT_EQ(DwvEncode(output, input, kWholeStream, errors.get()), 0);
    EXPECT_EQ(Message(errors.get()), c.message);
    StreamDestroy(input);
    StreamDestroy(output);
  }
}

#ifdef NORVANE_TEST_SEAMS
TEST(DwvEncoder, EveryFailedAllocationIsReported) {
  const std::vector<uint8_t> wave = Wave(fx::WaveFormatBlock(fx::PcmFormat(2, 44100, 16)), Samples(4000, 1));
  const std::vector<uint8_t> old = fx::DwvBuild(fx::WaveFormatBlock(fx::PcmFormat(2, 44100, 16), 14), Samples(40, 2));
  const std::vector<test::SweptOp> ops = {
      [&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
        OutputHolder out;
        test::InputHolder item(wave);
        const int r = DwvEncode(out.stream, item.stream, item.size(), errors);
        *bytes = out.bytes();
        return r;
      },
      [&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
        OutputHolder out;
        test::InputHolder oldItem(old);
        test::InputHolder item(wave);
        const int r = DwvReencode(out.stream, oldItem.stream, oldItem.size(), item.stream,
                                  item.size(), errors);
        *bytes = out.bytes();
        return r;
      },
  };
  for (const test::SweptOp& op : ops) test::SweepAllocations(op);
}
#endif

}  // namespace
}  // namespace norvane
