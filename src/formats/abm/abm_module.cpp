// The ABM module: an ABM stream is read and checked once, when the decoder
// is created; its items are its images, each decoded when it is extracted
// and handed out as a picture.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/sjis.h"
#include "formats/abm/abm.h"
#include "formats/abm/abm_bitmap.h"
#include "formats/protocol/module.h"

namespace norvane {
namespace {

constexpr const char* kStem = kAbmName;

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

using PixelDecoder = int (*)(AbmDecoder*, const uint8_t*, uint32_t, ErrorContext*);

struct TypeRow {
  uint8_t typeCode;
  uint32_t outputBits;
  bool singleImage;  // the pixel offset says where the pixels are
  bool palette;      // 1024 palette bytes behind the headers
  PixelDecoder decode;
};

constexpr TypeRow kTypes[] = {
    {kAbmType008, 8, true, true, AbmDecode008},    {kAbmType0F8, 32, true, true, AbmDecode0F8},
    {kAbmType018, 24, true, false, AbmDecode018},  {kAbmType020, 32, true, false, AbmDecode020},
    {kAbmType001, 24, false, false, AbmDecode001}, {kAbmType002, 32, false, false, AbmDecode002},
    {kAbmType003, 32, false, false, AbmDecode003},
};

const TypeRow* FindType(uint8_t typeCode) {
  for (const TypeRow& row : kTypes) {
    if (row.typeCode == typeCode) return &row;
  }
  return nullptr;
}

bool SeekToStart(const DecoderHead& head) {
  return StreamSeek(head.stream, static_cast<int64_t>(head.start), StreamSeekBegin) != 0;
}

// What the headers and the length decide. Each picture's rows are decoded
// only when it is extracted, and every rule the headers settle is applied
// before anything is allocated or read beyond them, so data of another kind
// is declined without ever meeting an ABM failure.
struct HeaderFacts {
  const TypeRow* type;
  uint32_t width;
  uint32_t height;  // |H|
  uint64_t imageSize;
  // Headers that passed the first checks (signature, type code, sizes in
  // range, the pixel offset where the type puts it) and then did not fit
  // the length: what did not fit.
  const char* damage;
};

const char* CutText() { return SJIS_TEXT("ファイルが途中で切れている(ABM対応判定)"); }

// The type row, or none: not ABM. headers: the 54 bytes; length below 2^32.
const TypeRow* CheckHeaders(const uint8_t* headers, uint64_t length, HeaderFacts* facts) {
  facts->damage = nullptr;
  if (headers[0] != kBitmapSignature0 || headers[1] != kBitmapSignature1) return nullptr;
  const uint8_t typeCode = headers[28];
  const auto width = static_cast<int32_t>(ReadU32Le(headers + 18));
  const auto height = static_cast<int32_t>(ReadU32Le(headers + 22));
  const uint32_t pixelOffset = ReadU32Le(headers + 10);
  const TypeRow* type = FindType(typeCode);
  // |H| is taken in 64 bits: the height may be the most negative 32-bit value.
  const int64_t absHeight = height < 0 ? -int64_t{height} : int64_t{height};
  if (width <= 0 || width > 65535 || height == 0 || absHeight > 65535 || type == nullptr) {
    return nullptr;
  }
  if (type->singleImage) {
    const uint32_t consumed = type->palette ? kAbmPalettedPixelOffset : kBitmapHeadersSize;
    if (pixelOffset < consumed || pixelOffset > consumed + kAbmSlack) return nullptr;
  }
  if ((type->singleImage && pixelOffset >= length) ||
      (type->palette && length - kBitmapHeadersSize < kAbmPaletteSize)) {
    facts->damage = CutText();
    return nullptr;
  }
  const uint64_t stride = AbmStride(type->outputBits, static_cast<uint32_t>(width));
  const uint64_t imageSize = stride * static_cast<uint64_t>(absHeight);
  const uint64_t rowBits = uint64_t{type->outputBits} * static_cast<uint32_t>(width);
  const uint32_t bitmapOffset = type->outputBits == 8 ? kAbmPalettedPixelOffset : kBitmapHeadersSize;
  const char* headerDamaged = SJIS_TEXT("ヘッダが壊れている(ABM対応判定)");
  if (rowBits > kMax32 || rowBits + 31 > kMax32 || imageSize > kMax32 ||
      imageSize + bitmapOffset > kMax32) {
    facts->damage = headerDamaged;
    return nullptr;
  }
  if (typeCode == kAbmType008 || typeCode == kAbmType018) {
    uint64_t end = 0;
    if (!AbmPlainRowsEnd(headers, static_cast<uint32_t>(width), static_cast<uint32_t>(absHeight),
                         type->outputBits, &end)) {
      facts->damage = headerDamaged;
      return nullptr;
    }
    if (end > length) {
      facts->damage = CutText();
      return nullptr;
    }
    if (length - end > kAbmSlack) {
      facts->damage = SJIS_TEXT("ファイルの大きさがヘッダと合わない(ABM対応判定)");
      return nullptr;
    }
  }
  *facts = {type, static_cast<uint32_t>(width), static_cast<uint32_t>(absHeight), imageSize,
            nullptr};
  return type;
}

// The note for data whose headers passed the first checks. The type codes
// that are bit counts of standard bitmaps too (8, 24, 32 and 1) may be such
// a bitmap, which is no damaged ABM image; a type 0x01 frame table that is
// whole says otherwise.
void NoteDamage(const char* message, uint8_t typeCode, const AbmDecoder* decoder,
                ErrorContext* errorContext) {
  const bool salvageable = decoder != nullptr && decoder->salvageable;
  const bool tableWhole = decoder != nullptr && decoder->tableWhole;
  const bool bitCount = typeCode == kAbmType008 || typeCode == kAbmType018 ||
                        typeCode == kAbmType020 || (typeCode == kAbmType001 && !tableWhole);
  ErrorContextNoteDamage(errorContext, DamageNote{.message = message,
                                                  .module = kStem,
                                                  .signature = true,
                                                  .salvage = salvageable,
                                                  .mayBeStandardFile = bitCount});
}

// Steps up to the pixel decoder's check. 1 when recognised; 0 with or
// without a message. data receives the read buffer, when the range had to be
// read.
int ReadAndCheck(AbmDecoder* decoder, MemBuffer& data, ErrorContext* errorContext) {
  const DecoderHead& head = decoder->head;
  const uint64_t length = head.length;
  if (length > kMax32) return 0;
  if (!SeekToStart(head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置初期化エラー(ABM対応判定)"));
    return 0;
  }
  uint8_t headers[kBitmapHeadersSize];
  if (length < kBitmapFileHeaderSize) return 0;
  if (StreamRead(head.stream, headers, kBitmapFileHeaderSize) != kBitmapFileHeaderSize) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(ABM対応判定)"));
    return 0;
  }
  if (headers[0] != kBitmapSignature0 || headers[1] != kBitmapSignature1) return 0;
  if (length - kBitmapFileHeaderSize < kBitmapInfoHeaderSize) return 0;
  if (StreamRead(head.stream, headers + kBitmapFileHeaderSize, kBitmapInfoHeaderSize) !=
      kBitmapInfoHeaderSize) {
    ErrorContextSetError(errorContext, SJIS_TEXT("画像情報が読み込めない(ABM対応判定)"));
    return 0;
  }
  HeaderFacts facts{};
  const TypeRow* type = CheckHeaders(headers, length, &facts);
  if (type == nullptr) {
    if (facts.damage != nullptr) NoteDamage(facts.damage, headers[28], nullptr, errorContext);
    return 0;
  }

  const uint32_t infoSize =
      kBitmapInfoHeaderSize + (type->typeCode == kAbmType008 ? kAbmPaletteSize : 0);
  if (!decoder->bitmapInfo.Allocate(infoSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAPINFO領域(ABM対応判定)"), infoSize);
    return 0;
  }
  AbmFillInfoHeader(decoder->bitmapInfo.data(), facts.width, facts.height, type->outputBits,
                    static_cast<uint32_t>(facts.imageSize));
  if (type->typeCode == kAbmType008 &&
      StreamRead(head.stream, decoder->bitmapInfo.data() + kBitmapInfoHeaderSize, kAbmPaletteSize) !=
          kAbmPaletteSize) {
    ErrorContextSetError(errorContext, SJIS_TEXT("パレットが読み込めない(ABM対応判定)"));
    return 0;
  }

  if (!SeekToStart(head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置再初期化エラー(ABM対応判定)"));
    return 0;
  }
  const auto dataLength = static_cast<uint32_t>(length);
  // A range in memory (an archive member read already) is read in place.
  uint64_t inMemory = 0;
  const uint8_t* bytes = StreamMemoryView(head.stream, &inMemory);
  if (bytes == nullptr || inMemory < dataLength) {
    if (!data.Allocate(dataLength)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("データ読み込みバッファ(ABM対応判定)"),
                                 dataLength);
      return 0;
    }
    if (StreamRead(head.stream, data.data(), dataLength) != dataLength) {
      ErrorContextSetError(errorContext, SJIS_TEXT("データ読み込みエラー(ABM対応判定)"));
      return 0;
    }
    bytes = data.data();
  }
  if (!type->decode(decoder, bytes, dataLength, errorContext)) {
    if (!ErrorContextHasError(errorContext)) {
      NoteDamage(decoder->cutShort ? SJIS_TEXT("画像データが途中で切れている(ABM対応判定)")
                                   : SJIS_TEXT("画像データが壊れている(ABM対応判定)"),
                 type->typeCode, decoder, errorContext);
    }
    return 0;
  }
  // The data stays: every image is decoded from it when it is extracted.
  decoder->typeCode = type->typeCode;
  decoder->dataLength = dataLength;
  decoder->data = bytes;
  decoder->ownData = std::move(data);
  decoder->slotsSet = true;
  return 1;
}

// Whether data offered to the module can be ABM at all, from its headers,
// before the module allocates anything for it. 0: certainly not ABM; 1:
// maybe, and the decoder's own check decides (it also reports a failed
// read). The stream is put back; when that fails, the message is recorded.
int MayBeAbm(Stream* stream, uint64_t length, ErrorContext* errorContext) {
  uint8_t headers[kBitmapHeadersSize];
  const HeadPeek peek =
      DecoderPeekHead(stream, length, headers, kBitmapHeadersSize,
                      SJIS_TEXT("ストリーム位置復元エラー(ABM対応判定)"), &length, errorContext);
  if (peek != HeadPeek::kRead) return peek == HeadPeek::kUnknown ? 1 : 0;
  HeaderFacts facts{};
  if (CheckHeaders(headers, length, &facts) != nullptr) return 1;
  if (facts.damage != nullptr) NoteDamage(facts.damage, headers[28], nullptr, errorContext);
  return 0;
}

}  // namespace

int AbmCheckSupport(AbmDecoder* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  decoder->DiscardAll();
  MemBuffer data;
  int result = ReadAndCheck(decoder, data, errorContext);
  if (!SeekToStart(decoder->head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置復元エラー(ABM対応判定)"));
    result = 0;
  }
  // A read buffer that was not kept goes now.
  data.Reset();
  if (!result) decoder->DiscardAll();
  return result;
}

AbmDecoder* AbmDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<AbmDecoder>(kStem, name, stream, length, itemTime, errorContext,
                                         AbmCheckSupport);
}

DecoderObject* AbmDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext) {
  if (name == nullptr || stream == nullptr) return nullptr;
  // Declined by its headers: nothing of the module was made, so no failure
  // of it can be reported for data of another kind.
  if (!MayBeAbm(stream, length, errorContext)) return nullptr;
  return AbmDecoderCreate(name, stream, length, itemTime, errorContext);
}

DecoderObject* AbmSalvageDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                         const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<AbmDecoder>(kStem, name, stream, length, itemTime, errorContext,
                                         [](AbmDecoder* decoder, ErrorContext* errors) {
                                           decoder->salvage = true;
                                           return AbmCheckSupport(decoder, errors);
                                         });
}

int AbmCertainlyDeclines(Stream* stream, uint64_t length) {
  if (stream == nullptr) return 0;
  ErrorContextHolder scratch(ErrorContextCreate(0));
  if (scratch == nullptr) return 0;
  // Headers that said what did not fit are a word: that file waits its turn.
  const int declines = !MayBeAbm(stream, length, scratch.get()) &&
                       !ErrorContextHasError(scratch.get()) &&
                       ErrorContextDamage(scratch.get()) == nullptr;
  return declines ? 1 : 0;
}

const char* AbmDecoder::DestroyMessage() const {
  return SJIS_TEXT("ストリームの位置復元に失敗(ABMデコーダ削除)");
}

uint32_t AbmDecoder::ItemCount() { return slotsSet ? itemCount : 0; }

int AbmDecoder::ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) {
  if (item == nullptr) return 0;
  item->Reset();
  if (!slotsSet || i >= itemCount) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("指定されたファイル番号は無効です(ABMデータ展開)"));
    return 0;
  }
  if (AbmFrameLost(this, i)) {
    // A salvaged file's frame that ran past its end: nothing of it is written.
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("フレームがファイルの終わりを越えている(ABMデータ展開)"));
    return 0;
  }
  if (!SeekToStart(head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ位置までシークできない(ABMデータ展開)"));
    return 0;
  }
  const uint8_t* info = AbmImageInfo(this, i);
  const AbmBitmapLayout layout = AbmBitmapLayoutOf(info);
  // A placed image may fill 32 bits with its pixels alone; the file it would
  // be written as then cannot be made at all.
  if (layout.total > kMax32) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(ABMデータ展開)"),
                               static_cast<uint32_t>(kMax32));
    return 0;
  }
  // The image is decoded now, straight into the rows the item hands out,
  // so that only one image is held at a time.
  MemHolder<> rows(AbmDecodeImage(this, i, errorContext));
  if (!rows) return 0;
  if (!AbmRowsFitBitmap(info)) {
    // Rows too wide for any bitmap header: the output stage takes the BMP
    // file image for data of another kind and copies it as it is.
    const auto total = static_cast<uint32_t>(layout.total);
    MemBuffer block;
    if (!block.Allocate(total)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(ABMデータ展開)"), total);
      return 0;
    }
    AbmWriteBitmapImage(block.data(), layout, info, bitmapInfo.data() + kBitmapInfoHeaderSize,
                        rows.get());
    rows.reset();
    return ItemSetBytes(item, std::move(block),
                        SJIS_TEXT("出力ストリームの作成エラー(ABMデータ展開)"), errorContext);
  }
  Picture& picture = item->picture;
  picture.width = AbmInfoWidth(info);
  picture.height = AbmInfoHeight(info);
  picture.bitCount = AbmInfoBitCount(info);
  picture.pixels.Adopt(rows.release(), static_cast<size_t>(layout.imageSize));
  if (picture.bitCount == 8) {
    if (!picture.palette.Allocate(kAbmPaletteSize)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(ABMデータ展開)"),
                                 kAbmPaletteSize);
      item->Reset();
      return 0;
    }
    std::memcpy(picture.palette.data(), bitmapInfo.data() + kBitmapInfoHeaderSize, kAbmPaletteSize);
  }
  item->kind = ItemKind::kPicture;
  return 1;
}

char* AbmDecoder::ItemName(uint32_t i) {
  if (!slotsSet) return nullptr;
  return ImageItemName(head, i, itemCount);
}

}  // namespace norvane
