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

// Allocates a pixel block, recording the memory error with use on failure.
uint8_t* AllocatePixels(uint64_t size, const char* use, ErrorContext* errorContext) {
  auto* block = static_cast<uint8_t*>(MemAlloc(static_cast<size_t>(size)));
  if (block == nullptr) ErrorContextSetMemoryError(errorContext, use, static_cast<uint32_t>(size));
  return block;
}

// Takes over a decoded block: the decoder holds it with its item count.
int Finish(AbmDecoder* decoder, MemHolder<>& pixels, uint32_t itemCount) {
  decoder->pixels = pixels.release();
  decoder->itemCount = itemCount;
  return 1;
}

// Decodes one area of `width` pixels by `rows` rows of colour-byte codes.
// lastRow is where the first (top) decoded row is stored; each following
// row is stored rowStep bytes before it. Pixels are blue, green, red,
// alpha; the alpha is the one of the code that wrote the pixel's red byte.
bool DecodeColourRows(AbmRunCode& run, uint8_t* lastRow, size_t rowStep, uint32_t rows,
                      uint32_t width) {
  const uint8_t* data = run.data;
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* pixel = lastRow - rowStep * r;
    uint8_t* const rowEnd = pixel + size_t{width} * 4;
    uint32_t k = 0;  // byte within the pixel: 0 blue, 1 green, 2 red
    while (pixel < rowEnd) {
      if (run.left == 0) {
        if (!run.Next()) return false;
        continue;
      }
      const uint64_t rowLeft = static_cast<uint64_t>(rowEnd - pixel) / 4 * 3 - k;
      uint32_t n = run.left < rowLeft ? run.left : static_cast<uint32_t>(rowLeft);
      run.left -= n;
      if (run.code == 0x00) {
        for (; n > 0; --n) {
          pixel[k] = 0;
          if (++k == 3) {
            pixel[3] = 0;
            k = 0;
            pixel += 4;
          }
        }
      } else if (run.code == 0xFF) {
        const uint8_t* source = data + run.position;
        run.position += n;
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
        pixel[k] = data[run.position++];
        if (++k == 3) {
          pixel[3] = run.code;
          k = 0;
          pixel += 4;
        }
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
  return {AbmInfoWidth(decoder->bitmapInfo), AbmInfoHeight(decoder->bitmapInfo)};
}

bool Ready(AbmDecoder* decoder, const uint8_t* data) {
  if (decoder == nullptr || decoder->bitmapInfo == nullptr || data == nullptr) return false;
  decoder->DiscardImages();
  return true;
}

// Plain rows of rowBytes bytes each (types 0x08 and 0x18).
int DecodePlainRows(AbmDecoder* decoder, const uint8_t* data, uint32_t length, uint32_t bitCount,
                    uint32_t bytesPerPixel, const char* use, ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  const ImageSize size = SizeOf(decoder);
  const uint64_t stride = AbmStride(bitCount, size.width);
  const uint64_t rowBytes = uint64_t{bytesPerPixel} * size.width;
  const uint64_t imageSize = stride * size.height;
  const uint64_t sourceSize = rowBytes * size.height;
  const uint32_t pixelOffset = ReadU32Le(data + kPixelOffsetField);
  if (!Fits32(imageSize) || !Fits32(sourceSize) || !Fits32(pixelOffset + sourceSize) ||
      pixelOffset + sourceSize > length) {
    return 0;
  }
  MemHolder<> pixels(AllocatePixels(imageSize, use, errorContext));
  if (!pixels) return 0;
  // A negative height stores the top row first; the output is bottom-up.
  const bool topDown = static_cast<int32_t>(ReadU32Le(data + kHeightField)) < 0;
  const uint8_t* source = data + pixelOffset;
  for (uint32_t r = 0; r < size.height; ++r, source += rowBytes) {
    const uint32_t stored = topDown ? size.height - 1 - r : r;
    uint8_t* row = pixels.get() + stride * stored;
    std::memcpy(row, source, static_cast<size_t>(rowBytes));
    std::memset(row + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
  }
  if (length - (pixelOffset + sourceSize) > kAbmSlack) return 0;
  return Finish(decoder, pixels, 1);
}

// The frame table of types 0x01, 0x02 and 0x03.
struct FrameTable {
  uint32_t count;     // N
  uint32_t tableEnd;  // T = 66 + 4N
  uint32_t blockEnd;  // T + X
  const uint8_t* offsets;
};

// Reads N and X and checks N ≥ 1, T ≤ L and T + X ≤ L.
bool ReadFrameTable(const uint8_t* data, uint32_t length, FrameTable* table) {
  if (length < kFrameOffsetsOffset) return false;
  const uint32_t count = ReadU16Le(data + kFrameCountOffset);
  const uint64_t tableEnd = kFrameOffsetsOffset + uint64_t{4} * count;
  const uint64_t blockEnd = tableEnd + ReadU32Le(data + kXBlockSizeOffset);
  if (count < 1 || !Fits32(blockEnd) || tableEnd > length || blockEnd > length) return false;
  *table = {count, static_cast<uint32_t>(tableEnd), static_cast<uint32_t>(blockEnd),
            data + kFrameOffsetsOffset};
  return true;
}

uint32_t FrameOffset(const FrameTable& table, uint32_t i) {
  return ReadU32Le(table.offsets + size_t{4} * i);
}

// Types 0x01 and 0x03 refuse offsets inside the X block.
bool FrameOffsetsAfterBlock(const FrameTable& table, uint32_t length) {
  for (uint32_t i = 0; i < table.count; ++i) {
    const uint32_t offset = FrameOffset(table, i);
    if (offset < table.blockEnd || offset > length) return false;
  }
  return true;
}

// Laying a later type 0x01 frame over frame 0: skip runs keep the base
// pixel, literal runs replace it, single elements blend with their alpha.
bool DecodeOverlayRows(AbmRunCode& run, uint8_t* frame, const uint8_t* base, size_t stride,
                       uint32_t rows, uint32_t width) {
  const uint8_t* data = run.data;
  for (uint32_t r = 0; r < rows; ++r) {
    const size_t rowStart = stride * (rows - 1 - r);
    uint8_t* pixel = frame + rowStart;
    const uint8_t* basePixel = base + rowStart;
    uint8_t* const rowEnd = pixel + size_t{width} * 3;
    uint32_t k = 0;
    while (pixel < rowEnd) {
      if (run.left == 0) {
        if (!run.Next()) return false;
        continue;
      }
      const uint64_t rowLeft = static_cast<uint64_t>(rowEnd - pixel) - k;
      uint32_t n = run.left < rowLeft ? run.left : static_cast<uint32_t>(rowLeft);
      run.left -= n;
      const uint8_t code = run.code;
      for (; n > 0; --n) {
        pixel[k] = code == 0x00 ? 0 : data[run.position++];
        if (++k < 3) continue;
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
        k = 0;
        pixel += 3;
        basePixel += 3;
      }
    }
    std::memset(rowEnd, 0, stride - size_t{width} * 3);
  }
  return true;
}

void FreeImageList(AbmDecoder* decoder) {
  if (decoder->imageList == nullptr) return;
  for (uint32_t i = 0; i < decoder->imageListCount; ++i) {
    MemFree(decoder->imageList[i].header);
    MemFree(decoder->imageList[i].pixels);
  }
  MemFree(decoder->imageList);
  decoder->imageList = nullptr;
  decoder->imageListCount = 0;
}

}  // namespace

AbmDecoder::~AbmDecoder() { DiscardAll(); }

void AbmDecoder::DiscardImages() {
  MemFree(pixels);
  pixels = nullptr;
  FreeImageList(this);
  itemCount = 0;
}

void AbmDecoder::DiscardAll() {
  DiscardImages();
  MemFree(bitmapInfo);
  bitmapInfo = nullptr;
  slotsSet = false;
}

void AbmFillInfoHeader(uint8_t* info, uint32_t width, uint32_t height, uint32_t bitCount,
                       uint32_t sizeImage) {
  std::memset(info, 0, kAbmInfoHeaderSize);
  WriteU32Le(info + 0, kAbmInfoHeaderSize);
  WriteU32Le(info + 4, width);
  WriteU32Le(info + 8, height);
  WriteU16Le(info + 12, 1);
  WriteU16Le(info + 14, static_cast<uint16_t>(bitCount));
  WriteU32Le(info + 20, sizeImage);
}

int AbmDecode008(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  return DecodePlainRows(decoder, data, length, 8, 1, SJIS_TEXT("画像領域(ABM008デコーダ)"),
                         errorContext);
}

int AbmDecode018(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  return DecodePlainRows(decoder, data, length, 24, 3, SJIS_TEXT("画像領域(ABM018デコーダ)"),
                         errorContext);
}

int AbmDecode020(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  const ImageSize size = SizeOf(decoder);
  const uint64_t stride = uint64_t{4} * size.width;
  const uint64_t imageSize = stride * size.height;
  const uint32_t pixelOffset = ReadU32Le(data + kPixelOffsetField);
  if (!Fits32(imageSize) || pixelOffset > length) return 0;
  MemHolder<> pixels(
      AllocatePixels(imageSize, SJIS_TEXT("画像領域(ABM020デコーダ)"), errorContext));
  if (!pixels) return 0;
  AbmRunCode run{data, length, pixelOffset};
  if (!DecodeColourRows(run, pixels.get() + stride * (size.height - 1), stride, size.height,
                        size.width)) {
    return 0;
  }
  if (length - run.position > kAbmSlack) return 0;
  return Finish(decoder, pixels, 1);
}

int AbmDecode0F8(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  const ImageSize size = SizeOf(decoder);
  const uint64_t stride = uint64_t{4} * size.width;
  const uint64_t imageSize = stride * size.height;
  const uint32_t pixelOffset = ReadU32Le(data + kPixelOffsetField);
  if (!Fits32(imageSize) || pixelOffset > length) return 0;
  MemHolder<> pixels(
      AllocatePixels(imageSize, SJIS_TEXT("画像領域(ABM0F8デコーダ)"), errorContext));
  if (!pixels) return 0;
  // The support check made sure that all 1024 palette bytes are present.
  const uint8_t* palette = data + kAbmHeadersSize;
  AbmRunCode run{data, length, pixelOffset};
  for (uint32_t r = 0; r < size.height; ++r) {
    uint8_t* pixel = pixels.get() + stride * (size.height - 1 - r);
    uint32_t x = 0;
    while (x < size.width) {
      if (run.left == 0) {
        if (!run.Next()) return 0;
        continue;
      }
      uint32_t n = run.left < size.width - x ? run.left : size.width - x;
      run.left -= n;
      x += n;
      if (run.code == 0x00) {
        std::memset(pixel, 0, size_t{n} * 4);
        pixel += size_t{n} * 4;
        continue;
      }
      const uint8_t alpha = run.code == 0xFF ? 255 : run.code;
      for (; n > 0; --n, pixel += 4) {
        const uint8_t* colour = palette + size_t{4} * data[run.position++];
        pixel[0] = colour[0];
        pixel[1] = colour[1];
        pixel[2] = colour[2];
        pixel[3] = alpha;
      }
    }
  }
  if (length - run.position > kAbmSlack) return 0;
  return Finish(decoder, pixels, 1);
}

int AbmDecode003(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  const ImageSize size = SizeOf(decoder);
  const uint64_t stride = uint64_t{4} * size.width;
  const uint64_t frameSize = stride * size.height;
  FrameTable table{};
  if (!ReadFrameTable(data, length, &table) || !Fits32(frameSize * table.count) ||
      !FrameOffsetsAfterBlock(table, length)) {
    return 0;
  }
  MemHolder<> pixels(
      AllocatePixels(frameSize * table.count, SJIS_TEXT("画像領域(ABM003デコーダ)"), errorContext));
  if (!pixels) return 0;
  for (uint32_t k = 0; k < table.count; ++k) {
    AbmRunCode run{data, length, FrameOffset(table, k)};
    uint8_t* frame = pixels.get() + frameSize * k;
    if (!DecodeColourRows(run, frame + stride * (size.height - 1), stride, size.height,
                          size.width)) {
      return 0;
    }
  }
  return Finish(decoder, pixels, table.count);
}

int AbmDecode001(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  constexpr uint32_t kFirstFrameMinimum = 70;
  const ImageSize size = SizeOf(decoder);
  const uint64_t stride = AbmStride(24, size.width);
  const uint64_t rowBytes = uint64_t{3} * size.width;
  const uint64_t frameSize = stride * size.height;
  if (length < kFirstFrameMinimum) return 0;
  const uint32_t firstOffset = ReadU32Le(data + kFrameOffsetsOffset);
  if (firstOffset < kFirstFrameMinimum || firstOffset > length ||
      rowBytes * size.height > length - firstOffset) {
    return 0;
  }
  FrameTable table{};
  if (!ReadFrameTable(data, length, &table) || !Fits32(frameSize * table.count) ||
      !FrameOffsetsAfterBlock(table, length)) {
    return 0;
  }
  MemHolder<> pixels(
      AllocatePixels(frameSize * table.count, SJIS_TEXT("画像領域(ABM001デコーダ)"), errorContext));
  if (!pixels) return 0;
  // Frame 0: plain rows, top row first.
  uint8_t* const base = pixels.get();
  const uint8_t* source = data + firstOffset;
  for (uint32_t r = 0; r < size.height; ++r, source += rowBytes) {
    uint8_t* row = base + stride * (size.height - 1 - r);
    std::memcpy(row, source, static_cast<size_t>(rowBytes));
    std::memset(row + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
  }
  // Later frames never build on each other: each is laid over frame 0.
  for (uint32_t k = 1; k < table.count; ++k) {
    AbmRunCode run{data, length, FrameOffset(table, k)};
    if (!DecodeOverlayRows(run, base + frameSize * k, base, static_cast<size_t>(stride),
                           size.height, size.width)) {
      return 0;
    }
  }
  return Finish(decoder, pixels, table.count);
}

int AbmDecode002(AbmDecoder* decoder, const uint8_t* data, uint32_t length,
                 ErrorContext* errorContext) {
  if (!Ready(decoder, data)) return 0;
  FrameTable table{};
  if (!ReadFrameTable(data, length, &table)) return 0;
  // On any failure below the list goes again and the item count is 0.
  struct ListGuard {
    AbmDecoder* decoder;
    bool keep = false;
    ~ListGuard() {
      if (!keep) decoder->DiscardImages();
    }
  } guard{decoder};
  decoder->itemCount = table.count;
  auto* list = static_cast<AbmImageEntry*>(MemAlloc(sizeof(AbmImageEntry) * table.count));
  if (list == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("画像リスト領域が作成できない(ABM002デコーダ)"));
    return 0;
  }
  for (uint32_t i = 0; i < table.count; ++i) list[i] = {nullptr, nullptr};
  decoder->imageList = list;
  decoder->imageListCount = table.count;

  struct Placement {
    uint32_t x, y, w, h;
  };
  auto readPlacement = [&](uint32_t i, Placement* placement) {
    const uint32_t offset = FrameOffset(table, i);
    // The X block is not excluded for this type.
    if (offset < table.tableEnd || offset > length || length - offset < kPlacementSize) {
      return false;
    }
    const uint8_t* p = data + offset;
    *placement = {ReadU32Le(p), ReadU32Le(p + 4), ReadU32Le(p + 8), ReadU32Le(p + 12)};
    return true;
  };

  for (uint32_t i = 0; i < table.count; ++i) {
    Placement placement{};
    if (!readPlacement(i, &placement)) return 0;
    const uint64_t canvasWidth = uint64_t{placement.x} + placement.w;
    const uint64_t canvasHeight = uint64_t{placement.y} + placement.h;
    const uint64_t imageSize = 4 * canvasWidth * canvasHeight;
    if (placement.w == 0 || placement.h == 0 || !Fits32(canvasWidth) || !Fits32(canvasHeight) ||
        !Fits32(4 * canvasWidth) || !Fits32(imageSize) || canvasHeight >= (uint64_t{1} << 31)) {
      return 0;
    }
    auto* header = static_cast<uint8_t*>(MemAlloc(kAbmInfoHeaderSize));
    if (header == nullptr) {
      ErrorContextSetMemoryError(errorContext, SJIS_TEXT("画像情報領域(ABM002デコーダ)"),
                                 kAbmInfoHeaderSize);
      return 0;
    }
    list[i].header = header;
    AbmFillInfoHeader(header, static_cast<uint32_t>(canvasWidth),
                      static_cast<uint32_t>(canvasHeight), 32, static_cast<uint32_t>(imageSize));
    list[i].pixels = AllocatePixels(imageSize, SJIS_TEXT("画像領域(ABM002デコーダ)"), errorContext);
    if (list[i].pixels == nullptr) return 0;
  }

  for (uint32_t i = 0; i < table.count; ++i) {
    Placement placement{};
    if (!readPlacement(i, &placement)) return 0;
    const size_t stride = size_t{4} * (size_t{placement.x} + placement.w);
    const uint32_t rows = placement.y + placement.h;
    uint8_t* pixels = list[i].pixels;
    // Empty rows above the coded area (stored last), then the left margins.
    std::memset(pixels + stride * placement.h, 0, stride * placement.y);
    for (uint32_t r = 0; r < placement.h; ++r) {
      std::memset(pixels + stride * r, 0, size_t{4} * placement.x);
    }
    AbmRunCode run{data, length, FrameOffset(table, i) + kPlacementSize};
    uint8_t* lastRow = pixels + stride * (rows - 1 - placement.y) + size_t{4} * placement.x;
    if (!DecodeColourRows(run, lastRow, stride, placement.h, placement.w)) return 0;
  }
  guard.keep = true;
  return 1;
}

}  // namespace norvane
