// The BMP reader of pictures that come from outside: every info header form
// editors save (OS/2's 12 bytes, 40, V4's 108 and V5's 124) at every bit
// depth, mask layout and row order gives exactly its pixels, and the same
// picture as the 40-byte form of the same pixels, and what the project's BMP
// writer makes of that picture reads back the same; ImageMagick's own files
// read as ImageMagick decodes them; damaged and hostile headers are refused
// with the reader's message and without a large allocation.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "core/error_context.h"
#include "formats/protocol/encoder_harness.h"
#include "image_readers.h"
#include "output/bitmap.h"
#include "output/bmp_reader.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using test::Message;
using test::PictureDifference;

// The directory comes in as a macro from the build. Fixture names without their extension are
// appended to it.
const std::filesystem::path kFixtures = NORVANE_OUTPUT_FIXTURES;
// Each entry in the damage table expects this one message. Only the pixel limit test expects
// another.
const char* const kNotBmp = "BMPファイルではないか壊れている(BMP読み込み)";

// At 5 pixels, rows of 1, 4, 8, 16 and 24 bits fill 1, 3, 5, 10 and 15 bytes, so each needs
// padding to a multiple of four. Only 32 bits needs none. RleRows spells out a row as two pixels
// and three, so another width needs that function rewritten.
constexpr uint32_t kWidth = 5;
// The top-down run-length case in the damage table writes this height as a literal -3, so the two
// have to change together.
constexpr uint32_t kHeight = 3;

// Low byte first, as BMP stores its fields. Bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites bytes that are already there, so at + 4 must not exceed the size of the vector.
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Where a V5 header's colour profile is.
enum class Profile { kNone, kBetween, kAfter, kLinked };

struct Variant {
  // Doubles as the test's name in the parameterised suite, so there it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
  uint32_t header;  // info header bytes: 12, 40, 108 or 124
  uint16_t bits;
  uint32_t compression;
  // For a 40-byte header the fourth mask is not written to the file, and StoredMasks works out the
  // alpha from the other three.
  std::array<uint32_t, 4> masks;  // red, green, blue, alpha, with BI_BITFIELDS
  // Must stay false with a 12-byte header and with run-length data. The former has an unsigned
  // height that cannot say it, and RleRows stores the bottom row first in any case.
  bool topDown;
  // Also bounds the indexes the pixels use, see Index.
  uint32_t colours;  // biClrUsed; 0: the whole table
  Profile profile;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the raw bytes of the struct.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

bool Rle(const Variant& v) { return v.compression == kBitmapRle8 || v.compression == kBitmapRle4; }
bool Bitfields(const Variant& v) { return v.compression == kBitmapBitfields; }
// An explicit count wins, so 200 colours at 8 bits gives 200 entries and 0 gives 256. Above 8 bits
// a count of 0 means no table.
uint32_t TableEntries(const Variant& v) {
  return v.colours != 0 ? v.colours : v.bits <= 8 ? 1u << v.bits : 0;
}

// The result of __builtin_ctz is undefined for 0, hence the separate case. For 0x07E0 the shift is
// 5.
uint32_t Shift(uint32_t mask) { return mask == 0 ? 0 : static_cast<uint32_t>(__builtin_ctz(mask)); }
// The largest value the channel can hold: 0x07E0 gives 63. This is right only for a contiguous
// mask.
uint32_t Top(uint32_t mask) { return mask == 0 ? 0 : mask >> Shift(mask); }

// The masks the pixels are stored with, and the fourth byte a pixel gets
// when no mask holds alpha.
std::array<uint32_t, 4> StoredMasks(const Variant& v) {
  // The masks as the pixels are laid out, not necessarily as the file states them, so Stored and
  // Expected both start from here and cannot disagree.
  if (Bitfields(v)) {
    std::array<uint32_t, 4> m = v.masks;
    if (v.header == kBitmapInfoHeaderSize) {
      // A 40-byte header holds no alpha mask: for 32 bits the rest is alpha.
      const uint32_t rest = ~(m[0] | m[1] | m[2]);
      // Shifted down to bit 0, a contiguous run is one less than a power of two and shares no bit
      // with its successor. A rest of 0xFF000000 gives 0xFF & 0x100 = 0 and counts as alpha. A
      // rest of 0x0F0000F0 gives 0xF0000F & 0xF00010, which is not 0, so there is no alpha.
      const uint64_t run = rest == 0 ? 0 : uint64_t{rest} >> Shift(rest);
      m[3] = v.bits == 32 && (run & (run + 1)) == 0 ? rest : 0;
    }
    return m;
  }
  // Without BI_BITFIELDS 16 bits are 5-5-5, and the top bit belongs to no channel.
  if (v.bits == 16) return {0x7C00, 0x03E0, 0x001F, 0};
  // Also what paletted and 24-bit variants get, but their pixels are made and checked without
  // masks.
  return {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
}

// Pixel (x, y from the top): a palette index, or the channel values stored
// in the masks, reaching both ends of each channel.
uint32_t Index(const Variant& v, uint32_t x, uint32_t y) {
  // The remainder keeps every index inside the table: with 3 colours, pixel (4, 2) is (12 + 14 +
  // 1) % 3 = 0. A count larger than the depth can address falls back to the depth's own range.
  return (x * 3 + y * 7 + 1) % (v.colours != 0 && v.colours < (1u << v.bits) ? v.colours
                                                                            : 1u << v.bits);
}
uint32_t ChannelValue(uint32_t mask, uint32_t channel, uint32_t x, uint32_t y) {
  // An empty mask gives 0, so Stored can shift and merge it without setting a bit.
  const uint32_t top = Top(mask);
  if (top == 0) return 0;
  // Column 0 holds the maximum in the top row and 0 in the rows below. This also makes any channel
  // with a mask vary, alpha included, which matters where a constant alpha would be dropped on
  // writing.
  if (x == 0) return y == 0 ? top : 0;
  // The sum and the modulus are 64 bits wide because top + 1 would wrap to 0 for a mask of all 32
  // bits. For green in 0x07E0 at (1, 0) the modulus is 64, and (2654435761 + 977) % 64 is 2.
  return static_cast<uint32_t>((uint64_t{x} * 2654435761u + y * 40503u + channel * 977u) % (uint64_t{top} + 1));
}
// The raw number a pixel has in the file. Write packs it and Expected decodes it, so both work
// from the same definition.
uint32_t Stored(const Variant& v, uint32_t x, uint32_t y) {
  if (v.bits <= 8) return Index(v, x, y);
  // Read as 0xRRGGBB. The final mask drops the carry out of red, so the value fits three bytes.
  if (v.bits == 24) return (x * 0x2F1B07u + y * 0x103050u + 0x0A0B0Cu) & 0xFFFFFF;
  const std::array<uint32_t, 4> m = StoredMasks(v);
  uint32_t value = 0;
  // Each channel moves to the place of its mask. Since the masks do not overlap, OR loses nothing.
  for (uint32_t c = 0; c < 4; ++c) value |= ChannelValue(m[c], c, x, y) << Shift(m[c]);
  // Plain 32-bit pixels get a fourth byte of their own that varies with the position. Its maximum
  // is 4 * 50 + 2 * 20 = 240, so it does not overflow the byte.
  if (v.bits == 32 && !Bitfields(v)) value = (value & 0xFFFFFF) | ((x * 50u + y * 20u) << 24);
  return value;
}

std::vector<uint32_t> Palette(const Variant& v) {
  std::vector<uint32_t> palette;
  // Entries are 0xRRGGBB. The step is odd, so no two entries of a table are the same colour and a
  // wrong index shows up as a wrong colour.
  for (uint32_t i = 0; i < TableEntries(v); ++i) palette.push_back((i * 0x0B1D25u + 0x203040u) & 0xFFFFFF);
  return palette;
}

// Run-length data of the indexes, each row the first two pixels as
// encoded runs and the other three as an absolute run padded to an even
// byte count; end of line, and end of bitmap after the last row.
std::vector<uint8_t> RleRows(const Variant& v) {
  std::vector<uint8_t> data;
  const bool four = v.compression == kBitmapRle4;
  for (uint32_t stored = 0; stored < kHeight; ++stored) {
    // Run-length rows are stored from the bottom up, so the first one written is y = 2.
    const uint32_t y = kHeight - 1 - stored;
    auto index = [&](uint32_t x) { return static_cast<uint8_t>(Index(v, x, y)); };
    if (four) {
      // A count of two pixels, whose indexes are the high and then the low half of the next byte.
      data.insert(data.end(), {2, static_cast<uint8_t>((index(0) << 4) | index(1))});
      // Three 4-bit indexes fill two bytes, with the last half unused. That is already an even
      // count, so no padding byte follows.
      data.insert(data.end(), {0, 3, static_cast<uint8_t>((index(2) << 4) | index(3)),
                               static_cast<uint8_t>(index(4) << 4)});
    } else {
      // At 8 bits a run repeats one index, so two different pixels need two runs of length one.
      // The first byte of the data is thus a run count, which the damage table overwrites with
      // 200.
      data.insert(data.end(), {1, index(0), 1, index(1)});
      // Three index bytes are an odd count, so a 0 pads the run to the even length that absolute
      // runs must have.
      data.insert(data.end(), {0, 3, index(2), index(3), index(4), 0});
    }
    // The escape 0, 0 ends a line and 0, 1 ends the bitmap. The last row has only the latter.
    data.insert(data.end(), {0, static_cast<uint8_t>(stored + 1 == kHeight ? 1 : 0)});
  }
  return data;
}

// A BMP file of the variant, written field by field; the colour-space
// fields carry values the reader must not look at.
std::vector<uint8_t> Write(const Variant& v) {
  // Filled top row first whatever the variant's row order, which is handed to PackRows separately.
  std::vector<uint32_t> values;
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) values.push_back(Stored(v, x, y));
  }
  const std::vector<uint8_t> pixels = Rle(v) ? RleRows(v) : test::PackRows(kWidth, kHeight, v.bits, v.topDown, values);
  const std::vector<uint32_t> palette = Palette(v);
  // The 12-byte header's table has blue, green and red only. The later forms add a fourth byte,
  // written as 0.
  const uint32_t entryBytes = v.header == kBitmapCoreHeaderSize ? 3 : 4;
  // With a 40-byte header the three masks follow it and are not counted in its size. V4 and V5
  // headers hold them inside.
  const uint32_t masksAfter = v.header == kBitmapInfoHeaderSize && Bitfields(v) ? 12 : 0;
  // A linked profile is the zero-terminated name of a file, here padded to 12 bytes. An embedded
  // one is 40 bytes of filler that is no valid profile.
  const std::vector<uint8_t> profile =
      v.profile == Profile::kLinked ? std::vector<uint8_t>{'C', ':', '\\', 'x', '.', 'i', 'c', 'm', 0, 0, 0, 0}
                                    : std::vector<uint8_t>(v.profile == Profile::kNone ? 0 : 40, 0xA5);
  // Positions are worked out before anything is written, because the offsets come earlier in the
  // file than what they point to. For a 12-byte header with 256 colours the table ends at 14 + 12
  // + 768 = 794.
  const uint32_t tableEnd = 14 + v.header + masksAfter + entryBytes * static_cast<uint32_t>(palette.size());
  // A profile between the table and the pixels moves the pixels: a V5 file of 24 bits has them at
  // 138 + 40 = 178 instead of 138. A reader that assumes they follow the table would decode the
  // filler.
  const uint32_t offset = tableEnd + (v.profile == Profile::kBetween ? static_cast<uint32_t>(profile.size()) : 0);
  const uint32_t profileAt = v.profile == Profile::kBetween ? tableEnd : offset + static_cast<uint32_t>(pixels.size());

  std::vector<uint8_t> b = {'B', 'M'};
  Put32(b, 0);  // the file size, set at the end
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, v.header);
  // This form has 16-bit dimensions and no fields for compression, colour count or masks.
  if (v.header == kBitmapCoreHeaderSize) {
    Put16(b, kWidth);
    Put16(b, kHeight);
    Put16(b, 1);
    Put16(b, v.bits);
  } else {
    Put32(b, kWidth);
    // A negative height is how the header says that the top row comes first.
    Put32(b, v.topDown ? static_cast<uint32_t>(-static_cast<int32_t>(kHeight)) : kHeight);
    Put16(b, 1);
    Put16(b, v.bits);
    Put32(b, v.compression);
    Put32(b, static_cast<uint32_t>(pixels.size()));
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, v.colours);
    Put32(b, 0);
    if (masksAfter != 0) {
      for (int i = 0; i < 3; ++i) Put32(b, v.masks[i]);
    } else if (v.header > kBitmapInfoHeaderSize) {
      // ImageMagick writes the masks even without BI_BITFIELDS.
      const std::array<uint32_t, 4> m = Bitfields(v) ? v.masks : std::array<uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0xFF000000};
      for (uint32_t mask : m) Put32(b, mask);
      Put32(b, v.profile == Profile::kBetween || v.profile == Profile::kAfter ? 0x4D424544u   // 'MBED'
               : v.profile == Profile::kLinked                               ? 0x4C494E4Bu   // 'LINK'
                                                                             : 0x73524742u); // 'sRGB'
      // Nine words of endpoints and three of gamma. They complete the V4 header: 40 + 16 for masks
      // + 4 for the colour space + 48 = 108.
      for (int i = 0; i < 12; ++i) Put32(b, 0x11111111u * static_cast<uint32_t>(i + 1));
      if (v.header == kBitmapV5HeaderSize) {
        Put32(b, 4);  // intent
        // The field counts from the start of the info header, not of the file, hence the 14 taken
        // off. In a 24-bit file with the profile after 48 bytes of pixels, the profile is at 186
        // and the field says 172.
        Put32(b, v.profile == Profile::kNone ? 0 : profileAt - 14);
        Put32(b, static_cast<uint32_t>(profile.size()));
        Put32(b, 0);
      }
    }
  }
  // The offsets above assumed these sizes, so a header field added or left out fails here and not
  // as a puzzling pixel difference.
  EXPECT_EQ(b.size(), 14 + v.header + masksAfter) << v.name;
  for (uint32_t colour : palette) {
    // Palette entries are 0xRRGGBB and the file wants blue first.
    b.push_back(static_cast<uint8_t>(colour));
    b.push_back(static_cast<uint8_t>(colour >> 8));
    b.push_back(static_cast<uint8_t>(colour >> 16));
    if (entryBytes == 4) b.push_back(0);
  }
  if (v.profile == Profile::kBetween) b.insert(b.end(), profile.begin(), profile.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  if (v.profile == Profile::kAfter || v.profile == Profile::kLinked) b.insert(b.end(), profile.begin(), profile.end());
  // The size is known only now, so it replaces the 0 written after the signature.
  Set32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// The picture the variant holds, worked out from its pixels' definition.
Picture Expected(const Variant& v) {
  const std::array<uint32_t, 4> m = StoredMasks(v);
  const bool v4 = v.header > kBitmapInfoHeaderSize;
  // Pixels are opaque without an alpha mask only for 32 bits with masks in a V4 or V5 header. In
  // the other forms with masks the fourth byte is 0.
  const uint8_t noAlpha = v4 && Bitfields(v) && v.bits == 32 ? 255 : 0;
  std::vector<uint8_t> palette;
  for (uint32_t colour : Palette(v)) {
    // The picture keeps no more entries than its depth can address, even if the file's table is
    // longer.
    if (palette.size() / 4 == (1u << v.bits)) break;
    palette.insert(palette.end(), {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                                   static_cast<uint8_t>(colour >> 16), 0});
  }
  // The reader widens 1-bit pixels to 8-bit indexes and 16-bit pixels to 32-bit colour. The other
  // depths stay as they are.
  const uint32_t bits = v.bits == 1 ? 8 : v.bits == 16 ? 32 : v.bits;
  return test::MakePicture(
      kWidth, kHeight, bits,
      [&](uint32_t x, uint32_t fromBottom, uint8_t* p) {
        // A picture's rows count from the bottom, while the pixels are defined from the top.
        const uint32_t y = kHeight - 1 - fromBottom;
        const uint32_t value = Stored(v, x, y);
        if (v.bits <= 8) {
          p[0] = static_cast<uint8_t>(value);
        } else if (v.bits == 24 || (v.bits == 32 && !Bitfields(v))) {
          // Plain 24- and 32-bit pixels are copied without scaling. The fourth byte of a 32-bit
          // pixel passes through as stored, and at 24 bits it is 0.
          for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
        } else {
          const uint32_t order[4] = {2, 1, 0, 3};  // blue, green, red, alpha
          for (int i = 0; i < 4; ++i) {
            const uint32_t c = order[i];
            const uint32_t channel = ChannelValue(m[c], c, x, y);
            // Scales each channel to 0..255 and rounds down: 16 of 31 is 4080 / 31 = 131, and 1 of
            // 3 is 85. Both ends are exact, and 8-bit channels do not change.
            p[i] = m[c] == 0 ? (c == 3 ? noAlpha : 0) : static_cast<uint8_t>(channel * 255u / Top(m[c]));
          }
        }
      },
      palette);
}

// The same pixels with a 40-byte header, where that form can say what the
// variant says: it has no alpha mask of its own, and 32 bits without one
// are opaque only with V4 and V5 headers.
bool HasFortyByteForm(const Variant& v) {
  if (v.header == kBitmapInfoHeaderSize || v.header == kBitmapCoreHeaderSize || !Bitfields(v)) {
    return true;
  }
  // At 32 bits a 40-byte header makes the leftover bits alpha, so the forms agree only if the
  // variant's alpha mask is exactly those bits. At 16 bits the leftover is ignored, so the variant
  // must have no alpha at all.
  const uint32_t rest = ~(v.masks[0] | v.masks[1] | v.masks[2]);
  return v.bits == 16 ? v.masks[3] == 0 : v.masks[3] != 0 && v.masks[3] == rest;
}

// Each call has its own error context, so no message carries over from an earlier read. With the
// default limit of 0 the other tests read their pictures, so 0 does not refuse them.
Picture Read(const std::vector<uint8_t>& file, std::string* message, uint64_t pixelLimit = 0) {
  ErrorContextHolder errors = test::MakeErrorContext();
  ErrorContextSetPixelLimit(errors.get(), pixelLimit);
  Picture picture;
  const int result = BmpReadPicture(file.data(), file.size(), &picture, errors.get());
  *message = Message(errors.get());
  // Ties the two ways of reporting together for every file read here: success leaves no message,
  // and failure must leave one.
  EXPECT_EQ(result == 1, message->empty());
  return picture;
}

// For variants without BI_BITFIELDS. Write then puts the usual 8-bit masks into V4 and V5 headers,
// even at 16 and 24 bits, where they do not describe the pixels.
constexpr std::array<uint32_t, 4> kNoMasks = {0, 0, 0, 0};
constexpr uint32_t kRgb = kBitmapRgb;
constexpr uint32_t kFields = kBitmapBitfields;

std::vector<Variant> Variants() {
  const std::array<uint32_t, 4> m565 = {0xF800, 0x07E0, 0x001F, 0};
  const std::array<uint32_t, 4> m555 = {0x7C00, 0x03E0, 0x001F, 0};
  const std::array<uint32_t, 4> m4444 = {0x0F00, 0x00F0, 0x000F, 0xF000};
  // One bit of alpha has only the values 0 and 1, which become 0 and 255.
  const std::array<uint32_t, 4> m1555 = {0x7C00, 0x03E0, 0x001F, 0x8000};
  // Red and blue trade places against m4444, so a reader that ignores the masks gets the colours
  // wrong.
  const std::array<uint32_t, 4> mBackwards16 = {0x000F, 0x00F0, 0x0F00, 0xF000};
  const std::array<uint32_t, 4> argb = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  const std::array<uint32_t, 4> xrgb = {0xFF0000, 0xFF00, 0xFF, 0};
  const std::array<uint32_t, 4> rgba = {0xFF000000, 0xFF0000, 0xFF00, 0xFF};
  // Ten bits have to be reduced to eight and two bits of alpha widened, both by the same scaling.
  const std::array<uint32_t, 4> m1010102 = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
  const std::array<uint32_t, 4> bgrx = {0xFF, 0xFF00, 0xFF0000, 0};
  // The fields are name, header size, bits, compression, masks, top-down, colours and profile. A
  // new row has to keep to the limits on top-down noted at the struct.
  return {
      // Palettes.
      {"core_1bit", 12, 1, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"core_4bit", 12, 4, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"core_8bit", 12, 8, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"info_1bit", 40, 1, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"info_4bit_10_colours", 40, 4, kRgb, kNoMasks, true, 10, Profile::kNone},
      {"info_8bit_200_colours", 40, 8, kRgb, kNoMasks, false, 200, Profile::kNone},
      {"info_rle8", 40, 8, kBitmapRle8, kNoMasks, false, 0, Profile::kNone},
      {"info_rle4", 40, 4, kBitmapRle4, kNoMasks, false, 0, Profile::kNone},
      {"v4_1bit_top_down", 108, 1, kRgb, kNoMasks, true, 2, Profile::kNone},
      {"v4_8bit", 108, 8, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"v5_4bit", 124, 4, kRgb, kNoMasks, false, 16, Profile::kNone},
      {"v5_8bit_3_colours_top_down", 124, 8, kRgb, kNoMasks, true, 3, Profile::kBetween},
      {"v5_rle8", 124, 8, kBitmapRle8, kNoMasks, false, 0, Profile::kAfter},
      {"v4_rle4", 108, 4, kBitmapRle4, kNoMasks, false, 16, Profile::kNone},
      // 24 bits.
      {"core_24bit", 12, 24, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"info_24bit", 40, 24, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"info_24bit_top_down", 40, 24, kRgb, kNoMasks, true, 0, Profile::kNone},
      {"v4_24bit", 108, 24, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"v4_24bit_top_down", 108, 24, kRgb, kNoMasks, true, 0, Profile::kNone},
      {"v5_24bit", 124, 24, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"v5_24bit_profile_between", 124, 24, kRgb, kNoMasks, false, 0, Profile::kBetween},
      {"v5_24bit_top_down_profile_after", 124, 24, kRgb, kNoMasks, true, 0, Profile::kAfter},
      {"v5_24bit_linked_profile", 124, 24, kRgb, kNoMasks, false, 0, Profile::kLinked},
      // 16 bits.
      {"info_16bit", 40, 16, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"info_16bit_565", 40, 16, kFields, m565, true, 0, Profile::kNone},
      {"v5_16bit", 124, 16, kRgb, kNoMasks, true, 0, Profile::kNone},
      {"v4_16bit_565", 108, 16, kFields, m565, false, 0, Profile::kNone},
      {"v5_16bit_565_top_down", 124, 16, kFields, m565, true, 0, Profile::kNone},
      {"v5_16bit_555", 124, 16, kFields, m555, false, 0, Profile::kAfter},
      {"v5_16bit_4444", 124, 16, kFields, m4444, false, 0, Profile::kNone},
      {"v4_16bit_1555_top_down", 108, 16, kFields, m1555, true, 0, Profile::kNone},
      {"v5_16bit_backwards", 124, 16, kFields, mBackwards16, false, 0, Profile::kNone},
      // 32 bits.
      {"info_32bit", 40, 32, kRgb, kNoMasks, false, 0, Profile::kNone},
      {"info_32bit_masks", 40, 32, kFields, argb, true, 0, Profile::kNone},
      {"info_32bit_bgrx", 40, 32, kFields, bgrx, false, 0, Profile::kNone},
      {"v5_32bit", 124, 32, kRgb, kNoMasks, true, 0, Profile::kNone},
      {"v5_32bit_argb", 124, 32, kFields, argb, false, 0, Profile::kNone},
      {"v4_32bit_argb_top_down", 108, 32, kFields, argb, true, 0, Profile::kNone},
      {"v5_32bit_xrgb_opaque", 124, 32, kFields, xrgb, false, 0, Profile::kBetween},
      {"v4_32bit_bgrx_opaque", 108, 32, kFields, bgrx, true, 0, Profile::kNone},
      {"v5_32bit_rgba", 124, 32, kFields, rgba, false, 0, Profile::kAfter},
      {"v5_32bit_10_10_10_2", 124, 32, kFields, m1010102, true, 0, Profile::kNone},
  };
}

class BmpReaderVariants : public ::testing::TestWithParam<Variant> {};

TEST_P(BmpReaderVariants, GiveExactlyTheirPixelsAndTheFortyByteFormsPicture) {
  const Variant& v = GetParam();
  std::string message;
  const Picture picture = Read(Write(v), &message);
  // An assertion, not an expectation, because after a failed read the comparisons below would only
  // add noise.
  ASSERT_EQ(message, "");
  EXPECT_EQ(PictureDifference(Expected(v), picture), "");
  // Checks the count apart from the colours: the variant with 10 colours must not come back with
  // 16.
  EXPECT_EQ(picture.PaletteCount(), Expected(v).PaletteCount());
  // What the BMP writer makes of the picture reads back as the same picture,
  // and exactly so where the writer keeps its form (an alpha that does not
  // vary is not written).
  test::SinkStream out;
  ASSERT_EQ(PictureWriteBmp(out.stream(), picture), 1);
  const Picture again = Read(out.Written(), &message);
  ASSERT_EQ(message, "");
  // Holds for every variant, including 32-bit pictures whose alpha the writer leaves out. The
  // stricter comparison below is for the others.
  EXPECT_EQ(PictureSamePixels(picture, again), 1);
  if (picture.bitCount != 32 || PictureHasAlpha(picture)) {
    EXPECT_EQ(PictureDifference(picture, again), "");
  }
  // Variants that already have a 40-byte header would be compared with themselves.
  if (HasFortyByteForm(v) && v.header != kBitmapInfoHeaderSize) {
    Variant forty = v;
    forty.header = kBitmapInfoHeaderSize;
    // A 40-byte header has no fields that could point to a profile, so the file is written without
    // one.
    forty.profile = Profile::kNone;
    const Picture fortyPicture = Read(Write(forty), &message);
    ASSERT_EQ(message, "");
    EXPECT_EQ(PictureDifference(fortyPicture, picture), "");
    // The comparison below runs over the size of one buffer and reads both, so the sizes must be
    // equal first.
    ASSERT_EQ(fortyPicture.pixels.size(), picture.pixels.size());
    EXPECT_EQ(std::memcmp(fortyPicture.pixels.data(), picture.pixels.data(), picture.pixels.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, BmpReaderVariants, ::testing::ValuesIn(Variants()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- ImageMagick's files (fixtures/make-fixtures.sh) ----

struct MagickCase {
  // The stem of two fixtures: the .bmp that is read and the .rgba with the decoded pixels.
  const char* name;
  uint32_t bitCount;   // of the picture read
  int tolerance;       // per channel: ImageMagick rounds 5- and 6-bit channels, and
                       // truncates the channels of 16 bits with alpha when it writes them
  const char* twin;    // the same picture written with a 40-byte header, or none
};

void PrintTo(const MagickCase& c, std::ostream* os) { *os << c.name; }

// 0xRRGGBBAA of every pixel, top row first; a fourth byte that never
// varies says nothing, so the pixel is opaque.
std::vector<uint32_t> Rgba(const Picture& p) {
  bool varies = false;
  if (p.bitCount == 32) {
    for (uint32_t y = 0; y < p.height && !varies; ++y) {
      // Every fourth byte is compared with that of the first pixel in the bottom row. One
      // difference is enough to make alpha count for the whole picture.
      for (uint32_t x = 0; x < p.width; ++x) varies = varies || p.Row(y)[4 * x + 3] != p.Row(0)[3];
    }
  }
  std::vector<uint32_t> out;
  // Row 0 is the bottom one, so this starts at height - 1. Testing before the decrement lets the
  // unsigned counter stop after 0.
  for (uint32_t y = p.height; y-- > 0;) {
    const uint8_t* row = p.Row(y);
    for (uint32_t x = 0; x < p.width; ++x) {
      const uint8_t* c = row + 4 * x;
      uint32_t alpha = 0xFF;
      if (p.bitCount <= 8) {
        // Two pixels share a byte at 4 bits, the even one in the high half. There is no 1-bit
        // case, since such files are read as 8-bit pictures.
        const uint32_t index = p.bitCount == 8 ? row[x] : (x & 1) == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
        c = p.palette.data() + 4 * index;
      } else if (p.bitCount == 24) {
        c = row + 3 * x;
      } else if (varies) {
        alpha = c[3];
      }
      // Pixels and palette entries are both stored blue, green, red, so one expression serves
      // every depth.
      out.push_back((uint32_t{c[2]} << 24) | (uint32_t{c[1]} << 16) | (uint32_t{c[0]} << 8) | alpha);
    }
  }
  return out;
}

class BmpReaderMagick : public ::testing::TestWithParam<MagickCase> {};

TEST_P(BmpReaderMagick, ReadsAsImageMagickDecodesIt) {
  const MagickCase& c = GetParam();
  std::string message;
  const Picture picture = Read(test::ReadFileBytes(kFixtures / (std::string(c.name) + ".bmp")), &message);
  ASSERT_EQ(message, "");
  EXPECT_EQ(picture.bitCount, c.bitCount);
  const std::vector<uint8_t> raw = test::ReadFileBytes(kFixtures / (std::string(c.name) + ".rgba"));
  const std::vector<uint32_t> got = Rgba(picture);
  // The raw file has four bytes a pixel. Equal sizes also keep the indexes below inside both
  // buffers.
  ASSERT_EQ(got.size() * 4, raw.size());
  for (size_t i = 0; i < got.size(); ++i) {
    for (int k = 0; k < 4; ++k) {
      const int want = raw[4 * i + k];
      // Channel 0 is red in the top byte, shifted by 24, and channel 3 is alpha, shifted by 0.
      // This matches the byte order of the raw file.
      const int have = static_cast<int>((got[i] >> (24 - 8 * k)) & 0xFF);
      ASSERT_LE(std::abs(want - have), c.tolerance) << "pixel " << i << " channel " << k;
    }
  }
  // The tolerance does not apply here: both files go through the same reader and must give the
  // same picture.
  if (c.twin != nullptr) {
    const Picture twin = Read(test::ReadFileBytes(kFixtures / (std::string(c.twin) + ".bmp")), &message);
    ASSERT_EQ(message, "");
    EXPECT_EQ(PictureDifference(twin, picture), "") << "against " << c.twin;
  }
}

// Files without a twin are the 16-bit ones, which are also the only ones with a tolerance. One
// step of a 4-bit channel is 255 / 15 = 17, and one of a 5-bit channel is a little over 8.
INSTANTIATE_TEST_SUITE_P(Fixtures, BmpReaderMagick,
                         ::testing::Values(MagickCase{"im_v5_24bit", 24, 0, "im_24bit"},
                                           MagickCase{"im_v4_24bit", 24, 0, "im_24bit"},
                                           MagickCase{"im_v5_profile", 24, 0, "im_24bit"},
                                           MagickCase{"im_os2_24bit", 24, 0, "im_24bit"},
                                           MagickCase{"im_v5_32alpha", 32, 0, "im_32alpha"},
                                           MagickCase{"im_16bit_v5", 32, 1, nullptr},
                                           MagickCase{"im_v5_16bit_555", 32, 1, nullptr},
                                           MagickCase{"im_v5_16bit_4444", 32, 17, nullptr},
                                           MagickCase{"im_v5_16bit_1555", 32, 8, nullptr},
                                           MagickCase{"im_v4_1bit", 8, 0, "im_1bit"},
                                           MagickCase{"im_os2_1bit", 8, 0, "im_1bit"},
                                           MagickCase{"im_v5_4bit", 4, 0, "im_4bit"},
                                           MagickCase{"im_os2_4bit", 4, 0, "im_4bit"},
                                           MagickCase{"im_v5_8bit", 8, 0, "im_8bit"},
                                           MagickCase{"im_os2_8bit", 8, 0, "im_8bit"},
                                           MagickCase{"im_v5_rle8", 8, 0, "im_rle8"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refusals ----

struct Damage {
  const char* what;
  // Must be readable before the change, which the test checks first.
  Variant base;
  std::function<void(std::vector<uint8_t>&)> change;
};

// Offsets inside a file of a V4 or V5 header.
constexpr size_t kOffBits = 10;
// The info header follows the 14 bytes of the file header and begins with its own size, so writing
// here changes the form the file claims to have.
constexpr size_t kInfo = 14;
// Red, green, blue and alpha follow at steps of 4, so alpha is at kMasks + 12.
constexpr size_t kMasks = kInfo + 40;

TEST(BmpReaderRefusals, DamagedAndHostileHeadersGetTheReadersMessage) {
  const Variant v5 = {"v5", 124, 24, kRgb, kNoMasks, false, 0, Profile::kNone};
  const Variant v5Masks = {"v5_masks", 124, 32, kFields, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, false, 0, Profile::kNone};
  // Its two-entry table ends at 14 + 108 + 8 = 130, so a pixel offset of 126 lies inside it. The
  // last stored row is five indexes and three bytes of padding, which puts the last index at size
  // - 4.
  const Variant v4Palette = {"v4_palette", 108, 8, kRgb, kNoMasks, false, 2, Profile::kNone};
  // The full table takes 768 bytes and ends at 794. An offset of 14 + 12 + 3 * 255 = 791 is short
  // by just one entry.
  const Variant core = {"core", 12, 8, kRgb, kNoMasks, false, 0, Profile::kNone};
  const Variant info = {"info", 40, 24, kRgb, kNoMasks, false, 0, Profile::kNone};
  // From kInfo, the width is at 4, the height at 8, the planes at 12, the compression at 16, the
  // image size at 20 and the colour count at 32. In the 12-byte form the width is at 4, the height
  // at 6 and the bits at 10. A count of 0x40000000 makes a table of 2^32 bytes, which is 0 in
  // 32-bit arithmetic.
  const std::vector<Damage> damages = {
      {"no bytes at all", info, [](auto& b) { b.clear(); }},
      {"a file cut inside its file header", info, [](auto& b) { b.resize(kInfo - 1); }},
      {"a file cut inside its 40-byte header", info, [](auto& b) { b.resize(kInfo + 39); }},
      {"a header of 64 bytes (OS/2 2.x)", v5, [](auto& b) { Set32(b, kInfo, 64); }},
      {"a header of 56 bytes", v5, [](auto& b) { Set32(b, kInfo, 56); }},
      {"a header of no size", v5, [](auto& b) { Set32(b, kInfo, 0); }},
      {"a file cut inside its V5 header", v5, [](auto& b) { b.resize(kInfo + 100); }},
      {"a file cut inside its core header", core, [](auto& b) { b.resize(kInfo + 10); }},
      {"a file cut inside its pixels", v5, [](auto& b) { b.pop_back(); }},
      {"a pixel offset past the end", v5, [](auto& b) { Set32(b, kOffBits, 0xFFFFFFF0u); }},
      {"a pixel offset just past the end", v5, [](auto& b) { Set32(b, kOffBits, static_cast<uint32_t>(b.size() + 1)); }},
      {"a pixel offset inside the header", v5, [](auto& b) { Set32(b, kOffBits, 14 + 100); }},
      {"a pixel offset inside the colour table", v4Palette, [](auto& b) { Set32(b, kOffBits, 14 + 108 + 4); }},
      {"a pixel offset of 0", v5, [](auto& b) { Set32(b, kOffBits, 0); }},
      {"a core pixel offset inside the colour table", core, [](auto& b) { Set32(b, kOffBits, 14 + 12 + 3 * 255); }},
      {"red and green masks overlapping", v5Masks, [](auto& b) { Set32(b, kMasks + 4, 0x01FF00); }},
      {"the alpha mask overlapping blue", v5Masks, [](auto& b) { Set32(b, kMasks + 12, 0xFF0000FFu); }},
      {"a red mask that is not contiguous", v5Masks, [](auto& b) { Set32(b, kMasks, 0xF0F00000u); }},
      {"an alpha mask that is not contiguous", v5Masks, [](auto& b) { Set32(b, kMasks + 12, 0xA0000000u); }},
      {"a width and height of 2^31 - 1", v5,
       [](auto& b) { Set32(b, kInfo + 4, 0x7FFFFFFF); Set32(b, kInfo + 8, 0x7FFFFFFF); }},
      {"a height of -2^31", v5, [](auto& b) { Set32(b, kInfo + 8, 0x80000000u); }},
      {"50000 x 50000 pixels in a small file", v5,
       [](auto& b) { Set32(b, kInfo + 4, 50000); Set32(b, kInfo + 8, 50000); Set32(b, kInfo + 20, 0); }},
      {"65535 x 65535 pixels in a small core file", core,
       [](auto& b) { b[kInfo + 4] = b[kInfo + 5] = b[kInfo + 6] = b[kInfo + 7] = 0xFF; }},
      {"a core width of 0", core, [](auto& b) { b[kInfo + 4] = b[kInfo + 5] = 0; }},
      {"a core header of 16 bits a pixel", core, [](auto& b) { b[kInfo + 10] = 16; }},
      {"a core header of 32 bits a pixel", core, [](auto& b) { b[kInfo + 10] = 32; }},
      {"two planes", v5, [](auto& b) { b[kInfo + 12] = 2; }},
      {"24 bits with BI_BITFIELDS", v5, [](auto& b) { Set32(b, kInfo + 16, kBitmapBitfields); }},
      {"JPEG data", v5, [](auto& b) { Set32(b, kInfo + 16, 4); }},
      {"PNG data", v5, [](auto& b) { Set32(b, kInfo + 16, 5); }},
      {"a colour count whose table overflows", v4Palette, [](auto& b) { Set32(b, kInfo + 32, 0x40000000); }},
      {"a colour count past the file", v4Palette, [](auto& b) { Set32(b, kInfo + 32, 0x00FFFFFF); }},
      {"an index past a table of two colours", v4Palette, [](auto& b) { b[b.size() - 1 - 3] = 7; }},
      {"run-length data stored top-down", {"", 124, 8, kBitmapRle8, kNoMasks, false, 0, Profile::kNone},
       [](auto& b) { Set32(b, kInfo + 8, static_cast<uint32_t>(-3)); }},
      {"a run past the right edge", {"", 124, 8, kBitmapRle8, kNoMasks, false, 0, Profile::kNone},
       [](auto& b) { b[b[kOffBits] | (b[kOffBits + 1] << 8)] = 200; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> file = Write(d.base);
    std::string message;
    (void)Read(file, &message);
    // Shows that the refusal below comes from the change alone and not from a base file that was
    // never readable.
    ASSERT_EQ(message, "") << "the file before its damage";
    d.change(file);
#ifdef NORVANE_TEST_SEAMS
    // The undamaged read has allocated pixels too. Without the reset its peak would count against
    // the damaged one.
    MemSeamResetPeak();
#endif
    (void)Read(file, &message);
    EXPECT_EQ(message, kNotBmp);
#ifdef NORVANE_TEST_SEAMS
    // Refused on what the headers say, before the pixels' memory is asked for.
    EXPECT_LT(MemSeamPeakBytes() - MemSeamLiveBytes(), 4096u);
#endif
  }
  // ImageMagick's BMP3 with a 16-bit subtype claims masks it does not write.
  std::string message;
  (void)Read(test::ReadFileBytes(kFixtures / "im_16bit_nomasks.bmp"), &message);
  EXPECT_EQ(message, kNotBmp);
}

TEST(BmpReaderRefusals, ThePixelLimitHoldsForEveryHeader) {
  // The limit is tried on each form since their width and height are stored differently.
  for (const uint32_t header : {12u, 40u, 108u, 124u}) {
    SCOPED_TRACE(header);
    const std::vector<uint8_t> file = Write({"", header, 24, kRgb, kNoMasks, false, 0, Profile::kNone});
    std::string message;
    (void)Read(file, &message, kWidth * kHeight - 1);
    // A limit of 14 refuses the 15 pixels with a message of its own, and 15 accepts them: the
    // limit is the largest count allowed.
    EXPECT_EQ(message, "画像が大きすぎる(BMP読み込み)");
    (void)Read(file, &message, kWidth * kHeight);
    EXPECT_EQ(message, "");
  }
}

#ifdef NORVANE_TEST_SEAMS
TEST(BmpReaderRefusals, EveryFailedAllocationIsReported) {
  // The four take different ways through the reader: plain rows, run-length data with a palette,
  // masks with the top row first, and the 12-byte header with its three-byte table.
  for (const Variant& v : {Variant{"", 40, 24, kRgb, kNoMasks, false, 0, Profile::kNone},
                           Variant{"", 124, 8, kBitmapRle8, kNoMasks, false, 0, Profile::kAfter},
                           Variant{"", 108, 16, kFields, {0x0F00, 0x00F0, 0x000F, 0xF000}, true, 0, Profile::kNone},
                           Variant{"", 12, 4, kRgb, kNoMasks, false, 0, Profile::kNone}}) {
    // Built outside the callback, so that only the reader's allocations are made inside it.
    const std::vector<uint8_t> file = Write(v);
    test::SweepAllocations([&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
      // A new picture for each call, so nothing from an earlier attempt is left in it.
      Picture p;
      const int r = BmpReadPicture(file.data(), file.size(), &p, errors);
      if (r) {
        *bytes = std::vector<uint8_t>(p.pixels.data(), p.pixels.data() + p.pixels.size());
        // The palette follows the pixels, so the bytes handed back cover everything the picture
        // holds in its two buffers.
        bytes->insert(bytes->end(), p.palette.data(), p.palette.data() + p.palette.size());
      }
      return r;
    });
  }
}
#endif

}  // namespace
}  // namespace norvane
