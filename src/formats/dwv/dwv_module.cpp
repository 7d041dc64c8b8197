// The DWV module: recognises the sound's header and format block, and hands
// the sound out as a RIFF WAVE file to be written, streaming the samples from
// the input.
#include <cstring>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/sjis.h"
#include "formats/dwv/dwv.h"
#include "formats/protocol/module.h"
#include "formats/protocol/stem_text.h"

namespace norvane {
namespace {

constexpr const char* kStem = kDwvName;

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatMsAdpcm = 2;
constexpr uint32_t kMinFormatBlockSize = 14;  // up to nBlockAlign
constexpr uint32_t kWaveFormatExSize = 18;    // with wBitsPerSample and cbSize
constexpr uint64_t kTrailingSlack = 16;
// The largest block a WAVEFORMATEX makes: its 16-bit cbSize of extra bytes
// and the slack behind them.
constexpr uint64_t kMaxFormatBlockSize = kWaveFormatExSize + 0xFFFF + kTrailingSlack;
constexpr uint32_t kRiffHeadSize = 20;      // "RIFF", size, "WAVE", "fmt ", F
constexpr uint32_t kDataChunkHeadSize = 8;  // "data", P
constexpr uint32_t kSampleRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};

// What the header says: W and P.
struct DwvSizes {
  uint32_t formatSize;
  uint32_t sampleSize;
};

// The format block's rules. outputFormatSize receives F, the size of the
// "fmt " chunk written for it.
bool FormatAccepted(const uint8_t* block, const DwvSizes& sizes, uint32_t* outputFormatSize) {
  const uint32_t w = sizes.formatSize;
  const uint16_t tag = ReadU16Le(block + 0);
  const uint16_t channels = ReadU16Le(block + 2);
  const uint32_t rate = ReadU32Le(block + 4);
  const uint32_t avgBytesPerSec = ReadU32Le(block + 8);
  const uint16_t blockAlign = ReadU16Le(block + 12);

  uint32_t f = kWaveFormatExSize;
  if (tag == kFormatMsAdpcm) {
    if (w < kWaveFormatExSize) return false;
    const uint32_t cbSize = ReadU16Le(block + 16);
    f = kWaveFormatExSize + cbSize;
    if (f > w || w - f > kTrailingSlack) return false;
  } else if (tag != kFormatPcm) {
    return false;
  }
  if (channels != 1 && channels != 2) return false;
  bool knownRate = false;
  for (const uint32_t known : kSampleRates) knownRate = knownRate || rate == known;
  if (!knownRate) return false;
  if (tag == kFormatPcm) {
    if (blockAlign % channels != 0) return false;
    const uint32_t bytesPerSample = blockAlign / channels;
    if (bytesPerSample != 1 && bytesPerSample != 2) return false;
    if (avgBytesPerSec % blockAlign != 0 || avgBytesPerSec / rate != blockAlign) return false;
    if (sizes.sampleSize % blockAlign != 0) return false;
  }
  // The whole output file, 8 bytes of RIFF head included, must stay 32-bit.
  const uint64_t fileSize = uint64_t{kRiffHeadSize + kDataChunkHeadSize} + f + (f & 1) +
                            sizes.sampleSize + (sizes.sampleSize & 1);
  if (fileSize > UINT32_MAX) return false;
  *outputFormatSize = f;
  return true;
}

// The output "fmt " chunk body: PCM gets a fresh 18-byte WAVEFORMATEX with
// wBitsPerSample derived from the block alignment; ADPCM keeps its block as
// it is, up to the end of its extra bytes.
void FillOutputFormat(uint8_t* out, uint32_t f, const uint8_t* block) {
  MemFill(out, 0, f);
  if (ReadU16Le(block) == kFormatMsAdpcm) {
    MemMove(out, block, f);
    return;
  }
  const uint16_t channels = ReadU16Le(block + 2);
  const uint16_t blockAlign = ReadU16Le(block + 12);
  MemMove(out, block, kMinFormatBlockSize);
  const auto bits = static_cast<uint16_t>(blockAlign * 8 / channels);
  out[14] = static_cast<uint8_t>(bits);
  out[15] = static_cast<uint8_t>(bits >> 8);
  // cbSize stays 0.
}

// Declines data that began like a sound; a note says what did not fit.
int Damaged(bool looksLikeDwv, const char* message, ErrorContext* errorContext) {
  if (looksLikeDwv) {
    ErrorContextNoteDamage(errorContext,
                           DamageNote{.message = message, .module = kStem, .signature = true});
  }
  return 0;
}

// The recognition proper; 0 with no message means "not a DWV sound".
int Recognise(DwvDecoder* decoder, ErrorContext* errorContext) {
  const uint64_t length = decoder->head.length;
  Stream* stream = decoder->head.stream;
  if (length > UINT32_MAX) return 0;
  if (!StreamSeek(stream, static_cast<int64_t>(decoder->head.start), StreamSeekBegin)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置初期化エラー(DWV対応判定)"));
    return 0;
  }
  uint8_t header[kDwvHeaderSize];
  if (length < 8) return 0;
  if (!StreamReadExact(stream, header, 8)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(DWV対応判定)"));
    return 0;
  }
  DwvSizes sizes{ReadU32Le(header + 4), 0};
  if (header[0] != 'D' || header[1] != 'W' || sizes.formatSize < kMinFormatBlockSize) return 0;
  // A format block of a size no WAVEFORMATEX has, in more than the file
  // holds, is no sign of a sound.
  const bool looksLikeDwv =
      sizes.formatSize <= kMaxFormatBlockSize ||
      (length >= kDwvHeaderSize && sizes.formatSize <= length - kDwvHeaderSize);
  const char* cut = SJIS_TEXT("ファイルが途中で切れている(DWV対応判定)");
  if (length < kDwvHeaderSize) return Damaged(looksLikeDwv, cut, errorContext);
  if (!StreamReadExact(stream, header + 8, 4)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("PCMデータのバイト数が読み込めない(DWV対応判定)"));
    return 0;
  }
  sizes.sampleSize = ReadU32Le(header + 8);
  if (sizes.sampleSize == 0) {
    return Damaged(looksLikeDwv, SJIS_TEXT("ヘッダが壊れている(DWV対応判定)"), errorContext);
  }
  const uint64_t used = uint64_t{kDwvHeaderSize} + sizes.formatSize + sizes.sampleSize;
  if (used > length) return Damaged(looksLikeDwv, cut, errorContext);
  if (length - used > kTrailingSlack) {
    return Damaged(looksLikeDwv, SJIS_TEXT("ファイルの大きさがヘッダと合わない(DWV対応判定)"),
                   errorContext);
  }

  MemHolder<uint8_t> block(static_cast<uint8_t*>(MemAlloc(sizes.formatSize)));
  if (block == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("WAVEFORMAT領域(DWV対応判定)"),
                               sizes.formatSize);
    return 0;
  }
  if (!StreamReadExact(stream, block.get(), sizes.formatSize)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("WAVEFORMATが読み込めない(DWV対応判定)"));
    return 0;
  }
  uint32_t f = 0;
  if (!FormatAccepted(block.get(), sizes, &f)) {
    return Damaged(true, SJIS_TEXT("フォーマット情報が壊れている(DWV対応判定)"), errorContext);
  }
  decoder->count = 1;
  return 1;
}

// Writes the whole file once the input stands at the first sample byte.
class WaveWriter {
 public:
  WaveWriter(Stream* input, Stream* output, uint8_t* transfer, ErrorContext* errorContext)
      : input_(input), output_(output), transfer_(transfer), errors_(errorContext) {}

  int Write(const uint8_t* format, uint32_t f, uint32_t sampleSize) {
    uint8_t head[kRiffHeadSize];
    std::memcpy(head, "RIFF", 4);
    WriteU32Le(head + 4, kRiffHeadSize + f + (f & 1) + sampleSize + (sampleSize & 1));
    std::memcpy(head + 8, "WAVE", 4);
    std::memcpy(head + 12, "fmt ", 4);
    WriteU32Le(head + 16, f);
    if (!StreamWriteExact(output_, head, sizeof head)) {
      return Fail(SJIS_TEXT("fmt チャンクまでのデータの出力エラー(DWVデータ展開)"));
    }
    if (!StreamWriteExact(output_, format, f)) {
      return Fail(SJIS_TEXT("fmt チャンクのデータの出力エラー(DWVデータ展開)"));
    }
    if ((f & 1) != 0 && !WritePad()) return 0;
    uint8_t dataHead[kDataChunkHeadSize];
    std::memcpy(dataHead, "data", 4);
    WriteU32Le(dataHead + 4, sampleSize);
    if (!StreamWriteExact(output_, dataHead, sizeof dataHead)) {
      return Fail(SJIS_TEXT("dataチャンクのチャンクヘッダの出力エラー(DWVデータ展開)"));
    }
    if (!CopySamples(sampleSize)) return 0;
    if ((sampleSize & 1) != 0) {
      if (!WritePad()) return 0;
      if (!Piece()) return 0;
    }
    if (sinceFlush_ > 0 && !Flush()) return 0;
    return 1;
  }

 private:
  // The samples go through the one transfer buffer, a quarter MiB at a time.
  bool CopySamples(uint32_t sampleSize) {
    for (uint32_t left = sampleSize; left > 0;) {
      const uint32_t n = left < kDwvTransferSize ? left : kDwvTransferSize;
      if (!StreamReadExact(input_, transfer_, n)) {
        return Fail(SJIS_TEXT("入力データ読み込みエラー(DWVデータ展開)"));
      }
      if (!StreamWriteExact(output_, transfer_, n)) {
        return Fail(SJIS_TEXT("出力データ書き込みエラー(DWVデータ展開)"));
      }
      if (!Piece()) return false;
      left -= n;
    }
    return true;
  }

  // Counts a written piece; every 8th sends the output on its way.
  bool Piece() {
    ++sinceFlush_;
    if (sinceFlush_ < kDwvPiecesPerFlush) return true;
    return Flush();
  }

  bool Flush() {
    sinceFlush_ = 0;
    if (!StreamFlush(output_)) {
      return Fail(SJIS_TEXT("出力ストリームのフラッシュエラー(DWVデータ展開)"));
    }
    return true;
  }

  bool WritePad() {
    const uint8_t zero = 0;
    if (!StreamWriteExact(output_, &zero, 1)) {
      return Fail(SJIS_TEXT("パディングデータの出力エラー(DWVデータ展開)"));
    }
    return true;
  }

  int Fail(const char* message) {
    ErrorContextSetError(errors_, message);
    return 0;
  }

  Stream* input_;
  Stream* output_;
  uint8_t* transfer_;
  ErrorContext* errors_;
  uint32_t sinceFlush_ = 0;
};

}  // namespace

int DwvCheckSupport(DwvDecoder* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  decoder->count = 0;
  int result = Recognise(decoder, errorContext);
  if (!StreamSeek(decoder->head.stream, static_cast<int64_t>(decoder->head.start),
                  StreamSeekBegin)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置復元エラー(DWV対応判定)"));
    result = 0;
  }
  if (result == 0) decoder->count = 0;
  return result;
}

DwvDecoder* DwvDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<DwvDecoder>(kStem, name, stream, length, itemTime, errorContext,
                                         DwvCheckSupport);
}

uint32_t DwvDecoderItemCount(const DwvDecoder* decoder) {
  return decoder != nullptr ? decoder->count : 0;
}

char* DwvDecoderItemName(const DwvDecoder* decoder, uint32_t i) {
  if (decoder == nullptr || i >= decoder->count) return nullptr;
  char* name = TextDuplicate(decoder->head.name.get());
  if (name != nullptr) SlashesToBackslashes(name);
  return name;
}

int DwvDecoderExtractItem(DwvDecoder* decoder, uint32_t i, Stream* outputStream,
                          ErrorContext* errorContext) {
  if (decoder == nullptr || outputStream == nullptr) return 0;
  if (i >= decoder->count) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("指定されたファイル番号は無効です(DWVデータ展開)"));
    return 0;
  }
  MemHolder<uint8_t> transfer(static_cast<uint8_t*>(MemAlloc(kDwvTransferSize)));
  if (transfer == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("転送用バッファ(DWVデータ展開)"),
                               kDwvTransferSize);
    return 0;
  }
  Stream* input = decoder->head.stream;
  if (!StreamSeek(input, static_cast<int64_t>(decoder->head.start), StreamSeekBegin)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ位置までシークできない(DWVデータ展開)"));
    return 0;
  }
  uint8_t header[kDwvHeaderSize];
  if (!StreamReadExact(input, header, 8)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(DWVデータ展開)"));
    return 0;
  }
  if (!StreamReadExact(input, header + 8, 4)) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("PCMデータのバイト数が読み込めない(DWVデータ展開)"));
    return 0;
  }
  const DwvSizes sizes{ReadU32Le(header + 4), ReadU32Le(header + 8)};
  MemHolder<uint8_t> block(static_cast<uint8_t*>(MemAlloc(sizes.formatSize)));
  if (block == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("WAVEFORMAT領域(DWVデータ展開)"),
                               sizes.formatSize);
    return 0;
  }
  // The support check saw these bytes already; they are checked again so
  // that a file changed in between can never make us read past the block.
  uint32_t f = 0;
  if (sizes.formatSize < kMinFormatBlockSize ||
      !StreamReadExact(input, block.get(), sizes.formatSize) ||
      !FormatAccepted(block.get(), sizes, &f)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("WAVEFORMATが読み込めない(DWVデータ展開)"));
    return 0;
  }
  MemHolder<uint8_t> format(static_cast<uint8_t*>(MemAlloc(f)));
  if (format == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("出力用WAVEFORMAT領域(DWVデータ展開)"), f);
    return 0;
  }
  FillOutputFormat(format.get(), f, block.get());
  WaveWriter writer(input, outputStream, transfer.get(), errorContext);
  return writer.Write(format.get(), f, sizes.sampleSize);
}

DecoderObject* DwvDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext) {
  return DwvDecoderCreate(name, stream, length, itemTime, errorContext);
}

int SoundWriter::Write(Stream* output, ErrorContext* errorContext) {
  return DwvDecoderExtractItem(decoder_, i_, output, errorContext);
}

const OutputTexts& SoundWriter::Texts() const {
  static const OutputTexts texts = {
      SJIS_TEXT("出力ストリームの作成に失敗しました(DWV展開)"),
      SJIS_TEXT("出力ファイル名の生成エラー(DWV展開)/"),
      true,
      SJIS_TEXT("出力ファイル作成エラー(DWV展開)/"),
  };
  return texts;
}

int DwvDecoder::ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) {
  if (item == nullptr) return 0;
  item->Reset();
  (void)errorContext;  // the index is checked when the sound is written, as for any caller
  writer_ = SoundWriter(this, i);
  item->writer = &writer_;
  item->kind = ItemKind::kWritten;
  return 1;
}

char* DwvDecoder::ItemName(uint32_t i) { return DwvDecoderItemName(this, i); }

uint32_t DwvDecoder::ItemCount() { return DwvDecoderItemCount(this); }

const char* DwvDecoder::DestroyMessage() const {
  return SJIS_TEXT("ストリームの位置復元に失敗(DWVデコーダ削除)");
}

}  // namespace norvane
