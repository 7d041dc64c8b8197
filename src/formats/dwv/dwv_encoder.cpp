/*
 * Builds a DWV sound from a RIFF WAVE, either new or as a replacement that keeps an old sound's
 * header bytes, format block and trailing bytes. Both ways go through WithWave, which has ReadWave
 * locate and check the format and the samples, hands the result to a callback and then moves the
 * WAVE stream back to where it began. The callback settles the format block and calls WriteDwv,
 * which copies the samples in pieces, so a long sound is not held in memory.
 */
#include "formats/dwv/dwv_encoder.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/message.h"
#include "formats/dwv/dwv.h"
#include "formats/protocol/encoder_support.h"

namespace norvane {

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kRiffHeadSize = 12;
constexpr uint32_t kChunkHeadSize = 8;
constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagAdpcm = 2;
constexpr uint32_t kFormatExSize = 18;  // a WAVEFORMATEX up to its cbSize
// A "fmt " chunk larger than this holds no format a DWV can store.
constexpr uint32_t kFormatChunkMax = 1024;
constexpr uint32_t kSlack = 16;
// ReadWave refuses other rates; none of these is zero, which its division by the rate depends on.
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};

int Refuse(ErrorContext* errorContext, const char* message) {
  ErrorContextSetError(errorContext, message);
  return 0;
}

// What a RIFF WAVE holds: its "fmt " chunk and where its samples are.
struct Wave {
  uint8_t format[kFormatChunkMax] = {};
  uint32_t formatSize = 0;
  uint64_t dataOffset = 0;  // from the stream's start
  uint32_t dataSize = 0;
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint32_t avgBytes = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
  // Stays 0 for PCM, so the size sums in WriteDwv can add it for both tags.
  uint16_t extraSize = 0;  // cbSize (ADPCM)
};

// Finds the two chunks in the range [start, start + length) and checks
// that the format is one a DWV stores and the converter gives back.
[[nodiscard]] int ReadWave(Stream* wave, uint64_t start, uint64_t length, Wave* out,
                           ErrorContext* errorContext) {
  const char* broken = SJIS_TEXT("WAVEのチャンクが壊れている(DWVエンコード)");
  const char* readFailed = SJIS_TEXT("入力データ読み込みエラー(DWVエンコード)");
  uint8_t head[kRiffHeadSize];
  if (length < kRiffHeadSize) return Refuse(errorContext, SJIS_TEXT("RIFF WAVEではない(DWVエンコード)"));
  if (!StreamReadExact(wave, head, kRiffHeadSize)) return Refuse(errorContext, readFailed);
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return Refuse(errorContext, SJIS_TEXT("RIFF WAVEではない(DWVエンコード)"));
  }
  bool haveFormat = false;
  bool haveData = false;
  // p counts from start and stays at or below length, so length - p cannot wrap; the length check
  // above makes that hold from the first round.
  uint64_t p = kRiffHeadSize;
  // The two chunks may come in either order. The size in the RIFF header is not consulted: the
  // range given is the bound.
  while (!(haveFormat && haveData) && length - p >= kChunkHeadSize) {
    uint8_t chunk[kChunkHeadSize];
    if (!StreamSeek(wave, static_cast<int64_t>(start + p), StreamSeekBegin) ||
        !StreamReadExact(wave, chunk, kChunkHeadSize)) {
      return Refuse(errorContext, readFailed);
    }
    const uint32_t size = ReadU32Le(chunk + 4);
    p += kChunkHeadSize;
    // A chunk that claims more than the range holds is refused, not shortened.
    if (size > length - p) return Refuse(errorContext, broken);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !haveFormat) {
      // 14 bytes reach through the block size at offset 12, the last field read without a further
      // check on formatSize; the upper limit is the room in out->format.
      if (size < 14 || size > kFormatChunkMax) return Refuse(errorContext, broken);
      if (!StreamReadExact(wave, out->format, size)) return Refuse(errorContext, readFailed);
      out->formatSize = size;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
      out->dataOffset = start + p;
      out->dataSize = size;
      haveData = true;
    }
    // RIFF pads a chunk of odd size with one byte: size 5 moves p by 6. The last chunk's pad may
    // be absent, which would put p one past length, hence the clamp.
    p += size + (size & 1);
    if (p > length) p = length;
  }
  if (!haveFormat) return Refuse(errorContext, SJIS_TEXT("fmt チャンクがない(DWVエンコード)"));
  if (!haveData) return Refuse(errorContext, SJIS_TEXT("dataチャンクがない(DWVエンコード)"));
  const uint8_t* f = out->format;
  out->tag = ReadU16Le(f);
  out->channels = ReadU16Le(f + 2);
  out->rate = ReadU32Le(f + 4);
  out->avgBytes = ReadU32Le(f + 8);
  out->blockAlign = ReadU16Le(f + 12);
  // A chunk of 14 or 15 bytes has no such field; the 0 then fails the PCM test below, which asks
  // for 8 or 16.
  out->bits = out->formatSize >= 16 ? ReadU16Le(f + 14) : 0;
  if (out->tag != kTagPcm && out->tag != kTagAdpcm) {
    return Refuse(errorContext, SJIS_TEXT("DWVに格納できない音声形式(DWVエンコード)"));
  }
  if (out->channels != 1 && out->channels != 2) {
    return Refuse(errorContext, SJIS_TEXT("DWVに格納できないチャンネル数(DWVエンコード)"));
  }
  bool rateKnown = false;
  for (uint32_t rate : kRates) rateKnown = rateKnown || rate == out->rate;
  if (!rateKnown) {
    return Refuse(errorContext, SJIS_TEXT("DWVに格納できないサンプリングレート(DWVエンコード)"));
  }
  if (out->tag == kTagPcm) {
    // The converter writes the sample size as the block size says it.
    const uint32_t align = out->blockAlign;
    const uint32_t bytesPerSample = align / out->channels;
    // align is tested for zero before the remainders by it are taken. 16-bit stereo at 44100
    // passes with align 4, 4 / 2 = 2 bytes per sample, bits 16 and avgBytes 176400; a data size
    // that ends inside a sample block is refused.
    const bool ok = align != 0 && align % out->channels == 0 &&
                    (bytesPerSample == 1 || bytesPerSample == 2) &&
                    out->bits == bytesPerSample * 8 && out->avgBytes % align == 0 &&
                    out->avgBytes / out->rate == align && out->dataSize % align == 0;
    if (!ok) return Refuse(errorContext, SJIS_TEXT("DWVに格納できないPCM形式(DWVエンコード)"));
  } else {
    // cbSize sits at offset 16, so the chunk must reach 18 bytes before it is read, and the bytes
    // it announces must lie in the chunk too: cbSize 32 takes 50 bytes.
    if (out->formatSize < kFormatExSize) return Refuse(errorContext, broken);
    out->extraSize = ReadU16Le(f + 16);
    if (kFormatExSize + uint32_t{out->extraSize} > out->formatSize) {
      return Refuse(errorContext, broken);
    }
  }
  if (out->dataSize == 0) return Refuse(errorContext, SJIS_TEXT("音声データがない(DWVエンコード)"));
  return 1;
}

// The DWV: header, format block, the samples copied from the WAVE, and
// trailing bytes.
[[nodiscard]] int WriteDwv(Stream* output, const uint8_t* header2, const uint8_t* block,
                           uint32_t blockSize, Stream* wave, const Wave& info,
                           const uint8_t* trailing, uint32_t trailingSize,
                           ErrorContext* errorContext) {
  // Tested before the first write, so a sound that is too large leaves the output untouched. In
  // converted, 28 is the 12-byte RIFF header and two chunk heads of 8, and each 1 is room for a
  // pad byte: 1000 bytes of PCM with a new block give total 12 + 18 + 1000 = 1030 and converted
  // 1048.
  const uint64_t total = uint64_t{kDwvHeaderSize} + blockSize + info.dataSize + trailingSize;
  // The WAVE the converter makes of it must fit in 32 bits as well.
  const uint64_t converted = 28 + uint64_t{kFormatExSize} + info.extraSize + 1 + info.dataSize + 1;
  if (total > kMax32 || converted > kMax32) {
    return Refuse(errorContext, SJIS_TEXT("ファイルが大きすぎる(DWVエンコード)"));
  }
  uint8_t header[kDwvHeaderSize] = {'D', 'W'};
  // Bytes 2 and 3 stay zero for a new sound; a replacement passes on the old ones.
  if (header2 != nullptr) std::memcpy(header + 2, header2, 2);
  WriteU32Le(header + 4, blockSize);
  WriteU32Le(header + 8, info.dataSize);
  EncoderOutput out{output, SJIS_TEXT("データの出力エラー(DWVエンコード)"), errorContext};
  if (!out.Write(header, kDwvHeaderSize) || !out.Write(block, blockSize)) return 0;
  MemBuffer buffer;
  if (!buffer.Allocate(kDwvTransferSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("転送用バッファ(DWVエンコード)"),
                               kDwvTransferSize);
    return 0;
  }
  // ReadWave leaves the stream wherever its walk ended, so the samples have to be sought here.
  if (!StreamSeek(wave, static_cast<int64_t>(info.dataOffset), StreamSeekBegin)) {
    return Refuse(errorContext, SJIS_TEXT("入力データ読み込みエラー(DWVエンコード)"));
  }
  switch (StreamCopy(wave, output, info.dataSize, buffer.data(), kDwvTransferSize)) {
    case StreamCopyResult::kDone:
      break;
    case StreamCopyResult::kReadFailed:
      return Refuse(errorContext, SJIS_TEXT("入力データ読み込みエラー(DWVエンコード)"));
    case StreamCopyResult::kWriteFailed:
      return Refuse(errorContext, SJIS_TEXT("データの出力エラー(DWVエンコード)"));
  }
  return out.Write(trailing, trailingSize);
}

// Runs body with the WAVE's range measured and puts the stream back.
template <class Body>
int WithWave(Stream* wave, uint64_t waveLength, ErrorContext* errorContext, Body body) {
  uint64_t start = 0;
  uint64_t length = 0;
  if (StreamMeasureRange(wave, waveLength, &start, &length) != StreamRangeResult::kOk) {
    return Refuse(errorContext, SJIS_TEXT("入力データ読み込みエラー(DWVエンコード)"));
  }
  Wave info;
  int result = ReadWave(wave, start, length, &info, errorContext);
  if (result) result = body(info);
  // Runs after a failure too, but a failing seek is reported only when all went well before, so
  // that the first message is kept.
  if (!StreamSeek(wave, static_cast<int64_t>(start), StreamSeekBegin) && result) {
    result = Refuse(errorContext, SJIS_TEXT("入力データ読み込みエラー(DWVエンコード)"));
  }
  return result;
}

}  // namespace

int DwvEncode(Stream* output, Stream* wave, uint64_t waveLength, ErrorContext* errorContext) {
  if (output == nullptr || wave == nullptr) return 0;
  return WithWave(wave, waveLength, errorContext, [&](const Wave& info) {
    uint8_t block[kFormatChunkMax] = {};
    // PCM gets 18 bytes whatever the chunk's size: a 16-byte chunk gains a cbSize, left zero by
    // the initialiser, and chunk bytes past the sixteenth are dropped.
    uint32_t blockSize = kFormatExSize;
    if (info.tag == kTagPcm) {
      WriteU16Le(block, kTagPcm);
      WriteU16Le(block + 2, info.channels);
      WriteU32Le(block + 4, info.rate);
      WriteU32Le(block + 8, info.avgBytes);
      WriteU16Le(block + 12, info.blockAlign);
      WriteU16Le(block + 14, info.bits);
    } else {
      // Microsoft ADPCM: the format as the WAVE holds it, coefficients and all.
      blockSize = kFormatExSize + info.extraSize;
      // Chunk bytes past 18 + cbSize are left out. ReadWave made sure that this sum is within
      // formatSize, so it fits the block.
      std::memcpy(block, info.format, blockSize);
    }
    return WriteDwv(output, nullptr, block, blockSize, wave, info, nullptr, 0, errorContext);
  });
}

// Takes the new samples but not the new format: the WAVE must match the old sound, whose block is
// written again. With unchanged samples the result equals the old member byte for byte.
int DwvReencode(Stream* output, Stream* oldStream, uint64_t oldLength, Stream* wave,
                uint64_t waveLength, ErrorContext* errorContext) {
  if (output == nullptr || oldStream == nullptr || wave == nullptr) return 0;
  uint64_t oldStart = 0;
  uint64_t oldSize = 0;
  if (StreamMeasureRange(oldStream, oldLength, &oldStart, &oldSize) != StreamRangeResult::kOk) {
    return Refuse(errorContext, SJIS_TEXT("元のメンバーが読み込めない(DWVエンコード)"));
  }
  {
    // The decoder decides whether the old member is a DWV sound.
    DecoderHolder decoder(DwvDecoderCreate("", oldStream, oldSize, nullptr, errorContext),
                          DecoderDestroyer{errorContext});
    // The decoder's create may fail with a message, which is then kept, or without one when it
    // declines the data.
    if (decoder == nullptr) {
      if (ErrorContextHasError(errorContext)) return 0;
      return Refuse(errorContext, SJIS_TEXT("元のメンバーがDWVではない(DWVエンコード)"));
    }
  }
  // Its header, format block and trailing bytes: at most 12 + W + 16 bytes
  // that are not samples.
  uint8_t header[kDwvHeaderSize];
  MemBuffer block;
  uint8_t trailing[kSlack];
  uint32_t trailingSize = 0;
  {
    const char* readFailed = SJIS_TEXT("元のメンバーが読み込めない(DWVエンコード)");
    if (!StreamSeek(oldStream, static_cast<int64_t>(oldStart), StreamSeekBegin) ||
        !StreamReadExact(oldStream, header, kDwvHeaderSize)) {
      return Refuse(errorContext, readFailed);
    }
    const uint32_t blockSize = ReadU32Le(header + 4);
    const uint32_t samples = ReadU32Le(header + 8);
    if (!block.Allocate(blockSize)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("WAVEFORMAT領域(DWVエンコード)"), blockSize);
      return 0;
    }
    const uint64_t samplesEnd = uint64_t{kDwvHeaderSize} + blockSize + samples;
    // A member of 1040 bytes with an 18-byte block and 1000 sample bytes has samplesEnd 1030 and
    // keeps 10. oldSize must lie between samplesEnd and samplesEnd + 16, which rests on the
    // decoder having accepted the member.
    trailingSize = static_cast<uint32_t>(oldSize - samplesEnd);
    const int ok = StreamReadExact(oldStream, block.data(), blockSize) &&
                   StreamSeek(oldStream, static_cast<int64_t>(oldStart + samplesEnd),
                              StreamSeekBegin) &&
                   StreamReadExact(oldStream, trailing, trailingSize);
    // Done even when a read above failed, so that the old stream's position is put back either
    // way.
    const int back = StreamSeek(oldStream, static_cast<int64_t>(oldStart), StreamSeekBegin);
    if (!ok || !back) return Refuse(errorContext, readFailed);
  }
  return WithWave(wave, waveLength, errorContext, [&](const Wave& info) {
    const uint8_t* old = block.data();
    const uint16_t oldTag = ReadU16Le(old);
    bool same = oldTag == info.tag && ReadU16Le(old + 2) == info.channels &&
                ReadU32Le(old + 4) == info.rate;
    if (same && oldTag == kTagPcm) {
      // What the converter writes of a PCM block: these fields, and the
      // sample size the block size gives.
      same = ReadU32Le(old + 8) == info.avgBytes && ReadU16Le(old + 12) == info.blockAlign;
    } else if (same) {
      // ADPCM: the converter writes the first 18 + cbSize bytes as stored.
      const uint32_t oldFormat = kFormatExSize + ReadU16Le(old + 16);
      // The lengths are compared first, so memcmp stays within the part of info.format that
      // ReadWave found present.
      same = oldFormat == kFormatExSize + uint32_t{info.extraSize} &&
             std::memcmp(old, info.format, oldFormat) == 0;
    }
    if (!same) return Refuse(errorContext, SJIS_TEXT("音声の形式が元と違う(DWVエンコード)"));
    // The old block goes out whole, with whatever it holds beyond the fields compared; the sample
    // size comes from the new WAVE, so the sound may grow or shrink.
    return WriteDwv(output, header + 2, old, static_cast<uint32_t>(block.size()), wave, info,
                    trailing, trailingSize, errorContext);
  });
}

}  // namespace norvane
