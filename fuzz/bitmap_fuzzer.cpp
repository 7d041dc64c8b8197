// The bitmap reader and both picture writers: the bytes are taken as a BMP
// file image, checked by the output stage's bitmap test, written as BMP and
// as PNG into memory, and both files are read back with readers of their own
// (PNG through libpng) and compared with the picture the input holds, as this
// file decodes it independently (run-length data included). A write may fail
// only where the bitmap cannot be converted; what is written must be a valid
// file of exactly that picture.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/byte_order.h"
#include "core/memory.h"
#include "core/stream.h"
#include "output/bitmap.h"
#include "output/image_readers.h"
#include "output/png_encoder.h"
#include "output/sniffers.h"

namespace {

using norvane::ReadU16Le;
using norvane::ReadU32Le;

// Keeps one run quick; a few bytes of run-length data may describe a huge
// picture, which is valid but slow to fuzz.
constexpr uint64_t kPixelLimit = uint64_t{1} << 20;

// Prints the reason to stderr, then traps, so the fuzzer records the input as a crash. It does not
// return, so code after a failed check may rely on what the check established.
[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "bitmap_fuzzer: %s\n", what);
  __builtin_trap();
}

// The bytes a writer wrote into a growing memory stream, which is ended
// here so that bytes holds exactly them.
std::vector<uint8_t> Written(norvane::StreamHolder* stream, const norvane::MemBuffer& bytes) {
  stream->reset();
  return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

// Bytes in one stored row, rounded up to a multiple of four as BMP requires: 5 pixels of 24 bits
// are 120 bits, (120 + 31) / 32 = 4 words, so 16 bytes. The 64-bit width keeps the product from
// wrapping before the division.
uint32_t Stride(uint64_t width, uint32_t bits) {
  return static_cast<uint32_t>(4 * ((width * bits + 31) / 32));
}

// Whether the set bits of a channel mask form one unbroken run. Shifted down, such a run is one
// less than a power of two: 0x03E0 becomes 0x1F, and 0x1F & 0x20 is 0, while 0x0500 becomes 5, and
// 5 & 6 is 4. Zero is answered first because __builtin_ctz(0) is undefined.
bool Contiguous(uint32_t mask) {
  if (mask == 0) return true;
  const uint64_t run = uint64_t{mask} >> __builtin_ctz(mask);
  return (run & (run + 1)) == 0;
}

// Stretches the channel under mask to 0..255, rounding down: 16 in a five-bit channel gives 16 *
// 255 / 31 = 131, and the channel's top value gives 255. The product is 64 bits wide because a
// wide mask times 255 overflows 32. An absent channel reads as 0.
uint32_t Scale(uint32_t value, uint32_t mask) {
  if (mask == 0) return 0;
  const uint32_t shift = static_cast<uint32_t>(__builtin_ctz(mask));
  const uint64_t top = uint64_t{mask} >> shift;
  return static_cast<uint32_t>(((value & mask) >> shift) * uint64_t{255} / top);
}

// The value of pixel x of a stored row: a palette index, a 16-bit word,
// 0xRRGGBB, or 0xAARRGGBB as stored.
uint32_t PixelValue(const uint8_t* line, uint32_t x, uint32_t bits) {
  switch (bits) {
    case 1: return (line[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (line[x / 2] >> ((x % 2) ? 0 : 4)) & 0xF;
    case 8: return line[x];
    case 16: return ReadU16Le(line + 2 * x);
    case 24: return line[3 * x] | (line[3 * x + 1] << 8) | (line[3 * x + 2] << 16);
    default: return ReadU32Le(line + 4 * x);
  }
}

// Run-length data decoded into palette indexes, one row of width values per
// stored row, the way the BMP format defines it.
bool DecodeRle(bool four, const uint8_t* source, uint64_t size, uint32_t width, uint32_t rows,
               std::vector<uint32_t>* indexes) {
  // Pixels that a delta jumps over, or that an early end of bitmap leaves out, keep index 0. Row 0
  // here is the first stored row, which is the bottom of the picture; Decode turns the rows round.
  indexes->assign(uint64_t{width} * rows, 0);
  uint64_t at = 0, row = 0, x = 0;
  const auto put = [&](uint64_t column, uint32_t value) {
    (*indexes)[row * width + column] = value;
  };
  for (;;) {
    if (size - at < 2) return false;
    const uint32_t count = source[at], value = source[at + 1];
    at += 2;
    if (count > 0) {
      // x is compared with width before the subtraction, since a delta may have moved it past the
      // edge and width - x would then wrap to a huge value.
      if (row >= rows || x > width || count > width - x) return false;
      for (uint32_t k = 0; k < count; ++k) {
        // A four-bit run alternates the two halves of its byte, high half first: count 5 with
        // value 0x12 gives 1, 2, 1, 2, 1.
        put(x + k, four ? ((k % 2) == 0 ? value >> 4 : value & 0xF) : value);
      }
      x += count;
    } else if (value == 0) {
      x = 0;
      // Ending the last row also ends the picture, so a missing end-of-bitmap mark is accepted
      // there. Once a delta has put row at or past rows, this equality can no longer hold and just
      // the explicit mark ends the data successfully.
      if (++row == rows) return true;
    } else if (value == 1) {
      return true;
    } else if (value == 2) {
      if (size - at < 2) return false;
      // A delta is not checked against the picture here; the position matters when the next pixels
      // are put, and both kinds of run test it then.
      x += source[at];
      row += source[at + 1];
      at += 2;
    } else {
      // Literal indexes, two to a byte in four-bit data, padded to an even number of bytes: five
      // four-bit indexes take 3 bytes and are followed by one of padding, so at moves on by 4.
      const uint64_t bytes = four ? (value + 1) / 2 : value;
      const uint64_t padded = bytes + (bytes & 1);
      if (row >= rows || size - at < padded || x > width || value > width - x) return false;
      for (uint32_t k = 0; k < value; ++k) {
        put(x + k, four ? (source[at + k / 2] >> ((k % 2) ? 0 : 4)) & 0xF : source[at + k]);
      }
      x += value;
      at += padded;
    }
  }
}

// What the input holds, decoded here.
struct Input {
  // The dimensions as positive numbers: rows is the absolute height, and topDown keeps the sign.
  uint32_t width, rows, bits, compression, clrUsed, clrImportant;
  uint32_t headerBytes;
  bool topDown;
  // Points into the buffer given to Decode, which must outlive this struct; the checks read the
  // masks and colour table through it.
  const uint8_t* info;
  std::vector<uint32_t> values;  // top row first; indexes after run-length decoding
  uint32_t masks[3];
  bool withMasks;
};

// Fills in from a file image that BitmapCheckMemory has accepted. The header fields are read
// without a length test, so it must not be called on refused input.
void Decode(const uint8_t* data, size_t size, Input* in) {
  const uint8_t* info = data + 14;
  in->info = info;
  const int32_t width = static_cast<int32_t>(ReadU32Le(info + 4));
  const int32_t height = static_cast<int32_t>(ReadU32Le(info + 8));
  in->width = static_cast<uint32_t>(width);
  // Negated in 64 bits because the lowest 32-bit height has no positive counterpart in 32 bits.
  in->rows = height < 0 ? static_cast<uint32_t>(-int64_t{height}) : static_cast<uint32_t>(height);
  in->topDown = height < 0;
  in->bits = ReadU16Le(info + 14);
  in->compression = ReadU32Le(info + 16);
  in->clrUsed = ReadU32Le(info + 32);
  in->clrImportant = ReadU32Le(info + 36);
  in->withMasks = in->compression == norvane::kBitmapBitfields;
  // A zero colour count means a full table for indexed pictures, 256 entries at 8 bits, but no
  // table at 16 bits and above. The 8-bit case gives 40 + 4 * 256 = 1064 header bytes, which must
  // agree with the library's own figure.
  const uint32_t tableEntries =
      in->clrUsed != 0 || in->bits >= 16 ? in->clrUsed : 1u << in->bits;
  const uint64_t headerBytes = 40 + (in->withMasks ? 12 : 0) + uint64_t{4} * tableEntries;
  if (headerBytes != norvane::BitmapHeaderSize(info)) Fail("header bytes disagree");
  in->headerBytes = static_cast<uint32_t>(headerBytes);
  if (in->withMasks) {
    for (int i = 0; i < 3; ++i) in->masks[i] = ReadU32Le(info + 40 + 4 * i);
  } else if (in->bits == 16) {
    // Without explicit masks a 16-bit pixel is five bits each of red, green and blue, with the top
    // bit unused.
    in->masks[0] = 0x7C00, in->masks[1] = 0x03E0, in->masks[2] = 0x001F;
  } else {
    in->masks[0] = 0xFF0000, in->masks[1] = 0xFF00, in->masks[2] = 0xFF;
  }
  const uint8_t* pixels = data + 14 + headerBytes;
  const uint64_t available = size - 14 - headerBytes;
  const bool rle = in->compression == norvane::kBitmapRle8 ||
                   in->compression == norvane::kBitmapRle4;
  if (rle) {
    std::vector<uint32_t> stored;
    // The encoded length comes from the header's image size field, so bytes following that length
    // are not decoded.
    const uint64_t sourceSize = ReadU32Le(info + 20);
    if (sourceSize > available) Fail("the bitmap check let short run-length data through");
    if (!DecodeRle(in->compression == norvane::kBitmapRle4, pixels, sourceSize, in->width,
                   in->rows, &stored)) {
      // Empty values tell the caller that the run-length data does not decode, and that both
      // writers must therefore refuse it.
      in->values.clear();
      return;
    }
    in->values.resize(stored.size());
    for (uint32_t y = 0; y < in->rows; ++y) {
      // BMP has no top-down run-length pictures, so the rows are reversed without consulting
      // topDown.
      std::memcpy(&in->values[uint64_t{y} * in->width],
                  &stored[uint64_t{in->rows - 1 - y} * in->width], in->width * sizeof(uint32_t));
    }
    return;
  }
  const uint32_t stride = Stride(in->width, in->bits);
  if (uint64_t{stride} * in->rows > available) Fail("the bitmap check let short pixels through");
  in->values.resize(uint64_t{in->width} * in->rows);
  for (uint32_t y = 0; y < in->rows; ++y) {
    const uint32_t stored = in->topDown ? y : in->rows - 1 - y;
    const uint8_t* line = pixels + uint64_t{stored} * stride;
    for (uint32_t x = 0; x < in->width; ++x) {
      in->values[uint64_t{y} * in->width + x] = PixelValue(line, x, in->bits);
    }
  }
}

// The 32-bit form of a true-colour pixel (0xAARRGGBB, alpha as the fourth
// byte), as the conversion for PNG and for 24-bit BMP defines it.
uint32_t To32(const Input& in, uint32_t value) {
  if (in.bits == 24) return value;
  const uint32_t r = in.masks[0], g = in.masks[1], b = in.masks[2];
  // The usual layout passes through whole, keeping its fourth byte as alpha.
  if (in.bits == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return value;
  uint32_t alpha = 0;
  if (in.bits == 32) {
    // Bits that no colour mask claims serve as alpha if they are contiguous. Ten-bit channels
    // leave 0xC0000000, where a stored 1 becomes 1 * 255 / 3 = 85. Scattered leftovers, or none,
    // give alpha 0.
    const uint32_t rest = ~(r | g | b);
    if (Contiguous(rest)) alpha = Scale(value, rest);
  }
  return (alpha << 24) | (Scale(value, r) << 16) | (Scale(value, g) << 8) | Scale(value, b);
}

bool Convertible(const Input& in) {
  return in.bits == 24 ||
         (Contiguous(in.masks[0]) && Contiguous(in.masks[1]) && Contiguous(in.masks[2]));
}

// The alpha test: fourth bytes neither all 0 nor all 255.
bool HasAlpha(const std::vector<uint32_t>& pixels) {
  if (pixels.empty()) return false;
  const uint32_t first = pixels[0] >> 24;
  // A first value other than 0 or 255 settles the answer; otherwise a single differing pixel does.
  // A uniform 128 therefore counts as alpha, and so does a mix of 0 and 255.
  if (first != 0 && first != 255) return true;
  for (uint32_t value : pixels) {
    if ((value >> 24) != first) return true;
  }
  return false;
}

void CheckBmp(const Input& in, const std::vector<uint8_t>& file) {
  if (!norvane::BitmapCheckMemory(file.data(), file.size(), nullptr)) {
    Fail("the BMP written is not a bitmap");
  }
  const uint8_t* info = file.data() + 14;
  // A 32-bit picture without alpha is expected as 24 bits, losing its masks and colour table. The
  // test looks at the fourth byte as stored, before any mask is applied, unlike the one in
  // CheckPng.
  const bool converted = in.bits == 32 && !HasAlpha(in.values);
  const uint32_t bits = converted ? 24 : in.bits;
  const bool keepsMasks = in.withMasks && !converted;
  const uint32_t tableBytes = converted ? 0 : in.headerBytes - 40 - (in.withMasks ? 12 : 0);
  const uint32_t headerBytes = 40 + (keepsMasks ? 12 : 0) + tableBytes;
  const uint32_t stride = Stride(in.width, bits);
  // For an opaque 32-bit picture of 3 × 2 the stride becomes 12, so the file must be 14 + 40 + 24
  // = 78 bytes.
  const uint64_t total = 14 + uint64_t{headerBytes} + uint64_t{stride} * in.rows;
  if (file.size() != total || ReadU32Le(file.data() + 2) != total ||
      ReadU32Le(file.data() + 10) != 14 + headerBytes) {
    Fail("the BMP file header is wrong");
  }
  const uint32_t colourCount = in.clrUsed != 0 || in.bits >= 16 ? in.clrUsed : 1u << in.bits;
  const uint32_t limit = in.bits < 16 ? colourCount : in.clrUsed;
  // An important-colour count larger than the table is expected as 0: a 4-bit picture with a full
  // table keeps 16 but not 17.
  const uint32_t important = converted || in.clrImportant > limit ? 0 : in.clrImportant;
  // The output is expected uncompressed and bottom-up with a positive height, even where the input
  // was run-length coded or top-down.
  if (ReadU32Le(info) != 40 || ReadU32Le(info + 4) != in.width ||
      ReadU32Le(info + 8) != in.rows || ReadU16Le(info + 12) != 1 ||
      ReadU16Le(info + 14) != bits ||
      ReadU32Le(info + 16) != (keepsMasks ? norvane::kBitmapBitfields : 0) ||
      ReadU32Le(info + 20) != stride * in.rows || ReadU32Le(info + 24) != 0 ||
      ReadU32Le(info + 28) != 0 || ReadU32Le(info + 32) != (converted ? 0 : in.clrUsed) ||
      ReadU32Le(info + 36) != important) {
    Fail("the BMP info header is wrong");
  }
  if (!converted && std::memcmp(info + 40, in.info + 40, headerBytes - 40) != 0) {
    Fail("the BMP masks or colour table changed");
  }
  const uint8_t* pixels = info + headerBytes;
  for (uint32_t y = 0; y < in.rows; ++y) {
    const uint8_t* line = pixels + uint64_t{in.rows - 1 - y} * stride;
    for (uint32_t x = 0; x < in.width; ++x) {
      const uint32_t want = in.values[uint64_t{y} * in.width + x];
      const uint32_t got = PixelValue(line, x, bits);
      // Unconverted pixels must match bit for bit as stored; converted ones are compared after
      // mask scaling, with alpha dropped.
      if (got != (converted ? To32(in, want) & 0xFFFFFF : want)) Fail("a BMP pixel changed");
    }
  }
}

void CheckPng(const Input& in, const std::vector<uint8_t>& file) {
  norvane::test::PngFile png;
  if (!norvane::test::ReadPng(file, &png)) Fail("libpng cannot read the PNG written");
  if (png.width != in.width || png.height != in.rows || png.interlace != 0) {
    Fail("the PNG has the wrong size");
  }
  const bool palette = in.bits <= 8;
  const std::vector<std::string> head = palette ? std::vector<std::string>{"IHDR", "PLTE", "tIME", "tEXt"}
                                                : std::vector<std::string>{"IHDR", "tIME", "tEXt"};
  // Two chunks beyond the fixed head are the least possible: one IDAT and the closing IEND.
  // Everything between head and IEND must be IDAT.
  if (png.chunks.size() < head.size() + 2 || png.chunks.back() != "IEND") Fail("PNG chunks");
  for (size_t i = 0; i < png.chunks.size() - 1; ++i) {
    if (i < head.size() ? png.chunks[i] != head[i] : png.chunks[i] != "IDAT") Fail("PNG chunks");
  }
  if (png.texts.size() != 1 || png.texts[0].first != "Created Time" || !png.hasTime) {
    Fail("the PNG time stamp is missing");
  }
  const norvane::test::Picture& picture = png.picture;
  if (palette) {
    const uint32_t most = 1u << in.bits;
    // A PNG palette cannot exceed what the bit depth can index, so a count of 300 at 8 bits is
    // expected as 256.
    const uint32_t count = in.clrUsed == 0 || in.clrUsed > most ? most : in.clrUsed;
    if (png.colourType != 3 || png.bitDepth != static_cast<int>(in.bits) ||
        png.paletteEntries != count) {
      Fail("the palette PNG has the wrong form");
    }
    const uint8_t* table = in.info + 40;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t rgb = (table[4 * i + 2] << 16) | (table[4 * i + 1] << 8) | table[4 * i];
      if (picture.palette[i] != rgb) Fail("a PNG palette entry changed");
    }
    if (picture.pixels != in.values) Fail("a PNG pixel changed");
    return;
  }
  std::vector<uint32_t> converted(in.values.size());
  for (size_t i = 0; i < in.values.size(); ++i) {
    converted[i] = in.bits == 32 ? To32(in, in.values[i]) : To32(in, in.values[i]) & 0xFFFFFF;
  }
  // Alpha is judged after conversion, so a narrow alpha channel is tested on its scaled values. It
  // decides between colour type 6, with alpha, and 2, without.
  const bool alpha = HasAlpha(converted);
  if (png.bitDepth != 8 || png.colourType != (alpha ? 6 : 2)) Fail("the PNG has the wrong form");
  for (size_t i = 0; i < converted.size(); ++i) {
    const uint32_t argb = converted[i];
    // The reader's pixels carry alpha in the low byte: 0x80112233 is expected as 0x11223380, or as
    // 0x112233FF when the picture has no alpha.
    const uint32_t want = ((argb & 0xFFFFFF) << 8) | (alpha ? argb >> 24 : 0xFF);
    if (picture.pixels[i] != want) Fail("a PNG pixel changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The writers work on this copy, so comparing it with data afterwards shows whether they altered
  // their input.
  std::vector<uint8_t> bytes(data, data + size);
  norvane::MemBuffer bmpBytes, pngBytes;
  norvane::StreamHolder bmp(norvane::GrowingMemoryStreamCreate(&bmpBytes));
  norvane::StreamHolder png(norvane::GrowingMemoryStreamCreate(&pngBytes));
  if (bmp == nullptr || png == nullptr) Fail("no memory for the output streams");
  // Level 0 or 1 keeps zlib quick; the last byte picks one.
  const int32_t level = size > 0 ? data[size - 1] & 1 : 0;
  const bool accepted = norvane::BitmapCheckMemory(bytes.data(), bytes.size(), nullptr) != 0;
  if (accepted) {
    const int32_t height = static_cast<int32_t>(ReadU32Le(data + 22));
    const uint64_t rows = height < 0 ? uint64_t{0} - static_cast<uint64_t>(int64_t{height})
                                     : static_cast<uint64_t>(height);
    // Leaves before either writer runs. The header offsets read here exist because the bitmap
    // check accepted the data.
    if (uint64_t{ReadU32Le(data + 18)} * rows > kPixelLimit) return 0;
  }
  // Both writers also run on refused input, to prove that they report failure and leave their
  // output empty.
  const int bmpWritten = norvane::BitmapWriteMemory(bmp.get(), bytes.data(), bytes.size());
  const int pngWritten = norvane::PngWriteMemory(png.get(), bytes.data(), bytes.size(), level);
  const std::vector<uint8_t> bmpFile = Written(&bmp, bmpBytes);
  const std::vector<uint8_t> pngFile = Written(&png, pngBytes);
  if (!accepted) {
    if (bmpWritten || pngWritten || !bmpFile.empty() || !pngFile.empty()) {
      Fail("a writer took what the bitmap check refused");
    }
    return 0;
  }
  if (std::memcmp(bytes.data(), data, size) != 0) Fail("a writer changed its input");
  Input in;
  Decode(bytes.data(), bytes.size(), &in);
  const bool rle = in.compression == norvane::kBitmapRle8 ||
                   in.compression == norvane::kBitmapRle4;
  const bool decodable = !(rle && in.values.empty());
  // A write may fail only for run-length data that does not decode, or for
  // channel masks that cannot be converted where a conversion is needed.
  const bool bmpShould = decodable && (in.bits != 32 || HasAlpha(in.values) || Convertible(in));
  const bool pngShould = decodable && (in.bits <= 8 || Convertible(in));
  // Checked in both directions: refusing a picture that can be written is as much a failure as
  // writing one that cannot.
  if (bmpWritten != (bmpShould ? 1 : 0)) Fail(bmpShould ? "the BMP write failed" : "a BMP was written of a picture that cannot be");
  if (pngWritten != (pngShould ? 1 : 0)) Fail(pngShould ? "the PNG write failed" : "a PNG was written of a picture that cannot be");
  if (bmpWritten) CheckBmp(in, bmpFile);
  if (pngWritten) CheckPng(in, pngFile);
  return 0;
}
