// ABM encoder: every type code through the product decoder, the re-encode
// of members made by the independent fixture writer (unedited ones come
// back byte for byte, edited ones keep what the conversion does not read),
// and the refusals with their messages.
#include "formats/abm/abm_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "core/error_context.h"
#include "formats/abm/abm.h"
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

std::vector<uint8_t> GreyPalette(uint32_t count) {
  std::vector<uint8_t> palette(size_t{count} * 4, 0);
  for (uint32_t i = 0; i < count; ++i) {
    palette[4 * i] = static_cast<uint8_t>(i);
    palette[4 * i + 1] = static_cast<uint8_t>(255 - i);
    palette[4 * i + 2] = static_cast<uint8_t>(i * 7);
  }
  return palette;
}

// 24 bits, noisy, with flat stretches that runs can take.
Picture Colour(uint32_t w, uint32_t h, uint32_t seed) {
  Noise noise{seed};
  return MakePicture(w, h, 24, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const bool flat = (x / 3 + y) % 4 == 0;
    p[0] = flat ? 40 : noise.Next();
    p[1] = flat ? 0 : noise.Next();
    p[2] = flat ? 200 : noise.Next();
  });
}

// 32 bits with every kind of alpha: transparent (red 0, as the format
// stores it), opaque and in between.
Picture Alpha(uint32_t w, uint32_t h, uint32_t seed) {
  Noise noise{seed};
  return MakePicture(w, h, 32, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const uint32_t k = (x + 3 * y) % 7;
    p[0] = k == 1 ? 0 : noise.Next();
    p[1] = noise.Next();
    p[2] = noise.Next();
    p[3] = k < 2 ? 0 : (k < 4 ? 255 : static_cast<uint8_t>(1 + noise.Next() % 254));
    if (p[3] == 0) p[2] = 0;
  });
}

// 32 bits over few colours; transparent pixels black, as 0xF8 holds them.
Picture FewColoursAlpha(uint32_t w, uint32_t h, uint32_t seed) {
  Noise noise{seed};
  return MakePicture(w, h, 32, [&](uint32_t x, uint32_t y, uint8_t* p) {
    const uint8_t c = static_cast<uint8_t>(noise.Next() % 200);
    p[0] = c;
    p[1] = static_cast<uint8_t>(c * 3);
    p[2] = static_cast<uint8_t>(255 - c);
    const uint32_t k = (x * 5 + y) % 6;
    p[3] = k == 0 ? 0 : (k < 3 ? 255 : static_cast<uint8_t>(k * 40));
    if (p[3] == 0) p[0] = p[1] = p[2] = 0;
  });
}

Picture Indexed(uint32_t w, uint32_t h, uint32_t seed) {
  Noise noise{seed};
  return MakePicture(
      w, h, 8, [&](uint32_t, uint32_t, uint8_t* p) { p[0] = noise.Next(); }, GreyPalette(256));
}

// A frame over base: its left half changed, the rest base's.
Picture Overlay(const Picture& base, uint32_t seed) {
  Picture frame = CopyPicture(base);
  Noise noise{seed};
  for (uint32_t y = 0; y < frame.height; ++y) {
    uint8_t* row = frame.pixels.data() + frame.Stride() * y;
    for (uint32_t x = 0; x < frame.width / 2; ++x) {
      row[3 * x] = noise.Next();
      row[3 * x + 1] = 0;
      row[3 * x + 2] = noise.Next();
    }
  }
  return frame;
}

// What the decoder gives for a picture: 8-bit pictures with the 256
// entries of their palette, the others as they are.
Picture AsDecoded(const Picture& picture) {
  Picture expected = CopyPicture(picture);
  if (picture.bitCount == 8 && picture.PaletteCount() < 256) {
    std::vector<uint8_t> palette(1024, 0);
    std::memcpy(palette.data(), picture.palette.data(), picture.palette.size());
    expected.palette.Reset();
    EXPECT_TRUE(expected.palette.Allocate(1024));
    std::memcpy(expected.palette.data(), palette.data(), 1024);
  }
  return expected;
}

std::vector<uint8_t> Encode(uint8_t type, const std::vector<Picture>& pictures,
                            std::string* message = nullptr) {
  OutputHolder out;
  ErrorContextHolder errors = test::MakeErrorContext();
  const int result = AbmEncode(out.stream, type, pictures.data(),
                               static_cast<uint32_t>(pictures.size()), errors.get());
  if (message != nullptr) *message = Message(errors.get());
  if (!result) return {};
  EXPECT_FALSE(ErrorContextHasError(errors.get()));
  return out.bytes();
}

// ---- Every type code through the decoder ----

struct RoundTripCase {
  const char* name;
  uint8_t type;
  std::vector<Picture> (*pictures)();
};

std::vector<Picture> One(Picture p) {
  std::vector<Picture> v;
  v.push_back(std::move(p));
  return v;
}

const RoundTripCase kRoundTrips[] = {
    {"008 palette, width 5", 0x08, [] { return One(Indexed(5, 4, 1)); }},
    {"008 from true colour", 0x08,
     [] {
       return One(MakePicture(7, 3, 24, [](uint32_t x, uint32_t y, uint8_t* p) {
         p[0] = static_cast<uint8_t>(x * 30);
         p[1] = static_cast<uint8_t>(y * 50);
         p[2] = 9;
       }));
     }},
    {"018 width 5", 0x18, [] { return One(Colour(5, 6, 2)); }},
    {"020 alpha", 0x20, [] { return One(Alpha(37, 9, 3)); }},
    {"0F8 alpha over a palette", 0xF8, [] { return One(FewColoursAlpha(29, 11, 4)); }},
    {"003 three frames", 0x03,
     [] {
       std::vector<Picture> v;
       for (uint32_t k = 0; k < 3; ++k) v.push_back(Alpha(13, 7, 10 + k));
       return v;
     }},
    {"002 images of their own sizes", 0x02,
     [] {
       std::vector<Picture> v;
       v.push_back(Alpha(13, 7, 20));
       v.push_back(Alpha(3, 30, 21));
       v.push_back(Alpha(1, 5, 22));
       return v;
     }},
    {"001 frames laid over frame 0", 0x01,
     [] {
       std::vector<Picture> v;
       v.push_back(Colour(11, 5, 30));
       v.push_back(Overlay(v[0], 31));
       v.push_back(CopyPicture(v[0]));
       v.push_back(Colour(11, 5, 32));
       return v;
     }},
    // Run codes are made a few rows at a time; these hold many times the
    // elements coded at once, and rows longer than them.
    {"020 larger than the run coder holds", 0x20, [] { return One(Alpha(400, 200, 40)); }},
    {"020 rows longer than the run coder holds", 0x20, [] { return One(Alpha(30000, 3, 41)); }},
    {"0F8 larger than the run coder holds", 0xF8, [] { return One(FewColoursAlpha(300, 250, 42)); }},
    {"001 frames larger than the run coder holds", 0x01,
     [] {
       std::vector<Picture> v;
       v.push_back(Colour(300, 100, 43));
       v.push_back(Overlay(v[0], 44));
       return v;
     }},
};

TEST(AbmEncoder, EveryTypeDecodesToThePicturesEncoded) {
  for (const RoundTripCase& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    const std::vector<Picture> pictures = c.pictures();
    const std::vector<uint8_t> file = Encode(c.type, pictures);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[28], c.type);
    const test::Decoded decoded = DecodeWith(AbmDecoderCreateFn, file);
    ASSERT_TRUE(decoded.recognised);
    ASSERT_EQ(decoded.pictures.size(), pictures.size());
    for (size_t k = 0; k < pictures.size(); ++k) {
      Picture expected = AsDecoded(pictures[k]);
      // True colour into a palette type: the decoder gives indexes, so
      // compare colours.
      if (c.type == 0x08 && pictures[k].bitCount != 8) {
        const Picture& got = decoded.pictures[k];
        ASSERT_EQ(got.bitCount, 8u);
        for (uint32_t y = 0; y < got.height; ++y) {
          for (uint32_t x = 0; x < got.width; ++x) {
            const uint8_t* entry = got.palette.data() + 4 * got.Row(y)[x];
            EXPECT_EQ(std::memcmp(entry, pictures[k].Row(y) + 3 * x, 3), 0) << x << "," << y;
          }
        }
        continue;
      }
      EXPECT_EQ(PictureDifference(expected, decoded.pictures[k]), "") << "item " << k;
    }
  }
}

TEST(AbmEncoder, DefaultTypeFollowsThePicture) {
  EXPECT_EQ(AbmDefaultType(Colour(3, 3, 1)), 0x18);
  EXPECT_EQ(AbmDefaultType(Alpha(3, 3, 1)), 0x20);
  EXPECT_EQ(AbmDefaultType(Indexed(3, 3, 1)), 0x08);
  // A fourth byte that never varies is no alpha, as the output stage reads it.
  EXPECT_EQ(AbmDefaultType(MakePicture(3, 3, 32, [](uint32_t, uint32_t, uint8_t* p) {
              p[0] = 5;
              p[3] = 0;
            })),
            0x18);
}

// ---- Re-encoding like an old member ----

std::vector<uint8_t> Reencode(const std::vector<uint8_t>& old, const std::vector<const Picture*>& pictures,
                              std::string* message = nullptr) {
  OutputHolder out;
  test::MemoryItem item(old);
  ErrorContextHolder errors = test::MakeErrorContext();
  const int result = AbmReencode(out.stream, item.stream(), item.size(), pictures.data(),
                                 static_cast<uint32_t>(pictures.size()), errors.get());
  if (message != nullptr) *message = Message(errors.get());
  uint64_t position = 1;
  EXPECT_TRUE(StreamTell(item.stream(), &position));
  EXPECT_EQ(position, 0u) << "the old member's stream is put back";
  if (!result) return {};
  return out.bytes();
}

// Old members as the fixture writer makes them, with gaps, trailing bytes,
// negative heights and table blocks where the layout has them.
struct OldCase {
  const char* name;
  std::vector<uint8_t> (*make)();
};

fx::AbmPicture FixturePicture(uint32_t w, uint32_t h, uint32_t seed, bool alpha) {
  return fx::AbmPatternPicture(w, h, seed, alpha);
}

const OldCase kOldMembers[] = {
    {"008 top-down with gap and trailing bytes",
     [] { return fx::AbmWrite008(fx::AbmPatternIndexed(6, 5, 1, false), {3, 5, true}); }},
    {"018 with gap", [] { return fx::AbmWrite018(FixturePicture(5, 4, 2, false), {7, 2, false}); }},
    {"020", [] { return fx::AbmWrite020(FixturePicture(9, 6, 3, true), {0, 4, false}); }},
    {"0F8", [] { return fx::AbmWrite0F8(fx::AbmPatternIndexed(8, 5, 4, true), {2, 0, false}); }},
    {"003 with a table block",
     [] {
       return fx::AbmWrite003({FixturePicture(6, 4, 5, true), FixturePicture(6, 4, 6, true)}, 5);
     }},
    {"002 placed images",
     [] {
       return fx::AbmWrite002({{2, 1, FixturePicture(3, 2, 7, true)}, {0, 0, FixturePicture(4, 4, 8, true)}},
                              3);
     }},
    {"001 overlays",
     [] {
       return fx::AbmWrite001(FixturePicture(7, 3, 9, false),
                              {FixturePicture(7, 3, 10, true), FixturePicture(7, 3, 11, true)}, 2);
     }},
};

TEST(AbmEncoder, UneditedMembersComeBackByteForByte) {
  for (const OldCase& c : kOldMembers) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> old = c.make();
    const test::Decoded decoded = DecodeWith(AbmDecoderCreateFn, old);
    ASSERT_TRUE(decoded.recognised);
    std::vector<const Picture*> given;
    for (const Picture& p : decoded.pictures) given.push_back(&p);
    EXPECT_EQ(Reencode(old, given), old) << "every picture given";
    std::vector<const Picture*> none(decoded.pictures.size(), nullptr);
    EXPECT_EQ(Reencode(old, none), old) << "none given";
  }
}

TEST(AbmEncoder, EditedMembersKeepTheirLayoutAndShowTheEdit) {
  for (const OldCase& c : kOldMembers) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> old = c.make();
    test::Decoded decoded = DecodeWith(AbmDecoderCreateFn, old);
    ASSERT_TRUE(decoded.recognised);
    // The last item gets one pixel of another colour (from its palette
    // where it has one, with alpha as the encoding holds it).
    const size_t last = decoded.pictures.size() - 1;
    Picture edited = CopyPicture(decoded.pictures[last]);
    uint8_t* pixel = edited.pixels.data();
    if (edited.bitCount == 8) {
      pixel[0] = static_cast<uint8_t>(pixel[0] + 1);
    } else if (old[28] == 0xF8) {
      // A colour the palette has: the pixel's right neighbour's, opaque.
      std::memcpy(pixel, pixel + 4, 3);
      pixel[3] = 255;
      if (pixel[4 + 3] == 0) std::memset(pixel, 0, 4);
    } else {
      pixel[1] = static_cast<uint8_t>(pixel[1] ^ 0x5A);
    }
    std::vector<const Picture*> given(decoded.pictures.size(), nullptr);
    given[last] = &edited;
    const std::vector<uint8_t> file = Reencode(old, given);
    ASSERT_FALSE(file.empty());
    // The header bytes the conversion does not read stay; so does the file
    // size field's meaning.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 6, file.begin() + 10),
              std::vector<uint8_t>(old.begin() + 6, old.begin() + 10));
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 14, file.begin() + 54),
              std::vector<uint8_t>(old.begin() + 14, old.begin() + 54));
    const test::Decoded again = DecodeWith(AbmDecoderCreateFn, file);
    ASSERT_TRUE(again.recognised);
    ASSERT_EQ(again.pictures.size(), decoded.pictures.size());
    for (size_t k = 0; k < again.pictures.size(); ++k) {
      const Picture& expected = k == last ? edited : decoded.pictures[k];
      EXPECT_EQ(PictureDifference(expected, again.pictures[k]), "") << "item " << k;
    }
  }
}

TEST(AbmEncoder, PlacedImagesKeepTheirMarginsWhileNothingShowsInThem) {
  const std::vector<uint8_t> old = fx::AbmWrite002({{2, 1, FixturePicture(3, 2, 7, true)}}, 0);
  const test::Decoded decoded = DecodeWith(AbmDecoderCreateFn, old);
  ASSERT_TRUE(decoded.recognised);
  const uint32_t offset = 66 + 4;  // the one image's placement header
  struct Case {
    const char* name;
    uint32_t x;  // the pixel edited, from the bottom left
    uint32_t y;
    uint32_t left;  // the margins written
    uint32_t top;
  };
  // The canvas is 5 x 3: two empty columns on the left, one empty row on top.
  const Case cases[] = {
      {"a coded pixel", 4, 0, 2, 1},
      {"a pixel in the left margin", 0, 0, 0, 0},
      {"a pixel in the top row", 4, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture edited = CopyPicture(decoded.pictures[0]);
    uint8_t* pixel = edited.pixels.data() + edited.Stride() * c.y + 4 * c.x;
    pixel[0] = 10;
    pixel[1] = 20;
    pixel[2] = 30;
    pixel[3] = 255;
    const std::vector<uint8_t> file = Reencode(old, {&edited});
    ASSERT_GE(file.size(), offset + 17);
    EXPECT_EQ(fx::AbmPlacementHeader(c.left, c.top, 5 - c.left, 3 - c.top),
              std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + 17));
    const test::Decoded again = DecodeWith(AbmDecoderCreateFn, file);
    ASSERT_TRUE(again.recognised);
    EXPECT_EQ(PictureDifference(edited, again.pictures[0]), "");
  }
}

// ---- Refusals ----

struct RefusalCase {
  const char* name;
  uint8_t type;
  std::vector<Picture> (*pictures)();
  const char* message;
};

const RefusalCase kRefusals[] = {
    {"more than 256 colours for a palette type", 0x08,
     [] {
       return One(MakePicture(300, 1, 24, [](uint32_t x, uint32_t, uint8_t* p) {
         p[0] = static_cast<uint8_t>(x);
         p[1] = static_cast<uint8_t>(x >> 8);
       }));
     },
     "色が256色を超えている(ABMエンコード)"},
    {"alpha into 24 bits", 0x18, [] { return One(Alpha(4, 4, 1)); },
     "透明度を持つ画像は格納できない(ABMエンコード)"},
    {"alpha into 8 bits", 0x08, [] { return One(FewColoursAlpha(4, 4, 1)); },
     "透明度を持つ画像は格納できない(ABMエンコード)"},
    {"two pictures for a single-image type", 0x20,
     [] {
       std::vector<Picture> v;
       v.push_back(Alpha(2, 2, 1));
       v.push_back(Alpha(2, 2, 2));
       return v;
     },
     "画像の数が形式に合わない(ABMエンコード)"},
    {"frames of two sizes", 0x03,
     [] {
       std::vector<Picture> v;
       v.push_back(Alpha(2, 2, 1));
       v.push_back(Alpha(3, 2, 2));
       return v;
     },
     "フレームの大きさが揃っていない(ABMエンコード)"},
    {"a type code the format does not know", 0x10, [] { return One(Colour(2, 2, 1)); },
     "未知の形式コード(ABMエンコード)"},
    {"wider than the format's 65535", 0x18, [] { return One(Colour(65536, 1, 1)); },
     "画像の大きさが格納できない(ABMエンコード)"},
    {"a picture of 7 bits", 0x18,
     [] {
       Picture p = Colour(2, 2, 1);
       p.bitCount = 7;
       return One(std::move(p));
     },
     "画像データが不正です(ABMエンコード)"},
    {"an index past the palette", 0x08,
     [] {
       return One(MakePicture(
           2, 1, 8, [](uint32_t x, uint32_t, uint8_t* p) { p[0] = static_cast<uint8_t>(x * 9); },
           GreyPalette(4)));
     },
     "画像データが不正です(ABMエンコード)"},
};

TEST(AbmEncoder, PicturesTheEncodingCannotHoldAreRefused) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_TRUE(Encode(c.type, c.pictures(), &message).empty());
    EXPECT_EQ(message, c.message);
  }
}

TEST(AbmEncoder, ReencodeRefusalsNameWhatDoesNotFit) {
  const std::vector<uint8_t> indexed = fx::AbmWrite008(fx::AbmPatternIndexed(6, 5, 1, false));
  const std::vector<uint8_t> frames =
      fx::AbmWrite003({FixturePicture(6, 4, 5, true), FixturePicture(6, 4, 6, true)});
  const Picture wrongSize = Alpha(5, 4, 1);
  // A colour the old palette does not have.
  const Picture strange = MakePicture(6, 5, 24, [](uint32_t, uint32_t, uint8_t* p) {
    p[0] = 1;
    p[1] = 2;
    p[2] = 3;
  });
  const Picture fitting = Alpha(6, 4, 2);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* old;
    std::vector<const Picture*> pictures;
    const char* message;
  };
  const std::vector<uint8_t> notAbm = {'B', 'M', 0, 0};
  const Case cases[] = {
      {"a frame of another size", &frames, {nullptr, &wrongSize}, "画像の大きさが元と違う(ABMエンコード)"},
      {"a colour the palette lacks", &indexed, {&strange}, "パレットにない色がある(ABMエンコード)"},
      {"another number of frames", &frames, {&fitting}, "画像の数が元と違う(ABMエンコード)"},
      {"an old member that is no ABM", &notAbm, {&fitting}, "元のメンバーがABMではない(ABMエンコード)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    EXPECT_TRUE(Reencode(*c.old, c.pictures, &message).empty());
    EXPECT_EQ(message, c.message);
  }
}

#ifdef NORVANE_TEST_SEAMS
// A fresh encode makes its rows as it codes them: what it holds besides
// the pictures is its output and a bounded work area, never a copy.
TEST(AbmEncoder, EncodingHoldsTheOutputAndNoCopyOfThePictures) {
  constexpr uint64_t kWork = uint64_t{2} << 20;
  struct Case {
    const char* name;
    uint8_t type;
    std::vector<Picture> pictures;
  };
  std::vector<Case> cases;
  cases.push_back({"018", 0x18, One(Colour(1000, 800, 1))});
  cases.push_back({"020", 0x20, One(Alpha(1000, 700, 2))});
  cases.push_back({"0F8", 0xF8, One(FewColoursAlpha(1000, 700, 3))});
  std::vector<Picture> frames;
  for (uint32_t k = 0; k < 3; ++k) frames.push_back(Alpha(600, 400, 4 + k));
  cases.push_back({"003", 0x03, std::move(frames)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputHolder out;
    ErrorContextHolder errors = test::MakeErrorContext();
    MemSeamResetPeak();
    const uint64_t before = MemSeamLiveBytes();
    ASSERT_EQ(AbmEncode(out.stream, c.type, c.pictures.data(),
                        static_cast<uint32_t>(c.pictures.size()), errors.get()),
              1);
    const uint64_t held = MemSeamPeakBytes() - before;
    EXPECT_LE(held, out.bytes().size() * 5 / 4 + kWork) << "output " << out.bytes().size();
  }
}

TEST(AbmEncoder, EveryFailedAllocationIsReported) {
  std::vector<Picture> frames;
  frames.push_back(Alpha(9, 4, 1));
  frames.push_back(Alpha(9, 4, 2));
  const std::vector<uint8_t> old = fx::AbmWrite003({FixturePicture(9, 4, 3, true), FixturePicture(9, 4, 4, true)}, 2);
  const Picture edited = Alpha(9, 4, 5);
  const Picture single = Indexed(6, 3, 6);
  const std::vector<test::SweptOp> ops = {
      [&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
        OutputHolder out;
        const int r = AbmEncode(out.stream, 0x03, frames.data(), 2, errors);
        *bytes = out.bytes();
        return r;
      },
      [&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
        OutputHolder out;
        const int r = AbmEncode(out.stream, 0x08, &single, 1, errors);
        *bytes = out.bytes();
        return r;
      },
      [&](ErrorContext* errors, std::vector<uint8_t>* bytes) {
        OutputHolder out;
        test::InputHolder item(old);
        const Picture* given[] = {nullptr, &edited};
        const int r = AbmReencode(out.stream, item.stream, item.size(), given, 2, errors);
        *bytes = out.bytes();
        return r;
      },
  };
  for (const test::SweptOp& op : ops) test::SweepAllocations(op);
}
#endif

}  // namespace
}  // namespace norvane
