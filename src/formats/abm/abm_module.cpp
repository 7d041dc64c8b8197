// The ABM module: an ABM stream is read and decoded once, when the decoder
// is created; its items are the decoded images, handed out as complete BMP
// file images in memory.
#include <cstdio>
#include <cstring>
#include <span>

#include "core/memory.h"
#include "core/message.h"
#include "core/sjis.h"
#include "formats/abm/abm.h"
#include "formats/abm/abm_bitmap.h"
#include "formats/protocol/byte_order.h"
#include "formats/protocol/module.h"
#include "job/module_table.h"

namespace norvane {
namespace {

constexpr const char* kStem = "ABM";
const ItemLoopSetup kAbmLoop{kStem, std::span<const NestedOffer>{}, true};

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

// Steps up to the pixel decoder. 1 when recognised and decoded; 0 with or
// without a message. data receives the read buffer.
int ReadAndDecode(AbmDecoder* decoder, MemHolder<>& data, ErrorContext* errorContext) {
  const DecoderHead& head = decoder->head;
  const uint64_t length = head.length;
  if (length > kMax32) return 0;
  if (!SeekToStart(head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置初期化エラー(ABM対応判定)"));
    return 0;
  }
  uint8_t headers[kAbmHeadersSize];
  if (length < kAbmFileHeaderSize) return 0;
  if (StreamRead(head.stream, headers, kAbmFileHeaderSize) != kAbmFileHeaderSize) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(ABM対応判定)"));
    return 0;
  }
  if (headers[0] != 'B' || headers[1] != 'M') return 0;
  if (length - kAbmFileHeaderSize < kAbmInfoHeaderSize) return 0;
  if (StreamRead(head.stream, headers + kAbmFileHeaderSize, kAbmInfoHeaderSize) !=
      kAbmInfoHeaderSize) {
    ErrorContextSetError(errorContext, SJIS_TEXT("画像情報が読み込めない(ABM対応判定)"));
    return 0;
  }

  const uint8_t typeCode = headers[28];
  const auto width = static_cast<int32_t>(ReadU32Le(headers + 18));
  const auto height = static_cast<int32_t>(ReadU32Le(headers + 22));
  const uint32_t pixelOffset = ReadU32Le(headers + 10);
  const TypeRow* type = FindType(typeCode);
  const bool frameTable =
      typeCode == kAbmType001 || typeCode == kAbmType002 || typeCode == kAbmType003;
  if (!frameTable && (pixelOffset >= length || pixelOffset < kAbmHeadersSize)) return 0;
  // |H| is taken in 64 bits: the height may be the most negative 32-bit value.
  const int64_t absHeight = height < 0 ? -int64_t{height} : int64_t{height};
  if (width <= 0 || width > 65535 || height == 0 || absHeight > 65535 || type == nullptr) {
    return 0;
  }

  const uint32_t infoSize = kAbmInfoHeaderSize + (typeCode == kAbmType008 ? kAbmPaletteSize : 0);
  decoder->bitmapInfo = static_cast<uint8_t*>(MemAlloc(infoSize));
  if (decoder->bitmapInfo == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAPINFO領域(ABM対応判定)"), infoSize);
    return 0;
  }
  const uint64_t stride = AbmStride(type->outputBits, static_cast<uint32_t>(width));
  const uint64_t imageSize = stride * static_cast<uint64_t>(absHeight);
  AbmFillInfoHeader(decoder->bitmapInfo, static_cast<uint32_t>(width),
                    static_cast<uint32_t>(absHeight), type->outputBits,
                    static_cast<uint32_t>(imageSize));

  if (type->palette) {
    if (length - kAbmHeadersSize < kAbmPaletteSize) return 0;
    if (typeCode == kAbmType008 && StreamRead(head.stream, decoder->bitmapInfo + kAbmInfoHeaderSize,
                                              kAbmPaletteSize) != kAbmPaletteSize) {
      ErrorContextSetError(errorContext, SJIS_TEXT("パレットが読み込めない(ABM対応判定)"));
      return 0;
    }
  }
  if (type->singleImage) {
    const uint32_t consumed = type->palette ? kAbmPalettedPixelOffset : kAbmHeadersSize;
    if (pixelOffset < consumed || pixelOffset > consumed + kAbmSlack) return 0;
  }
  const uint64_t rowBits = uint64_t{type->outputBits} * static_cast<uint32_t>(width);
  const uint32_t bitmapOffset = type->outputBits == 8 ? kAbmPalettedPixelOffset : kAbmHeadersSize;
  if (rowBits > kMax32 || rowBits + 31 > kMax32 || imageSize > kMax32 ||
      imageSize + bitmapOffset > kMax32) {
    return 0;
  }

  if (!SeekToStart(head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置再初期化エラー(ABM対応判定)"));
    return 0;
  }
  const auto dataLength = static_cast<uint32_t>(length);
  data.reset(static_cast<uint8_t*>(MemAlloc(dataLength)));
  if (!data) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("データ読み込みバッファ(ABM対応判定)"),
                               dataLength);
    return 0;
  }
  if (StreamRead(head.stream, data.get(), dataLength) != dataLength) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ読み込みエラー(ABM対応判定)"));
    return 0;
  }
  if (!type->decode(decoder, data.get(), dataLength, errorContext)) return 0;
  decoder->slotsSet = true;
  return 1;
}

}  // namespace

int AbmCheckSupport(AbmDecoder* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  decoder->DiscardAll();
  MemHolder<> data;
  int result = ReadAndDecode(decoder, data, errorContext);
  if (!SeekToStart(decoder->head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置復元エラー(ABM対応判定)"));
    result = 0;
  }
  // The read buffer goes as soon as the pixel decoder has run.
  data.reset();
  if (!result) decoder->DiscardAll();
  return result;
}

AbmDecoder* AbmDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<AbmDecoder>(kStem, name, stream, length, itemTime, errorContext,
                                         AbmCheckSupport);
}

int AbmDecoderDestroy(AbmDecoder* decoder, ErrorContext* errorContext) {
  return DecoderDestroyShared(decoder, SJIS_TEXT("ストリームの位置復元に失敗(ABMデコーダ削除)"),
                              errorContext);
}

uint32_t AbmDecoder::ItemCount() { return slotsSet ? itemCount : 0; }

int AbmDecoder::ExtractItem(uint32_t i, Stream** itemStreamOut, uint8_t** bufferOut,
                            uint64_t* sizeOut, ErrorContext* errorContext) {
  if (itemStreamOut == nullptr || bufferOut == nullptr || sizeOut == nullptr) return 0;
  *itemStreamOut = nullptr;
  *bufferOut = nullptr;
  *sizeOut = 0;
  if (!slotsSet || i >= itemCount) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("指定されたファイル番号は無効です(ABMデータ展開)"));
    return 0;
  }
  if (!SeekToStart(head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ位置までシークできない(ABMデータ展開)"));
    return 0;
  }
  const uint8_t* info = imageList != nullptr ? imageList[i].header : bitmapInfo;
  const AbmBitmapLayout layout = AbmBitmapLayoutOf(info);
  const uint8_t* rows = imageList != nullptr ? imageList[i].pixels : pixels + layout.imageSize * i;
  // A placed image may fill 32 bits with its pixels alone; its file image
  // then cannot be made at all.
  if (layout.total > kMax32) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(ABMデータ展開)"),
                               static_cast<uint32_t>(kMax32));
    return 0;
  }
  const auto total = static_cast<uint32_t>(layout.total);
  MemHolder<> block(static_cast<uint8_t*>(MemAlloc(total)));
  if (!block) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(ABMデータ展開)"), total);
    return 0;
  }
  AbmWriteBitmapImage(block.get(), layout, info, bitmapInfo + kAbmInfoHeaderSize, rows);
  return HandOutMemoryItem(block, total, SJIS_TEXT("出力ストリームの作成エラー(ABMデータ展開)"),
                           itemStreamOut, bufferOut, sizeOut, errorContext);
}

char* AbmDecoder::ItemName(uint32_t i) {
  if (!slotsSet) return nullptr;
  return ImageItemName(head, i, itemCount);
}

ExpandObject* AbmExpandObjectCreate(const char* name, Stream* stream, uint64_t length,
                                    const FileTime* itemTime, ErrorContext* errorContext) {
  return LoopExpandObjectCreate<AbmDecoder>(kAbmLoop, AbmDecoderDestroy, AbmDecoderCreate, name,
                                            stream, length, itemTime, errorContext);
}

}  // namespace norvane
