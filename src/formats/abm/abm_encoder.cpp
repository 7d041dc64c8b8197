#include "formats/abm/abm_encoder.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/message.h"
#include "formats/abm/abm.h"
#include "formats/abm/abm_decoders.h"
#include "formats/protocol/encoder_support.h"

namespace norvane {

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kMaxSide = 65535;
constexpr uint32_t kFrameTableHead = 66;  // the headers, then 4 + 2 + 2 + 4 bytes before the offsets
constexpr uint32_t kPlacementSize = 17;
constexpr uint32_t kRunMax = 255;
constexpr uint8_t kCodeSkip = 0x00;
constexpr uint8_t kCodeLiteral = 0xFF;

const char* Context() { return SJIS_TEXT("(ABMエンコード)"); }

int Refuse(ErrorContext* errorContext, const char* message) {
  ErrorContextSetError(errorContext, message);
  return 0;
}

int MemoryFailed(ErrorContext* errorContext, uint64_t size) {
  ErrorContextSetMemoryError(errorContext, SJIS_TEXT("作業領域(ABMエンコード)"),
                             static_cast<uint32_t>(size > kMax32 ? kMax32 : size));
  return 0;
}

// How a type code holds its pixels.
enum class Pixels {
  kIndex,     // palette indexes (0x08)
  kBgr,       // blue, green, red (0x18, 0x01)
  kBgra,      // colour bytes in run codes, alpha by code (0x20, 0x03, 0x02)
  kIndexBgra  // palette indexes in run codes, alpha by code (0xF8)
};

bool KnownType(uint8_t type) {
  switch (type) {
    case kAbmType008:
    case kAbmType0F8:
    case kAbmType018:
    case kAbmType020:
    case kAbmType001:
    case kAbmType002:
    case kAbmType003:
      return true;
    default:
      return false;
  }
}

Pixels PixelsOf(uint8_t type) {
  switch (type) {
    case kAbmType008:
      return Pixels::kIndex;
    case kAbmType018:
    case kAbmType001:
      return Pixels::kBgr;
    case kAbmType0F8:
      return Pixels::kIndexBgra;
    default:
      return Pixels::kBgra;
  }
}

bool FrameType(uint8_t type) {
  return type == kAbmType001 || type == kAbmType002 || type == kAbmType003;
}

uint32_t BytesPerPixel(Pixels pixels) {
  switch (pixels) {
    case Pixels::kIndex:
      return 1;
    case Pixels::kBgr:
      return 3;
    default:
      return 4;
  }
}

// The bytes of a file (or a frame) being built.
EncoderBytes NewBytes() {
  return EncoderBytes(SJIS_TEXT("作業領域(ABMエンコード)"),
                      SJIS_TEXT("ファイルが大きすぎる(ABMエンコード)"), kMax32);
}

// Up to 256 colours and the index of each, found through a small hash.
class PaletteMap {
 public:
  PaletteMap() { std::memset(slots_, 0xFF, sizeof slots_); }

  // The entries of an existing palette; the first of equal colours wins.
  void Load(const uint8_t* palette, uint32_t count) {
    for (uint32_t i = 0; i < count && i < 256; ++i) {
      std::memcpy(entries_ + 4 * i, palette + 4 * i, 4);
      const uint32_t key = Key(palette + 4 * i);
      uint32_t s = Slot(key);
      while (slots_[s] != kEmpty && keys_[s] != key) s = (s + 1) & (kSlots - 1);
      if (slots_[s] == kEmpty) {
        slots_[s] = static_cast<int16_t>(i);
        keys_[s] = key;
      }
    }
    count_ = count < 256 ? count : 256;
  }
  // The colour's index; -1 when it is not there.
  int32_t Find(const uint8_t* bgr) const {
    const uint32_t key = Key(bgr);
    for (uint32_t s = Slot(key); slots_[s] != kEmpty; s = (s + 1) & (kSlots - 1)) {
      if (keys_[s] == key) return slots_[s];
    }
    return -1;
  }
  // The colour's index, added when new; -1 when 256 are taken.
  int32_t Add(const uint8_t* bgr) {
    const uint32_t key = Key(bgr);
    uint32_t s = Slot(key);
    for (; slots_[s] != kEmpty; s = (s + 1) & (kSlots - 1)) {
      if (keys_[s] == key) return slots_[s];
    }
    if (count_ == 256) return -1;
    slots_[s] = static_cast<int16_t>(count_);
    keys_[s] = key;
    std::memcpy(entries_ + 4 * count_, bgr, 3);
    entries_[4 * count_ + 3] = 0;
    return static_cast<int32_t>(count_++);
  }
  // 1024 bytes: the entries, zeros after the last.
  const uint8_t* Entries() const { return entries_; }

 private:
  static constexpr uint32_t kSlots = 1024;
  static constexpr int16_t kEmpty = -1;
  static uint32_t Key(const uint8_t* bgr) {
    return uint32_t{bgr[0]} | (uint32_t{bgr[1]} << 8) | (uint32_t{bgr[2]} << 16);
  }
  static uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> 22; }

  int16_t slots_[kSlots];
  uint32_t keys_[kSlots] = {};
  uint8_t entries_[1024] = {};
  uint32_t count_ = 0;
};

// One frame as the type code holds it, rows bottom row first and packed:
// indexes, blue-green-red, or blue-green-red-alpha. A fully transparent
// pixel is what the format stores for one: red 0 in colour bytes, black
// for palette pixels.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  MemBuffer pixels;
  const uint8_t* Row(uint32_t r, uint32_t bpp) const {
    return pixels.data() + size_t{r} * width * bpp;
  }
};

// The rows of an image in the form a Frame holds them, one at a time:
// from a frame held whole, or made from a picture as each is asked for,
// so that a fresh encode holds no second copy of its pictures.
class FrameRows {
 public:
  uint32_t width = 0;
  uint32_t height = 0;
  // Row r, counted from the bottom; none with the message recorded (a
  // colour the palette cannot hold).
  [[nodiscard]] virtual const uint8_t* Row(uint32_t r, ErrorContext* errorContext) = 0;

 protected:
  ~FrameRows() = default;
};

class StoredRows final : public FrameRows {
 public:
  StoredRows(const Frame& frame, Pixels pixels) : frame_(frame), bpp_(BytesPerPixel(pixels)) {
    width = frame.width;
    height = frame.height;
  }
  const uint8_t* Row(uint32_t r, ErrorContext*) override { return frame_.Row(r, bpp_); }

 private:
  const Frame& frame_;
  uint32_t bpp_;
};

// A picture's rows in the form the type code holds them. palette: for
// kIndex the palette to index into (map), when fixed; none lets an 8-bit
// picture keep its own indexes and builds the palette of a true-colour one
// into map, in the order its rows are asked for.
class PictureRows final : public FrameRows {
 public:
  // Checks that the type can hold the picture. 1, or 0 with the message.
  [[nodiscard]] int Begin(const Picture& picture, Pixels pixels, PaletteMap* map, bool fixedPalette,
                          const uint8_t* fixedEntries, ErrorContext* errorContext) {
    if (!PictureCheck(picture, Context(), errorContext)) return 0;
    if (picture.width > kMaxSide || picture.height > kMaxSide) {
      return Refuse(errorContext, SJIS_TEXT("画像の大きさが格納できない(ABMエンコード)"));
    }
    picture_ = &picture;
    pixels_ = pixels;
    map_ = map;
    fixedPalette_ = fixedPalette;
    width = picture.width;
    height = picture.height;
    alpha_ = PictureAlphaVaries(picture);
    if ((pixels == Pixels::kIndex || pixels == Pixels::kBgr) && alpha_) {
      return Refuse(errorContext, SJIS_TEXT("透明度を持つ画像は格納できない(ABMエンコード)"));
    }
    // A palette picture whose palette is the one to use keeps its indexes.
    ownIndexes_ = pixels == Pixels::kIndex && (picture.bitCount == 8 || picture.bitCount == 4);
    if (ownIndexes_ && fixedPalette) {
      for (uint32_t i = 0; i < picture.PaletteCount() && ownIndexes_; ++i) {
        ownIndexes_ = std::memcmp(picture.palette.data() + 4 * i, fixedEntries + 4 * i, 3) == 0;
      }
    }
    if (ownIndexes_ && !fixedPalette) map->Load(picture.palette.data(), picture.PaletteCount());
    if (!line_.Allocate(size_t{width} * 4) ||
        !row_.Allocate(size_t{width} * BytesPerPixel(pixels))) {
      return MemoryFailed(errorContext, uint64_t{width} * 8);
    }
    return 1;
  }

  const uint8_t* Row(uint32_t r, ErrorContext* errorContext) override {
    const Picture& picture = *picture_;
    const uint32_t w = width;
    uint8_t* out = row_.data();
    if (pixels_ == Pixels::kBgr) {
      PictureRowBgr(picture, r, out);
      return out;
    }
    if (ownIndexes_) {
      const uint8_t* row = picture.Row(r);
      for (uint32_t x = 0; x < w; ++x) {
        out[x] = picture.bitCount == 8 ? row[x]
                                       : static_cast<uint8_t>((x & 1) == 0 ? row[x / 2] >> 4
                                                                           : row[x / 2] & 0x0F);
      }
      return out;
    }
    PictureRowBgra(picture, r, alpha_, line_.data());
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* px = line_.data() + 4 * x;
      if (pixels_ == Pixels::kIndex) {
        const int32_t index = fixedPalette_ ? map_->Find(px) : map_->Add(px);
        if (index < 0) {
          (void)Refuse(errorContext, fixedPalette_
                                         ? SJIS_TEXT("パレットにない色がある(ABMエンコード)")
                                         : SJIS_TEXT("色が256色を超えている(ABMエンコード)"));
          return nullptr;
        }
        out[x] = static_cast<uint8_t>(index);
        continue;
      }
      if (px[3] == 0) {
        px[2] = 0;
        if (pixels_ == Pixels::kIndexBgra) px[0] = px[1] = 0;
      }
      std::memcpy(out + 4 * x, px, 4);
    }
    return out;
  }

 private:
  const Picture* picture_ = nullptr;
  Pixels pixels_ = Pixels::kBgr;
  PaletteMap* map_ = nullptr;
  bool fixedPalette_ = false;
  bool alpha_ = false;
  bool ownIndexes_ = false;
  MemBuffer line_;  // blue, green, red, alpha
  MemBuffer row_;   // as the type holds it
};

// The picture whole in the form the type code holds it (see PictureRows).
[[nodiscard]] int FrameOf(const Picture& picture, Pixels pixels, PaletteMap* map, bool fixedPalette,
                          const uint8_t* fixedEntries, Frame* frame, ErrorContext* errorContext) {
  PictureRows rows;
  if (!rows.Begin(picture, pixels, map, fixedPalette, fixedEntries, errorContext)) return 0;
  const uint64_t rowBytes = uint64_t{rows.width} * BytesPerPixel(pixels);
  const uint64_t size = rowBytes * rows.height;
  if (size > SIZE_MAX || !frame->pixels.Allocate(static_cast<size_t>(size))) {
    return MemoryFailed(errorContext, size);
  }
  frame->width = rows.width;
  frame->height = rows.height;
  for (uint32_t r = 0; r < rows.height; ++r) {
    const uint8_t* row = rows.Row(r, errorContext);
    if (row == nullptr) return 0;
    std::memcpy(frame->pixels.data() + r * rowBytes, row, static_cast<size_t>(rowBytes));
  }
  return 1;
}

// The same for an image the old member decodes to (rows padded to the
// stride), through a picture over them.
[[nodiscard]] int FrameOfDecoded(const AbmDecoder* decoder, uint32_t i, Pixels pixels,
                                 PaletteMap* map, Frame* frame, ErrorContext* errorContext) {
  const uint8_t* info = AbmImageInfo(decoder, i);
  Picture picture;
  picture.width = AbmInfoWidth(info);
  picture.height = AbmInfoHeight(info);
  picture.bitCount = AbmInfoBitCount(info);
  uint8_t* rows = AbmDecodeImage(decoder, i, errorContext);
  if (rows == nullptr) return 0;
  picture.pixels.Adopt(rows, static_cast<size_t>(picture.Stride() * picture.height));
  if (picture.bitCount == 8) {
    if (!picture.palette.Allocate(kAbmPaletteSize)) return MemoryFailed(errorContext, kAbmPaletteSize);
    std::memcpy(picture.palette.data(), decoder->bitmapInfo.data() + kBitmapInfoHeaderSize,
                kAbmPaletteSize);
  }
  return FrameOf(picture, pixels, map, true, map->Entries(), frame, errorContext);
}

bool SameFrame(const Frame& a, const Frame& b) {
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0;
}

// ---- Run codes ----

constexpr uint8_t kMaySkip = 1;
constexpr uint8_t kMayLiteral = 2;

// The elements of one image in the order they are coded, each with its
// value and the codes that may carry it: a skip run (its value then 0, or
// whatever the decoder puts back), a literal run, or, when single is set,
// only the one-element code of that alpha.
struct Elements {
  MemBuffer value;
  MemBuffer may;
  MemBuffer single;
  size_t count = 0;

  [[nodiscard]] int Allocate(uint64_t n, ErrorContext* errorContext) {
    if (n > SIZE_MAX || !value.Allocate(static_cast<size_t>(n)) ||
        !may.Allocate(static_cast<size_t>(n)) || !single.Allocate(static_cast<size_t>(n))) {
      return MemoryFailed(errorContext, n * 3);
    }
    count = 0;
    return 1;
  }
  void Add(uint8_t v, uint8_t m, uint8_t s) {
    value.data()[count] = v;
    may.data()[count] = m;
    single.data()[count] = s;
    ++count;
  }
};

// Colour bytes of one pixel with alpha.
void AddColourPixel(Elements* e, const uint8_t* px) {
  const uint8_t a = px[3];
  for (int k = 0; k < 2; ++k) {
    e->Add(px[k], static_cast<uint8_t>(kMayLiteral | (px[k] == 0 ? kMaySkip : 0)), 0);
  }
  // The code that completes a pixel decides its alpha.
  if (a == 0) {
    e->Add(0, kMaySkip, 0);
  } else if (a == 255) {
    e->Add(px[2], kMayLiteral, 0);
  } else {
    e->Add(px[2], 0, a);
  }
}

// Short runs of what a skip could carry are cheaper inside a literal run.
constexpr size_t kSkipWorthIt = 3;
// Inside a literal run a skip costs its own two bytes and those of the
// literal run after it.
constexpr size_t kSkipBreaksLiteral = 6;
// The most elements past the one being coded that its code looks at.
constexpr size_t kLookahead = kRunMax + kSkipBreaksLiteral + 1;
// Elements held at once besides a row's: codes are made as rows come.
constexpr size_t kElementsHeld = 65536;

size_t SkippableAt(const Elements& e, size_t j, size_t most) {
  size_t k = 0;
  while (j + k < e.count && k < most && (e.may.data()[j + k] & kMaySkip) != 0) ++k;
  return k;
}

// Run codes made as the elements come, a few rows at a time: the code at
// an element looks at no more than kLookahead elements on, so whenever
// room runs short the elements before the last kLookahead are coded,
// exactly as they would be with the whole image at hand.
class RunCoder {
 public:
  explicit RunCoder(EncoderBytes* out) : out_(out) {}

  // Room for rows of rowElements elements.
  [[nodiscard]] int Begin(uint64_t rowElements, ErrorContext* errorContext) {
    const uint64_t more = rowElements > kElementsHeld ? rowElements : kElementsHeld;
    return elements.Allocate(rowElements + more + kLookahead, errorContext);
  }
  // Before count more elements are added.
  [[nodiscard]] int Room(size_t count, ErrorContext* errorContext) {
    if (elements.count + count <= elements.value.size()) return 1;
    return Emit(false, errorContext);
  }
  [[nodiscard]] int Finish(ErrorContext* errorContext) { return Emit(true, errorContext); }

  Elements elements;

 private:
  [[nodiscard]] int Emit(bool all, ErrorContext* errorContext) {
    const Elements& e = elements;
    const uint8_t* value = e.value.data();
    const uint8_t* may = e.may.data();
    const uint8_t* single = e.single.data();
    size_t j = 0;
    while (all ? j < e.count : j + kLookahead <= e.count) {
      if (single[j] != 0) {
        if (!out_->Put2(single[j], value[j], errorContext)) return 0;
        ++j;
        continue;
      }
      if ((may[j] & kMaySkip) != 0) {
        const size_t k = SkippableAt(e, j, kRunMax);
        if (k >= kSkipWorthIt || (may[j] & kMayLiteral) == 0) {
          if (!out_->Put2(kCodeSkip, static_cast<uint8_t>(k), errorContext)) return 0;
          j += k;
          continue;
        }
      }
      size_t m = 0;
      while (j + m < e.count && m < kRunMax && single[j + m] == 0 &&
             (may[j + m] & kMayLiteral) != 0) {
        if (m > 0 && SkippableAt(e, j + m, kSkipBreaksLiteral) == kSkipBreaksLiteral) break;
        ++m;
      }
      if (!out_->Put2(kCodeLiteral, static_cast<uint8_t>(m), errorContext) ||
          !out_->Put(value + j, m, errorContext)) {
        return 0;
      }
      j += m;
    }
    const size_t left = e.count - j;
    for (MemBuffer* column : {&elements.value, &elements.may, &elements.single}) {
      MemMove(column->data(), column->data() + j, left);
    }
    elements.count = left;
    return 1;
  }

  EncoderBytes* out_;
};

// The coded area of a frame (left, top: the margins), top row first.
[[nodiscard]] int ColourElements(FrameRows* frame, uint32_t left, uint32_t top, EncoderBytes* out,
                                 ErrorContext* errorContext) {
  const uint32_t w = frame->width - left;
  const uint32_t h = frame->height - top;
  RunCoder coder(out);
  if (!coder.Begin(uint64_t{w} * 3, errorContext)) return 0;
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t* row = frame->Row(h - 1 - j, errorContext);
    if (row == nullptr || !coder.Room(size_t{w} * 3, errorContext)) return 0;
    row += size_t{left} * 4;
    for (uint32_t x = 0; x < w; ++x) AddColourPixel(&coder.elements, row + 4 * x);
  }
  return coder.Finish(errorContext);
}

// A later frame of type 0x01: a pixel equal to the base frame's is a skip,
// which puts the base pixel back; any other is written as it is.
[[nodiscard]] int OverlayElements(FrameRows* frame, FrameRows* base, EncoderBytes* out,
                                  ErrorContext* errorContext) {
  const uint32_t w = frame->width;
  const uint32_t h = frame->height;
  RunCoder coder(out);
  if (!coder.Begin(uint64_t{w} * 3, errorContext)) return 0;
  Elements* e = &coder.elements;
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t* row = frame->Row(h - 1 - j, errorContext);
    const uint8_t* baseRow = row != nullptr ? base->Row(h - 1 - j, errorContext) : nullptr;
    if (baseRow == nullptr || !coder.Room(size_t{w} * 3, errorContext)) return 0;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = row + 3 * x;
      if (std::memcmp(px, baseRow + 3 * x, 3) == 0) {
        e->Add(px[0], kMaySkip | kMayLiteral, 0);
        e->Add(px[1], kMaySkip | kMayLiteral, 0);
        e->Add(px[2], kMaySkip, 0);
        continue;
      }
      for (int k = 0; k < 2; ++k) {
        e->Add(px[k], static_cast<uint8_t>(kMayLiteral | (px[k] == 0 ? kMaySkip : 0)), 0);
      }
      e->Add(px[2], kMayLiteral, 0);
    }
  }
  return coder.Finish(errorContext);
}

// Type 0xF8: one element a pixel, its palette index.
[[nodiscard]] int IndexElements(FrameRows* frame, PaletteMap* map, bool fixedPalette,
                                EncoderBytes* out, ErrorContext* errorContext) {
  const uint32_t w = frame->width;
  const uint32_t h = frame->height;
  RunCoder coder(out);
  if (!coder.Begin(w, errorContext)) return 0;
  for (uint32_t j = 0; j < h; ++j) {
    const uint8_t* row = frame->Row(h - 1 - j, errorContext);
    if (row == nullptr || !coder.Room(w, errorContext)) return 0;
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = row + 4 * x;
      if (px[3] == 0) {
        coder.elements.Add(0, kMaySkip, 0);
        continue;
      }
      const int32_t index = fixedPalette ? map->Find(px) : map->Add(px);
      if (index < 0) {
        return Refuse(errorContext, fixedPalette
                                        ? SJIS_TEXT("パレットにない色がある(ABMエンコード)")
                                        : SJIS_TEXT("色が256色を超えている(ABMエンコード)"));
      }
      coder.elements.Add(static_cast<uint8_t>(index), px[3] == 255 ? kMayLiteral : 0,
                         px[3] == 255 ? 0 : px[3]);
    }
  }
  return coder.Finish(errorContext);
}

// Plain rows, in the order the height's sign gives (negative: top first).
[[nodiscard]] int PutPlainRows(FrameRows* frame, uint32_t bpp, bool topFirst, EncoderBytes* out,
                               ErrorContext* errorContext) {
  const size_t rowBytes = size_t{frame->width} * bpp;
  for (uint32_t j = 0; j < frame->height; ++j) {
    const uint32_t r = topFirst ? frame->height - 1 - j : j;
    const uint8_t* row = frame->Row(r, errorContext);
    if (row == nullptr || !out->Put(row, rowBytes, errorContext)) return 0;
  }
  return 1;
}

// ---- Headers ----

void FillHeaders(uint8_t* header, uint8_t type, uint32_t width, uint32_t height,
                 uint32_t pixelOffset, uint32_t sizeImage) {
  std::memset(header, 0, kBitmapHeadersSize);
  header[0] = kBitmapSignature0;
  header[1] = kBitmapSignature1;
  WriteU32Le(header + 10, pixelOffset);
  WriteU32Le(header + 14, kBitmapInfoHeaderSize);
  WriteU32Le(header + 18, width);
  WriteU32Le(header + 22, height);
  WriteU16Le(header + 26, 1);
  header[28] = type;
  WriteU32Le(header + 34, sizeImage);
}

// Whether the decoder's size rules hold for frames of this size.
bool SizesFit(uint8_t type, uint32_t width, uint32_t height, uint32_t frames) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  const uint32_t bits = type == kAbmType008 ? 8 : (PixelsOf(type) == Pixels::kBgr ? 24 : 32);
  const uint64_t stride = AbmStride(bits, width);
  const uint64_t extra = type == kAbmType008 ? kAbmPalettedPixelOffset : kBitmapHeadersSize;
  if (stride * height + extra > kMax32) return false;
  return stride * height * frames <= kMax32;
}

// A frame table after the headers: N frames, X bytes kept (none fresh).
struct Table {
  uint8_t head[12] = {};  // offsets 54 to 65: 4 bytes, N, 2 bytes, X
  const uint8_t* block = nullptr;
  uint32_t blockSize = 0;
};

// Writes the whole file: headers, palette, table and the frames' bytes.
[[nodiscard]] int WriteFrames(Stream* output, uint8_t* header, const Table& table,
                              const MemVector<EncoderBytes>& frames, bool setSize,
                              ErrorContext* errorContext) {
  const auto count = static_cast<uint32_t>(frames.size());
  uint64_t offset = kFrameTableHead + uint64_t{4} * count + table.blockSize;
  uint64_t total = offset;
  for (const EncoderBytes& frame : frames) total += frame.size();
  if (total > kMax32) return Refuse(errorContext, SJIS_TEXT("ファイルが大きすぎる(ABMエンコード)"));
  if (setSize) WriteU32Le(header + 2, static_cast<uint32_t>(total));
  EncoderOutput out{output, SJIS_TEXT("データの出力エラー(ABMエンコード)"), errorContext};
  if (!out.Write(header, kBitmapHeadersSize) || !out.Write(table.head, sizeof table.head)) return 0;
  for (const EncoderBytes& frame : frames) {
    uint8_t field[4];
    WriteU32Le(field, static_cast<uint32_t>(offset));
    if (!out.Write(field, 4)) return 0;
    offset += frame.size();
  }
  if (!out.Write(table.block, table.blockSize)) return 0;
  for (const EncoderBytes& frame : frames) {
    if (!frame.WriteTo(&out)) return 0;
  }
  return 1;
}

[[nodiscard]] int TakeBytes(EncoderBytes* bytes, MemVector<EncoderBytes>* frames,
                            ErrorContext* errorContext) {
  if (!frames->PushBack(std::move(*bytes))) return MemoryFailed(errorContext, frames->GrowthBytes());
  return 1;
}

// The coded bytes of one frame of a frame type (0x02 with its placement
// header). base: frame 0 of type 0x01.
[[nodiscard]] int CodeFrame(uint8_t type, FrameRows* frame, FrameRows* base,
                            const uint8_t* placement, EncoderBytes* out, ErrorContext* errorContext) {
  if (type == kAbmType001 && base == nullptr) {
    return PutPlainRows(frame, 3, true, out, errorContext);
  }
  if (type == kAbmType001) return OverlayElements(frame, base, out, errorContext);
  uint32_t left = 0;
  uint32_t top = 0;
  if (type == kAbmType002) {
    left = ReadU32Le(placement);
    top = ReadU32Le(placement + 4);
    if (!out->Put(placement, kPlacementSize, errorContext)) return 0;
  }
  return ColourElements(frame, left, top, out, errorContext);
}

// Type 0x02: the placement of an image of the given size on its canvas.
// The old margins (when there is an old placement) are kept when nothing
// shows in them in frame; otherwise the whole canvas is coded.
void Placement(uint32_t width, uint32_t height, const Frame* frame, const uint8_t* old,
               uint8_t* placement) {
  std::memset(placement, 0, kPlacementSize);
  uint32_t left = 0;
  uint32_t top = 0;
  if (old != nullptr) {
    placement[16] = old[16];
    const uint32_t oldLeft = ReadU32Le(old);
    const uint32_t oldTop = ReadU32Le(old + 4);
    bool empty = oldLeft < width && oldTop < height;
    for (uint32_t j = 0; j < height && empty; ++j) {
      const uint8_t* row = frame->Row(height - 1 - j, 4);
      const uint32_t blankTo = j < oldTop ? width : oldLeft;
      for (uint32_t x = 0; x < blankTo; ++x) {
        static constexpr uint8_t kBlank[4] = {};
        if (std::memcmp(row + 4 * x, kBlank, 4) != 0) {
          empty = false;
          break;
        }
      }
    }
    if (empty) {
      left = oldLeft;
      top = oldTop;
    }
  }
  WriteU32Le(placement, left);
  WriteU32Le(placement + 4, top);
  WriteU32Le(placement + 8, width - left);
  WriteU32Le(placement + 12, height - top);
}

// ---- Single images ----

// The pixel data of a single-image type: plain rows or run codes.
[[nodiscard]] int CodeSingle(uint8_t type, FrameRows* frame, PaletteMap* map, bool fixedPalette,
                             bool topFirst, EncoderBytes* out, ErrorContext* errorContext) {
  switch (type) {
    case kAbmType008:
      return PutPlainRows(frame, 1, topFirst, out, errorContext);
    case kAbmType018:
      return PutPlainRows(frame, 3, topFirst, out, errorContext);
    case kAbmType020:
      return ColourElements(frame, 0, 0, out, errorContext);
    default:
      return IndexElements(frame, map, fixedPalette, out, errorContext);
  }
}

// The end of the run codes of elements elements from p, as the decoder
// reads them; 0 when they do not decode.
uint32_t RunCodesEnd(const uint8_t* data, uint32_t length, uint32_t p, uint64_t elements) {
  AbmRunCode run{data, length, p};
  while (elements > 0) {
    if (!run.Next()) return 0;
    const uint32_t n = run.left;
    if (run.code != kCodeSkip) run.position += n;  // its data bytes
    elements -= n < elements ? n : elements;
  }
  return run.position;
}

}  // namespace

uint8_t AbmDefaultType(const Picture& picture) {
  if (picture.bitCount == 4 || picture.bitCount == 8) return kAbmType008;
  if (PictureAlphaVaries(picture)) return kAbmType020;
  return kAbmType018;
}

int AbmEncode(Stream* output, uint8_t typeCode, const Picture* pictures, uint32_t count,
              ErrorContext* errorContext) {
  if (output == nullptr || pictures == nullptr) return 0;
  if (!KnownType(typeCode)) return Refuse(errorContext, SJIS_TEXT("未知の形式コード(ABMエンコード)"));
  const bool frames = FrameType(typeCode);
  if (count == 0 || (!frames && count != 1) || count > 0xFFFF) {
    return Refuse(errorContext, SJIS_TEXT("画像の数が形式に合わない(ABMエンコード)"));
  }
  const Pixels pixels = PixelsOf(typeCode);
  PaletteMap map;
  uint8_t header[kBitmapHeadersSize];
  if (!frames) {
    // The picture's rows are made as they are coded: no copy of it is held.
    PictureRows rows;
    if (!rows.Begin(pictures[0], pixels, &map, false, nullptr, errorContext)) return 0;
    if (!SizesFit(typeCode, rows.width, rows.height, 1)) {
      return Refuse(errorContext, SJIS_TEXT("画像の大きさが格納できない(ABMエンコード)"));
    }
    EncoderBytes body = NewBytes();
    if (!CodeSingle(typeCode, &rows, &map, false, false, &body, errorContext)) return 0;
    const bool paletted = typeCode == kAbmType008 || typeCode == kAbmType0F8;
    const uint32_t offset = paletted ? kAbmPalettedPixelOffset : kBitmapHeadersSize;
    const uint64_t total = uint64_t{offset} + body.size();
    if (total > kMax32) return Refuse(errorContext, SJIS_TEXT("ファイルが大きすぎる(ABMエンコード)"));
    const bool plain = typeCode == kAbmType008 || typeCode == kAbmType018;
    FillHeaders(header, typeCode, rows.width, rows.height, offset,
                plain ? static_cast<uint32_t>(body.size()) : 0);
    WriteU32Le(header + 2, static_cast<uint32_t>(total));
    EncoderOutput out{output, SJIS_TEXT("データの出力エラー(ABMエンコード)"), errorContext};
    if (!out.Write(header, kBitmapHeadersSize)) return 0;
    if (paletted && !out.Write(map.Entries(), kAbmPaletteSize)) return 0;
    return body.WriteTo(&out);
  }

  // Frame types: every picture checked first, then every frame coded on
  // its own (0x01: over frame 0) as its rows are made.
  for (uint32_t k = 0; k < count; ++k) {
    PictureRows rows;
    if (!rows.Begin(pictures[k], pixels, &map, false, nullptr, errorContext)) return 0;
    if (typeCode != kAbmType002 && k > 0 &&
        (rows.width != pictures[0].width || rows.height != pictures[0].height)) {
      return Refuse(errorContext, SJIS_TEXT("フレームの大きさが揃っていない(ABMエンコード)"));
    }
    const uint32_t framesCounted = typeCode == kAbmType002 ? 1 : count;
    if (!SizesFit(typeCode, rows.width, rows.height, framesCounted)) {
      return Refuse(errorContext, SJIS_TEXT("画像の大きさが格納できない(ABMエンコード)"));
    }
  }
  MemVector<EncoderBytes> coded;
  if (!coded.Reserve(count)) return MemoryFailed(errorContext, uint64_t{count} * sizeof(EncoderBytes));
  for (uint32_t k = 0; k < count; ++k) {
    PictureRows rows;
    PictureRows base;
    const bool over = typeCode == kAbmType001 && k > 0;
    if (!rows.Begin(pictures[k], pixels, &map, false, nullptr, errorContext) ||
        (over && !base.Begin(pictures[0], pixels, &map, false, nullptr, errorContext))) {
      return 0;
    }
    EncoderBytes bytes = NewBytes();
    uint8_t placement[kPlacementSize];
    Placement(rows.width, rows.height, nullptr, nullptr, placement);
    if (!CodeFrame(typeCode, &rows, over ? &base : nullptr, placement, &bytes, errorContext) ||
        !TakeBytes(&bytes, &coded, errorContext)) {
      return 0;
    }
  }
  FillHeaders(header, typeCode, pictures[0].width, pictures[0].height, kBitmapHeadersSize, 0);
  Table table;
  WriteU16Le(table.head + 4, static_cast<uint16_t>(count));
  return WriteFrames(output, header, table, coded, true, errorContext);
}

int AbmReencode(Stream* output, Stream* oldStream, uint64_t oldLength,
                const Picture* const* pictures, uint32_t count, ErrorContext* errorContext) {
  if (output == nullptr || oldStream == nullptr || (pictures == nullptr && count != 0)) return 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  MemBuffer own;
  if (!EncoderReadRange(oldStream, oldLength, &data, &size, &own,
                        SJIS_TEXT("元のメンバーが読み込めない(ABMエンコード)"),
                        SJIS_TEXT("元のメンバーがABMではない(ABMエンコード)"),
                        SJIS_TEXT("元のメンバー領域(ABMエンコード)"), errorContext)) {
    return 0;
  }
  Stream* view = MemoryStreamCreate(const_cast<uint8_t*>(data), size, StreamAccessRead);
  if (view == nullptr) return Refuse(errorContext, SJIS_TEXT("入力ストリームの作成エラー(ABMエンコード)"));
  StreamHolder viewHolder(view);
  AbmDecoder* created = AbmDecoderCreate("", view, size, nullptr, errorContext);
  DecoderHolder decoderHolder(created, DecoderDestroyer{errorContext});
  if (created == nullptr) {
    if (ErrorContextHasError(errorContext)) return 0;
    return Refuse(errorContext, SJIS_TEXT("元のメンバーがABMではない(ABMエンコード)"));
  }
  const AbmDecoder* decoder = created;
  const uint8_t type = decoder->typeCode;
  const uint32_t items = decoder->itemCount;
  if (items != count) return Refuse(errorContext, SJIS_TEXT("画像の数が元と違う(ABMエンコード)"));
  const Pixels pixels = PixelsOf(type);
  const bool paletted = type == kAbmType008 || type == kAbmType0F8;
  PaletteMap map;
  if (paletted) map.Load(data + kBitmapHeadersSize, 256);

  // Every item as the type holds it, new and old; an item without a new
  // picture is the old one.
  MemVector<Frame> oldFrames;
  MemVector<Frame> newFrames;
  if (!oldFrames.Reserve(count) || !newFrames.Reserve(count)) {
    return MemoryFailed(errorContext, uint64_t{count} * sizeof(Frame) * 2);
  }
  bool unchanged = true;
  for (uint32_t k = 0; k < count; ++k) {
    Frame old;
    if (!FrameOfDecoded(decoder, k, pixels, &map, &old, errorContext)) return 0;
    Frame edited;
    if (pictures[k] != nullptr) {
      if (pictures[k]->width != old.width || pictures[k]->height != old.height) {
        return Refuse(errorContext, SJIS_TEXT("画像の大きさが元と違う(ABMエンコード)"));
      }
      if (!FrameOf(*pictures[k], pixels, &map, true, map.Entries(), &edited, errorContext)) return 0;
      // 0xF8 looks its colours up only as it codes them.
      if (type == kAbmType0F8) {
        StoredRows rows(edited, pixels);
        EncoderBytes check = NewBytes();
        if (!IndexElements(&rows, &map, true, &check, errorContext)) return 0;
      }
    } else {
      edited.width = old.width;
      edited.height = old.height;
      if (!edited.pixels.Allocate(old.pixels.size())) return MemoryFailed(errorContext, old.pixels.size());
      std::memcpy(edited.pixels.data(), old.pixels.data(), old.pixels.size());
    }
    unchanged = unchanged && SameFrame(old, edited);
    if (!oldFrames.PushBack(std::move(old)) || !newFrames.PushBack(std::move(edited))) {
      return MemoryFailed(errorContext, oldFrames.GrowthBytes());
    }
  }
  if (unchanged) {
    EncoderOutput out{output, SJIS_TEXT("データの出力エラー(ABMエンコード)"), errorContext};
    return out.Write(data, size);
  }

  uint8_t header[kBitmapHeadersSize];
  std::memcpy(header, data, kBitmapHeadersSize);
  const bool sizeWasLength = ReadU32Le(data + 2) == size;
  if (!FrameType(type)) {
    // Headers, palette and the bytes up to the pixel offset stay; so do the
    // bytes after the old pixel data.
    const uint32_t offset = ReadU32Le(data + 10);
    const bool plain = type == kAbmType008 || type == kAbmType018;
    const bool topFirst = plain && ReadI32Le(data + 22) < 0;
    uint32_t oldEnd = 0;
    if (plain) {
      oldEnd = offset + static_cast<uint32_t>(uint64_t{oldFrames[0].width} * oldFrames[0].height *
                                              BytesPerPixel(pixels));
    } else {
      const uint64_t elements = uint64_t{oldFrames[0].width} * oldFrames[0].height *
                                (type == kAbmType020 ? 3 : 1);
      oldEnd = RunCodesEnd(data, size, offset, elements);
      if (oldEnd == 0 || oldEnd > size) oldEnd = size;
    }
    EncoderBytes body = NewBytes();
    StoredRows rows(newFrames[0], pixels);
    if (!CodeSingle(type, &rows, &map, true, topFirst, &body, errorContext)) return 0;
    const uint64_t total = uint64_t{offset} + body.size() + (size - oldEnd);
    if (total > kMax32) return Refuse(errorContext, SJIS_TEXT("ファイルが大きすぎる(ABMエンコード)"));
    if (sizeWasLength) WriteU32Le(header + 2, static_cast<uint32_t>(total));
    EncoderOutput out{output, SJIS_TEXT("データの出力エラー(ABMエンコード)"), errorContext};
    return out.Write(header, kBitmapHeadersSize) &&
           out.Write(data + kBitmapHeadersSize, offset - kBitmapHeadersSize) &&
           body.WriteTo(&out) && out.Write(data + oldEnd, size - oldEnd);
  }

  // Frame types: the table's head and its block stay; an unchanged frame
  // keeps its old bytes (for 0x01 only while frame 0 is unchanged too).
  Table table;
  std::memcpy(table.head, data + kBitmapHeadersSize, sizeof table.head);
  table.blockSize = ReadU32Le(data + 62);
  table.block = data + kFrameTableHead + 4 * count;
  MemVector<EncoderBytes> coded;
  if (!coded.Reserve(count)) return MemoryFailed(errorContext, uint64_t{count} * sizeof(EncoderBytes));
  const bool baseUnchanged = SameFrame(oldFrames[0], newFrames[0]);
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t offset = ReadU32Le(data + kFrameTableHead + 4 * k);
    const Frame& frame = newFrames[k];
    const bool keep = SameFrame(oldFrames[k], frame) && (type != kAbmType001 || baseUnchanged);
    EncoderBytes bytes = NewBytes();
    if (keep) {
      uint32_t end = 0;
      const uint64_t pixelsCoded = uint64_t{frame.width} * frame.height;
      if (type == kAbmType001 && k == 0) {
        end = static_cast<uint32_t>(offset + pixelsCoded * 3);
      } else if (type == kAbmType002) {
        const uint64_t area = uint64_t{ReadU32Le(data + offset + 8)} * ReadU32Le(data + offset + 12);
        end = RunCodesEnd(data, size, offset + kPlacementSize, area * 3);
      } else {
        end = RunCodesEnd(data, size, offset, pixelsCoded * 3);
      }
      if (end == 0 || end > size) end = size;
      if (!bytes.Put(data + offset, end - offset, errorContext)) return 0;
    } else {
      uint8_t placement[kPlacementSize];
      Placement(frame.width, frame.height, &frame, type == kAbmType002 ? data + offset : nullptr,
                placement);
      StoredRows rows(frame, pixels);
      StoredRows base(newFrames[0], pixels);
      const bool over = type == kAbmType001 && k > 0;
      if (!CodeFrame(type, &rows, over ? &base : nullptr, placement, &bytes, errorContext)) return 0;
    }
    if (!TakeBytes(&bytes, &coded, errorContext)) return 0;
  }
  return WriteFrames(output, header, table, coded, sizeWasLength, errorContext);
}

}  // namespace norvane
