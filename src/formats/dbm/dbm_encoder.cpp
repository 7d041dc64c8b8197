#include "formats/dbm/dbm_encoder.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/message.h"
#include "formats/dbm/dbm.h"
#include "formats/dbm/dbm_expand.h"
#include "formats/dbm/lzss_compressor.h"
#include "formats/protocol/encoder_support.h"

namespace norvane {

namespace {

constexpr uint32_t kFileHeaderSize = 8;
constexpr uint32_t kImageInfoSize = 16;
constexpr uint32_t kPartsHeadSize = 4;
constexpr uint32_t kPartsEntrySize = 64;
constexpr uint32_t kMaxSide = 65535;
constexpr uint8_t kMethodLzss = 0x01;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// Blue, green, red of the 16 colours of a 4-bit picture.
constexpr uint8_t kPalette4[16][3] = {
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
    {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
    {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
};

const char* Context() { return SJIS_TEXT("(DBMエンコード)"); }

int Refuse(ErrorContext* errorContext, const char* message) {
  ErrorContextSetError(errorContext, message);
  return 0;
}

// How one picture is stored.
enum class Slot {
  k24,      // 24 bits, rows of 3 × W bytes
  kMasked,  // type 0 kind 4: the colour picture above its alpha as grey
  k4,       // 16 colours, two pixels a byte
};

uint64_t ExpandedSize(Slot slot, uint32_t width, uint32_t storedHeight) {
  if (slot == Slot::k4) return uint64_t{width / 2} * storedHeight;
  return uint64_t{3} * width * storedHeight;
}

// The stored height of a picture of the given height in its slot; 0 when
// the format has no room for it.
uint32_t StoredHeight(Slot slot, uint32_t height) {
  const uint64_t h = slot == Slot::kMasked ? uint64_t{height} * 2 : height;
  return h <= kMaxSide ? static_cast<uint32_t>(h) : 0;
}

// Whether the BMP of the picture the decoder would make fits its 32-bit
// size, as the decoder requires.
bool DecodedSizeFits(Slot slot, uint32_t width, uint32_t storedHeight) {
  const uint32_t bits = slot == Slot::k4 ? 4 : 24;
  const uint64_t stride = ((uint64_t{bits} * width + 31) / 32) * 4;
  const uint32_t offset = slot == Slot::k4 ? kBitmapHeadersSize + 64 : kBitmapHeadersSize;
  return stride * storedHeight + offset <= kMax32 &&
         ExpandedSize(slot, width, storedHeight) <= kMax32;
}

int MemoryFailed(ErrorContext* errorContext, const char* use, uint64_t size) {
  ErrorContextSetMemoryError(errorContext, use, static_cast<uint32_t>(size > kMax32 ? kMax32 : size));
  return 0;
}

// Where a picture's expanded bytes go as they are laid out, in order: into
// memory, or straight into a block.
class ExpandedSink {
 public:
  [[nodiscard]] virtual int Put(const uint8_t* bytes, uint32_t count, ErrorContext* errorContext) = 0;

 protected:
  ~ExpandedSink() = default;
};

// Lays the picture out as its slot stores it, bottom row first, a row at
// a time. storedHeight: the height in the image information (a masked
// picture of an odd stored height keeps its unused top row from spare,
// when given, zeros otherwise).
[[nodiscard]] int LayOut(const Picture& picture, Slot slot, uint32_t storedHeight,
                         const uint8_t* spare, ExpandedSink* sink, ErrorContext* errorContext) {
  if (!PictureCheck(picture, Context(), errorContext)) return 0;
  const uint32_t w = picture.width;
  const uint32_t h = picture.height;
  const bool alpha = PictureAlphaVaries(picture);
  if (slot != Slot::kMasked && alpha) {
    return Refuse(errorContext, SJIS_TEXT("透明度を持つ画像は格納できない(DBMエンコード)"));
  }
  // Room for a row as the picture gives it (4 bytes a pixel at most) and
  // as the slot stores it.
  MemBuffer line;
  MemBuffer row;
  if (!line.Allocate(size_t{w} * 4) || !row.Allocate(size_t{w} * 3)) {
    return MemoryFailed(errorContext, SJIS_TEXT("展開データ領域(DBMエンコード)"), uint64_t{w} * 7);
  }
  const uint32_t rowBytes = slot == Slot::k4 ? w / 2 : w * 3;
  if (slot == Slot::k24) {
    for (uint32_t r = 0; r < h; ++r) {
      PictureRowBgr(picture, r, row.data());
      if (!sink->Put(row.data(), rowBytes, errorContext)) return 0;
    }
    return 1;
  }
  if (slot == Slot::kMasked) {
    // The alpha of every row as grey, then the colours of every row.
    for (int half = 0; half < 2; ++half) {
      for (uint32_t r = 0; r < h; ++r) {
        PictureRowBgra(picture, r, alpha, line.data());
        const uint8_t* px = line.data();
        uint8_t* out = row.data();
        for (uint32_t x = 0; x < w; ++x, px += 4, out += 3) {
          if (half == 0) {
            MemFill(out, px[3], 3);
          } else {
            std::memcpy(out, px, 3);
          }
        }
        if (!sink->Put(row.data(), rowBytes, errorContext)) return 0;
      }
    }
    if (storedHeight > 2 * h) {
      if (spare == nullptr) MemFill(row.data(), 0, rowBytes);
      if (!sink->Put(spare != nullptr ? spare : row.data(), rowBytes, errorContext)) return 0;
    }
    return 1;
  }
  // 16 colours: every pixel one of the fixed palette's, the left one in
  // the high four bits.
  for (uint32_t r = 0; r < h; ++r) {
    PictureRowBgr(picture, r, line.data());
    uint8_t* target = row.data();
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* c = line.data() + 3 * x;
      int32_t index = -1;
      for (int32_t k = 0; k < 16; ++k) {
        if (kPalette4[k][0] == c[0] && kPalette4[k][1] == c[1] && kPalette4[k][2] == c[2]) {
          index = k;
          break;
        }
      }
      if (index < 0) {
        return Refuse(errorContext, SJIS_TEXT("16色パレットにない色がある(DBMエンコード)"));
      }
      if (x / 2 >= rowBytes) {
        // An odd width's last column is not stored; the decoder shows entry 0.
        if (index != 0) {
          return Refuse(errorContext,
                        SJIS_TEXT("奇数幅の画像の右端の列は黒しか格納できない(DBMエンコード)"));
        }
        continue;
      }
      if ((x & 1) == 0) {
        target[x / 2] = static_cast<uint8_t>(index << 4);
      } else {
        target[x / 2] = static_cast<uint8_t>(target[x / 2] | index);
      }
    }
    if (!sink->Put(row.data(), rowBytes, errorContext)) return 0;
  }
  return 1;
}

// Expanded bytes into a block of memory of their size.
class MemorySink final : public ExpandedSink {
 public:
  explicit MemorySink(uint8_t* target) : at_(target) {}
  int Put(const uint8_t* bytes, uint32_t count, ErrorContext*) override {
    std::memcpy(at_, bytes, count);
    at_ += count;
    return 1;
  }

 private:
  uint8_t* at_;
};

// The picture laid out whole in memory (out, replaced), for comparing.
[[nodiscard]] int ExpandPicture(const Picture& picture, Slot slot, uint32_t storedHeight,
                                const uint8_t* spare, MemBuffer* out, ErrorContext* errorContext) {
  const uint64_t size = ExpandedSize(slot, picture.width, storedHeight);
  if (size > SIZE_MAX || !out->Allocate(static_cast<size_t>(size))) {
    return MemoryFailed(errorContext, SJIS_TEXT("展開データ領域(DBMエンコード)"), size);
  }
  MemorySink sink(out->data());
  return LayOut(picture, slot, storedHeight, spare, &sink, errorContext);
}

EncoderBytes NewPayload() {
  return EncoderBytes(SJIS_TEXT("圧縮データ領域(DBMエンコード)"),
                      SJIS_TEXT("ファイルが大きすぎる(DBMエンコード)"),
                      kMax32 - kDbmBlockHeadSize);
}

// The parts of a file in the order they are written: bytes kept, or a
// picture's information followed by its new block (its head, then its
// payload).
struct Part {
  const uint8_t* kept = nullptr;  // bytes written as they are
  uint32_t keptSize = 0;
  bool picture = false;
  uint8_t info[kImageInfoSize] = {};
  uint8_t blockHead[kDbmBlockHeadSize] = {};
  EncoderBytes payload = NewPayload();

  uint64_t BlockSize() const { return kDbmBlockHeadSize + payload.size(); }
};

// Builds a part's block from the expanded bytes put into it: stored as
// they are for method 0, LZSS-compressed as they come otherwise.
class BlockBuilder final : public ExpandedSink {
 public:
  explicit BlockBuilder(Part* part) : part_(part) {}

  [[nodiscard]] int Begin(uint8_t method, uint64_t expandedSize, ErrorContext* errorContext) {
    method_ = method;
    expanded_ = 0;
    return method == kDbmMethodStored ||
           compressor_.Begin(&part_->payload, expandedSize, errorContext);
  }
  int Put(const uint8_t* bytes, uint32_t count, ErrorContext* errorContext) override {
    expanded_ += count;
    return method_ == kDbmMethodStored ? part_->payload.Put(bytes, count, errorContext)
                                       : compressor_.Put(bytes, count, errorContext);
  }
  [[nodiscard]] int Finish(ErrorContext* errorContext) {
    if (method_ != kDbmMethodStored && !compressor_.Finish(errorContext)) return 0;
    uint8_t* head = part_->blockHead;
    head[0] = method_;
    WriteU32Le(head + 1, static_cast<uint32_t>(part_->payload.size() + 8));
    WriteU32Le(head + 5, static_cast<uint32_t>(expanded_));
    return 1;
  }

 private:
  Part* part_;
  uint8_t method_ = kMethodLzss;
  uint64_t expanded_ = 0;
  LzssCompressor compressor_;
};

[[nodiscard]] int WriteFile(Stream* output, uint16_t dataType, const MemVector<Part>& parts,
                            uint32_t declaredShortBy, ErrorContext* errorContext) {
  uint64_t total = kFileHeaderSize;
  for (const Part& part : parts) {
    total += part.picture ? kImageInfoSize + part.BlockSize() : part.keptSize;
  }
  if (total > kMax32) return Refuse(errorContext, SJIS_TEXT("ファイルが大きすぎる(DBMエンコード)"));
  uint8_t header[kFileHeaderSize] = {'D', 'M'};
  WriteU16Le(header + 2, dataType);
  WriteU32Le(header + 4, static_cast<uint32_t>(total) - declaredShortBy);
  EncoderOutput out{output, SJIS_TEXT("データの出力エラー(DBMエンコード)"), errorContext};
  if (!out.Write(header, kFileHeaderSize)) return 0;
  for (const Part& part : parts) {
    if (!part.picture) {
      if (!out.Write(part.kept, part.keptSize)) return 0;
      continue;
    }
    uint8_t info[kImageInfoSize];
    std::memcpy(info, part.info, kImageInfoSize);
    WriteU32Le(info + 12, static_cast<uint32_t>(part.BlockSize()));
    if (!out.Write(info, kImageInfoSize) || !out.Write(part.blockHead, kDbmBlockHeadSize) ||
        !part.payload.WriteTo(&out)) {
      return 0;
    }
  }
  return 1;
}

[[nodiscard]] int PushPart(MemVector<Part>* parts, Part&& part, ErrorContext* errorContext) {
  if (parts->PushBack(std::move(part))) return 1;
  ErrorContextSetMemoryError(errorContext, SJIS_TEXT("パーツ一覧領域(DBMエンコード)"),
                             static_cast<uint32_t>(parts->GrowthBytes()));
  return 0;
}

// A new picture part of the given slot: its information and its block,
// compressed as the picture is laid out, a row at a time.
[[nodiscard]] int NewPicturePart(const Picture& picture, Slot slot, uint16_t kind,
                                 MemVector<Part>* parts, ErrorContext* errorContext) {
  const uint32_t storedHeight = StoredHeight(slot, picture.height);
  if (picture.width == 0 || picture.width > kMaxSide || storedHeight == 0 ||
      (slot == Slot::k4 && picture.width < 2) ||
      !DecodedSizeFits(slot, picture.width, storedHeight)) {
    return Refuse(errorContext, SJIS_TEXT("画像の大きさが格納できない(DBMエンコード)"));
  }
  Part part;
  part.picture = true;
  WriteU16Le(part.info + 2, static_cast<uint16_t>(picture.width));
  WriteU16Le(part.info + 4, static_cast<uint16_t>(storedHeight));
  WriteU16Le(part.info + 6, kind);
  BlockBuilder block(&part);
  if (!block.Begin(kMethodLzss, ExpandedSize(slot, picture.width, storedHeight), errorContext) ||
      !LayOut(picture, slot, storedHeight, nullptr, &block, errorContext) ||
      !block.Finish(errorContext)) {
    return 0;
  }
  return PushPart(parts, std::move(part), errorContext);
}

// ---- The layout of an old member ----

struct OldPicture {
  uint32_t offset;  // of its image information
  uint32_t width;
  uint32_t height;  // as stored
  uint16_t kind;
  uint32_t blockSize;
  Slot slot;
};

struct OldLayout {
  uint16_t dataType = 0;
  uint32_t declaredShortBy = 0;  // length − declared size
  MemVector<OldPicture> pictures;
  uint32_t partsOffset = 0;  // type 1: the parts head
  uint32_t partsSize = 0;
  uint32_t end = 0;          // where the trailing bytes begin
};

// The walk of the decoder's layout over a member the decoder accepted.
[[nodiscard]] int ParseOld(const uint8_t* data, uint32_t size, OldLayout* layout,
                           ErrorContext* errorContext) {
  layout->dataType = ReadU16Le(data + 2);
  layout->declaredShortBy = size - ReadU32Le(data + 4);
  uint32_t p = kFileHeaderSize;
  auto take = [&](Slot slot) -> int {
    OldPicture picture{p,
                       ReadU16Le(data + p + 2),
                       ReadU16Le(data + p + 4),
                       ReadU16Le(data + p + 6),
                       ReadU32Le(data + p + 12),
                       slot};
    if (!layout->pictures.PushBack(picture)) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("パーツ一覧領域(DBMエンコード)"),
                                 static_cast<uint32_t>(layout->pictures.GrowthBytes()));
      return 0;
    }
    p += kImageInfoSize + picture.blockSize;
    return 1;
  };
  switch (layout->dataType) {
    case kDbmDataSingle: {
      const uint16_t kind = ReadU16Le(data + p + 6);
      if (!take(kind == kDbmKindMasked ? Slot::kMasked : Slot::k24)) return 0;
      break;
    }
    case kDbmDataParts:
      if (!take(Slot::k24)) return 0;
      layout->partsOffset = p;
      layout->partsSize = kPartsHeadSize + kPartsEntrySize * ReadU16Le(data + p + 2);
      p += layout->partsSize;
      // Part pictures follow while a whole one does; the rest is slack.
      while (size - p >= kImageInfoSize &&
             ReadU32Le(data + p + 12) <= size - p - kImageInfoSize) {
        if (!take(Slot::k24)) return 0;
      }
      break;
    case kDbmDataWith4Bit:
      if (!take(Slot::k24) || !take(Slot::k4)) return 0;
      break;
    default:
      return Refuse(errorContext, SJIS_TEXT("未対応のデータタイプ(DBMエンコード)"));
  }
  layout->end = p;
  return 1;
}

// What a stored picture shows, for telling whether a new one differs: the
// expanded bytes themselves, except that a masked picture shows its mask's
// grey level as alpha, read as the output stage reads alpha.
[[nodiscard]] int Shown(const uint8_t* expanded, Slot slot, uint32_t width, uint32_t storedHeight,
                        MemBuffer* out, ErrorContext* errorContext) {
  if (slot != Slot::kMasked) return 1;  // the bytes themselves
  const uint32_t rows = storedHeight / 2;
  const size_t rowBytes = size_t{width} * 3;
  if (!out->Allocate(size_t{width} * 4 * rows)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("比較用領域(DBMエンコード)"),
                               static_cast<uint32_t>(uint64_t{width} * 4 * rows));
    return 0;
  }
  uint8_t* p = out->data();
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* colour = expanded + (size_t{rows} + r) * rowBytes;
    const uint8_t* mask = expanded + size_t{r} * rowBytes;
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* q = p + (size_t{r} * width + x) * 4;
      std::memcpy(q, colour + 3 * x, 3);
      q[3] = static_cast<uint8_t>((uint32_t{mask[3 * x]} + mask[3 * x + 1] + mask[3 * x + 2]) / 3);
    }
  }
  // Alpha that does not vary (all 0 or all 255) is no alpha.
  const uint64_t pixels = uint64_t{width} * rows;
  bool varies = false;
  for (uint64_t k = 1; k < pixels && !varies; ++k) varies = p[4 * k + 3] != p[3];
  if (!varies && pixels > 0 && (p[3] == 0 || p[3] == 255)) {
    for (uint64_t k = 0; k < pixels; ++k) p[4 * k + 3] = 255;
  }
  return 1;
}

// Whether the old picture's block shows exactly what the new expanded
// bytes do.
[[nodiscard]] int SameAsOld(const uint8_t* data, const OldPicture& old, const MemBuffer& expanded,
                            bool* same, ErrorContext* errorContext) {
  *same = false;
  const uint64_t size = ExpandedSize(old.slot, old.width, old.height);
  MemBuffer oldExpanded;
  if (!oldExpanded.Allocate(static_cast<size_t>(size))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("比較用領域(DBMエンコード)"),
                               static_cast<uint32_t>(size));
    return 0;
  }
  const uint32_t blockStart = old.offset + kImageInfoSize;
  int fatal = 0;
  const uint32_t produced = DbmExpand(oldExpanded.data(), static_cast<uint32_t>(size), data,
                                      blockStart, blockStart + old.blockSize, nullptr, &fatal);
  if (fatal) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("展開用領域(DBMエンコード)"),
                               kDbmWindowSize);
    return 0;
  }
  if (produced != size || expanded.size() != size) return 1;
  MemBuffer oldShown;
  MemBuffer newShown;
  if (!Shown(oldExpanded.data(), old.slot, old.width, old.height, &oldShown, errorContext) ||
      !Shown(expanded.data(), old.slot, old.width, old.height, &newShown, errorContext)) {
    return 0;
  }
  if (old.slot == Slot::kMasked) {
    *same = std::memcmp(oldShown.data(), newShown.data(), oldShown.size()) == 0;
  } else {
    *same = std::memcmp(oldExpanded.data(), expanded.data(), static_cast<size_t>(size)) == 0;
  }
  return 1;
}

// The top row of a masked picture of odd stored height, which nothing
// shows: kept from the old block so that an unedited picture is unchanged.
[[nodiscard]] int OldSpareRow(const uint8_t* data, const OldPicture& old, MemBuffer* row,
                              ErrorContext* errorContext) {
  const uint64_t size = ExpandedSize(old.slot, old.width, old.height);
  MemBuffer all;
  if (!all.Allocate(static_cast<size_t>(size))) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("比較用領域(DBMエンコード)"),
                               static_cast<uint32_t>(size));
    return 0;
  }
  const uint32_t blockStart = old.offset + kImageInfoSize;
  int fatal = 0;
  (void)DbmExpand(all.data(), static_cast<uint32_t>(size), data, blockStart,
                  blockStart + old.blockSize, nullptr, &fatal);
  if (fatal) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("展開用領域(DBMエンコード)"),
                               kDbmWindowSize);
    return 0;
  }
  const size_t rowBytes = size_t{old.width} * 3;
  if (!row->Allocate(rowBytes)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("比較用領域(DBMエンコード)"),
                               static_cast<uint32_t>(rowBytes));
    return 0;
  }
  std::memcpy(row->data(), all.data() + (size_t{old.height} - 1) * rowBytes, rowBytes);
  return 1;
}

// The part of one old picture: its bytes kept when the new picture shows
// the same, a new block in its old information otherwise.
[[nodiscard]] int ReencodePicture(const uint8_t* data, const OldPicture& old,
                                  const Picture* picture, MemVector<Part>* parts,
                                  ErrorContext* errorContext) {
  Part part;
  if (picture != nullptr) {
    const uint32_t shownHeight = old.slot == Slot::kMasked ? old.height / 2 : old.height;
    if (picture->width != old.width || picture->height != shownHeight) {
      return Refuse(errorContext, SJIS_TEXT("画像の大きさが元と違う(DBMエンコード)"));
    }
    MemBuffer spare;
    if (old.slot == Slot::kMasked && (old.height & 1) != 0 &&
        !OldSpareRow(data, old, &spare, errorContext)) {
      return 0;
    }
    MemBuffer expanded;
    if (!ExpandPicture(*picture, old.slot, old.height, spare.empty() ? nullptr : spare.data(),
                       &expanded, errorContext)) {
      return 0;
    }
    bool same = false;
    if (!SameAsOld(data, old, expanded, &same, errorContext)) return 0;
    if (!same) {
      part.picture = true;
      std::memcpy(part.info, data + old.offset, kImageInfoSize);
      BlockBuilder block(&part);
      if (!block.Begin(data[old.offset + kImageInfoSize], expanded.size(), errorContext) ||
          !block.Put(expanded.data(), static_cast<uint32_t>(expanded.size()), errorContext) ||
          !block.Finish(errorContext)) {
        return 0;
      }
      return PushPart(parts, std::move(part), errorContext);
    }
  }
  part.kept = data + old.offset;
  part.keptSize = kImageInfoSize + old.blockSize;
  return PushPart(parts, std::move(part), errorContext);
}

}  // namespace

DbmEncodeLayout DbmDefaultLayout(const Picture& picture) {
  DbmEncodeLayout layout;
  layout.dataType = kDbmDataSingle;
  layout.kind = PictureAlphaVaries(picture) ? kDbmKindMasked : 0;
  return layout;
}

int DbmEncode(Stream* output, const DbmEncodeLayout& layout, const Picture* pictures,
              uint32_t count, ErrorContext* errorContext) {
  if (output == nullptr || (pictures == nullptr && count != 0)) return 0;
  MemVector<Part> parts;
  switch (layout.dataType) {
    case kDbmDataSingle:
      if (count != 1) return Refuse(errorContext, SJIS_TEXT("画像の数が合わない(DBMエンコード)"));
      if (!NewPicturePart(pictures[0], layout.kind == kDbmKindMasked ? Slot::kMasked : Slot::k24,
                          layout.kind, &parts, errorContext)) {
        return 0;
      }
      break;
    case kDbmDataParts: {
      if (count < 1) return Refuse(errorContext, SJIS_TEXT("画像の数が合わない(DBMエンコード)"));
      static constexpr uint8_t kEmptyTable[kPartsHeadSize] = {};
      const uint8_t* table = layout.partsTable != nullptr ? layout.partsTable : kEmptyTable;
      const uint32_t tableSize = layout.partsTable != nullptr ? layout.partsTableSize : kPartsHeadSize;
      if (tableSize < kPartsHeadSize ||
          tableSize != kPartsHeadSize + kPartsEntrySize * ReadU16Le(table + 2)) {
        return Refuse(errorContext, SJIS_TEXT("パーツ情報の大きさが不正(DBMエンコード)"));
      }
      if (!NewPicturePart(pictures[0], Slot::k24, 0, &parts, errorContext)) return 0;
      Part tablePart;
      tablePart.kept = table;
      tablePart.keptSize = tableSize;
      if (!PushPart(&parts, std::move(tablePart), errorContext)) return 0;
      for (uint32_t k = 1; k < count; ++k) {
        if (!NewPicturePart(pictures[k], Slot::k24, 0, &parts, errorContext)) return 0;
      }
      break;
    }
    case kDbmDataWith4Bit:
      if (count != 2) return Refuse(errorContext, SJIS_TEXT("画像の数が合わない(DBMエンコード)"));
      if (!NewPicturePart(pictures[0], Slot::k24, 0, &parts, errorContext) ||
          !NewPicturePart(pictures[1], Slot::k4, 0, &parts, errorContext)) {
        return 0;
      }
      break;
    default:
      return Refuse(errorContext, SJIS_TEXT("未対応のデータタイプ(DBMエンコード)"));
  }
  return WriteFile(output, layout.dataType, parts, 0, errorContext);
}

int DbmReencode(Stream* output, Stream* oldStream, uint64_t oldLength,
                const Picture* const* pictures, uint32_t count, const uint8_t* partsTable,
                uint32_t partsTableSize, ErrorContext* errorContext) {
  if (output == nullptr || oldStream == nullptr || (pictures == nullptr && count != 0)) return 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  MemBuffer own;
  if (!EncoderReadRange(oldStream, oldLength, &data, &size, &own,
                        SJIS_TEXT("元のメンバーが読み込めない(DBMエンコード)"),
                        SJIS_TEXT("元のメンバーがDBMではない(DBMエンコード)"),
                        SJIS_TEXT("元のメンバー領域(DBMエンコード)"), errorContext)) {
    return 0;
  }
  // The decoder decides what the old member is; only what it accepts is
  // walked below.
  {
    Stream* view = MemoryStreamCreate(const_cast<uint8_t*>(data), size, StreamAccessRead);
    if (view == nullptr) {
      return Refuse(errorContext, SJIS_TEXT("入力ストリームの作成エラー(DBMエンコード)"));
    }
    StreamHolder viewHolder(view);
    DecoderHolder decoder(DbmDecoderCreate("", view, size, nullptr, errorContext),
                          DecoderDestroyer{errorContext});
    if (decoder == nullptr) {
      if (ErrorContextHasError(errorContext)) return 0;
      return Refuse(errorContext, SJIS_TEXT("元のメンバーがDBMではない(DBMエンコード)"));
    }
    if (DecoderObjectItemCount(decoder.get()) != count) {
      return Refuse(errorContext, SJIS_TEXT("画像の数が合わない(DBMエンコード)"));
    }
  }
  OldLayout layout;
  if (!ParseOld(data, size, &layout, errorContext)) return 0;
  MemVector<Part> parts;
  // Item i of the converter is picture i, except for type 1, whose item 0
  // is the parts table and item 1 + k picture k.
  const bool withTable = layout.dataType == kDbmDataParts;
  if (withTable && pictures[0] != nullptr) {
    return Refuse(errorContext, SJIS_TEXT("パーツ情報は画像ではない(DBMエンコード)"));
  }
  for (uint32_t k = 0; k < layout.pictures.size(); ++k) {
    const Picture* picture = pictures[withTable ? k + 1 : k];
    if (!ReencodePicture(data, layout.pictures[k], picture, &parts, errorContext)) return 0;
    if (withTable && k == 0) {
      Part table;
      table.kept = data + layout.partsOffset;
      table.keptSize = layout.partsSize;
      if (partsTable != nullptr) {
        if (partsTableSize != layout.partsSize) {
          return Refuse(errorContext, SJIS_TEXT("パーツ情報の大きさが元と違う(DBMエンコード)"));
        }
        // The count in its head says how long the decoder takes it to be.
        if (kPartsHeadSize + kPartsEntrySize * uint32_t{ReadU16Le(partsTable + 2)} !=
            partsTableSize) {
          return Refuse(errorContext, SJIS_TEXT("パーツ情報の数が大きさと合わない(DBMエンコード)"));
        }
        table.kept = partsTable;
      }
      if (!PushPart(&parts, std::move(table), errorContext)) return 0;
    }
  }
  Part trailing;
  trailing.kept = data + layout.end;
  trailing.keptSize = size - layout.end;
  if (!PushPart(&parts, std::move(trailing), errorContext)) return 0;
  return WriteFile(output, layout.dataType, parts, layout.declaredShortBy, errorContext);
}

}  // namespace norvane
