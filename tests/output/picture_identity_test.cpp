// Every picture the image modules decode, and every kind of BMP member,
// written as BMP and as PNG: the files must stay byte for byte what they
// were when pictures still travelled as BMP file images. PNGs are compared
// without their time stamps and with their image data inflated, so the
// chunks, the pixels and each row's filter are what libpng wrote then; the
// compressed bytes are libdeflate's. The digests were taken from that code.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "job/job_api.h"
#include "output/image_readers.h"
#include "support/test_support.h"

#ifndef NORVANE_OUTPUT_FIXTURES
#error "NORVANE_OUTPUT_FIXTURES must name the fixture folder"
#endif

namespace norvane {
namespace {

namespace fx = fixtures;

// Builds a DBM picture that carries a mask beside its colour. Both come from the same generator at
// the same size but with neighbouring seeds, so Masked(7, 3, 41) takes its colour from seed 41 and
// its mask from seed 42.
fx::DbmPicture Masked(uint32_t width, uint32_t height, uint32_t seed) {
  const fx::DbmColourPicture colour = fx::DbmPhotoLike(width, height, seed);
  fx::DbmColourPicture mask = fx::DbmPhotoLike(width, height, seed + 1);
  // Forces bytes 0, 7, 14, 21 and so on to the top value 255. Since 7 and 3 share no factor, the
  // forced bytes move through all three colour bytes of a pixel instead of staying on one of them.
  for (size_t i = 0; i < mask.bgr.size(); ++i) {
    if (i % 7 == 0) mask.bgr[i] = 255;
  }
  fx::DbmPicture picture;
  picture.width = static_cast<uint16_t>(width);
  // The header counts the colour rows and the mask rows together: three visible rows are declared
  // as six. The doubled height has to fit 16 bits, so anything above 32767 rows would be cut off
  // by the cast.
  picture.height = static_cast<uint16_t>(height * 2);
  picture.kind = 4;
  picture.pixels = fx::DbmRowsMasked(colour, mask, false);
  return picture;
}

// Builds an unmasked picture with one 4-bit palette index per pixel. It leaves kind alone, so
// DbmPicture's default applies, unlike in Masked.
fx::DbmPicture FourBit(uint32_t width, uint32_t height) {
  std::vector<uint8_t> indices(size_t{width} * height);
  // The indices start 0, 7, 14, 5, 12, 4. The i / 5 term shifts the sequence by one more after
  // every five pixels, and the remainder by 16 keeps each value within four bits.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i * 7 + i / 5) % 16);
  fx::DbmPicture picture;
  picture.width = static_cast<uint16_t>(width);
  picture.height = static_cast<uint16_t>(height);
  picture.pixels = fx::DbmRows4(width, height, indices);
  return picture;
}

// The input files: one per ABM type code (8, 24 and 32 bits, with alpha and
// without), one per DBM type and kind, and a DPK of BMP members.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Inputs() {
  // The file names are part of the test: a008.abm comes out as convert/a008.bmp, while a003.abm,
  // which yields several files, comes out as convert/a003_abm00000.bmp and so on. Renaming an
  // input, or changing its size or seed, makes the expected tables below stale.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  files.emplace_back("a008.abm", fx::AbmWrite008(fx::AbmPatternIndexed(13, 7, 1, false)));
  files.emplace_back("a0f8.abm", fx::AbmWrite0F8(fx::AbmPatternIndexed(21, 9, 2, true)));
  files.emplace_back("a018.abm", fx::AbmWrite018(fx::AbmPatternPicture(11, 6, 3, false)));
  files.emplace_back("a018td.abm",
                     fx::AbmWrite018(fx::AbmPatternPicture(10, 5, 4, false), {.topDown = true}));
  files.emplace_back("a020.abm", fx::AbmWrite020(fx::AbmPatternPicture(37, 23, 5, true)));
  files.emplace_back("a020o.abm", fx::AbmWrite020(fx::AbmPatternPicture(9, 4, 6, false)));
  std::vector<fx::AbmPicture> frames;
  // Both frames have the same size but use seeds 10 and 11, so their digests differ and swapped or
  // repeated frames would be noticed.
  for (uint32_t i = 0; i < 2; ++i) frames.push_back(fx::AbmPatternPicture(9, 5, 10 + i, true));
  files.emplace_back("a003.abm", fx::AbmWrite003(frames, 12));
  // One picture is made with alpha and one without, in the same file. When only pictures with
  // alpha become PNG, the first is written as .png and the second as .bmp, which shows that the
  // choice is made per picture and not per input file.
  files.emplace_back("a002.abm",
                     fx::AbmWrite002({{2, 1, fx::AbmPatternPicture(6, 4, 20, true)},
                                      {0, 0, fx::AbmPatternPicture(3, 3, 21, false)}},
                                     3));
  // Both pictures of this file stay BMP in the PngOnlyWithAlpha table, including the second one,
  // which is made with true as its last argument.
  files.emplace_back("a001.abm", fx::AbmWrite001(fx::AbmPatternPicture(5, 4, 30, false),
                                                 {fx::AbmPatternPicture(5, 4, 31, true)}, 5));

  // A 24-bit BMP row of 13 pixels holds 39 bytes and needs one more to reach a multiple of four.
  // The other 24-bit DBM pictures here, 11, 9, 5 and 3 pixels wide, need padding too, so the
  // digests also cover the padding bytes.
  files.emplace_back("d0.dbm", fx::DbmBuildType0(fx::DbmPicture24(fx::DbmPhotoLike(13, 7, 40))));
  // This is the masked counterpart of d0, and it becomes a PNG when only pictures with alpha do.
  files.emplace_back("d0m.dbm", fx::DbmBuildType0(Masked(7, 3, 41)));
  // Room for two entries, matching the two pictures in the list passed with them. The bytes are a
  // plain pattern, 3, 32, 61 and so on, wrapping at 256.
  std::vector<uint8_t> entries(2 * fx::kDbmPartsEntrySize);
  for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>(i * 29 + 3);
  // Four files come out of this one. d1_dbm00000 has no extension and the same digest in all three
  // tables, as the image format does not affect it; the three pictures follow as 00001 to 00003.
  files.emplace_back("d1.dbm", fx::DbmBuildType1(fx::DbmPicture24(fx::DbmPhotoLike(11, 9, 42)),
                                                 entries,
                                                 {fx::DbmPicture24(fx::DbmPhotoLike(5, 3, 43)),
                                                  fx::DbmPicture24(fx::DbmPhotoLike(3, 3, 44))}));
  // Two pictures of equal size, one with 24 bits and one with 4 bits per pixel. At 9 pixels wide
  // the 4-bit rows end in half a byte, so they also cover the unused low half.
  files.emplace_back("d4.dbm", fx::DbmBuildType4(fx::DbmPicture24(fx::DbmPhotoLike(9, 6, 45)),
                                                 FourBit(9, 6)));

  std::vector<fx::ArchiveMember> bitmaps;
  for (const char* name : {"im_1bit", "im_4bit", "im_8bit", "im_rle8", "hand_rle4", "im_24bit",
                           "im_32alpha", "pil_32opaque", "hand_16bit_565", "im_16bit_nomasks"}) {
    const std::filesystem::path path =
        std::filesystem::path(NORVANE_OUTPUT_FIXTURES) / (std::string(name) + ".bmp");
    // Member names are cut to 11 characters before the extension, so hand_16bit_565 becomes
    // hand_16bit_.bmp and pil_32opaque becomes pil_32opaqu.bmp. The expected keys use the cut
    // names, and a new fixture must differ from the others within its first 11 characters.
    bitmaps.emplace_back(std::string(name).substr(0, 11) + ".bmp", test::ReadFileBytes(path));
  }
  // Members of the archive are written to a folder named after it, bmps_dpk, whereas the files
  // made from the other inputs go to convert.
  files.emplace_back("bmps.dpk", fx::DpkBuild(bitmaps));
  return files;
}

// relative path → digest of every file one run writes.
std::map<std::string, std::string> Convert(int format) {
  test::TempFolder input("identity-in");
  // This folder has to start empty: the loop at the end digests whatever it finds here, so a
  // leftover file would appear as an unexpected key.
  test::TempFolder output("identity-out");
  std::string selection = input.sjis();
  // The selection is one string of parts that each end in a NUL: the folder, then each file name,
  // then an empty part that closes the list. The NULs are pushed as characters because appending
  // the literal "\0" would add nothing.
  selection.push_back('\0');
  for (const auto& [name, bytes] : Inputs()) {
    // The file is created through the native path, while the selection names the folder in
    // Shift-JIS. The names themselves are plain ASCII, so the same bytes serve both.
    test::WriteFileBytes(input.native() / name, bytes);
    selection += name;
    selection.push_back('\0');
  }
  selection.push_back('\0');
  test::RecordingSink recorder;
  // The request stores bare pointers, so the root and the selection are kept in named strings that
  // outlive JobRun and are not changed after c_str() is taken.
  const std::string root = output.sjis();
  JobRequest request;
  request.selection = selection.c_str();
  request.outputRoot = root.c_str();
  request.imageFormat = format;
  request.pngLevel = 6;
  // The output is read right after this call with no waiting, so JobRun must have written
  // everything by the time it returns. These checks are EXPECT and not ASSERT because a fatal
  // assertion needs a function returning void.
  EXPECT_EQ(JobRun(request, &recorder), JobStatus::kStarted);
  // Any logged line fails the test. The message after the macro is evaluated only on failure, so
  // at(0) is not reached when the log is empty.
  EXPECT_TRUE(recorder.logs.empty()) << recorder.Utf8Lines().at(0);
  std::map<std::string, std::string> digests;
  for (const std::string& file : test::ListTree(output.native())) {
    // Every file goes through the PNG step, including BMPs and the file without an extension, so
    // that helper has to accept data that is not a PNG.
    digests[file] =
        test::Sha256Hex(test::PngWithImageDataInflated(test::ReadFileBytes(output.native() / file)));
  }
  return digests;
}

void ExpectDigests(int format, const std::map<std::string, std::string>& expected) {
  const std::map<std::string, std::string> written = Convert(format);
  // Whole maps are compared, so a missing, extra or renamed file fails just as a changed digest
  // does. The keys are sorted, so the order in which files were listed or written does not matter.
  EXPECT_EQ(written, expected);
}

// The 14 inputs give 30 files. The BMP digests here reappear in the two tables below wherever a
// picture is left as BMP, so a change to one of them usually has to be made in several places.
TEST(PictureIdentity, AsBmp) {
  ExpectDigests(kImageFormatBmp,
                 {
                  {"bmps_dpk/hand_16bit_.bmp", "94ff9c79c763a0fa8c0bf2a32a2548614dc9aa30183fbd26459dac86be4aae75"},
                  {"bmps_dpk/hand_rle4.bmp", "edef09955e70c0024a3984fe4f94c50075e4b4a0e707c9c092441926346cf211"},
                  {"bmps_dpk/im_16bit_no.bmp", "ab4d8df7d093366913ba58b64f86ce261932ebc8aebfb7afddaac32f224c4eb0"},
                  {"bmps_dpk/im_1bit.bmp", "05b97f97258e7bab3fb08507877c8dfa71d7aee6da28686a06de6595268b09f6"},
                  {"bmps_dpk/im_24bit.bmp", "eb42fca412b4b215f7a78d3068f83175a290ed4a1f80b5ed63d674bd7453e9f0"},
                  {"bmps_dpk/im_32alpha.bmp", "aec315c50125d01be3c8c22d9d7cdaf61644a85044e8e3d0451baa16a9df7d05"},
                  {"bmps_dpk/im_4bit.bmp", "728c80bea50f2ca400aad5b5117c35237eeebe5566ab220a2ecc08ae9e9dc066"},
                  {"bmps_dpk/im_8bit.bmp", "8b8d5e0899ab7528b84a94022c7fd40ec0e67a3c6146bc488db4ffbe0fcf9d86"},
                  {"bmps_dpk/im_rle8.bmp", "9e0f24b1b75f9e9a2778252359a9d45c49a120d93cccc875e3295d9adfe97cca"},
                  {"bmps_dpk/pil_32opaqu.bmp", "972415e669ff8c725869361fd7aa906c72df1aeced2fd2b4ddb0eeed5245fdf8"},
                  {"convert/a001_abm00000.bmp", "9bb7981ef9f66e6d8853db39c1bfbd4d56b7d99889342c9895e0c8dae5404aa7"},
                  {"convert/a001_abm00001.bmp", "a85ad214b01e7eb4a3ee654fe0e99433603376b9ed62e5741a6d13989543fe77"},
                  {"convert/a002_abm00000.bmp", "910ead479dd76bf599824701be8b64681460d41d53c2c988bb6dfd644951013e"},
                  {"convert/a002_abm00001.bmp", "1b4f8f38c8dffd3e4e39d4d38c5246a2f3d905f124e5805f44b866cba8566988"},
                  {"convert/a003_abm00000.bmp", "6ef91cfad43fdf7bd17f1e8e607a4e33c88f837c6ce80882a60b30d8ab548ce7"},
                  {"convert/a003_abm00001.bmp", "4a33ad1c8cf2d37975d15b363d0e0971545c0be60a5a4569df499a00af7f81e6"},
                  {"convert/a008.bmp", "4a8b1e53c0b1766ce829a758c4d38a7904c2229aaaf13f9e61119aa668773e0b"},
                  {"convert/a018.bmp", "25501e0c21d671cde336b7c327d7917e0abbe111ece40a9857902efedc5b18ae"},
                  {"convert/a018td.bmp", "86e98a0d8c4fd9fb4be4143ad32c3b4927c1ac895be9068894a6517685821675"},
                  {"convert/a020.bmp", "35a4aa9a089a9d218f13cdc86981b7c56aba4a979525e24a2ba240e5d468d6e1"},
                  {"convert/a020o.bmp", "815d93f9c6e3ae51b3628eec87404d8729c86298f472cbd9f9121b35c8dde32e"},
                  {"convert/a0f8.bmp", "e0f63bc9176cdd69e7ebd1d8d484d1b5a395cbab7321c2201fc5fcc307b5a69b"},
                  {"convert/d0.bmp", "806003ba2310e3da3a078223d9cae52f38509e0da04544d781db1f6410381e27"},
                  {"convert/d0m.bmp", "323c423fe7f9a414f59781d148ddfd954c32b489f1d39521b242d7ab4b245a02"},
                  {"convert/d1_dbm00000", "9a68a19923ed3bb982a028ba030b573c2b5e73db087e96157df7a7b1601343ae"},
                  {"convert/d1_dbm00001.bmp", "a3cc4c124a1957dd1756b6e28d2e8588b4d8cfc8509fd00e05f664adb21f71ea"},
                  {"convert/d1_dbm00002.bmp", "b8b02739c885e9078b13f1ca268d113e4c1ec6323f2296d8c44d704fce96986b"},
                  {"convert/d1_dbm00003.bmp", "6c8d2d06bdcf51acc292d34aa952d2ef3e2af2ff879bb2b5e5637e122032f76b"},
                  {"convert/d4_dbm00000.bmp", "604c38cd53297c0e39c1cc0803e361d79a02e5a3d74bbffd6c7151d2ba746db7"},
                  {"convert/d4_dbm00001.bmp", "2c09abfc2a036774db04aa5986269fd088bd025770e99d89b847ba2fdbb5d733"},
                 });
}

// Two files do not become PNG and keep their digests from AsBmp: d1_dbm00000, and im_16bit_no.bmp,
// which keeps its .bmp extension as well. The other 28 are PNGs.
TEST(PictureIdentity, AsPng) {
  ExpectDigests(kImageFormatPng,
                 {
                  {"bmps_dpk/hand_16bit_.png", "19052406bd8dff95be53144a2ee6493f0c991420f663973fc98436af70ff44f9"},
                  {"bmps_dpk/hand_rle4.png", "28f5096706eb8a8604fbbd7bb0c80237057add2e4cd9d24cf9a8e37f7d111c02"},
                  {"bmps_dpk/im_16bit_no.bmp", "ab4d8df7d093366913ba58b64f86ce261932ebc8aebfb7afddaac32f224c4eb0"},
                  {"bmps_dpk/im_1bit.png", "afb441dcee18b3e9fd48c1f8ada79962b8e87c8c960af609c4f65c82fbc3de5c"},
                  {"bmps_dpk/im_24bit.png", "69a4efd9a7a866fad2655bf1ae8587c8a87758915b0388c9d877af11c2b817c6"},
                  {"bmps_dpk/im_32alpha.png", "f9319ede825aea1925d58e137a16f4955ca15fcb5e73b11b6af841a85763639d"},
                  {"bmps_dpk/im_4bit.png", "bb9fb707d6177cae550cf89e14d2bcdbbb0b4e16e9cf8beb886385afc94cec13"},
                  {"bmps_dpk/im_8bit.png", "943568126f3488f112a5b8a45294358e4680706e670865820296d6daed35d004"},
                  {"bmps_dpk/im_rle8.png", "55aa8214a59529856c560a476282cf5d919ef0044037c5dd8407fe525f66124d"},
                  {"bmps_dpk/pil_32opaqu.png", "bfc8fe59f5147b633861270e04739a3c8c1586463e06415b9619452cff745d3e"},
                  {"convert/a001_abm00000.png", "4c7468da07455897554d0cf0c46b749b79a5b21ba65f389f7daa4120c47e448f"},
                  {"convert/a001_abm00001.png", "1090844759e8f3b25cdca2b465f95de3de80f481bc89f141e77bd5cec8d59042"},
                  {"convert/a002_abm00000.png", "a9a2bf739c1a18ed5389182b070a926ecf08eb095dc8c58f9eede851bd03bded"},
                  {"convert/a002_abm00001.png", "c238495cdb71eed81a93a9124137123f1d85ddf90e85139582608c09e5b33dfc"},
                  {"convert/a003_abm00000.png", "3be427e04513a9918063c1f34dd14f65877682774648beb1a5e74d58a9fca3ee"},
                  {"convert/a003_abm00001.png", "d5da621fa9aa181a51bb1a18ef396b4128830bdfb224d0c9ec442140e89cbddb"},
                  {"convert/a008.png", "d375a42803ae8330068747c6218bf72d6cebf8d19ca36b4e6338e3816cff108d"},
                  {"convert/a018.png", "b1054afbcb116a5845c37791ca2944e8b8f18c0a4dd21df57a5544e6d2b3a34d"},
                  {"convert/a018td.png", "6dad6d2d710e76e17780c9db389b4644b60f95fcf70217f160679b8ee1e41c85"},
                  {"convert/a020.png", "a769513b33b23cb15d046775b80ad3b8735e4831603aec2ad27f7bfa2c6731a0"},
                  {"convert/a020o.png", "23c5bbe36903000aeccae5eb92f4057560805d23fc2bb04721d82b35beeea629"},
                  {"convert/a0f8.png", "7c5f616ae96bfdec62b98cb1048b5c516e09a8dc0cd0ef73e364d173e6121407"},
                  {"convert/d0.png", "c0b59465f067975bcb1086aa48f1404b85ec2b8ee23150b0b83ff60db7d8ba0a"},
                  {"convert/d0m.png", "8296aafc0c3e5b989908ecca475eccc4104a50bdf7118d3129466de53b43360a"},
                  {"convert/d1_dbm00000", "9a68a19923ed3bb982a028ba030b573c2b5e73db087e96157df7a7b1601343ae"},
                  {"convert/d1_dbm00001.png", "5f3209d4ef4e596b876acc8d9fbd71be746881b19456fc77388c6400e517413c"},
                  {"convert/d1_dbm00002.png", "27b0372d37a3f7af89212f62d8ac1c6bf8962154bd18130cde7a227e356be174"},
                  {"convert/d1_dbm00003.png", "c81d9cb450576d1c305ec0ee733c21106b96cdf316ed7773babe668d922d3cac"},
                  {"convert/d4_dbm00000.png", "09f537359e5cde3da1c27ae8b461454c382b630cee357118a6325ce3228715f5"},
                  {"convert/d4_dbm00001.png", "0401ccb3116f405044768b6decfef31e51b9a0508e11014871598086659a5777"},
                 });
}

// This table mixes the other two: seven files match AsPng and the remaining 23 match AsBmp, in
// name and digest. Having 32 bits is not enough to become a PNG: a020 does, but a020o, made by the
// same writer without alpha, stays BMP.
TEST(PictureIdentity, PngOnlyWithAlpha) {
  ExpectDigests(kImageFormatPngForAlpha,
                 {
                  {"bmps_dpk/hand_16bit_.bmp", "94ff9c79c763a0fa8c0bf2a32a2548614dc9aa30183fbd26459dac86be4aae75"},
                  {"bmps_dpk/hand_rle4.bmp", "edef09955e70c0024a3984fe4f94c50075e4b4a0e707c9c092441926346cf211"},
                  {"bmps_dpk/im_16bit_no.bmp", "ab4d8df7d093366913ba58b64f86ce261932ebc8aebfb7afddaac32f224c4eb0"},
                  {"bmps_dpk/im_1bit.bmp", "05b97f97258e7bab3fb08507877c8dfa71d7aee6da28686a06de6595268b09f6"},
                  {"bmps_dpk/im_24bit.bmp", "eb42fca412b4b215f7a78d3068f83175a290ed4a1f80b5ed63d674bd7453e9f0"},
                  {"bmps_dpk/im_32alpha.png", "f9319ede825aea1925d58e137a16f4955ca15fcb5e73b11b6af841a85763639d"},
                  {"bmps_dpk/im_4bit.bmp", "728c80bea50f2ca400aad5b5117c35237eeebe5566ab220a2ecc08ae9e9dc066"},
                  {"bmps_dpk/im_8bit.bmp", "8b8d5e0899ab7528b84a94022c7fd40ec0e67a3c6146bc488db4ffbe0fcf9d86"},
                  {"bmps_dpk/im_rle8.bmp", "9e0f24b1b75f9e9a2778252359a9d45c49a120d93cccc875e3295d9adfe97cca"},
                  {"bmps_dpk/pil_32opaqu.bmp", "972415e669ff8c725869361fd7aa906c72df1aeced2fd2b4ddb0eeed5245fdf8"},
                  {"convert/a001_abm00000.bmp", "9bb7981ef9f66e6d8853db39c1bfbd4d56b7d99889342c9895e0c8dae5404aa7"},
                  {"convert/a001_abm00001.bmp", "a85ad214b01e7eb4a3ee654fe0e99433603376b9ed62e5741a6d13989543fe77"},
                  {"convert/a002_abm00000.png", "a9a2bf739c1a18ed5389182b070a926ecf08eb095dc8c58f9eede851bd03bded"},
                  {"convert/a002_abm00001.bmp", "1b4f8f38c8dffd3e4e39d4d38c5246a2f3d905f124e5805f44b866cba8566988"},
                  {"convert/a003_abm00000.png", "3be427e04513a9918063c1f34dd14f65877682774648beb1a5e74d58a9fca3ee"},
                  {"convert/a003_abm00001.png", "d5da621fa9aa181a51bb1a18ef396b4128830bdfb224d0c9ec442140e89cbddb"},
                  {"convert/a008.bmp", "4a8b1e53c0b1766ce829a758c4d38a7904c2229aaaf13f9e61119aa668773e0b"},
                  {"convert/a018.bmp", "25501e0c21d671cde336b7c327d7917e0abbe111ece40a9857902efedc5b18ae"},
                  {"convert/a018td.bmp", "86e98a0d8c4fd9fb4be4143ad32c3b4927c1ac895be9068894a6517685821675"},
                  {"convert/a020.png", "a769513b33b23cb15d046775b80ad3b8735e4831603aec2ad27f7bfa2c6731a0"},
                  {"convert/a020o.bmp", "815d93f9c6e3ae51b3628eec87404d8729c86298f472cbd9f9121b35c8dde32e"},
                  {"convert/a0f8.png", "7c5f616ae96bfdec62b98cb1048b5c516e09a8dc0cd0ef73e364d173e6121407"},
                  {"convert/d0.bmp", "806003ba2310e3da3a078223d9cae52f38509e0da04544d781db1f6410381e27"},
                  {"convert/d0m.png", "8296aafc0c3e5b989908ecca475eccc4104a50bdf7118d3129466de53b43360a"},
                  {"convert/d1_dbm00000", "9a68a19923ed3bb982a028ba030b573c2b5e73db087e96157df7a7b1601343ae"},
                  {"convert/d1_dbm00001.bmp", "a3cc4c124a1957dd1756b6e28d2e8588b4d8cfc8509fd00e05f664adb21f71ea"},
                  {"convert/d1_dbm00002.bmp", "b8b02739c885e9078b13f1ca268d113e4c1ec6323f2296d8c44d704fce96986b"},
                  {"convert/d1_dbm00003.bmp", "6c8d2d06bdcf51acc292d34aa952d2ef3e2af2ff879bb2b5e5637e122032f76b"},
                  {"convert/d4_dbm00000.bmp", "604c38cd53297c0e39c1cc0803e361d79a02e5a3d74bbffd6c7151d2ba746db7"},
                  {"convert/d4_dbm00001.bmp", "2c09abfc2a036774db04aa5986269fd088bd025770e99d89b847ba2fdbb5d733"},
                 });
}

}  // namespace
}  // namespace norvane
