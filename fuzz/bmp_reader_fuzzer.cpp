// Fuzz target for the BMP reader of pictures that come from outside: any
// bytes as a BMP file with a small pixel limit. A picture read must be whole
// (its rows, its palette, every index inside it); a file with a 12-, 108- or
// 124-byte header whose 40-byte form can say the same must give exactly the
// picture that form gives; and the picture must write as a BMP that reads
// back to it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/error_context.h"
#include "core/picture.h"
#include "core/stream.h"
#include "output/bitmap.h"
#include "output/bmp_reader.h"

namespace {

using norvane::ReadU16Le;
using norvane::ReadU32Le;
using norvane::WriteU32Le;

constexpr uint64_t kPixelLimit = uint64_t{1} << 20;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "bmp_reader_fuzzer: %s\n", what);
  __builtin_trap();
}

bool Read(const std::vector<uint8_t>& bytes, norvane::Picture* picture) {
  norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
  norvane::ErrorContext* errors = holder.get();
  if (errors == nullptr) __builtin_trap();
  norvane::ErrorContextSetPixelLimit(errors, kPixelLimit);
  const int result = norvane::BmpReadPicture(bytes.data(), bytes.size(), picture, errors);
  if (result != (norvane::ErrorContextHasError(errors) ? 0 : 1)) Fail("result and message disagree");
  return result == 1;
}

bool Same(const norvane::Picture& a, const norvane::Picture& b) {
  return a.width == b.width && a.height == b.height && a.bitCount == b.bitCount &&
         a.pixels.size() == b.pixels.size() && a.palette.size() == b.palette.size() &&
         std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size()) == 0 &&
         (a.palette.empty() || std::memcmp(a.palette.data(), b.palette.data(), a.palette.size()) == 0);
}

void CheckWhole(const norvane::Picture& picture) {
  const uint32_t bits = picture.bitCount;
  if (bits != 4 && bits != 8 && bits != 24 && bits != 32) Fail("bit count");
  if (picture.width == 0 || picture.height == 0 ||
      uint64_t{picture.width} * picture.height > kPixelLimit) {
    Fail("size");
  }
  if (picture.pixels.size() != picture.Stride() * picture.height) Fail("pixel bytes");
  if (bits > 8) {
    if (!picture.palette.empty()) Fail("a palette beside true colour");
    return;
  }
  const uint32_t count = picture.PaletteCount();
  if (count == 0 || count > (1u << bits)) Fail("palette size");
  for (uint32_t r = 0; r < picture.height; ++r) {
    const uint8_t* row = picture.Row(r);
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint32_t index = bits == 8 ? row[x] : ((x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
      if (index >= count) Fail("an index past the palette");
    }
  }
}

// The same file with a 40-byte header, built here from the fields; empty
// when that form cannot say what the file says (an alpha mask of 16 bits,
// 32 bits without one, or one other than the bits the colours leave free).
std::vector<uint8_t> FortyByteForm(const uint8_t* data, size_t size) {
  const uint8_t* info = data + 14;
  const uint32_t infoSize = ReadU32Le(info);
  const bool core = infoSize == 12;
  const uint32_t bits = core ? ReadU16Le(info + 10) : ReadU16Le(info + 14);
  const uint32_t compression = core ? 0 : ReadU32Le(info + 16);
  const bool fields = compression == norvane::kBitmapBitfields;
  if (fields) {
    const uint32_t rest = ~(ReadU32Le(info + 40) | ReadU32Le(info + 44) | ReadU32Le(info + 48));
    const uint32_t alpha = ReadU32Le(info + 52);
    if (bits == 16 ? alpha != 0 : alpha == 0 || alpha != rest) return {};
  }
  const uint32_t width = core ? ReadU16Le(info + 4) : ReadU32Le(info + 4);
  const int32_t height = core ? ReadU16Le(info + 6) : static_cast<int32_t>(ReadU32Le(info + 8));
  const uint64_t rows = height < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{height})
                                   : static_cast<uint64_t>(height);
  const uint32_t clrUsed = core ? 0 : ReadU32Le(info + 32);
  const uint64_t entries = clrUsed != 0 ? clrUsed : bits <= 8 ? 1u << bits : 0;
  const uint32_t entryBytes = core ? 3 : 4;
  const bool rle = compression == norvane::kBitmapRle8 || compression == norvane::kBitmapRle4;
  const uint64_t stride = 4 * ((uint64_t{width} * bits + 31) / 32);
  const uint64_t imageBytes = rle ? ReadU32Le(info + 20) : stride * rows;
  const uint64_t offset = ReadU32Le(data + 10);
  if (offset + imageBytes > size || 14 + infoSize + entries * entryBytes > size) {
    Fail("a file read whose pixels or colours are not there");
  }

  std::vector<uint8_t> out(54, 0);
  out[0] = 'B';
  out[1] = 'M';
  uint8_t* header = out.data() + 14;
  WriteU32Le(header, 40);
  if (core) {
    WriteU32Le(header + 4, width);
    WriteU32Le(header + 8, static_cast<uint32_t>(height));
    header[12] = info[8];
    header[13] = info[9];
    header[14] = static_cast<uint8_t>(bits);
  } else {
    std::memcpy(header + 4, info + 4, 36);
  }
  if (fields) out.insert(out.end(), info + 40, info + 52);
  const uint8_t* table = info + infoSize;
  for (uint64_t i = 0; i < entries; ++i) {
    out.insert(out.end(), table + i * entryBytes, table + i * entryBytes + 3);
    out.push_back(entryBytes == 4 ? table[i * entryBytes + 3] : 0);
  }
  WriteU32Le(out.data() + 10, static_cast<uint32_t>(out.size()));
  out.insert(out.end(), data + offset, data + offset + imageBytes);
  WriteU32Le(out.data() + 2, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  norvane::Picture picture;
  if (!Read(bytes, &picture)) return 0;
  CheckWhole(picture);

  const uint32_t infoSize = ReadU32Le(data + 14);
  if (infoSize != 40) {
    if (infoSize != 12 && infoSize != 108 && infoSize != 124) Fail("an unknown header was read");
    const std::vector<uint8_t> forty = FortyByteForm(data, size);
    if (!forty.empty()) {
      norvane::Picture twin;
      if (!Read(forty, &twin)) Fail("the 40-byte form was refused");
      if (!Same(picture, twin)) Fail("the 40-byte form gives another picture");
    }
  }

  // A fourth byte that never varies is dropped by the writer.
  if (picture.bitCount == 32 && !norvane::PictureHasAlpha(picture)) return 0;
  std::vector<uint8_t> block(picture.pixels.size() + picture.palette.size() + 4096);
  norvane::Stream* output =
      norvane::MemoryStreamCreate(block.data(), block.size(), norvane::StreamAccessWrite);
  if (output == nullptr) __builtin_trap();
  uint64_t written = 0;
  if (!norvane::PictureWriteBmp(output, picture) || !norvane::StreamTell(output, &written)) {
    Fail("the picture does not write as a BMP");
  }
  norvane::StreamDestroy(output);
  block.resize(static_cast<size_t>(written));
  norvane::Picture back;
  if (!Read(block, &back) || !Same(picture, back)) Fail("the BMP written reads back otherwise");
  return 0;
}
