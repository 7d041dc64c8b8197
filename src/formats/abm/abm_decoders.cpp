#include "formats/abm/abm_decoders.h"

#include <cstring>

#include "core/memory.h"
#include "core/message.h"

namespace norvane {

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint32_t kFrameCountOffset = 58;
constexpr uint32_t kXBlockSizeOffset = 62;
constexpr uint32_t kFrameOffsetsOffset = 66;
constexpr uint32_t kPlacementSize = 17;
constexpr uint32_t kPixelOffsetField = 10;
constexpr uint32_t kHeightField = 22;

constexpr bool Fits32(uint64_t value) { return value <= kMax32; }

// What a check found of one image or frame.
enum class Fit {
  kWhole,   // decodes
  kShort,   // runs past the end of the data: cut short
  kBad,     // offsets, sizes or leftovers no image of the type has
  kFailed,  // memory ran out; the message is recorded
};

// The limit and the allocation of one picture's rows: a picture above the
// limit gets the memory message that a failed allocation of it gives.
uint8_t* AllocatePixels(uint64_t pixelCount, uint64_t size, const char* use,
                        ErrorContext* errorContext) {
  if (pixelCount > ErrorContextPixelLimit(errorContext) || !Fits32(size)) {
    ErrorContextSetMemoryError(errorContext, use,
                               static_cast<uint32_t>(Fits32(size) ? size : kMax32));
    return nullptr;
  }
  auto* block = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size)));
  if (block == nullptr) ErrorContextSetMemoryError(errorContext, use, static_cast<uint32_t>(size));
  return block;
}

// n colour bytes of one code, from byte b of a row on. Skip runs leave
// zeros, and a completed pixel takes its alpha from the code that wrote its
// red byte: 0 for a skip run, 255 for a literal run, f for a single element.
void WriteColourBytes(uint8_t* row, uint64_t b, uint32_t n, uint8_t code,
                      const uint8_t* source) {
  uint8_t* pixel = row + b / 3 * 4;
  uint32_t k = static_cast<uint32_t>(b % 3);  // byte within the pixel: 0 blue, 1 green, 2 red
  if (code == 0x00) {
    for (; n > 0 && k != 0; --n) {
      pixel[k] = 0;
      if (++k == 3) {
        pixel[3] = 0;
        k = 0;
        pixel += 4;
      }
    }
    const uint32_t whole = n / 3;
    std::memset(pixel, 0, size_t{whole} * 4);
    pixel += size_t{whole} * 4;
    for (n -= whole * 3; n > 0; --n) pixel[k++] = 0;
  } else if (code == 0xFF) {
    // Whole pixels are the common case of a literal run.
    while (k != 0 && n > 0) {
      pixel[k] = *source++;
      --n;
      if (++k == 3) {
        pixel[3] = 255;
        k = 0;
        pixel += 4;
      }
    }
    for (; n >= 3; n -= 3, source += 3, pixel += 4) {
      pixel[0] = source[0];
      pixel[1] = source[1];
      pixel[2] = source[2];
      pixel[3] = 255;
    }
    for (; n > 0; --n) pixel[k++] = *source++;
  } else {
    pixel[k] = *source;
    if (k == 2) pixel[3] = code;
  }
}

// The checking form of every run-code decoder. Runs are not bound to rows
// and a code is read only when the current run is used up, so taking
// `elements` elements in one go reads exactly the codes and data bytes that
// taking them row by row reads: the checks cost one step per code, however
// many rows and frames a header claims.
bool SkipElements(AbmRunCode& run, uint64_t elements) {
  while (elements > 0) {
    if (run.left == 0) {
      if (run.length - run.position < 2) return false;
      const uint8_t code = run.data[run.position];
      if (code != 0x00 && code != 0xFF) {
        // A single element, the commonest code where alpha varies: its code
        // and its byte, taken whole.
        run.code = code;
        run.position += 2;
        --elements;
        continue;
      }
      if (!run.Next()) return false;
      continue;
    }
    const uint32_t n = run.left < elements ? run.left : static_cast<uint32_t>(elements);
    run.left -= n;
    if (run.code != 0x00) run.position += n;
    elements -= n;
  }
  return true;
}

// Decodes one area of `width` pixels by `rows` rows of colour-byte codes.
// lastRow is where the first (top) decoded row is stored; each following
// row is stored rowStep bytes before it. The checking form (kWrite false)
// reads the same codes and writes nothing.
template <bool kWrite>
bool DecodeColourRows(AbmRunCode& run, uint8_t* lastRow, size_t rowStep, uint32_t rows,
                      uint32_t width) {
  const uint64_t rowBytes = uint64_t{3} * width;
  if constexpr (!kWrite) return SkipElements(run, rowBytes * rows);
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* const row = lastRow - rowStep * r;
    uint64_t b = 0;  // colour bytes of the row done
    while (b < rowBytes) {
      if (run.left == 0) {
        if (run.length - run.position < 2) return false;
        const uint8_t code = run.data[run.position];
        if (code != 0x00 && code != 0xFF) {
          // A single element, written where it lies; it completes its pixel
          // when it is the red byte.
          run.code = code;
          uint8_t* pixel = row + b / 3 * 4;
          const uint64_t k = b % 3;
          pixel[k] = run.data[run.position + 1];
          if (k == 2) pixel[3] = code;
          run.position += 2;
          ++b;
          continue;
        }
        if (!run.Next()) return false;
        continue;
      }
      const uint64_t rowLeft = rowBytes - b;
      const uint32_t n = run.left < rowLeft ? run.left : static_cast<uint32_t>(rowLeft);
      run.left -= n;
      const uint8_t* source = run.data + run.position;
      if (run.code != 0x00) run.position += n;
      WriteColourBytes(row, b, n, run.code, source);
      b += n;
    }
  }
  return true;
}

// Runs over pixels with colours from the palette (type 0xF8).
template <bool kWrite>
bool DecodePaletteRows(AbmRunCode& run, const uint8_t* palette, uint8_t* lastRow, size_t stride,
                       uint32_t rows, uint32_t width) {
  if constexpr (!kWrite) return SkipElements(run, uint64_t{width} * rows);
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* pixel = lastRow - stride * r;
    uint32_t x = 0;
    while (x < width) {
      if (run.left == 0) {
        if (!run.Next()) return false;
        continue;
      }
      uint32_t n = run.left < width - x ? run.left : width - x;
      run.left -= n;
      x += n;
      const uint8_t* source = run.data + run.position;
      if (run.code != 0x00) run.position += n;
      if (run.code == 0x00) {
        std::memset(pixel, 0, size_t{n} * 4);
        pixel += size_t{n} * 4;
        continue;
      }
      const uint8_t alpha = run.code == 0xFF ? 255 : run.code;
      for (; n > 0; --n, pixel += 4) {
        const uint8_t* colour = palette + size_t{4} * *source++;
        pixel[0] = colour[0];
        pixel[1] = colour[1];
        pixel[2] = colour[2];
        pixel[3] = alpha;
      }
    }
  }
  return true;
}

// The bitmap info's width and height, as the decoders need them.
struct ImageSize {
  uint32_t width;
  uint32_t height;
};
ImageSize SizeOf(const AbmDecoder* decoder) {
  return {AbmInfoWidth(decoder->bitmapInfo.data()), AbmInfoHeight(decoder->bitmapInfo.data())};
}

bool Ready(AbmDecoder* decoder, const uint8_t* data) {
  if (decoder == nullptr || decoder->bitmapInfo.empty() || data == nullptr) return false;
  decoder->DiscardImages();
  decoder->cutShort = false;
  decoder->salvageable = false;
  decoder->tableWhole = false;
  return true;
}

// Plain rows (types 0x08 and 0x18): bytes per pixel of the source.
uint32_t PlainBytesPerPixel(uint32_t bitCount) { return bitCount == 8 ? 1 : 3; }

int CheckPlainRows(AbmDecoder* decoder, const uint8_t* data, uint32_t length, uint32_t bitCount) {
  if (!Ready(decoder, data)) return 0;
  const ImageSize size = SizeOf(decoder);
  if (!AbmPlainRowsFit(data, length, size.width, size.height, bitCount)) return 0;
  decoder->itemCount = 1;
  return 1;
}

void CopyPlainRows(const AbmDecoder* decoder, uint8_t* pixels) {
  const uint8_t* data = decoder->data;
  const ImageSize size = SizeOf(decoder);
  const uint32_t bitCount = AbmInfoBitCount(decoder->bitmapInfo.data());
  const uint64_t stride = AbmStride(bitCount, size.width);
  const uint64_t rowBytes = uint64_t{PlainBytesPerPixel(bitCount)} * size.width;
  // A negative height stores the top row first; the output is bottom-up.
  const bool topDown = static_cast<int32_t>(ReadU32Le(data + kHeightField)) < 0;
  const uint8_t* source = data + ReadU32Le(data + kPixelOffsetField);
  for (uint32_t r = 0; r < size.height; ++r, source += rowBytes) {
    const uint32_t stored = topDown ? size.height - 1 - r : r;
    uint8_t* row = pixels + stride * stored;
    std::memcpy(row, source, static_cast<size_t>(rowBytes));
    std::memset(row + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
  }
}

// Types 0x20 and 0xF8: one image of run codes from the pixel offset, with
// at most 16 bytes after the last code used.
template <bool kWrite>
Fit RunSingle(const uint8_t* data, uint32_t length, uint32_t typeCode, ImageSize size,
              uint8_t* pixels) {
  const uint64_t stride = uint64_t{4} * size.width;
  const uint32_t pixelOffset = ReadU32Le(data + kPixelOffsetField);
  if (!Fits32(stride * size.height)) return Fit::kBad;
  if (pixelOffset > length) return Fit::kShort;
  AbmRunCode run{data, length, pixelOffset};
  uint8_t* lastRow = kWrite ? pixels + stride * (size.height - 1) : nullptr;
  const bool decoded =
      typeCode == kAbmType0F8
          // The support check made sure that all 1024 palette bytes are present.
          ? DecodePaletteRows<kWrite>(run, data + kBitmapHeadersSize, lastRow,
                                      static_cast<size_t>(stride), size.height, size.width)
          : DecodeColourRows<kWrite>(run, lastRow, static_cast<size_t>(stride), size.height,
                                     size.width);
  if (!decoded) return Fit::kShort;
  return length - run.position <= kAbmSlack ? Fit::kWhole : Fit::kBad;
}

int CheckSingle(AbmDecoder* decoder, const uint8_t* data, uint32_t length, uint8_t typeCode) {
  if (!Ready(decoder, data)) return 0;
  const Fit fit = RunSingle<false>(data, length, typeCode, SizeOf(decoder), nullptr);
  if (fit != Fit::kWhole) {
    decoder->cutShort = fit == Fit::kShort;
    return 0;
  }
  decoder->itemCount = 1;
  return 1;
}

// The frame table of types 0x01, 0x02 and 0x03.
struct FrameTable {
  uint32_t count;     // N
  uint32_t tableEnd;  // T = 66 + 4N
  uint32_t blockEnd;  // T + X
  const uint8_t* offsets;
};

// Reads N and X and checks N ≥ 1, T ≤ L and T + X ≤ L.
Fit ReadFrameTable(const uint8_t* data, uint32_t length, FrameTable* table) {
  if (length < kFrameOffsetsOffset) return Fit::kShort;
  const uint32_t count = ReadU16Le(data + kFrameCountOffset);
  const uint64_t tableEnd = kFrameOffsetsOffset + uint64_t{4} * count;
  const uint64_t blockEnd = tableEnd + ReadU32Le(data + kXBlockSizeOffset);
  if (count < 1 || !Fits32(blockEnd)) return Fit::kBad;
  if (tableEnd > length || blockEnd > length) return Fit::kShort;
  *table = {count, static_cast<uint32_t>(tableEnd), static_cast<uint32_t>(blockEnd),
            data + kFrameOffsetsOffset};
  return Fit::kWhole;
}

uint32_t FrameOffset(const uint8_t* data, uint32_t i) {
  return ReadU32Le(data + kFrameOffsetsOffset + size_t{4} * i);
}

// Types 0x01 and 0x03 refuse offsets inside the X block.
Fit FrameOffsetAfterBlock(const FrameTable& table, const uint8_t* data, uint32_t length,
                          uint32_t i) {
  const uint32_t offset = FrameOffset(data, i);
  if (offset < table.blockEnd) return Fit::kBad;
  return offset > length ? Fit::kShort : Fit::kWhole;
}

// A check that refused the data says whether it ran past the end.
int Refuse(AbmDecoder* decoder, Fit fit) {
  decoder->cutShort = fit == Fit::kShort;
  return 0;
}

// Checks frames first to count - 1 each on its own (those before first
// decode by the type's own rule). All whole: 1 with the item count.
// Otherwise the verdict goes into the decoder, and a salvage decoder is
// taken when some frames decode and every other one only ran past the end.
template <class Check>
int CheckFrames(AbmDecoder* decoder, uint32_t count, uint32_t first, const char* use,
                ErrorContext* errorContext, Check check) {
  MemBuffer lost;
  if (decoder->salvage) {
    if (!lost.Allocate(count)) {
      ErrorContextSetMemoryError(errorContext, use, count);
      return 0;
    }
    MemFill(lost.data(), 0, count);
  }
  uint32_t whole = first;
  bool bad = false;
  // A refused frame does not end the walk: what the others do decides
  // between a file cut short and a damaged one.
  for (uint32_t k = first; k < count; ++k) {
    const Fit fit = check(k);
    if (fit == Fit::kFailed) return 0;
    if (fit == Fit::kWhole) {
      ++whole;
      continue;
    }
    bad = bad || fit == Fit::kBad;
    if (!lost.empty()) lost.data()[k] = 1;
  }
  if (whole < count) {
    decoder->cutShort = !bad;
    decoder->salvageable = !bad && whole > 0;
    if (!decoder->salvage || !decoder->salvageable) return 0;
    decoder->lostFrames = std::move(lost);
  }
  decoder->itemCount = count;
  return 1;
}

// Type 0x03: frame k of full-size run codes.
template <bool kWrite>
bool RunFrame003(const uint8_t* data, uint32_t length, ImageSize size, uint32_t k,
                 uint8_t* pixels) {
  const size_t stride = size_t{4} * size.width;
  AbmRunCode run{data, length, FrameOffset(data, k)};
  uint8_t* lastRow = kWrite ? pixels + stride * (size.height - 1) : nullptr;
  return DecodeColourRows<kWrite>(run, lastRow, stride, size.height, size.width);
}

// Type 0x01: frame 0 is plain colour bytes, top row first, at the first
// frame offset.
constexpr uint32_t kFirstFrameMinimum = 70;

// Laying a later type 0x01 frame over frame 0, whose rows (top row first)
// start at base: skip runs keep the base pixel, literal runs replace it,
// single elements blend with their alpha.
template <bool kWrite>
bool DecodeOverlayRows(AbmRunCode& run, uint8_t* frame, const uint8_t* base, size_t stride,
                       uint32_t rows, uint32_t width) {
  const uint64_t rowBytes = uint64_t{3} * width;
  if constexpr (!kWrite) return SkipElements(run, rowBytes * rows);
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* const row = frame + stride * (rows - 1 - r);
    const uint8_t* const baseRow = base + rowBytes * r;
    uint64_t b = 0;
    while (b < rowBytes) {
      if (run.left == 0) {
        if (!run.Next()) return false;
        continue;
      }
      const uint64_t rowLeft = rowBytes - b;
      uint32_t n = run.left < rowLeft ? run.left : static_cast<uint32_t>(rowLeft);
      run.left -= n;
      const uint8_t code = run.code;
      const uint8_t* source = run.data + run.position;
      if (code != 0x00) run.position += n;
      for (; n > 0; --n, ++b) {
        row[b] = code == 0x00 ? 0 : *source++;
        if (b % 3 != 2) continue;
        uint8_t* pixel = row + b - 2;
        const uint8_t* basePixel = baseRow + b - 2;
        if (code == 0x00) {
          pixel[0] = basePixel[0];
          pixel[1] = basePixel[1];
          pixel[2] = basePixel[2];
        } else if (code != 0xFF) {
          for (int c = 0; c < 3; ++c) {
            pixel[c] = static_cast<uint8_t>(
                (uint32_t{pixel[c]} * code + uint32_t{basePixel[c]} * (255u - code)) / 255u);
          }
        }
      }
    }
    std::memset(row + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
  }
  return true;
}

template <bool kWrite>
bool RunFrame001(const uint8_t* data, uint32_t length, ImageSize size, uint32_t k,
                 uint8_t* pixels) {
  const size_t stride = static_cast<size_t>(AbmStride(24, size.width));
  const uint8_t* base = data + ReadU32Le(data + kFrameOffsetsOffset);
  AbmRunCode run{data, length, FrameOffset(data, k)};
  return DecodeOverlayRows<kWrite>(run, pixels, base, stride, size.height, size.width);
}

void CopyBaseFrame001(const uint8_t* data, ImageSize size, uint8_t* pixels) {
  const uint64_t stride = AbmStride(24, size.width);
  const uint64_t rowBytes = uint64_t{3} * size.width;
  const uint8_t* source = data + ReadU32Le(data + kFrameOffsetsOffset);
  for (uint32_t r = 0; r < size.height; ++r, source += rowBytes) {
    uint8_t* row = pixels + stride * (size.height - 1 - r);
    std::memcpy(row, source, static_cast<size_t>(rowBytes));
    std::memset(row + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
  }
}

// Type 0x02: the placement header of image i.
struct Placement {
  uint32_t x, y, w, h;
};

Fit ReadPlacement(const FrameTable& table, const uint8_t* data, uint32_t length, uint32_t i,
                  Placement* placement) {
  const uint32_t offset = FrameOffset(data, i);
  // The X block is not excluded for this type.
  if (offset < table.tableEnd) return Fit::kBad;
  if (offset > length || length - offset < kPlacementSize) return Fit::kShort;
  const uint8_t* p = data + offset;
  *placement = {ReadU32Le(p), ReadU32Le(p + 4), ReadU32Le(p + 8), ReadU32Le(p + 12)};
  return Fit::kWhole;
}

// The coded area of image i below its empty rows and right of its margin.
template <bool kWrite>
bool RunImage002(const uint8_t* data, uint32_t length, const Placement& placement, uint32_t i,
                 uint8_t* pixels) {
  const size_t stride = size_t{4} * (size_t{placement.x} + placement.w);
  const uint32_t rows = placement.y + placement.h;
  uint8_t* lastRow = nullptr;
  if constexpr (kWrite) {
    // Empty rows above the coded area (stored last), then the left margins.
    std::memset(pixels + stride * placement.h, 0, stride * placement.y);
    for (uint32_t r = 0; r < placement.h; ++r) {
      std::memset(pixels + stride * r, 0, size_t{4} * placement.x);
    }
    lastRow = pixels + stride * (rows - 1 - placement.y) + size_t{4} * placement.x;
  }
  AbmRunCode run{data, length, FrameOffset(data, i) + kPlacementSize};
  return DecodeColourRows<kWrite>(run, lastRow, stride, placement.h, placement.w);
}

void FreeImageList(AbmDecoder* decoder) {
  decoder->imageHeaders.Reset();
}

// Each decoder's name for its picture's memory.
const char* ImageUse(uint8_t typeCode) {
  switch (typeCode) {
    case kAbmType008:
      return SJIS_TEXT("画像領域(ABM008デコーダ)");
    case kAbmType018:
      return SJIS_TEXT("画像領域(ABM018デコーダ)");
    case kAbmType0F8:
      return SJIS_TEXT("画像領域(ABM0F8デコーダ)");
    case kAbmType020:
      return SJIS_TEXT("画像領域(ABM020デコーダ)");
    case kAbmType001:
      return SJIS_TEXT("画像領域(ABM001デコーダ)");
    case kAbmType002:
      return SJIS_TEXT("画像領域(ABM002デコーダ)");
    default:
      return SJIS_TEXT("画像領域(ABM003デコーダ)");
  }
}

}  // namespace

AbmDecoder::~AbmDecoder() { DiscardAll(); }

void AbmDecoder::DiscardImages() {
  FreeImageList(this);
  itemCount = 0;
  lostFrames.Reset();
}

void AbmDecoder::DiscardAll() {
  DiscardImages();
  ownData.Reset();
  data = nullptr;
  dataLength = 0;
  bitmapInfo.Reset();
  slotsSet = false;
}

void AbmFillInfoHeader(uint8_t* info, uint32_t width, uint32_t height, uint32_t bitCount,
                       uint32_t sizeImage) {
  std::memset(info, 0, kBitmapInfoHeaderSize);
  WriteU32Le(info + 0, kBitmapInfoHeaderSize);
  WriteU32Le(info + 4, width);
  WriteU32Le(info + 8, height);
  WriteU16Le(info + 12, 1);
  WriteU16Le(info + 14, static_cast<uint16_t>(bitCount));
  WriteU32Le(info + 20, sizeImage);
}

int AbmDecode008(AbmDecoder* decoder, const uint8_t* data, uint32_t length, ErrorContext*) {
  return CheckPlainRows(decoder, data, length, 8);
}

int AbmDecode018(AbmDecoder* decoder, const uint8_t* data, uint32_t length, ErrorContext*) {
  return CheckPlainRows(decoder, data, length, 24);
}

int AbmDecode020(AbmDecoder* decoder, const uint8_t* data, uint32_t length, ErrorContext*) {
  return CheckSingle(decoder, data, length, kAbmType020);
}

int AbmDecode0F8(AbmDecoder* decoder, const uint8_t* data, uint32_t length, ErrorContext*) {
  return CheckSingle(decoder, data, length, kAbmType0F8);
}

int AbmDecode003(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  const ImageSize size = SizeOf(decoder);
  const uint64_t frameSize = uint64_t{4} * size.width * size.height;
  FrameTable table{};
  const Fit tableFit = ReadFrameTable(data, length, &table);
  if (tableFit != Fit::kWhole) return Refuse(decoder, tableFit);
  decoder->tableWhole = true;
  if (!Fits32(frameSize * table.count)) return Refuse(decoder, Fit::kBad);
  return CheckFrames(decoder, table.count, 0, ImageUse(kAbmType003), errorContext,
                     [&](uint32_t k) {
                       const Fit fit = FrameOffsetAfterBlock(table, data, length, k);
                       if (fit != Fit::kWhole) return fit;
                       return RunFrame003<false>(data, length, size, k, nullptr) ? Fit::kWhole
                                                                                 : Fit::kShort;
                     });
}

int AbmDecode001(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  const ImageSize size = SizeOf(decoder);
  const uint64_t rowBytes = uint64_t{3} * size.width;
  const uint64_t frameSize = AbmStride(24, size.width) * size.height;
  if (length < kFirstFrameMinimum) return Refuse(decoder, Fit::kShort);
  FrameTable table{};
  const Fit tableFit = ReadFrameTable(data, length, &table);
  if (tableFit != Fit::kWhole) return Refuse(decoder, tableFit);
  decoder->tableWhole = true;
  if (!Fits32(frameSize * table.count)) return Refuse(decoder, Fit::kBad);
  // Every later frame is laid over frame 0, plain rows at the first offset:
  // without it there is nothing.
  const uint32_t firstOffset = ReadU32Le(data + kFrameOffsetsOffset);
  if (firstOffset < kFirstFrameMinimum) return Refuse(decoder, Fit::kBad);
  const Fit baseFit = FrameOffsetAfterBlock(table, data, length, 0);
  if (baseFit != Fit::kWhole) return Refuse(decoder, baseFit);
  if (rowBytes * size.height > length - firstOffset) return Refuse(decoder, Fit::kShort);
  // Later frames never build on each other: each is laid over frame 0.
  return CheckFrames(decoder, table.count, 1, ImageUse(kAbmType001), errorContext,
                     [&](uint32_t k) {
                       const Fit fit = FrameOffsetAfterBlock(table, data, length, k);
                       if (fit != Fit::kWhole) return fit;
                       return RunFrame001<false>(data, length, size, k, nullptr) ? Fit::kWhole
                                                                                 : Fit::kShort;
                     });
}

int AbmDecode002(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  FrameTable table{};
  const Fit tableFit = ReadFrameTable(data, length, &table);
  if (tableFit != Fit::kWhole) return Refuse(decoder, tableFit);
  decoder->tableWhole = true;
  // On any failure below the list goes again and the item count is 0.
  struct ListGuard {
    AbmDecoder* decoder;
    bool keep = false;
    ~ListGuard() {
      if (!keep) decoder->DiscardImages();
    }
  } guard{decoder};
  MemVector<MemBuffer>& headers = decoder->imageHeaders;
  if (!headers.Reserve(table.count)) {
    ErrorContextSetError(errorContext, SJIS_TEXT("画像リスト領域が作成できない(ABM002デコーダ)"));
    return 0;
  }
  // Each image gets its header in order; one that does not decode keeps an
  // empty one, which a salvage decoder never hands out. A check that has
  // already refused the data asks for no more memory.
  bool refused = false;
  const int result = CheckFrames(
      decoder, table.count, 0, ImageUse(kAbmType002), errorContext, [&](uint32_t i) {
        Placement placement{};
        const Fit placed = ReadPlacement(table, data, length, i, &placement);
        const uint64_t canvasWidth = uint64_t{placement.x} + placement.w;
        const uint64_t canvasHeight = uint64_t{placement.y} + placement.h;
        const uint64_t imageSize = 4 * canvasWidth * canvasHeight;
        Fit fit = placed;
        if (fit == Fit::kWhole &&
            (placement.w == 0 || placement.h == 0 || !Fits32(canvasWidth) ||
             !Fits32(canvasHeight) || !Fits32(4 * canvasWidth) || !Fits32(imageSize) ||
             canvasHeight >= (uint64_t{1} << 31))) {
          fit = Fit::kBad;
        }
        if (fit == Fit::kWhole && !RunImage002<false>(data, length, placement, i, nullptr)) {
          fit = Fit::kShort;
        }
        refused = refused || fit != Fit::kWhole;
        MemBuffer header;
        if (fit == Fit::kWhole && (decoder->salvage || !refused)) {
          if (!header.Allocate(kBitmapInfoHeaderSize)) {
            ErrorContextSetMemoryError(errorContext, SJIS_TEXT("画像情報領域(ABM002デコーダ)"),
                                       kBitmapInfoHeaderSize);
            return Fit::kFailed;
          }
          AbmFillInfoHeader(header.data(), static_cast<uint32_t>(canvasWidth),
                            static_cast<uint32_t>(canvasHeight), 32,
                            static_cast<uint32_t>(imageSize));
        }
        // The room was reserved: this asks for no memory.
        if (!headers.PushBack(std::move(header))) return Fit::kFailed;
        return fit;
      });
  guard.keep = result != 0;
  return result;
}

bool AbmPlainRowsEnd(const uint8_t* headers, uint32_t width, uint32_t height, uint32_t bitCount,
                     uint64_t* end) {
  const uint64_t stride = AbmStride(bitCount, width);
  const uint64_t rowBytes = uint64_t{PlainBytesPerPixel(bitCount)} * width;
  const uint64_t sourceSize = rowBytes * height;
  const uint32_t pixelOffset = ReadU32Le(headers + kPixelOffsetField);
  if (!Fits32(stride * height) || !Fits32(sourceSize) || !Fits32(pixelOffset + sourceSize)) {
    return false;
  }
  *end = pixelOffset + sourceSize;
  return true;
}

bool AbmPlainRowsFit(const uint8_t* headers, uint32_t length, uint32_t width, uint32_t height,
                     uint32_t bitCount) {
  uint64_t end = 0;
  return AbmPlainRowsEnd(headers, width, height, bitCount, &end) && end <= length &&
         length - end <= kAbmSlack;
}

bool AbmFrameLost(const AbmDecoder* decoder, uint32_t i) {
  return decoder != nullptr && i < decoder->lostFrames.size() && decoder->lostFrames.data()[i] != 0;
}

const uint8_t* AbmImageInfo(const AbmDecoder* decoder, uint32_t i) {
  if (decoder == nullptr) return nullptr;
  if (!decoder->imageHeaders.empty()) {
    return i < decoder->imageHeaders.size() ? decoder->imageHeaders[i].data() : nullptr;
  }
  return decoder->bitmapInfo.data();
}

uint8_t* AbmDecodeImage(const AbmDecoder* decoder, uint32_t i, ErrorContext* errorContext) {
  if (decoder == nullptr || decoder->data == nullptr || i >= decoder->itemCount) return nullptr;
  const uint8_t* info = AbmImageInfo(decoder, i);
  if (info == nullptr) return nullptr;
  const uint8_t* data = decoder->data;
  const uint32_t length = decoder->dataLength;
  const uint8_t typeCode = decoder->typeCode;
  const ImageSize size{AbmInfoWidth(info), AbmInfoHeight(info)};
  const uint64_t stride = AbmStride(AbmInfoBitCount(info), size.width);
  MemHolder<> pixels(AllocatePixels(uint64_t{size.width} * size.height, stride * size.height,
                                    ImageUse(typeCode), errorContext));
  if (!pixels) return nullptr;
  // The check passed on the same data, so the decoding form succeeds too.
  bool decoded = true;
  switch (typeCode) {
    case kAbmType008:
    case kAbmType018:
      CopyPlainRows(decoder, pixels.get());
      break;
    case kAbmType020:
    case kAbmType0F8:
      decoded = RunSingle<true>(data, length, typeCode, size, pixels.get()) == Fit::kWhole;
      break;
    case kAbmType003:
      decoded = RunFrame003<true>(data, length, size, i, pixels.get());
      break;
    case kAbmType001:
      if (i == 0) {
        CopyBaseFrame001(data, size, pixels.get());
      } else {
        decoded = RunFrame001<true>(data, length, size, i, pixels.get());
      }
      break;
    case kAbmType002: {
      FrameTable table{};
      Placement placement{};
      decoded = ReadFrameTable(data, length, &table) == Fit::kWhole &&
                ReadPlacement(table, data, length, i, &placement) == Fit::kWhole &&
                RunImage002<true>(data, length, placement, i, pixels.get());
      break;
    }
    default:
      decoded = false;
  }
  if (!decoded) return nullptr;
  return pixels.release();
}

}  // namespace norvane
