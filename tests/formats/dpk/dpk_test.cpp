// DPK archives: recognition of the header and index, members handed out in
// place, and nesting: a nested archive's members one folder deeper, every
// failure logged with the full name path. Fixtures come from
// tools/dpk_writer; standard members from tools/sample-members/.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/memory.h"
#include "dpk_writer.h"
#include "dwv_writer.h"
#include "formats/dpk/dpk.h"
#include "formats/protocol/archive_harness.h"
#include "job/module_table.h"
#include "formats/protocol/item_bytes.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using fixtures::ArchiveMember;
using fixtures::DpkMember;
using test::Bytes;

// An empty text gives a member with no data, which is how the index tests make their empty
// entries.
ArchiveMember Member(const std::string& name, const std::string& text) {
  return {name, Bytes(text)};
}

// What List saw of one archive. Names and contents run in parallel: the same index in both is the
// same item. When recognised is false, a filled error means a failure, a filled note means data
// that began like an archive but did not fit, and both empty means the data was declined without
// remark.
struct Listing {
  bool recognised = false;
  std::vector<std::string> names;
  std::vector<std::string> contents;
  std::string error;  // UTF-8
  std::string note;   // UTF-8: the damage note of data declined
};

// Opens the bytes as a DPK archive and extracts each listed item into memory, so a test can
// compare the whole result at once. Error and note are copied before the early return, so they are
// also there for data that was declined.
Listing List(const std::vector<uint8_t>& bytes) {
  Listing listing;
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  auto errors = test::MakeErrorContext();
  DpkDecoder* decoder =
      DpkDecoderCreate("x.dpk", stream.get(), kWholeStream, nullptr, errors.get());
  if (ErrorContextHasError(errors.get())) {
    listing.error = test::Utf8(ErrorContextMessage(errors.get()));
  }
  if (const DamageNote* note = ErrorContextDamage(errors.get())) {
    listing.note = test::Utf8(note->message);
  }
  // Starts at a value the check below cannot accept, so a StreamTell that leaves the variable
  // untouched fails too. The check stands before the extraction loop because it is about where
  // creating the decoder leaves the stream, whether or not the data was recognised.
  uint64_t position = 99;
  EXPECT_EQ(StreamTell(stream.get(), &position), 1);
  EXPECT_EQ(position, 0u) << "the stream goes back to the start";
  // Without a decoder there is nothing to list or destroy.
  if (decoder == nullptr) return listing;
  listing.recognised = true;
  for (uint32_t i = 0; i < DecoderObjectItemCount(decoder); ++i) {
    TextHolder name(DecoderObjectItemName(decoder, i));
    listing.names.push_back(name.get());
    std::vector<uint8_t> bytes;
    EXPECT_EQ(test::ExtractItemBytes(decoder, i, &bytes, errors.get()), 1);
    listing.contents.emplace_back(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  return listing;
}

// The cases come in pairs around each limit, 16 against 17 spare bytes for instance, so a change
// of a bound by one shows up. Data that does not fit must never become an error: it is declined,
// with a note when it began like an archive and got far enough.
TEST(DpkReadIndex, RecognisesExactlyTheConsistentLayouts) {
  const std::vector<ArchiveMember> two = {Member("a.txt", "alpha"), Member("b.txt", "bravo")};
  std::vector<uint8_t> noZero = fixtures::DpkBuild(two);
  // The header takes 8 bytes, so offset 8 is the start of the first entry's 16-byte name field.
  // Filling all 16 leaves no terminating zero.
  std::memset(&noZero[8], 'n', 16);
  std::vector<uint8_t> countZero = fixtures::DpkBuild(two);
  // The member count sits in bytes 2 and 3, right after the two signature bytes. Both are cleared,
  // so the count is 0 in either byte order.
  countZero[2] = countZero[3] = 0;
  std::vector<uint8_t> wrongSignature = fixtures::DpkBuild(two);
  wrongSignature[1] = 'B';
  std::vector<uint8_t> truncated = fixtures::DpkBuild(two);
  // The full archive is 8 + 2 * 20 + 5 + 5 = 58 bytes. At 57 the index is still whole, but "bravo"
  // and the size T in the header both reach one byte past the end.
  truncated.resize(truncated.size() - 1);
  struct Case {
    const char* title;
    std::vector<uint8_t> bytes;
    // Also decides the expected value of recognised, so a case with names must be accepted and one
    // without must be declined.
    std::vector<std::string> names;  // empty: not a DPK archive
    std::vector<std::string> contents;
    std::string note = "";  // what did not fit, when it began like one
  };
  // Shared by two cases that both leave T one byte beyond the real size, once by raising T and
  // once by cutting the data.
  const std::string cut = "ファイルが途中で切れている(DPKインデックス読み込み)";
  // The second argument of DpkBuild gives the bytes appended after the last member and then the
  // change made to T: {16, -16} appends 16 bytes and lets T end where the last member does. In the
  // case with empty entries, "gone" is left out of the listing, the nameless member gets a
  // generated name, and the slash in "se/c" comes out as a backslash. The index cut at 30 bytes
  // would need 48, so it breaks off inside the second entry.
  const Case cases[] = {
      {"plain", fixtures::DpkBuild(two), {"a.txt", "b.txt"}, {"alpha", "bravo"}},
      {"an empty entry moves no offset",
       fixtures::DpkBuild({Member("a", "1"), Member("gone", ""), Member("", "3"),
                           Member("se/c", "4")}),
       {"a", "noname00001", "se\\c"},
       {"1", "3", "4"}},
      {"16 bytes after the last member", fixtures::DpkBuild(two, {16, 0}), {"a.txt", "b.txt"},
       {"alpha", "bravo"}},
      {"17 bytes after the last member", fixtures::DpkBuild(two, {17, 0}), {}, {},
       "インデックスが壊れている(DPKインデックス読み込み)"},
      {"T 16 below the size", fixtures::DpkBuild(two, {16, -16}), {"a.txt", "b.txt"},
       {"alpha", "bravo"}},
      {"T 17 below the size", fixtures::DpkBuild(two, {17, -17}), {}, {},
       "ファイルの大きさがヘッダと合わない(DPKインデックス読み込み)"},
      {"T beyond the archive", fixtures::DpkBuild(two, {0, 1}), {}, {}, cut},
      {"T far beyond the archive", fixtures::DpkBuild(two, {0, 100}), {}, {},
       "ヘッダが壊れている(DPKインデックス読み込み)"},
      {"member past the end", truncated, {}, {}, cut},
      {"index past the end", std::vector<uint8_t>(truncated.begin(), truncated.begin() + 30), {},
       {}, "インデックスが途中で切れている(DPKインデックス読み込み)"},
      {"N of 0", countZero, {}, {}},
      {"signature PB", wrongSignature, {}, {}},
      {"16-byte name without a zero", noZero, {}, {},
       "インデックスが壊れている(DPKインデックス読み込み)"},
      {"only empty members", fixtures::DpkBuild({Member("a", "")}), {}, {}},
      {"shorter than a header", {'P', 'A', 1, 0}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const Listing listing = List(c.bytes);
    EXPECT_EQ(listing.error, "");
    EXPECT_EQ(listing.recognised, !c.names.empty());
    EXPECT_EQ(listing.names, c.names);
    EXPECT_EQ(listing.contents, c.contents);
    EXPECT_EQ(listing.note, c.note);
  }
}

// Unlike data that does not fit, a failed read or allocation must set an error, because it says
// nothing about whether the data is an archive.
TEST(DpkReadIndex, ReadFailuresAreErrors) {
  const std::vector<uint8_t> bytes =
      fixtures::DpkBuild({Member("a.txt", "alpha"), Member("b.txt", "bravo")});
  struct Case {
    uint64_t poison;
    const char* expected;
  };
  // Offset 3 lies in the 8-byte header. Offset 20 lies in the first entry, which covers bytes 8 to
  // 27, so the header is read and the index then fails.
  for (const Case& c : {Case{3, "ヘッダが読み込めない(DPKインデックス読み込み)"},
                        Case{20, "インデックスが読み込めない(DPKインデックス読み込み)"}}) {
    test::FixtureStream* fixture = test::FixtureStream::Create(&bytes);
    fixture->poisonOffset = c.poison;
    StreamHolder stream(fixture);
    auto errors = test::MakeErrorContext();
    EXPECT_EQ(DpkDecoderCreateFn("x.dpk", stream.get(), kWholeStream, nullptr, errors.get()),
              nullptr);
    EXPECT_EQ(test::Utf8(ErrorContextMessage(errors.get())), c.expected);
  }
  // Fails the first allocation, then the second, and so on, with a fresh stream and error context
  // each time. The loop ends when creation succeeds, which means n has passed the last allocation
  // it makes and each earlier one was tried.
  for (uint64_t n = 1;; ++n) {
    StreamHolder stream(test::FixtureStream::Create(&bytes));
    auto errors = test::MakeErrorContext();
    // Armed only after the stream and the error context exist, so that their own allocations are
    // not the ones made to fail.
    MemSeamFailAt(n);
    DecoderObject* object =
        DpkDecoderCreateFn("x.dpk", stream.get(), kWholeStream, nullptr, errors.get());
    // Switched off before anything else runs, so that reading the message and destroying the
    // decoder are not disturbed.
    MemSeamFailAt(0);
    if (object != nullptr) {
      EXPECT_EQ(DecoderDestroy(object, errors.get()), 1);
      break;
    }
    // Searches for the allocation text only, since the rest of the message may differ with the
    // step that failed.
    EXPECT_NE(test::Utf8(ErrorContextMessage(errors.get())).find("メモリの確保に失敗"),
              std::string::npos);
    // Stops the test if creation keeps failing, as the loop has no other bound.
    ASSERT_LT(n, 50u);
  }
}

TEST(DpkExpand, NestedArchivesGoOneFolderDeeperPerLevel) {
  // The two sample members carry names that do not tell their type, "title" and "bgm.dat". They
  // are expected as title.png and bgm.ogg, so the extension must follow the content.
  const ArchiveMember png = {"title", test::ReadFileBytes(std::string(NORVANE_SAMPLE_MEMBERS) +
                                                          "tile.png")};
  const ArchiveMember ogg = {"bgm.dat", test::ReadFileBytes(
                                            std::string(NORVANE_SAMPLE_MEMBERS) + "tone.ogg")};
  // A member that merely begins with the signature is no archive: it is a
  // file (a damaged nested archive is tested with the damaged files).
  ArchiveMember notNested = Member("bad.dpk", "PA, but no archive");
  const std::vector<uint8_t> bytes = fixtures::DpkBuild({
      Member("a.txt", "top"),
      DpkMember("voice.dpk",
                {Member("b.txt", "middle"), ogg,
                 DpkMember("deep.dpk", {Member("c.txt", "bottom"), png})}),
      notNested,
      Member("z.txt", "last"),
  });
  test::ModuleRun run;
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "sub\\pack.dpk"), 1);
  // A nested archive's dot turns into an underscore because it becomes a folder, while bad.dpk
  // keeps its dot because it is written as a file.
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{
                            "sub/pack_dpk/a.txt",
                            "sub/pack_dpk/bad.dpk",
                            "sub/pack_dpk/voice_dpk/b.txt",
                            "sub/pack_dpk/voice_dpk/bgm.ogg",
                            "sub/pack_dpk/voice_dpk/deep_dpk/c.txt",
                            "sub/pack_dpk/voice_dpk/deep_dpk/title.png",
                            "sub/pack_dpk/z.txt",
                        }));
  EXPECT_EQ(test::ReadFileBytes(run.out / "sub/pack_dpk/voice_dpk/deep_dpk/title.png"), png.data);
  EXPECT_EQ(test::ReadFileBytes(run.out / "sub/pack_dpk/bad.dpk"), notNested.data);
  EXPECT_TRUE(run.recorder.logs.empty());
  // Four items here, three in voice.dpk, two in deep.dpk.
  EXPECT_EQ(run.recorder.itemTotal, 9u);
  // A nested archive counts as one item of its parent and its members are added on top: seven
  // files written plus two archives opened make nine.
  EXPECT_EQ(run.recorder.itemsDone, 9u);
  // Depth and top name are shared by all levels, so they must be back at their outer values once
  // the nested archives are finished.
  EXPECT_EQ(run.additionalDepthAfter, 0u);
  EXPECT_EQ(run.topNameAfter, "C:\\in\\sub\\pack.dpk");
}

TEST(DpkExpand, ASoundMemberIsConvertedInTheArchivesOwnFolder) {
  const std::vector<uint8_t> bytes = fixtures::DpkBuild({
      fixtures::DwvMember("voice.dwv",
                          fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16)),
                          fixtures::SampleTone(64)),
      DpkMember("inner.dpk", {fixtures::DwvMember(
                                 "deep.dwv",
                                 fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16)),
                                 fixtures::SampleTone(32))}),
  });
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  test::ModuleRun run;
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "pack.dpk"), 1);
  // The exact list also shows that no .dwv file is left beside the converted .wav files, at either
  // level.
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{"pack_dpk/inner_dpk/deep.wav",
                                                  "pack_dpk/voice.wav"}));
  EXPECT_TRUE(run.recorder.logs.empty());
}

// Nested archives and the folders of item names become folders. A lead byte
// at the end of a name has no trail byte: it stays a byte of its own (it
// becomes '_') and never swallows the separator after it. On Windows a folder
// name that the system would read as a device or strip of its trailing dots
// and spaces gets a form of its own, as a taken file name does, so that no
// member is lost or lands in another folder.
TEST(DpkExpand, EveryFolderNameKeepsItsSeparatorAndItsFiles) {
  // The byte 0x81 is a lead byte in Shift-JIS. In "cd\x81/y.txt" the slash ends the hex escape; a
  // following hex digit such as "a" would be taken into it.
  const std::vector<uint8_t> bytes = fixtures::DpkBuild({
      DpkMember("ab\x81", {Member("note.txt", "1")}),
      Member("cd\x81/y.txt", "2"),
      DpkMember("NUL", {Member("note.txt", "3")}),
      Member("aux.d/z.txt", "4"),
      Member("COM1/w.txt", "5"),
      DpkMember("sp ", {Member("note.txt", "6")}),
      Member("d./x.txt", "7"),
  });
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  test::ModuleRun run;
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "pack.dpk"), 1);
#ifdef _WIN32
  // A device name gets an underscore in front, even with an extension as in "aux.d", and a
  // trailing dot or space is replaced by one.
  std::vector<std::string> expected = {
      "pack_dpk/ab_/note.txt", "pack_dpk/cd_/y.txt",   "pack_dpk/_NUL/note.txt",
      "pack_dpk/_aux.d/z.txt", "pack_dpk/_COM1/w.txt", "pack_dpk/sp_/note.txt",
      "pack_dpk/d_/x.txt"};
#else
  // Here only the lone lead byte is replaced; device names and trailing dots or spaces stay as
  // they are.
  std::vector<std::string> expected = {
      "pack_dpk/ab_/note.txt", "pack_dpk/cd_/y.txt",  "pack_dpk/NUL/note.txt",
      "pack_dpk/aux.d/z.txt",  "pack_dpk/COM1/w.txt", "pack_dpk/sp /note.txt",
      "pack_dpk/d./x.txt"};
#endif
  // Tree returns its paths in sorted order, and the two lists above are grouped by member instead.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(run.Tree(), expected);
  EXPECT_TRUE(run.recorder.logs.empty());
  EXPECT_EQ(run.recorder.filesWritten, 7u);
}

// Three levels whose members are all above the memory limit, so every level
// is read in place through the one input stream.
struct DeepInPlace {
  // The size of blob.bin is 4 * 1024 * 1024 + 1 bytes. Both nested archives contain it, so they
  // are larger still.
  DeepInPlace() {
    blob = fixtures::PatternMember("blob.bin", 4194305, 7);
    // The buffer must have its full size first, because generate writes straight into it.
    blob.data.resize(blob.generatedSize);
    blob.generate(0, blob.data.data(), blob.data.size());
    // From here the member carries its bytes in data. The braced list below takes a copy, so blob
    // keeps them for comparison with the written file.
    blob.generate = nullptr;
    bytes = fixtures::DpkBuild({
        Member("first.txt", "1"),
        DpkMember("level1.dpk",
                  {DpkMember("level2.dpk", {blob, Member("after.txt", "still written")})}),
        Member("last.txt", "2"),
    });
  }
  ArchiveMember blob;
  std::vector<uint8_t> bytes;
};

// One unreadable member must cost only itself: the run still returns 1, and the members after it
// at every level are written.
TEST(DpkExpand, AFailureDeepInsideIsLoggedWithTheFullPath) {
  const DeepInPlace deep;
  // The blob starts at byte 145, after the three indexes and first.txt, and fills nearly all of
  // the archive, so half the total size falls well inside it.
  test::FixtureStream* fixture = test::FixtureStream::Create(&deep.bytes);
  // A byte in the middle of blob.bin cannot be read.
  fixture->poisonOffset = deep.bytes.size() / 2;
  StreamHolder stream(fixture);
  test::ModuleRun run;
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "outer.dpk"), 1);
  EXPECT_EQ(run.recorder.Utf8Lines(),
            std::vector<std::string>{
                "入力ストリームからの読み込みエラー(ファイル出力)"
                "(C:\\in\\outer.dpk/level1.dpk/level2.dpk/blob.bin)"});
  // The failed copy leaves nothing; everything after it is written.
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{
                            "outer_dpk/first.txt",
                            "outer_dpk/last.txt",
                            "outer_dpk/level1_dpk/level2_dpk/after.txt",
                        }));
  EXPECT_EQ(test::ReadFileBytes(run.out / "outer_dpk/level1_dpk/level2_dpk/after.txt"),
            Bytes("still written"));
  EXPECT_LT(fixture->largestRead, 4194305u);
  EXPECT_EQ(run.additionalDepthAfter, 0u);
}

TEST(DpkExpand, ANestedArchiveThatCannotBeReadIsLoggedAndNotWritten) {
  const DeepInPlace deep;
  test::FixtureStream* fixture = test::FixtureStream::Create(&deep.bytes);
  // The header of level1.dpk, which is checked in place: 8 + 3 entries of
  // 20 bytes, then first.txt's one byte, then level1.dpk's "PA".
  fixture->poisonOffset = 8 + 3 * 20 + 1 + 2;
  StreamHolder stream(fixture);
  test::ModuleRun run;
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "outer.dpk"), 1);
  // The path stops at level1.dpk, since the levels below it were never opened.
  EXPECT_EQ(run.recorder.Utf8Lines(),
            std::vector<std::string>{
                "ヘッダが読み込めない(DPKインデックス読み込み)(C:\\in\\outer.dpk/level1.dpk)"});
  // The unreadable archive appears neither as a folder nor as a plain file, and last.txt after it
  // is still written.
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{"outer_dpk/first.txt", "outer_dpk/last.txt"}));
  EXPECT_EQ(run.additionalDepthAfter, 0u);
}

TEST(DpkExpand, LargeNestedMembersAreNeverReadWhole) {
  const DeepInPlace deep;
  test::FixtureStream* fixture = test::FixtureStream::Create(&deep.bytes);
  StreamHolder stream(fixture);
  test::ModuleRun run;
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "outer.dpk"), 1);
  EXPECT_TRUE(run.recorder.logs.empty());
  EXPECT_EQ(test::ReadFileBytes(run.out / "outer_dpk/level1_dpk/level2_dpk/blob.bin"),
            deep.blob.data);
  // With this limit the blob takes at least nine reads, as eight of 524288 bytes leave one byte
  // over.
  EXPECT_LE(fixture->largestRead, 512u * 1024u);
}

// An abort is the user's choice and not a failure, so the run returns 1 with no log line and no
// error set.
TEST(DpkExpand, AnAbortInsideANestedArchiveEndsEveryLevel) {
  const std::vector<uint8_t> bytes = fixtures::DpkBuild({
      Member("a.txt", "1"),
      DpkMember("inner.dpk", {Member("x.txt", "x"), Member("y.txt", "y"), Member("z.txt", "z")}),
      Member("b.txt", "2"),
  });
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  test::ModuleRun run;
  // Questions: a.txt, inner.dpk, x.txt, then y.txt is refused.
  run.recorder.abortFrom = 4;
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "pack.dpk"), 1);
  // The missing b.txt shows that the refusal inside inner.dpk also ends the outer loop.
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{"pack_dpk/a.txt", "pack_dpk/inner_dpk/x.txt"}));
  EXPECT_EQ(run.recorder.itemTotal, 6u);
  // Two files were written, yet all six items, three per level, count as done, so the progress
  // reaches its total after an abort too.
  EXPECT_EQ(run.recorder.itemsDone, 6u);
  EXPECT_TRUE(run.recorder.logs.empty());
  EXPECT_EQ(ErrorContextHasError(run.errors.get()), 0);
  EXPECT_EQ(run.additionalDepthAfter, 0u);
}

TEST(DpkExpand, NestingBeyondSixteenLevelsIsWrittenAsAFile) {
  ArchiveMember level = Member("leaf.txt", "leaf");
  // Builds from the inside out: l20.dpk holds the leaf and l1.dpk ends up outermost.
  for (int depth = 20; depth >= 1; --depth) {
    level = DpkMember("l" + std::to_string(depth) + ".dpk", {level});
  }
  const std::vector<uint8_t> bytes = fixtures::DpkBuild({level});
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  test::ModuleRun run;
  EXPECT_EQ(run.Run(DpkDecoderCreateFn, stream.get(), "p.dpk"), 1);
  std::string expected = "p_dpk/";
  // The sixteen levels are counted below p.dpk itself: l1 to l16 become folders, and l17.dpk is
  // written as a file with the deeper levels and the leaf still packed inside.
  for (int depth = 1; depth <= 16; ++depth) expected += "l" + std::to_string(depth) + "_dpk/";
  expected += "l17.dpk";
  EXPECT_EQ(run.Tree(), std::vector<std::string>{expected});
  EXPECT_TRUE(run.recorder.logs.empty());
}

TEST(DpkModuleTable, TheTopLevelOffersDpkSecond) {
  // An assertion that ends the test, because the next line reads the second element.
  ASSERT_GE(TopLevelModules().size(), 2u);
  EXPECT_EQ(TopLevelModules()[1].create, &DpkDecoderCreateFn);
}

}  // namespace
}  // namespace norvane
