// DBM encoder and its LZSS compressor: every arrangement through the
// product decoder, re-encodes of members the fixture writer made, the
// refusals, and the compressor against a plain greedy parse.
#include "formats/dbm/dbm_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dbm_writer.h"
#include "core/error_context.h"
#include "formats/dbm/dbm.h"
#include "formats/dbm/dbm_expand.h"
#include "formats/dbm/lzss_compressor.h"
#include "formats/protocol/encoder_harness.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fx = fixtures;
using test::CopyPicture;
using test::DecodeWith;
using test::MakePicture;
using test::Message;
using test::Noise;
using test::OutputHolder;
using test::PictureDifference;

// The 16 colours of a 4-bit picture.
std::vector<uint8_t> Palette16() {
  // Three bytes for each entry, copied in this order into the four-byte palette entries below.
  static const uint8_t kColours[16][3] = {
      {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
      {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0},
      {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
      {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}};
  // Sixteen entries of four bytes; the fourth byte of each keeps the zero it is filled with here.
  std::vector<uint8_t> palette(64, 0);
  for (int i = 0; i < 16; ++i) std::memcpy(&palette[4 * i], kColours[i], 3);
  return palette;
}

// A picture like a game's: flat areas, gradients, noise and repeated
// strokes.
Picture Scene(uint32_t w, uint32_t h, uint32_t seed) {
  // Seeded, so the same arguments give the same picture again.
  Noise noise{seed};
  return MakePicture(w, h, 24, [&](uint32_t x, uint32_t y, uint8_t* p) {
    // Zones are 16 pixels wide and 8 high and step diagonally: x = 20, y = 9 gives (1 + 1) % 4 =
    // 2, the noisy one. A picture of at most 16 by 8 lies wholly in zone 0 and is one flat colour.
    const uint32_t zone = (x / 16 + y / 8) % 4;
    if (zone == 0) {
      p[0] = 30;
      p[1] = 60;
      p[2] = 90;
    } else if (zone == 1) {
      p[0] = static_cast<uint8_t>(x * 2);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>(x + y);
    } else if (zone == 2) {
      p[0] = noise.Next();
      // Follows the first channel, as neighbouring channels in real pictures do. The sum is at
      // most 127 + 31 = 158, so it does not wrap.
      p[1] = static_cast<uint8_t>(p[0] / 2 + noise.Next() / 8);
      p[2] = static_cast<uint8_t>(200 + noise.Next() % 8);
    } else {
      // White strokes on each fifth column and seventh row over a dark ground give repeats both
      // along a row and between rows.
      p[0] = p[1] = p[2] = static_cast<uint8_t>(((x % 5) == 0 || (y % 7) == 0) ? 255 : 16);
    }
  });
}

// Alpha goes through three columns in turn: 0, 255, then noise. Any width of at least 1 therefore
// has fully transparent pixels, which keeps the picture from passing as opaque; the colours are
// noise even there.
Picture Masked(uint32_t w, uint32_t h, uint32_t seed) {
  Noise noise{seed};
  return MakePicture(w, h, 32, [&](uint32_t x, uint32_t, uint8_t* p) {
    p[0] = noise.Next();
    p[1] = noise.Next();
    p[2] = noise.Next();
    p[3] = x % 3 == 0 ? 0 : (x % 3 == 1 ? 255 : noise.Next());
  });
}

Picture Sixteen(uint32_t w, uint32_t h, uint32_t seed) {
  Noise noise{seed};
  // The callback gives one entry number, 0 to 15, for each pixel, and the palette passed last
  // turns it into a colour.
  return MakePicture(
      w, h, 4,
      [&](uint32_t x, uint32_t, uint8_t* p) {
        // An odd width's last column is entry 0: the format has no room for it.
        p[0] = (w % 2 == 1 && x == w - 1) ? 0 : noise.Next() % 16;
      },
      Palette16());
}

// Encodes to memory and returns the file, or nothing when the encoder refuses. Callers tell
// failure by the empty result, and pass message to learn the reason.
std::vector<uint8_t> Encode(const DbmEncodeLayout& layout, const std::vector<Picture>& pictures,
                            std::string* message = nullptr) {
  OutputHolder out;
  ErrorContextHolder errors = test::MakeErrorContext();
  const int result = DbmEncode(out.stream, layout, pictures.data(),
                               static_cast<uint32_t>(pictures.size()), errors.get());
  // Read on success too, so a message left from an earlier call does not linger.
  if (message != nullptr) *message = Message(errors.get());
  if (!result) return {};
  return out.bytes();
}

// What the decoder makes of a 4-bit picture: its 16 entries.
Picture With16Entries(const Picture& p) { return CopyPicture(p); }

// Encodes each arrangement of data type, kind, table and pictures, and compares what the product
// decoder gives back with the input.
TEST(DbmEncoder, EveryArrangementDecodesToThePicturesEncoded) {
  const std::vector<uint8_t> table = [] {
    // Four leading bytes and two entries of 64. The 2 set at byte 2 agrees with the two entries
    // and with the two parts that follow the main picture in the case using this table.
    std::vector<uint8_t> t(4 + 64 * 2, 0);
    t[2] = 2;
    // Filled with varied bytes so that a table moved or cut on its way through the encoder would
    // not compare equal.
    for (size_t i = 4; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 13);
    return t;
  }();
  struct Case {
    const char* name;
    // May point into table above, which therefore has to outlive the cases.
    DbmEncodeLayout layout;
    std::vector<Picture> pictures;
    std::vector<uint8_t> tableItem;  // type 1: item 0
  };
  std::vector<Case> cases;
  {
    // Five pixels of three bytes make rows of 15, not a multiple of four, so a mistake in row
    // padding would shift the picture.
    Case c{"type 0, width 5", {}, {}, {}};
    c.pictures.push_back(Scene(5, 9, 1));
    cases.push_back(std::move(c));
  }
  {
    // The picture has 32 bits a pixel, and its alpha has to come back from the mask.
    Case c{"type 0 kind 4, alpha as a mask", {kDbmDataSingle, kDbmKindMasked}, {}, {}};
    c.pictures.push_back(Masked(7, 5, 2));
    cases.push_back(std::move(c));
  }
  {
    // The first picture is the main one and the next two are its parts.
    Case c{"type 1 with parts", {kDbmDataParts, 0, table.data(), static_cast<uint32_t>(table.size())},
           {}, table};
    c.pictures.push_back(Scene(40, 20, 3));
    c.pictures.push_back(Scene(3, 3, 4));
    c.pictures.push_back(Scene(9, 2, 5));
    cases.push_back(std::move(c));
  }
  {
    // Given no table, the encoder still writes one: the decoder is expected to list four zero
    // bytes as item 0.
    Case c{"type 1 without a table or parts", {kDbmDataParts, 0}, {}, {0, 0, 0, 0}};
    c.pictures.push_back(Scene(6, 6, 6));
    cases.push_back(std::move(c));
  }
  {
    // Type 4 takes exactly two pictures, an ordinary one and one of 16 colours. The second has
    // width 5, so its last column must be entry 0, which Sixteen sees to.
    Case c{"type 4, a 16-colour picture of odd width", {kDbmDataWith4Bit, 0}, {}, {}};
    c.pictures.push_back(Scene(8, 4, 7));
    c.pictures.push_back(Sixteen(5, 3, 8));
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> file = Encode(c.layout, c.pictures);
    ASSERT_FALSE(file.empty());
    const test::Decoded decoded = DecodeWith(DbmDecoderCreateFn, file);
    ASSERT_TRUE(decoded.recognised);
    // For type 1 the decoder lists the parts table as item 0, which moves picture k to item k + 1.
    const size_t first = c.tableItem.empty() ? 0 : 1;
    ASSERT_EQ(decoded.pictures.size(), c.pictures.size() + first);
    if (first == 1) {
      EXPECT_EQ(decoded.data[0], c.tableItem);
    }
    for (size_t k = 0; k < c.pictures.size(); ++k) {
      EXPECT_EQ(PictureDifference(With16Entries(c.pictures[k]), decoded.pictures[k + first]), "")
          << "picture " << k;
    }
  }
}

// DbmDefaultLayout picks the kind from the picture: 24 bits without alpha give kind 0, 32 bits
// with alpha give the masked kind.
TEST(DbmEncoder, DefaultLayoutKeepsAlphaAsAMask) {
  EXPECT_EQ(DbmDefaultLayout(Scene(2, 2, 1)).kind, 0);
  EXPECT_EQ(DbmDefaultLayout(Masked(4, 2, 1)).kind, kDbmKindMasked);
  EXPECT_EQ(DbmDefaultLayout(Masked(4, 2, 1)).dataType, kDbmDataSingle);
}

// ---- Re-encoding like an old member ----

fx::DbmPicture FixturePicture(uint16_t w, uint16_t h, uint32_t seed, bool stored = false) {
  // Source picture for the fixture writer, which builds files independently of the product
  // encoder. The pixels are raw bytes, three to a pixel.
  fx::DbmPicture p;
  p.width = w;
  p.height = h;
  Noise noise{seed};
  p.pixels.resize(size_t{w} * h * 3);
  // Runs of 7 zero bytes alternate with 14 of noise: bytes 0 to 6 are zero, 7 to 20 noise, 21 to
  // 27 zero again. That leaves matches to find and literals between them.
  for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = (i / 7) % 3 == 0 ? 0 : noise.Next();
  // Distinctive values in this and the fields below, which must survive re-encoding. The unedited
  // test compares whole files, so a field rebuilt from a default would show there.
  p.field0 = 0x1234;
  p.field8 = 0xCAFEBABE;
  p.block.method = stored ? fx::DbmMethod::kStored : fx::DbmMethod::kLzss;
  p.block.lzssMethodByte = 0x07;
  p.block.slack = 3;
  return p;
}

struct OldCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  std::vector<uint8_t> (*make)();
};

// Tests below pick entries by position: 0 is a type 0 member of 9 by 4 with a single picture, 3 is
// the type 1 member with two parts. Add new members at the end.
const OldCase kOldMembers[] = {
    {"type 0 with trailing bytes",
     [] {
       fx::DbmFileOptions o;
       o.trailing = {1, 2, 3, 4, 5};
       // Equal in number to the five trailing bytes, so the size declared in the file is off from
       // the default by just that much.
       o.declaredSizeDelta = -5;
       return fx::DbmBuildType0(FixturePicture(9, 4, 1), o);
     }},
    {"type 0 stored", [] { return fx::DbmBuildType0(FixturePicture(4, 4, 2, true)); }},
    {"type 0 kind 4 of odd height",
     [] {
       // The encoder stores a mask by doubling the height, which always gives an even number. Five
       // rows cannot come from it, yet a member like this must still be kept.
       fx::DbmPicture p = FixturePicture(6, 5, 3);
       p.kind = 4;
       return fx::DbmBuildType0(p);
     }},
    {"type 1 with parts",
     [] {
       // 128 bytes are two entries of 64, one for each of the two parts passed below.
       std::vector<uint8_t> entries(128);
       for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i);
       return fx::DbmBuildType1(FixturePicture(10, 6, 4), entries,
                                {FixturePicture(3, 2, 5), FixturePicture(4, 4, 6)}, {}, 0x9999);
     }},
    {"type 4",
     [] {
       fx::DbmPicture p4;
       p4.width = 6;
       p4.height = 3;
       // Two pixels share a byte, so 6 by 3 at 4 bits takes 3 bytes a row and 9 in all.
       p4.pixels = std::vector<uint8_t>(9, 0x5A);
       return fx::DbmBuildType4(FixturePicture(6, 3, 7), p4);
     }},
};

// Re-encodes on the basis of an old member. A null picture pointer keeps what the member holds in
// that place, and a null table keeps its parts table. The result is empty on refusal, as with
// Encode.
std::vector<uint8_t> Reencode(const std::vector<uint8_t>& old, const std::vector<const Picture*>& pictures,
                              std::string* message = nullptr,
                              const std::vector<uint8_t>* table = nullptr) {
  OutputHolder out;
  test::MemoryItem item(old);
  ErrorContextHolder errors = test::MakeErrorContext();
  const int result = DbmReencode(out.stream, item.stream(), item.size(), pictures.data(),
                                 static_cast<uint32_t>(pictures.size()),
                                 table != nullptr ? table->data() : nullptr,
                                 table != nullptr ? static_cast<uint32_t>(table->size()) : 0,
                                 errors.get());
  if (message != nullptr) *message = Message(errors.get());
  if (!result) return {};
  return out.bytes();
}

// The given pointers: none for data items (the parts table).
std::vector<const Picture*> PicturesOf(const test::Decoded& decoded) {
  // The pointers lead into decoded, which must stay alive and in place while they are used. The
  // list has one slot for each decoded item, data items included, because the re-encoder checks
  // the count.
  std::vector<const Picture*> given;
  for (size_t k = 0; k < decoded.pictures.size(); ++k) {
    given.push_back(decoded.data[k].empty() ? &decoded.pictures[k] : nullptr);
  }
  return given;
}

// An unedited member must come back identical, whether its pictures are handed in again or left
// out.
TEST(DbmEncoder, UneditedMembersComeBackByteForByte) {
  for (const OldCase& c : kOldMembers) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> old = c.make();
    const test::Decoded decoded = DecodeWith(DbmDecoderCreateFn, old);
    ASSERT_TRUE(decoded.recognised);
    // Here the pictures are given but equal to the old ones. The old blocks carry the fixture
    // writer's own method byte and slack, so the files can only match if those blocks are taken
    // over and not compressed anew.
    EXPECT_EQ(Reencode(old, PicturesOf(decoded)), old);
    // Null in every slot asks for the whole member to be kept.
    EXPECT_EQ(Reencode(old, std::vector<const Picture*>(decoded.pictures.size(), nullptr)), old);
  }
}

// Changes one byte of one picture and checks both sides: the edit must arrive, while the data
// type, the first picture's information and the other items stay as they were.
TEST(DbmEncoder, EditedPicturesGetNewBlocksInTheirOldInformation) {
  for (const OldCase& c : kOldMembers) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> old = c.make();
    const test::Decoded decoded = DecodeWith(DbmDecoderCreateFn, old);
    ASSERT_TRUE(decoded.recognised);
    std::vector<const Picture*> given = PicturesOf(decoded);
    // The last item is the second part for type 1, the 4-bit picture for type 4, and the sole
    // picture for type 0.
    const size_t last = given.size() - 1;
    // A copy, so that decoded still holds the unedited picture.
    Picture edited = CopyPicture(decoded.pictures[last]);
    if (edited.bitCount == 4) {
      // Changes the upper four bits alone, turning 0x5A into 0x6A. Any four-bit value is a valid
      // entry, so the picture still fits the 16 colours.
      edited.pixels.data()[0] = static_cast<uint8_t>(edited.pixels.data()[0] ^ 0x30);
    } else {
      // XOR with a value other than zero changes the byte whatever it was, so the edit cannot turn
      // out to be none.
      edited.pixels.data()[1] = static_cast<uint8_t>(edited.pixels.data()[1] ^ 0x77);
    }
    given[last] = &edited;
    const std::vector<uint8_t> file = Reencode(old, given);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[2], old[2]) << "data type";
    // The first picture's information (the fields no reader looks at) stays.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 8, file.begin() + 20),
              std::vector<uint8_t>(old.begin() + 8, old.begin() + 20));
    const test::Decoded again = DecodeWith(DbmDecoderCreateFn, file);
    ASSERT_TRUE(again.recognised);
    ASSERT_EQ(again.pictures.size(), decoded.pictures.size());
    for (size_t k = 0; k < again.pictures.size(); ++k) {
      // A data item has no picture to compare; its bytes must be unchanged.
      if (!decoded.data[k].empty()) {
        EXPECT_EQ(again.data[k], decoded.data[k]);
        continue;
      }
      // The edited item is held against the edit, the others against the first decoding, which
      // catches a new block that disturbs its neighbours.
      EXPECT_EQ(PictureDifference(k == last ? edited : decoded.pictures[k], again.pictures[k]), "")
          << "item " << k;
    }
  }
}

// The pictures are passed unedited, so the new table is the one change asked for.
TEST(DbmEncoder, APartsTableGivenReplacesTheOldOne) {
  const std::vector<uint8_t> old = kOldMembers[3].make();
  const test::Decoded decoded = DecodeWith(DbmDecoderCreateFn, old);
  std::vector<uint8_t> table = decoded.data[0];
  // Beyond the four leading bytes, this is byte 6 of the first entry, which the fixture set to 6.
  // The table's length and its leading bytes stay as they were.
  table[10] = 0xEE;
  const std::vector<uint8_t> file = Reencode(old, PicturesOf(decoded), nullptr, &table);
  const test::Decoded again = DecodeWith(DbmDecoderCreateFn, file);
  ASSERT_TRUE(again.recognised);
  EXPECT_EQ(again.data[0], table);
}

// Each case breaks a single rule, and the exact message is compared so that a refusal for another
// reason does not pass.
TEST(DbmEncoder, RefusalsNameWhatDoesNotFit) {
  std::string message;
  struct Case {
    const char* name;
    DbmEncodeLayout layout;
    std::vector<Picture> (*pictures)();
    const char* message;
  };
  const Case cases[] = {
      {"alpha into a picture without a mask", {},
       [] {
         std::vector<Picture> v;
         // The layout is empty, so there is no mask to put the alpha in, and column 0 of this
         // picture is fully transparent.
         v.push_back(Masked(3, 3, 1));
         return v;
       },
       "透明度を持つ画像は格納できない(DBMエンコード)"},
      {"a colour outside the 16", {kDbmDataWith4Bit, 0},
       [] {
         std::vector<Picture> v;
         v.push_back(Scene(4, 4, 1));
         // No colour of the palette has 7 as its first byte; the values there are 0x00, 0x80, 0xC0
         // and 0xFF.
         v.push_back(MakePicture(4, 4, 24, [](uint32_t, uint32_t, uint8_t* p) { p[0] = 7; }));
         return v;
       },
       "16色パレットにない色がある(DBMエンコード)"},
      {"an odd width whose last column is not black", {kDbmDataWith4Bit, 0},
       [] {
         std::vector<Picture> v;
         v.push_back(Scene(3, 2, 1));
         // All pixels are entry 15, the last column of the odd width included. With width 4 this
         // picture would have its full columns.
         v.push_back(MakePicture(
             3, 2, 4, [](uint32_t, uint32_t, uint8_t* p) { p[0] = 15; }, Palette16()));
         return v;
       },
       "奇数幅の画像の右端の列は黒しか格納できない(DBMエンコード)"},
      {"one picture for type 4", {kDbmDataWith4Bit, 0},
       [] {
         std::vector<Picture> v;
         // Type 4 needs a second picture, the one of 16 colours.
         v.push_back(Scene(3, 2, 1));
         return v;
       },
       "画像の数が合わない(DBMエンコード)"},
      {"a masked picture too high to double", {kDbmDataSingle, kDbmKindMasked},
       [] {
         std::vector<Picture> v;
         // Doubled for the mask, 40000 rows become 80000, past the 65535 a 16-bit height can hold.
         v.push_back(Masked(1, 40000, 1));
         return v;
       },
       "画像の大きさが格納できない(DBMエンコード)"},
      {"a data type the decoder does not read", {3, 0},
       [] {
         std::vector<Picture> v;
         v.push_back(Scene(3, 2, 1));
         return v;
       },
       "未対応のデータタイプ(DBMエンコード)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Encode(c.layout, c.pictures(), &message).empty());
    EXPECT_EQ(message, c.message);
  }
  const std::vector<uint8_t> old = kOldMembers[0].make();
  // The old member's picture is 9 by 4, so only the width is wrong.
  const Picture wrong = Scene(8, 4, 1);
  EXPECT_TRUE(Reencode(old, {&wrong}, &message).empty());
  EXPECT_EQ(message, "画像の大きさが元と違う(DBMエンコード)");
  // The member holds one picture. Two slots are refused even though both are null and ask for no
  // change.
  EXPECT_TRUE(Reencode(old, {nullptr, nullptr}, &message).empty());
  EXPECT_EQ(message, "画像の数が合わない(DBMエンコード)");
  // Begins with the letters DM but goes on unlike a DBM member, so the old file itself is refused
  // before any picture matters.
  EXPECT_TRUE(Reencode({'D', 'M', 9, 0}, {nullptr}, &message).empty());
  EXPECT_EQ(message, "元のメンバーがDBMではない(DBMエンコード)");
}

// ---- The compressor ----

// The plain greedy parse the compressor must never lose to: at every step
// the longest match over the 4096 bytes behind (the window's zeros
// included), found by looking at every one of them.
size_t GreedySize(const std::vector<uint8_t>& data) {
  // The 4096 zeros put in front play the part of the window before any input, so a match in them
  // needs no special case.
  std::vector<uint8_t> history(4096, 0);
  history.insert(history.end(), data.begin(), data.end());
  size_t elements = 0;
  size_t bytes = 0;
  for (size_t i = 4096; i < history.size();) {
    // 18 is the longest match, and near the end no match may run past the data.
    const size_t limit = std::min<size_t>(18, history.size() - i);
    size_t best = 0;
    // Distances start at 1, so a match may overlap the bytes it produces: a run of one value is
    // matched from the byte just before it. The search stops early once a match reaches the limit.
    for (size_t d = 1; d <= 4096 && best < limit; ++d) {
      size_t n = 0;
      while (n < limit && history[i - d + n] == history[i + n]) ++n;
      best = std::max(best, n);
    }
    ++elements;
    // A match costs two bytes and a literal one, so a match has to cover at least three bytes to
    // be taken.
    if (best >= 3) {
      bytes += 2;
      i += best;
    } else {
      bytes += 1;
      ++i;
    }
  }
  // Adds one flag bit per element, rounded up to whole bytes. For 10000 zeros that is 555 matches
  // of 18 and one of 10: 556 elements, 1112 bytes, and 70 bytes of flags, 1182 in all.
  return bytes + (elements + 7) / 8;
}

// Puts a block header before a bare payload so that the product's DbmExpand can read it, and
// checks that the expansion fills size bytes and uses up the block.
std::vector<uint8_t> Expand(const std::vector<uint8_t>& payload, uint32_t size) {
  std::vector<uint8_t> block(9 + payload.size());
  block[0] = 1;
  // The length counts the two four-byte fields along with the payload but not the method byte: a
  // payload of 100 gives 108 in a block of 109.
  const auto length = static_cast<uint32_t>(payload.size() + 8);
  std::memcpy(&block[1], &length, 4);
  std::memcpy(&block[5], &size, 4);
  std::memcpy(block.data() + 9, payload.data(), payload.size());
  std::vector<uint8_t> out(size);
  uint32_t used = 0;
  int fatal = 0;
  const uint32_t produced = DbmExpand(out.data(), size, block.data(), 0,
                                      static_cast<uint32_t>(block.size()), &used, &fatal);
  EXPECT_EQ(produced, size);
  // A payload with bytes left over would expand correctly and still be too long, so the amount
  // used is checked as well.
  EXPECT_EQ(used, block.size()) << "every payload byte is used";
  return out;
}

// Compresses in one call; the payload has no block header, which Expand adds.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& data) {
  MemBuffer out;
  ErrorContextHolder errors = test::MakeErrorContext();
  EXPECT_EQ(LzssCompress(data.data(), static_cast<uint32_t>(data.size()), &out, errors.get()), 1);
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

std::vector<uint8_t> Bytes(const Picture& p) {
  std::vector<uint8_t> v;
  // Takes 3 * width bytes of each row and so leaves out any row padding. Of a 32-bit picture this
  // is the first three quarters of the row, alpha bytes included: 120 of 160 bytes at width 40.
  // That will do, as the bytes serve merely as compressor input.
  for (uint32_t y = 0; y < p.height; ++y) v.insert(v.end(), p.Row(y), p.Row(y) + 3 * p.width);
  return v;
}

std::vector<uint8_t> NoiseBytes(size_t size, uint32_t seed) {
  Noise noise{seed};
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = noise.Next();
  return bytes;
}

std::vector<uint8_t> Joined(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const std::vector<uint8_t>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Holds each input to three rules: the payload is no longer than the greedy parse, no longer than
// LzssBound, and expands back to the input.
TEST(LzssCompressor, ExpandsBackAndIsNeverLongerThanAGreedyParse) {
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
  };
  std::vector<Case> cases;
  cases.push_back({"a game-like scene", Bytes(Scene(96, 64, 1))});
  cases.push_back({"another scene", Bytes(Scene(61, 37, 2))});
  cases.push_back({"noise", Bytes(Masked(40, 40, 3))});
  cases.push_back({"incompressible bytes", NoiseBytes(6000, 4)});
  // The very first match already has its source in the zeros the window starts with.
  cases.push_back({"zeros, matched in the window's first zeros", std::vector<uint8_t>(10000, 0)});
  cases.push_back({"one byte", {42}});
  // Two zeros do match the window but are shorter than the least match of 3, so they go out as two
  // literals and a byte of flags, 3 bytes together.
  cases.push_back({"two bytes", {0, 0}});
  std::vector<uint8_t> periodic;
  // With a period of 6, a match of 18 copies bytes that it has itself just produced.
  for (int i = 0; i < 9000; ++i) periodic.push_back(static_cast<uint8_t>("abcabd"[i % 6]));
  cases.push_back({"a short period, matches overlapping their source", periodic});
  // The second copy lies 4096 bytes after the first, the greatest distance a match can reach.
  // Noise leaves no nearer copy to fall back on.
  const std::vector<uint8_t> block = NoiseBytes(4096, 5);
  cases.push_back({"a repeat exactly 4096 bytes back, the window's far end", Joined({block, block})});
  // One byte more and the source has just left the window; a match taken there would expand to the
  // wrong bytes.
  const std::vector<uint8_t> longer = NoiseBytes(4097, 6);
  cases.push_back({"a repeat 4097 bytes back, just beyond the window", Joined({longer, longer})});
  // Runs of one byte as long as the longest match, and a byte either side.
  for (size_t run : {17, 18, 19, 36, 37, 300}) {
    cases.push_back({"runs of one byte, " + std::to_string(run) + " long",
                     Joined({NoiseBytes(50, 7), std::vector<uint8_t>(run, 0xAB), NoiseBytes(9, 8),
                             std::vector<uint8_t>(run, 0xAB), std::vector<uint8_t>(run, 0xCD)})});
  }
  // A repeat that the input's end cuts at every length up to past the
  // longest match.
  const std::vector<uint8_t> source = NoiseBytes(40, 9);
  // The repeat's source is 70 bytes back. Tails of 0 to 2 bytes are too short to match, and 19 and
  // 20 are longer than one match can cover.
  for (size_t tail = 0; tail <= 20; ++tail) {
    cases.push_back({"a repeat cut by the end after " + std::to_string(tail) + " bytes",
                     Joined({source, NoiseBytes(30, 10),
                             std::vector<uint8_t>(source.begin(),
                                                  source.begin() + static_cast<ptrdiff_t>(tail))})});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> payload = Compress(c.data);
    EXPECT_LE(payload.size(), GreedySize(c.data));
    EXPECT_LE(payload.size(), LzssBound(c.data.size()));
    EXPECT_EQ(Expand(payload, static_cast<uint32_t>(c.data.size())), c.data);
  }
}

// An input larger than the compressor's chunk of 256 KiB: repeats of a
// scene's rows cross each chunk's end.
std::vector<uint8_t> LargeInput() {
  std::vector<uint8_t> data = Bytes(Scene(400, 500, 11));  // 600,000 bytes
  const std::vector<uint8_t> noise = NoiseBytes(3000, 12);
  // The noise covers bytes 260644 to 263643 and so lies across the end of the first chunk at
  // 262144, with incompressible data on both sides of it.
  std::copy(noise.begin(), noise.end(), data.begin() + (1 << 18) - 1500);
  return data;
}

// Feeds the same data in different pieces and asks for the same bytes each time, so the payload
// may not depend on where the Put calls happen to split the input.
TEST(LzssCompressor, InputInPiecesOfAnySizeGivesTheSamePayload) {
  const std::vector<uint8_t> data = LargeInput();
  const std::vector<uint8_t> whole = Compress(data);
  EXPECT_EQ(Expand(whole, static_cast<uint32_t>(data.size())), data);
  // At most 60 percent of 600,000 bytes, that is less than 360,000.
  EXPECT_LT(whole.size(), data.size() * 6 / 10) << "matches found across the chunks";
  // Single bytes, a size that does not divide the chunk, the window's own size, one byte past 64
  // KiB, and a piece larger than a whole chunk.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{65537}, size_t{300000}}) {
    // A hint of 0 stands for a size not known beforehand; it must not change the result.
    for (uint64_t hint : {uint64_t{0}, uint64_t{data.size()}}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + ", size told " + std::to_string(hint));
      ErrorContextHolder errors = test::MakeErrorContext();
      EncoderBytes payload("", "", ~uint64_t{0});
      LzssCompressor compressor;
      // Begin comes first, then any number of Put calls, then Finish; the payload is read after
      // Finish, once what was still held back has been written.
      ASSERT_EQ(compressor.Begin(&payload, hint, errors.get()), 1);
      for (size_t at = 0; at < data.size(); at += piece) {
        // The last piece may be shorter: pieces of 65537 leave 10167 bytes for the tenth.
        const size_t n = std::min(piece, data.size() - at);
        ASSERT_EQ(compressor.Put(data.data() + at, n, errors.get()), 1);
      }
      ASSERT_EQ(compressor.Finish(errors.get()), 1);
      std::vector<uint8_t> bytes(static_cast<size_t>(payload.size()));
      payload.CopyTo(bytes.data());
      EXPECT_EQ(bytes, whole);
    }
  }
  // A size told too small only makes the chunks smaller.
  ErrorContextHolder errors = test::MakeErrorContext();
  EncoderBytes payload("", "", ~uint64_t{0});
  LzssCompressor compressor;
  // 1000 bytes are promised and 600,000 follow. Smaller chunks may lead to another parse, so the
  // result is checked by expanding it and not against the payload made above.
  ASSERT_EQ(compressor.Begin(&payload, 1000, errors.get()), 1);
  ASSERT_EQ(compressor.Put(data.data(), data.size(), errors.get()), 1);
  ASSERT_EQ(compressor.Finish(errors.get()), 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(payload.size()));
  payload.CopyTo(bytes.data());
  EXPECT_EQ(Expand(bytes, static_cast<uint32_t>(data.size())), data);
}

// A null pointer is accepted with length 0, and no stray flag byte may be written.
TEST(LzssCompressor, EmptyInputIsAnEmptyPayload) {
  MemBuffer out;
  ErrorContextHolder errors = test::MakeErrorContext();
  EXPECT_EQ(LzssCompress(nullptr, 0, &out, errors.get()), 1);
  EXPECT_EQ(out.size(), 0u);
}

#ifdef NORVANE_TEST_SEAMS
// The picture is laid out and compressed a few rows at a time: what the
// encoder holds besides the picture is its output and a bounded work area,
// never a copy of the picture.
TEST(DbmEncoder, EncodingHoldsTheOutputAndNoCopyOfThePicture) {
  // The fixed part of the allowance, 3 MiB or 3,145,728 bytes, whatever the picture's size.
  constexpr uint64_t kWork = uint64_t{3} << 20;
  const Picture plain = Scene(1200, 800, 1);   // 2.9 MB of pixels
  const Picture masked = Masked(1000, 700, 2);  // 2.8 MB, 4.2 MB as stored
  for (const Picture* picture : {&plain, &masked}) {
    SCOPED_TRACE(picture->bitCount);
    OutputHolder out;
    ErrorContextHolder errors = test::MakeErrorContext();
    // The peak is reset and the live bytes are read just before the call. The picture already
    // exists then, so the subtraction leaves what encoding added.
    MemSeamResetPeak();
    const uint64_t before = MemSeamLiveBytes();
    ASSERT_EQ(DbmEncode(out.stream, DbmDefaultLayout(*picture), picture, 1, errors.get()), 1);
    const uint64_t held = MemSeamPeakBytes() - before;
    // The other part grows with the output: 4,000,000 bytes of output allow 5,000,000 on top of
    // the fixed part.
    EXPECT_LE(held, out.bytes().size() * 5 / 4 + kWork) << "output " << out.bytes().size();
  }
}

TEST(DbmEncoder, EveryFailedAllocationIsReported) {
  std::vector<Picture> pictures;
  pictures.push_back(Scene(20, 10, 1));
  pictures.push_back(Scene(5, 5, 2));
  const std::vector<uint8_t> old = kOldMembers[3].make();
  // 3 by 2 is the size of the old member's first part; any other size would be refused before the
  // new block is made.
  const Picture edited = Scene(3, 2, 9);
  // Each operation makes its own output and captures the pictures by reference without changing
  // them, so it can be run over and over with the same result.
  const std::vector<test::SweptOp> ops = {
      [&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
        OutputHolder out;
        const int r = DbmEncode(out.stream, {kDbmDataParts, 0}, pictures.data(), 2, errors);
        *bytes = out.bytes();
        return r;
      },
      [&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
        OutputHolder out;
        test::InputHolder item(old);
        // One slot for each of the member's four items: the table, the main picture and two parts.
        // Only the first part is replaced, so the run goes through both keeping old blocks and
        // making a new one.
        const Picture* given[] = {nullptr, nullptr, &edited, nullptr};
        const int r = DbmReencode(out.stream, item.stream, item.size(), given, 4, nullptr, 0, errors);
        *bytes = out.bytes();
        return r;
      },
  };
  for (const test::SweptOp& op : ops) test::SweepAllocations(op);
}
#endif

}  // namespace
}  // namespace norvane
