// The DBM module: the support check walks the whole ItemRange and expands
// every block once in the counting form; each extraction walks to its item
// again and expands that one block into the rows of its picture.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/sjis.h"
#include "formats/dbm/dbm.h"
#include "formats/dbm/dbm_expand.h"
#include "formats/protocol/module.h"

namespace norvane {
namespace {

constexpr const char* kStem = kDbmName;

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

constexpr uint32_t kFileHeaderSize = 8;
constexpr uint32_t kImageInfoSize = 16;
constexpr uint32_t kPartsHeadSize = 4;
constexpr uint32_t kPartsEntrySize = 64;
// Unused bytes accepted at the end of a block and after the last part.
constexpr uint32_t kSlack = 16;

constexpr uint16_t kTypeSingle = 0;
constexpr uint16_t kTypeParts = 1;
constexpr uint16_t kTypeEmpty = 3;  // passes the header check but holds no item
constexpr uint16_t kTypeWith4Bit = 4;
constexpr uint16_t kKindMasked = 4;

constexpr uint32_t k4BitPaletteEntries = 16;
// Where a picture's rows began in the BMP file it was once handed out as;
// its sizes are still judged by that file.
constexpr uint32_t kPixelOffset = kBitmapHeadersSize;
constexpr uint32_t kPixelOffset4 = kPixelOffset + k4BitPaletteEntries * 4;

// Blue, green, red of the 16 colours every 4-bit picture uses.
constexpr uint8_t k4BitPalette[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

struct ImageInfo {
  uint32_t width;
  uint32_t height;
  uint16_t kind;
  uint32_t blockSize;
};

ImageInfo ParseImageInfo(const uint8_t* p) {
  return {ReadU16Le(p + 2), ReadU16Le(p + 4), ReadU16Le(p + 6), ReadU32Le(p + 12)};
}

uint64_t Stride(uint32_t bits, uint32_t width) { return 4 * ((uint64_t{bits} * width + 31) / 32); }
uint32_t PixelOffsetFor(uint32_t bits) { return bits == 4 ? kPixelOffset4 : kPixelOffset; }

// The bytes a picture's block must expand to.
uint64_t ExpectedSize(const ImageInfo& info, uint32_t bits) {
  if (bits == 4) return uint64_t{info.width / 2} * info.height;
  return uint64_t{3} * info.width * info.height;
}

// W and H of at least 1, two pixels for a 4-bit picture, and a BMP of them
// whose size fits in 32 bits.
bool PictureSizeFits(const ImageInfo& info, uint32_t bits) {
  if (info.width == 0 || info.height == 0) return false;
  if (bits == 4 && info.width == 1) return false;
  return Stride(bits, info.width) * info.height + PixelOffsetFor(bits) <= kMax32;
}

[[nodiscard]] int SeekStart(const DecoderHead& head) {
  return StreamSeek(head.stream, static_cast<int64_t>(head.start), StreamSeekBegin);
}

// The walk of the support check over what is left of the ItemRange. The
// work buffer is kept from block to block and only replaced when too small.
class SupportWalk {
 public:
  SupportWalk(Stream* stream, uint64_t remaining, ErrorContext* errorContext)
      : stream_(stream), remaining_(remaining), errors_(errorContext) {}

  uint64_t& remaining() { return remaining_; }

  // Reads the next image information; 0 with the message when short.
  [[nodiscard]] int ReadInfo(ImageInfo* info) {
    uint8_t bytes[kImageInfoSize];
    if (!StreamReadExact(stream_, bytes, kImageInfoSize)) {
      ErrorContextSetError(errors_, SJIS_TEXT("画像情報が読み込めない(DBM対応判定)"));
      return 0;
    }
    remaining_ -= kImageInfoSize;
    *info = ParseImageInfo(bytes);
    return 1;
  }

  // One whole picture: its information, then its block.
  [[nodiscard]] int CheckPicture(uint32_t bits) {
    if (remaining_ < kImageInfoSize) return 0;
    ImageInfo info{};
    if (!ReadInfo(&info)) return 0;
    if (!PictureSizeFits(info, bits)) return 0;
    return CheckBlock(info, bits);
  }

  // Reads the block's head and checks that its fields can give exactly the
  // picture's size with at most 16 of its bytes unused. The payload itself
  // is not read: its extraction expands it, and says so when it does not
  // give the picture.
  [[nodiscard]] int CheckBlock(const ImageInfo& info, uint32_t bits) {
    const uint32_t size = info.blockSize;
    if (size > remaining_) return 0;
    remaining_ -= size;
    if (size < kDbmBlockHeadSize) return 0;
    uint8_t head[kDbmBlockHeadSize];
    if (!StreamReadExact(stream_, head, kDbmBlockHeadSize)) {
      ErrorContextSetError(errors_, SJIS_TEXT("データ読み込みエラー(DBM対応判定)"));
      return 0;
    }
    if (!StreamSeek(stream_, static_cast<int64_t>(size - kDbmBlockHeadSize), StreamSeekCurrent)) {
      ErrorContextSetError(errors_, SJIS_TEXT("データ読み込みエラー(DBM対応判定)"));
      return 0;
    }
    const uint64_t expected = ExpectedSize(info, bits);
    const uint64_t end = uint64_t{ReadU32Le(head + 1)} + 1;  // the bytes the block declares
    const uint32_t expandedSize = ReadU32Le(head + 5);
    if (expandedSize < expected || end > size || size - end > kSlack) return 0;
    if (head[0] == kDbmMethodStored) {
      // A stored payload is the picture's bytes themselves.
      return end - kDbmBlockHeadSize >= expected && size - kDbmBlockHeadSize - expected <= kSlack
                 ? 1
                 : 0;
    }
    return 1;
  }

 private:
  Stream* stream_;
  uint64_t remaining_;
  ErrorContext* errors_;
};

// What did not fit in data that carries the signature.
void NoteDamage(const char* message, ErrorContext* errorContext) {
  ErrorContextNoteDamage(errorContext,
                         DamageNote{.message = message, .module = kStem, .signature = true});
}

// The file header's rules: the signature, a data type that can hold
// pictures and the declared size. A header with the first two that does
// not match the length gets a damage note saying so.
bool HeaderMayBeDbm(const uint8_t* header, uint64_t length, ErrorContext* errorContext) {
  if (header[0] != 'D' || header[1] != 'M') return false;
  const uint16_t dataType = ReadU16Le(header + 2);
  if (dataType != kTypeSingle && dataType != kTypeParts && dataType != kTypeWith4Bit) return false;
  const uint64_t declared = ReadU32Le(header + 4);
  if (declared > length) {
    NoteDamage(SJIS_TEXT("ファイルが途中で切れている(DBM対応判定)"), errorContext);
    return false;
  }
  if (declared + kSlack < length) {
    NoteDamage(SJIS_TEXT("ファイルの大きさがヘッダと合わない(DBM対応判定)"), errorContext);
    return false;
  }
  return true;
}

// Everything between the first seek and the final one. 1 with the item
// count set when the data is DBM.
int CheckLayout(DbmDecoder* decoder, ErrorContext* errorContext) {
  const DecoderHead& head = decoder->head;
  if (head.length > kMax32) return 0;
  if (!SeekStart(head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置初期化エラー(DBM対応判定)"));
    return 0;
  }
  if (head.length < kFileHeaderSize) return 0;
  uint8_t header[kFileHeaderSize];
  if (!StreamReadExact(head.stream, header, kFileHeaderSize)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ヘッダが読み込めない(DBM対応判定)"));
    return 0;
  }
  if (!HeaderMayBeDbm(header, head.length, errorContext)) return 0;
  decoder->headerFits = true;
  const uint16_t dataType = ReadU16Le(header + 2);

  SupportWalk walk(head.stream, head.length - kFileHeaderSize, errorContext);
  uint64_t& remaining = walk.remaining();
  uint32_t count = 0;
  switch (dataType) {
    case kTypeSingle:
      if (!walk.CheckPicture(24)) return 0;
      count = 1;
      break;
    case kTypeParts: {
      if (!walk.CheckPicture(24)) return 0;
      if (remaining < kPartsHeadSize) return 0;
      uint8_t parts[kPartsHeadSize];
      if (!StreamReadExact(head.stream, parts, kPartsHeadSize)) {
        ErrorContextSetError(errorContext, SJIS_TEXT("パーツ情報が読み込めない(DBM対応判定)"));
        return 0;
      }
      remaining -= kPartsHeadSize;
      const uint64_t entries = uint64_t{kPartsEntrySize} * ReadU16Le(parts + 2);
      if (entries > remaining) return 0;
      if (!StreamSeek(head.stream, static_cast<int64_t>(entries), StreamSeekCurrent)) {
        ErrorContextSetError(errorContext, SJIS_TEXT("パーツ情報のスキップに失敗(DBM対応判定)"));
        return 0;
      }
      remaining -= entries;
      count = 2;
      while (remaining >= kImageInfoSize) {
        ImageInfo info{};
        if (!walk.ReadInfo(&info)) return 0;
        if (!PictureSizeFits(info, 24)) return 0;
        if (info.blockSize > remaining) {
          // Stray bytes that only look like a picture count as trailing slack.
          remaining += kImageInfoSize;
          break;
        }
        if (!walk.CheckBlock(info, 24)) return 0;
        ++count;
      }
      break;
    }
    case kTypeEmpty:  // declined by the header check: it holds no item
      break;
    case kTypeWith4Bit:
      if (!walk.CheckPicture(24)) return 0;
      if (!walk.CheckPicture(4)) return 0;
      count = 2;
      break;
    default:
      return 0;
  }
  if (count == 0 || remaining > kSlack) return 0;
  decoder->itemCount = count;
  return 1;
}

// Where an item lies, found by walking from the start of the ItemRange.
struct ItemPlace {
  uint16_t dataType = 0;
  uint64_t offset = 0;  // of its image information, or of the parts head
  bool partsTable = false;
  uint32_t partsSize = 0;
  ImageInfo info{};
  uint32_t bits = 24;
};

class ItemWalk {
 public:
  ItemWalk(DbmDecoder* decoder, ErrorContext* errorContext)
      : head_(decoder->head), decoder_(decoder), errors_(errorContext) {}

  [[nodiscard]] int Locate(uint32_t i, ItemPlace* place) {
    if (!SeekStart(head_)) return Fail(SJIS_TEXT("データ位置までシークできない(DBMデータ展開)"));
    uint8_t header[kFileHeaderSize];
    if (!StreamReadExact(head_.stream, header, kFileHeaderSize)) {
      return Fail(SJIS_TEXT("ヘッダが読み込めない(DBMデータ展開)"));
    }
    position_ = kFileHeaderSize;
    place->dataType = ReadU16Le(header + 2);
    switch (place->dataType) {
      case kTypeSingle:
        return Picture(place, 24);
      case kTypeParts:
        if (i == 1) return Picture(place, 24);
        return PartsItem(i, place);
      case kTypeWith4Bit:
        if (i == 0) return Picture(place, 24);
        if (!SkipPicture()) return 0;
        return Picture(place, 4);
      default:
        return Fail(SJIS_TEXT("未知のデータタイプ(DBMデータ展開)"));
    }
  }

 private:
  int Fail(const char* message) {
    ErrorContextSetError(errors_, message);
    return 0;
  }

  [[nodiscard]] int ReadInfo(ImageInfo* info) {
    uint8_t bytes[kImageInfoSize];
    if (!StreamReadExact(head_.stream, bytes, kImageInfoSize)) {
      return Fail(SJIS_TEXT("画像情報が読み込めない(DBMデータ展開)"));
    }
    position_ += kImageInfoSize;
    *info = ParseImageInfo(bytes);
    return 1;
  }

  [[nodiscard]] int SkipPicture() {
    ImageInfo info{};
    if (!ReadInfo(&info)) return 0;
    if (!StreamSeek(head_.stream, info.blockSize, StreamSeekCurrent)) {
      return Fail(SJIS_TEXT("画像データのスキップに失敗(DBMデータ展開)"));
    }
    position_ += info.blockSize;
    return 1;
  }

  [[nodiscard]] int Picture(ItemPlace* place, uint32_t bits) {
    place->offset = position_;
    place->bits = bits;
    return ReadInfo(&place->info);
  }

  // Type 1: item 0 is the parts head with its entries, item 2 + k part
  // picture k, all behind the base picture.
  [[nodiscard]] int PartsItem(uint32_t i, ItemPlace* place) {
    if (!SkipPicture()) return 0;
    const uint64_t partsOffset = position_;
    uint8_t parts[kPartsHeadSize];
    if (!StreamReadExact(head_.stream, parts, kPartsHeadSize)) {
      return Fail(SJIS_TEXT("パーツ情報が読み込めない(DBMデータ展開)"));
    }
    position_ += kPartsHeadSize;
    const uint32_t entries = kPartsEntrySize * ReadU16Le(parts + 2);
    if (i == 0) {
      place->offset = partsOffset;
      place->partsTable = true;
      place->partsSize = kPartsHeadSize + entries;
      return 1;
    }
    if (!StreamSeek(head_.stream, entries, StreamSeekCurrent)) {
      return Fail(SJIS_TEXT("パーツ情報のスキップに失敗(DBMデータ展開)"));
    }
    position_ += entries;
    uint32_t k = 2;
    if (decoder_->partsCursorItem >= 2 && decoder_->partsCursorItem <= i) {
      // Go on from the last part found instead of skipping them all again.
      if (!StreamSeek(head_.stream, static_cast<int64_t>(head_.start + decoder_->partsCursorOffset),
                      StreamSeekBegin)) {
        return Fail(SJIS_TEXT("データ位置までシークできない(DBMデータ展開)"));
      }
      position_ = decoder_->partsCursorOffset;
      k = decoder_->partsCursorItem;
    }
    for (; k < i; ++k) {
      if (!SkipPicture()) return 0;
    }
    if (!Picture(place, 24)) return 0;
    decoder_->partsCursorItem = i;
    decoder_->partsCursorOffset = place->offset;
    return 1;
  }

  const DecoderHead& head_;
  DbmDecoder* decoder_;
  ErrorContext* errors_;
  uint64_t position_ = 0;
};

// Rows expanded packed at the start of the pixel area move to their
// strides from the last one down, so none is overwritten before it moved.
void SpreadRows(uint8_t* pixels, uint32_t rows, uint32_t rowBytes, uint32_t stride) {
  if (stride == rowBytes) return;
  for (uint32_t r = rows; r-- > 0;) {
    uint8_t* target = pixels + size_t{r} * stride;
    MemMove(target, pixels + size_t{r} * rowBytes, rowBytes);
    MemFill(target + rowBytes, 0, stride - rowBytes);
  }
}

// The upper half of the expanded picture is the colour picture, the lower
// half its mask, whose grey level becomes alpha.
void ComposeMasked(uint8_t* pixels, const uint8_t* expanded, uint32_t width, uint32_t rows) {
  const size_t rowBytes = size_t{width} * 3;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* colour = expanded + (size_t{rows} + r) * rowBytes;
    const uint8_t* mask = expanded + size_t{r} * rowBytes;
    uint8_t* out = pixels + size_t{r} * width * 4;
    for (uint32_t x = 0; x < width; ++x) {
      out[4 * x] = colour[3 * x];
      out[4 * x + 1] = colour[3 * x + 1];
      out[4 * x + 2] = colour[3 * x + 2];
      out[4 * x + 3] =
          static_cast<uint8_t>((uint32_t{mask[3 * x]} + mask[3 * x + 1] + mask[3 * x + 2]) / 3);
    }
  }
}

[[nodiscard]] int ReadPartsTable(const DecoderHead& head, const ItemPlace& place,
                                 MemHolder<uint8_t>* blockOut, uint64_t* sizeOut,
                                 ErrorContext* errorContext) {
  MemHolder<uint8_t> block(static_cast<uint8_t*>(MemAlloc(place.partsSize)));
  if (block == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("出力データ領域(DBMデータ展開)"),
                               place.partsSize);
    return 0;
  }
  if (!StreamSeek(head.stream, static_cast<int64_t>(head.start + place.offset), StreamSeekBegin)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ位置までシークできない(DBMデータ展開)"));
    return 0;
  }
  if (!StreamReadExact(head.stream, block.get(), place.partsSize)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データが読み込めない(DBMデータ展開)"));
    return 0;
  }
  *sizeOut = place.partsSize;
  *blockOut = std::move(block);
  return 1;
}

[[nodiscard]] int BuildPicture(const DecoderHead& head, const ItemPlace& place, Picture* picture,
                               ErrorContext* errorContext) {
  const uint32_t width = place.info.width;
  const uint32_t height = place.info.height;
  const bool masked = place.dataType == kTypeSingle && place.info.kind == kKindMasked;
  const uint32_t bits = masked ? 32 : place.bits;
  const uint32_t rows = masked ? height / 2 : height;
  const uint64_t stride = Stride(bits, width);
  const uint64_t imageSize64 = stride * rows;
  const uint32_t pixelOffset = PixelOffsetFor(bits);
  const uint64_t expected64 = ExpectedSize(place.info, place.bits);
  // The support check proved these sizes; a file changed since then must
  // not make them wrap.
  if (imageSize64 + pixelOffset > kMax32 || expected64 > kMax32) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ展開に失敗(DBMデータ展開)"));
    return 0;
  }
  const auto imageSize = static_cast<uint32_t>(imageSize64);
  const uint32_t total = pixelOffset + imageSize;
  const auto expected = static_cast<uint32_t>(expected64);

  // A picture above the job's limit is refused as if its memory had run
  // out, before any is asked for.
  if (uint64_t{width} * rows > ErrorContextPixelLimit(errorContext)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(DBMデータ展開)"), total);
    return 0;
  }
  if (!picture->pixels.Allocate(imageSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(DBMデータ展開)"), imageSize);
    return 0;
  }
  if (bits == 4) {
    if (!picture->palette.Allocate(k4BitPaletteEntries * 4)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(DBMデータ展開)"),
                                 k4BitPaletteEntries * 4);
      return 0;
    }
    for (uint32_t entry = 0; entry < k4BitPaletteEntries; ++entry) {
      uint8_t* colour = picture->palette.data() + 4 * entry;
      std::memcpy(colour, k4BitPalette[entry], 3);
      colour[3] = 0;
    }
  }
  picture->width = width;
  picture->height = rows;
  picture->bitCount = bits;
  uint8_t* pixels = picture->pixels.data();

  if (!StreamSeek(head.stream, static_cast<int64_t>(head.start + place.offset), StreamSeekBegin)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ位置までシークできない(DBMデータ展開)"));
    return 0;
  }
  uint8_t infoBytes[kImageInfoSize];
  if (!StreamReadExact(head.stream, infoBytes, kImageInfoSize)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("画像情報が読み込めない(DBMデータ展開)"));
    return 0;
  }
  const uint32_t blockSize = ParseImageInfo(infoBytes).blockSize;
  MemHolder<uint8_t> input(static_cast<uint8_t*>(MemAlloc(blockSize)));
  if (input == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("データ読み込みバッファ(DBMデータ展開)"),
                               blockSize);
    return 0;
  }
  if (!StreamReadExact(head.stream, input.get(), blockSize)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ読み込みエラー(DBMデータ展開)"));
    return 0;
  }

  // Only a masked picture needs its expanded rows apart from its own: the
  // others expand into their rows, packed, and are spread in place.
  MemHolder<uint8_t> expanded;
  uint8_t* target = pixels;
  if (masked) {
    expanded.reset(static_cast<uint8_t*>(MemAlloc(expected)));
    if (expanded == nullptr) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("一時展開先領域(DBMデータ展開)"),
                                 expected);
      return 0;
    }
    target = expanded.get();
  }
  uint32_t used = 0;
  int fatal = 0;
  const uint32_t produced = DbmExpand(target, expected, input.get(), 0, blockSize, &used, &fatal);
  if (fatal) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ展開時の致命的エラー(DBMデータ展開)"));
    return 0;
  }
  if (produced != expected || blockSize - used > kSlack) {
    ErrorContextSetError(errorContext, SJIS_TEXT("データ展開に失敗(DBMデータ展開)"));
    return 0;
  }

  const auto stride32 = static_cast<uint32_t>(stride);
  if (masked) {
    ComposeMasked(pixels, expanded.get(), width, rows);
  } else {
    // For an odd width the 4-bit row's last pixel lands in the zeroed
    // padding: palette entry 0.
    SpreadRows(pixels, rows, bits == 4 ? width / 2 : 3 * width, stride32);
  }
  return 1;
}

// Whether data offered to the module can be DBM at all, from its file
// header, before the module allocates anything for it. 0: certainly not
// DBM; 1: maybe, and the support check decides (it also reports a failed
// read). The stream is put back; when that fails, the message is recorded.
int MayBeDbm(Stream* stream, uint64_t length, ErrorContext* errorContext) {
  uint8_t header[kFileHeaderSize];
  const HeadPeek peek =
      DecoderPeekHead(stream, length, header, kFileHeaderSize,
                      SJIS_TEXT("ストリーム位置復元エラー(DBM対応判定)"), &length, errorContext);
  if (peek != HeadPeek::kRead) return peek == HeadPeek::kUnknown ? 1 : 0;
  return HeaderMayBeDbm(header, length, errorContext) ? 1 : 0;
}

}  // namespace

namespace {

// A masked picture one line high has no colour rows. It is handed out as the
// bitmap file of no rows it always was, which no picture writer takes and the
// output stage copies as it is.
[[nodiscard]] int HandOutEmptyBitmap(Item* item, ErrorContext* errorContext) {
  const uint32_t width = item->picture.width;
  const uint32_t bits = item->picture.bitCount;
  item->Reset();
  MemBuffer bytes;
  if (!bytes.Allocate(kBitmapHeadersSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("BITMAP領域(DBMデータ展開)"),
                               kBitmapHeadersSize);
    return 0;
  }
  uint8_t* bmp = bytes.data();
  MemFill(bmp, 0, kBitmapHeadersSize);
  bmp[0] = 'B';
  bmp[1] = 'M';
  WriteU32Le(bmp + 2, kBitmapHeadersSize);
  WriteU32Le(bmp + 10, kBitmapHeadersSize);
  WriteU32Le(bmp + kBitmapFileHeaderSize, kBitmapInfoHeaderSize);
  WriteU32Le(bmp + 18, width);
  WriteU16Le(bmp + 26, 1);
  WriteU16Le(bmp + 28, static_cast<uint16_t>(bits));
  return ItemSetBytes(item, std::move(bytes), SJIS_TEXT("出力ストリームの作成エラー(DBMデータ展開)"),
                      errorContext);
}

}  // namespace

int DbmDecoder::ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) {
  if (item == nullptr) return 0;
  item->Reset();
  if (!slotsSet || i >= itemCount) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("指定されたファイル番号は無効です(DBMデータ展開)"));
    return 0;
  }
  ItemPlace place;
  ItemWalk walk(this, errorContext);
  if (!walk.Locate(i, &place)) return 0;
  MemHolder<uint8_t> block;
  uint64_t size = 0;
  if (!place.partsTable) {
    // The picture is decoded into the item itself.
    if (!BuildPicture(head, place, &item->picture, errorContext)) {
      item->Reset();
      return 0;
    }
    if (item->picture.height == 0) return HandOutEmptyBitmap(item, errorContext);
    item->kind = ItemKind::kPicture;
    return 1;
  }
  if (!ReadPartsTable(head, place, &block, &size, errorContext)) return 0;
  MemBuffer bytes;
  bytes.Adopt(block.release(), size);
  return ItemSetBytes(item, std::move(bytes), SJIS_TEXT("出力ストリームの作成エラー(DBMデータ展開)"),
                      errorContext);
}

char* DbmDecoder::ItemName(uint32_t i) {
  if (!slotsSet) return nullptr;
  return ImageItemName(head, i, itemCount);
}

uint32_t DbmDecoder::ItemCount() { return slotsSet ? itemCount : 0; }

int DbmCheckSupport(DbmDecoder* decoder, ErrorContext* errorContext) {
  if (decoder == nullptr) return 0;
  decoder->itemCount = 0;
  decoder->slotsSet = false;
  decoder->headerFits = false;
  int result = CheckLayout(decoder, errorContext);
  if (!result && !ErrorContextHasError(errorContext) && decoder->headerFits) {
    // A header that fits and blocks that do not: the pictures are damaged.
    NoteDamage(SJIS_TEXT("画像データが壊れている(DBM対応判定)"), errorContext);
  }
  if (!SeekStart(decoder->head)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ストリーム位置復元エラー(DBM対応判定)"));
    result = 0;
  }
  if (!result) decoder->itemCount = 0;
  decoder->slotsSet = result != 0;
  return result;
}

DbmDecoder* DbmDecoderCreate(const char* name, Stream* stream, uint64_t length,
                             const FileTime* itemTime, ErrorContext* errorContext) {
  return DecoderCreateShared<DbmDecoder>(kStem, name, stream, length, itemTime, errorContext,
                                         DbmCheckSupport);
}

DecoderObject* DbmDecoderCreateFn(const char* name, Stream* stream, uint64_t length,
                                  const FileTime* itemTime, ErrorContext* errorContext) {
  if (name == nullptr || stream == nullptr) return nullptr;
  // Declined by its header: nothing of the module was made, so no failure
  // of it can be reported for data of another kind.
  if (!MayBeDbm(stream, length, errorContext)) return nullptr;
  return DbmDecoderCreate(name, stream, length, itemTime, errorContext);
}

const char* DbmDecoder::DestroyMessage() const {
  return SJIS_TEXT("ストリームの位置復元に失敗(DBMデコーダ削除)");
}

}  // namespace norvane
