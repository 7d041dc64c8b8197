// AOS archives: which data the two index readers recognise, what a member
// looks like when handed out, and the archive's expansion into files.
// Fixtures come from tools/aos_writer; standard members (PNG, Ogg, WAV) from
// tools/sample-members/, made by real encoders (make-sample-members.sh).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "core/memory.h"
#include "formats/aos/aos.h"
#include "formats/protocol/archive_harness.h"
#include "job/module_table.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using fixtures::ArchiveMember;
using fixtures::AosV1Block;
using test::Bytes;
using test::Sjis;

// An empty text gives a member of size zero and an empty name an unnamed one; the index cases
// below rely on both.
ArchiveMember Member(const std::string& name, const std::string& text) {
  return {name, Bytes(text)};
}

// The file name is appended with no separator, so NORVANE_SAMPLE_MEMBERS has to end with one.
ArchiveMember SampleMember(const std::string& name, const std::string& file) {
  return {name, test::ReadFileBytes(std::string(NORVANE_SAMPLE_MEMBERS) + file)};
}

// The defaults describe data that was not recognised, so a null decoder with no error compares
// equal to a case expecting kNone and no names.
struct Listing {
  bool recognised = false;
  AosIndexVersion version = AosIndexVersion::kNone;
  std::vector<std::string> names;
  std::string error;  // UTF-8
};

// Creates the decoder over bytes and lists what it found.
Listing List(const std::vector<uint8_t>& bytes) {
  Listing listing;
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  auto errors = test::MakeErrorContext();
  // A null decoder has two meanings, data of another format or a failed read or allocation. The
  // error context tells them apart, which is why its message is copied out before the null check
  // below.
  AosDecoder* decoder = AosDecoderCreate("x.aos", stream.get(), kWholeStream, nullptr,
                                         errors.get());
  if (ErrorContextHasError(errors.get())) listing.error = test::Utf8(ErrorContextMessage(errors.get()));
  // Starts at a value other than 0, so a StreamTell that reports success without storing a
  // position is noticed. EXPECT is used because the ASSERT macros return without a value, which
  // does not compile in a function that returns a Listing.
  uint64_t position = 99;
  EXPECT_EQ(StreamTell(stream.get(), &position), 1);
  EXPECT_EQ(position, 0u) << "the stream goes back to the start";
  if (decoder == nullptr) return listing;
  listing.recognised = true;
  listing.version = decoder->version;
  for (uint32_t i = 0; i < DecoderObjectItemCount(decoder); ++i) {
    TextHolder name(DecoderObjectItemName(decoder, i));
    // A std::string must not be built from a null pointer, so a missing name becomes a visible
    // marker that matches no expected list.
    listing.names.push_back(name != nullptr ? name.get() : "<none>");
  }
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  return listing;
}

// Bytes of one V1 record, for layouts the writer cannot make.
std::vector<uint8_t> V1Record(const std::string& name, uint32_t offset, uint32_t size) {
  std::vector<uint8_t> record(32, 0);
  // A name of 16 bytes or more fills the field and leaves no terminating zero; a shorter one is
  // ended by the zeros the record was filled with.
  std::memcpy(record.data(), name.data(), std::min<size_t>(name.size(), 16));
  fixtures::PutU32Le(&record[16], offset);
  fixtures::PutU32Le(&record[20], size);
  return record;
}

// Data that is a valid V2 archive and, read as V1, a valid V1 archive too.
std::vector<uint8_t> BothLayouts() {
  std::vector<uint8_t> bytes = fixtures::AosV2Build({Member("v2member", "payload")});
  // The V2 header's unexamined bytes hold a V1 file record ("x", data at
  // 32 + 281 = the V2 data area) and, at 32, a V1 end record.
  bytes[0] = 'x';
  // The V2 header takes 273 bytes and the single index entry 40, so the payload starts at 313, and
  // 313 - 32 = 281. The size 7 below is the length of "payload". Adding a member or changing the
  // text means working out both numbers again.
  fixtures::PutU32Le(&bytes[16], 281);
  fixtures::PutU32Le(&bytes[20], 7);
  bytes[32] = 0;
  return bytes;
}

// The three writer options are, in order, bytes between index and data, extra bytes in the index
// size, and bytes after the data.
std::vector<uint8_t> V2WithSpareBytes(uint32_t gap, uint32_t trailing) {
  return fixtures::AosV2Build({Member("a", "1234")}, {gap, 0, trailing});
}

// The first block has two members and the last has one, so a limit that depends on the member
// count differs between them: 4096 + 32 = 4128 for the first, 4096 + 16 = 4112 for the last.
std::vector<uint8_t> V1WithSlack(uint32_t firstSlack, uint32_t lastSlack) {
  return fixtures::AosV1Build(
      {{{Member("a", "1"), Member("b", "2")}, firstSlack}, {{Member("c", "3")}, lastSlack}});
}

// Each limit is tested from both sides, with the largest value accepted and the next one refused.
// A refusal must also leave the error empty, since data of another format is a normal result and
// not a failure.
TEST(AosReadIndex, RecognisesExactlyTheConsistentLayouts) {
  struct Case {
    const char* title;
    std::vector<uint8_t> bytes;
    AosIndexVersion version;  // kNone: not an AOS archive
    std::vector<std::string> names;
  };
  std::vector<uint8_t> v2NoTerminator = fixtures::AosV2Build({Member("a", "1")});
  // Fills the whole 32-byte name field of the first entry, which starts right after the 273-byte
  // header, so no zero is left in it.
  std::memset(&v2NoTerminator[273], 'n', 32);
  std::vector<uint8_t> v2PastEnd = fixtures::AosV2Build({Member("a", "12")});
  // The size field is at byte 36 of an entry. The data holds two bytes, so a size of 3 makes the
  // member end one byte past the end of the archive.
  fixtures::PutU32Le(&v2PastEnd[273 + 36], 3);
  std::vector<uint8_t> v1NoEnd = V1Record("a", 0, 0);
  const std::vector<uint8_t> second = V1Record("b", 0, 0);
  v1NoEnd.insert(v1NoEnd.end(), second.begin(), second.end());
  // Two records and 31 zero bytes make 95 bytes, one short of a complete third record. The zeros
  // look like an end record but do not fill one.
  v1NoEnd.resize(v1NoEnd.size() + 31, 0);
  std::vector<uint8_t> v1NoTerminator = fixtures::AosV1Build({{{Member("abc", "1")}}});
  std::memset(v1NoTerminator.data(), 'n', 16);

  // Positions for unnamed members are counted after empty entries are dropped: "gone" is left out,
  // a, b and c take 0 to 2, and the unnamed member becomes noname00003, although it is fifth in
  // the index. The spare-byte cases show that the 16 bytes allowed in V2 are shared between the
  // gap and the tail: 8 + 8 passes, 9 + 8 does not.
  const Case cases[] = {
      {"V2", fixtures::AosV2Build({Member("a.txt", "hello"), Member("se/b.wav", "xy")}),
       AosIndexVersion::kV2, {"a.txt", "se\\b.wav"}},
      {"V2 over V1", BothLayouts(), AosIndexVersion::kV2, {"v2member"}},
      {"V2 empty entries left out, unnamed ones named by listed position",
       fixtures::AosV2Build({Member("a", "1"), Member("gone", ""), Member("b", "2"),
                             Member("c", "3"), Member("", "4")}),
       AosIndexVersion::kV2, {"a", "b", "c", "noname00003"}},
      {"V2 index size not a multiple of 40", fixtures::AosV2Build({Member("a", "1")}, {0, 39, 0}),
       AosIndexVersion::kV2, {"a"}},
      {"V2 16 bytes before the data", V2WithSpareBytes(16, 0), AosIndexVersion::kV2, {"a"}},
      {"V2 17 bytes before the data", V2WithSpareBytes(17, 0), AosIndexVersion::kNone, {}},
      {"V2 16 spare bytes in total", V2WithSpareBytes(8, 8), AosIndexVersion::kV2, {"a"}},
      {"V2 17 spare bytes in total", V2WithSpareBytes(9, 8), AosIndexVersion::kNone, {}},
      {"V2 17 bytes after the data", V2WithSpareBytes(0, 17), AosIndexVersion::kNone, {}},
      {"V2 name without its zero", v2NoTerminator, AosIndexVersion::kNone, {}},
      {"V2 member past the end", v2PastEnd, AosIndexVersion::kNone, {}},
      {"V2 of only empty members", fixtures::AosV2Build({Member("a", "")}),
       AosIndexVersion::kNone, {}},
      {"V1 of two blocks, listed in record order", V1WithSlack(0, 0), AosIndexVersion::kV1,
       {"a", "b", "c"}},
      {"V1 block slack of 4096 + 16 per member", V1WithSlack(4096 + 32, 4096 + 16),
       AosIndexVersion::kV1, {"a", "b", "c"}},
      {"V1 first block one byte more", V1WithSlack(4096 + 33, 0), AosIndexVersion::kNone, {}},
      {"V1 last block one byte more", V1WithSlack(0, 4096 + 17), AosIndexVersion::kNone, {}},
      {"V1 zero-size record skipped",
       fixtures::AosV1Build({{{Member("a", "1"), Member("z", ""), Member("b", "2")}}}),
       AosIndexVersion::kV1, {"a", "b"}},
      {"V1 without an end record", v1NoEnd, AosIndexVersion::kNone, {}},
      {"V1 name without its zero", v1NoTerminator, AosIndexVersion::kNone, {}},
      {"shorter than a V2 header, read as V1", fixtures::AosV1Build({{{Member("a", "1")}}}),
       AosIndexVersion::kV1, {"a"}},
      {"empty", {}, AosIndexVersion::kNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A fixture that came out empty by mistake would satisfy every kNone case without testing
    // anything, so just the case titled "empty" may have no bytes.
    ASSERT_FALSE(c.bytes.empty() && std::string(c.title) != "empty");
    const Listing listing = List(c.bytes);
    EXPECT_EQ(listing.error, "");
    EXPECT_EQ(listing.version, c.version);
    EXPECT_EQ(listing.names, c.names);
  }
}

TEST(AosReadIndex, AV1TableGrowsPastItsFirstRoom) {
  std::vector<ArchiveMember> members;
  // One member more than the first allocation holds, so the last one can be stored only after the
  // table has grown.
  for (uint32_t k = 0; k < kAosV1TableStep + 1; ++k) {
    members.push_back(Member("m" + std::to_string(k), "d"));
  }
  const Listing listing = List(fixtures::AosV1Build({{members}}));
  EXPECT_EQ(listing.version, AosIndexVersion::kV1);
  // Has to stop the test on a mismatch, because back() on an empty vector is undefined.
  ASSERT_EQ(listing.names.size(), kAosV1TableStep + 1);
  EXPECT_EQ(listing.names.back(), "m8192");
}

// A table that grows three times past its first room and is trimmed: each
// growth step and the trim, failing in turn, reports the size it asked for,
// and the one run that meets no failure lists every member in order.
TEST(AosReadIndex, AFailedV1GrowthStepReportsTheSizeItAskedFor) {
  // With a step of 8192 this is 24577 members: three full steps and one entry that forces the
  // third growth, leaving a table of 32768 entries with room to trim.
  const uint32_t members = 3 * kAosV1TableStep + 1;
  std::vector<ArchiveMember> many;
  for (uint32_t k = 0; k < members; ++k) many.push_back(Member("m" + std::to_string(k), "d"));
  const std::vector<uint8_t> bytes = fixtures::AosV1Build({{many}});
  const std::string use = "インデックス領域(AOSV1インデックス読み込み)";
  std::vector<uint64_t> reported;
  // Run n makes the n-th allocation fail, so the runs walk through the allocations in order until
  // one run asks for fewer than n and succeeds.
  for (uint64_t n = 1;; ++n) {
    StreamHolder stream(test::FixtureStream::Create(&bytes));
    auto errors = test::MakeErrorContext();
    MemSeamFailAt(n);
    AosDecoder* decoder =
        AosDecoderCreate("x.aos", stream.get(), kWholeStream, nullptr, errors.get());
    const bool seamHit = MemSeamCount() >= n;
    // Turned off before the checks, so that allocations made while reading names or messages are
    // not made to fail.
    MemSeamFailAt(0);
    if (decoder != nullptr) {
      // A decoder returned although the n-th allocation was reached would mean that its failure
      // was ignored.
      EXPECT_FALSE(seamHit);
      ASSERT_EQ(DecoderObjectItemCount(decoder), members);
      // The first entry, the first one stored after each of the three growths (8192, 16384,
      // 24576), the last of these being also the final member. Entries lost or moved while the
      // table is enlarged would show here.
      for (uint32_t i : {0u, kAosV1TableStep, 2 * kAosV1TableStep, members - 1}) {
        TextHolder name(DecoderObjectItemName(decoder, i));
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name.get()), "m" + std::to_string(i));
      }
      EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
      break;
    }
    const std::string message = test::Utf8(ErrorContextMessage(errors.get()));
    const size_t at = message.find(use + ", size:");
    // The 7 is the length of ", size:", so stoull starts at the first digit. Failures of other
    // allocations do not contain this text and are passed over.
    if (at != std::string::npos) reported.push_back(std::stoull(message.substr(at + use.size() + 7)));
    // Ends the loop if creation never succeeds, which would otherwise run forever.
    ASSERT_LT(n, 50u);
  }
  const uint64_t entry = sizeof(AosV1Entry);
  // In entries: 8192 for the first room, then 16384, 24576 and 32768 for the growths, and 24577
  // for the trim. The order matters, since it shows that the table grows by a fixed step and is
  // cut to the exact count last.
  EXPECT_EQ(reported, (std::vector<uint64_t>{kAosV1TableStep * entry, 2 * kAosV1TableStep * entry,
                                             3 * kAosV1TableStep * entry,
                                             4 * kAosV1TableStep * entry, members * entry}));
}

TEST(AosReadIndex, ReadFailuresAreErrorsAndEndTheAttempt) {
  std::vector<ArchiveMember> many;
  // Ten records of 32 bytes carry the V1 table to byte 320, beyond the 273 bytes of a V2 header.
  // An offset of 300 therefore lets the V2 reader read its header and turn the data down, and the
  // failure is met by the V1 reader in the tenth record.
  for (int k = 0; k < 10; ++k) many.push_back(Member("m" + std::to_string(k), "data"));
  const std::vector<uint8_t> v2 = fixtures::AosV2Build({Member("a", "1"), Member("b", "2")});
  const std::vector<uint8_t> v1 = fixtures::AosV1Build({{many}});
  struct Case {
    const std::vector<uint8_t>* bytes;
    uint64_t poison;
    const char* expected;
  };
  // Offset 100 is inside the V2 header; 273 + 50 is inside the second 40-byte index entry.
  const Case cases[] = {
      // V1 is not tried after the V2 reader failed.
      {&v2, 100, "ヘッダが読み込めない(AOSV2インデックス読み込み)"},
      {&v2, 273 + 50, "インデックスが読み込めない(AOSV2インデックス読み込み)"},
      {&v1, 300, "インデックスが読み込めない(AOSV1インデックス読み込み)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    test::FixtureStream* fixture = test::FixtureStream::Create(c.bytes);
    // The raw pointer is kept just to set the failing offset; the holder created next owns the
    // stream.
    fixture->poisonOffset = c.poison;
    StreamHolder stream(fixture);
    auto errors = test::MakeErrorContext();
    EXPECT_EQ(AosDecoderCreateFn("x.aos", stream.get(), kWholeStream, nullptr, errors.get()),
              nullptr);
    EXPECT_EQ(test::Utf8(ErrorContextMessage(errors.get())), c.expected);
  }
}

TEST(AosReadIndex, EveryFailedAllocationIsReportedAndLeaksNothing) {
  std::vector<ArchiveMember> members;
  for (int k = 0; k < 3; ++k) members.push_back(Member("m" + std::to_string(k), "data"));
  // Both layouts are run because V1 data passes through the V2 reader first. An allocation that
  // fails there has to surface as an error and not as "not an AOS archive".
  for (const auto& bytes : {fixtures::AosV2Build(members), fixtures::AosV1Build({{members}})}) {
    for (uint64_t n = 1;; ++n) {
      StreamHolder stream(test::FixtureStream::Create(&bytes));
      auto errors = test::MakeErrorContext();
      MemSeamFailAt(n);
      DecoderObject* object =
          AosDecoderCreateFn("x.aos", stream.get(), kWholeStream, nullptr, errors.get());
      const bool seamHit = MemSeamCount() >= n;
      MemSeamFailAt(0);
      if (object != nullptr) {
        EXPECT_EQ(DecoderDestroy(object, errors.get()), 1);
        EXPECT_FALSE(seamHit);
        break;
      }
      // A null result alone is not enough: without the message, running out of memory would look
      // the same as unrecognised data.
      EXPECT_NE(test::Utf8(ErrorContextMessage(errors.get())).find("メモリの確保に失敗"),
                std::string::npos)
          << "allocation " << n;
      ASSERT_LT(n, 50u);
    }
  }
}

TEST(AosExtract, MembersUpToTheLimitAreReadWholeLargerOnesStayInPlace) {
  // 4 MiB. The limit itself still counts as small, so "exact" is read into memory and "larger",
  // one byte longer, is not.
  const uint64_t limit = 4194304;
  const std::vector<uint8_t> bytes = fixtures::AosV2Build(
      {Member("small", "abc"), {"exact", std::vector<uint8_t>(limit, 0x11)},
       {"larger", std::vector<uint8_t>(limit + 1, 0x22)}});
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  auto errors = test::MakeErrorContext();
  AosDecoder* decoder =
      AosDecoderCreate("x.aos", stream.get(), kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  struct Case {
    uint32_t index;
    uint64_t size;
    bool inMemory;
  };
  for (const Case& c : {Case{0, 3, true}, Case{1, limit, true}, Case{2, limit + 1, false}}) {
    Item item;
    ASSERT_EQ(DecoderObjectExtractItem(decoder, c.index, &item, errors.get()), 1);
    EXPECT_EQ(item.Size(), c.size);
    EXPECT_EQ(!item.bytes.empty(), c.inMemory);
    // Even a member left in place gets a stream of its own, so reading it does not go through the
    // archive's stream object held here.
    EXPECT_NE(item.stream.get(), stream.get());
  }
  Item item;
  // Three members have indexes 0 to 2, so 3 is the first invalid one. The item must come back
  // without a stream.
  EXPECT_EQ(DecoderObjectExtractItem(decoder, 3, &item, errors.get()), 0);
  EXPECT_EQ(test::Utf8(ErrorContextMessage(errors.get())),
            "指定されたファイル番号は無効です(AOSV2データ展開)");
  EXPECT_EQ(item.stream, nullptr);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
}

TEST(AosExpand, WritesEveryMemberBelowTheArchivesFolder) {
  // The names are chosen against the contents: a PNG called .dat must come out as .png and an Ogg
  // file without an extension must gain .ogg, while the WAV and the plain text keep their names.
  const std::vector<ArchiveMember> members = {
      SampleMember("bg01.dat", "tile.png"), SampleMember("bgm01", "tone.ogg"),
      SampleMember("se/chime.wav", "chime.wav"), Member("readme.txt", "read me")};
  for (const bool v1 : {false, true}) {
    SCOPED_TRACE(v1 ? "V1" : "V2");
    const std::vector<uint8_t> bytes =
        v1 ? fixtures::AosV1Build({{{members[0], members[1]}}, {{members[2], members[3]}}})
           : fixtures::AosV2Build(members);
    // Created anew for each layout, so the second one does not start with the files and counts of
    // the first. Both passes share it on purpose.
    test::ModuleRun run;
    for (int pass = 0; pass < 2; ++pass) {
      StreamHolder stream(test::FixtureStream::Create(&bytes));
      EXPECT_EQ(run.Run(AosDecoderCreateFn, stream.get(), "ev.aos"), 1);
      EXPECT_EQ(run.destroyed, 1);
      EXPECT_EQ(run.topNameAfter, "C:\\in\\ev.aos");
    }
    // The second run finds every name taken.
    EXPECT_EQ(run.Tree(), (std::vector<std::string>{
                              "ev_aos/_bg01.png", "ev_aos/_bgm01.ogg", "ev_aos/_readme.txt",
                              "ev_aos/bg01.png", "ev_aos/bgm01.ogg", "ev_aos/readme.txt",
                              "ev_aos/se/_chime.wav", "ev_aos/se/chime.wav"}));
    EXPECT_EQ(test::ReadFileBytes(run.out / "ev_aos/bg01.png"), members[0].data);
    EXPECT_EQ(test::ReadFileBytes(run.out / "ev_aos/se/chime.wav"), members[2].data);
    EXPECT_TRUE(run.recorder.logs.empty());
    // The recorder adds up over both passes: 4 members twice.
    EXPECT_EQ(run.recorder.itemTotal, 8u);
    EXPECT_EQ(run.recorder.itemsDone, 8u);
    EXPECT_EQ(run.recorder.filesWritten, 8u);
  }
}

TEST(AosExpand, AnAbmMemberIsDecodedAndAnyOtherCopied) {
  // Both members end in .abm, so the extension alone cannot decide. The one whose content is no
  // picture is copied under its own name, and without a log line.
  const ArchiveMember picture = {
      "pic.abm", fixtures::AbmWrite018(fixtures::AbmPatternPicture(4, 3, 1, false))};
  const std::vector<uint8_t> bytes =
      fixtures::AosV2Build({picture, Member("other.abm", "not a picture")});
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  test::ModuleRun run;
  EXPECT_EQ(run.Run(AosDecoderCreateFn, stream.get(), "ev.aos"), 1);
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{"ev_aos/other.abm", "ev_aos/pic.bmp"}));
  EXPECT_TRUE(run.recorder.logs.empty());
  const std::vector<uint8_t> bmp = test::ReadFileBytes(run.out / "ev_aos/pic.bmp");
  // Guards the begin() + 2 below, which is undefined for a shorter file.
  ASSERT_GE(bmp.size(), 2u);
  EXPECT_EQ(std::string(bmp.begin(), bmp.begin() + 2), "BM");
}

TEST(AosExpand, AFailingMemberIsLoggedAndTheNextOneIsStillWritten) {
  const std::vector<uint8_t> bytes = fixtures::AosV2Build(
      {Member("a.txt", "first"), Member("b.txt", "second"), Member("c.txt", "third")});
  test::FixtureStream* fixture = test::FixtureStream::Create(&bytes);
  // The last 5 bytes are "third" and the 6 before them "second", so 8 from the end is the "o" of
  // "second". Changing either text can move the failure into another member.
  fixture->poisonOffset = bytes.size() - 8;  // inside b.txt
  StreamHolder stream(fixture);
  test::ModuleRun run;
  EXPECT_EQ(run.Run(AosDecoderCreateFn, stream.get(), "ev.aos"), 1);
  ASSERT_EQ(run.recorder.Utf8Lines(),
            std::vector<std::string>{"データ読み込みに失敗(AOSV2データ展開)(C:\\in\\ev.aos/b.txt)"});
  EXPECT_EQ(run.Tree(), (std::vector<std::string>{"ev_aos/a.txt", "ev_aos/c.txt"}));
  // The failed member counts as done, so progress still reaches the total. Its error goes to the
  // log and is cleared from the context, and the run as a whole succeeds.
  EXPECT_EQ(run.recorder.itemsDone, 3u);
  EXPECT_EQ(ErrorContextHasError(run.errors.get()), 0);
}

TEST(AosExpand, AMemberAboveTheLimitIsCopiedWithoutBeingReadWhole) {
  const uint64_t limit = 4194304;
  ArchiveMember big = fixtures::PatternMember("big.bin", limit + 1, 3);
  // The pattern is written into data and the generator removed, so the member carries its own
  // bytes and the output can be compared with them afterwards.
  big.data.resize(limit + 1);
  big.generate(0, big.data.data(), big.data.size());
  big.generate = nullptr;
  const std::vector<uint8_t> bytes =
      fixtures::AosV2Build({{"exact.bin", std::vector<uint8_t>(limit, 0x44)}, big});
  test::FixtureStream* fixture = test::FixtureStream::Create(&bytes);
  StreamHolder stream(fixture);
  test::ModuleRun run;
  EXPECT_EQ(run.Run(AosDecoderCreateFn, stream.get(), "big.aos"), 1);
  EXPECT_TRUE(run.recorder.logs.empty());
  EXPECT_EQ(test::ReadFileBytes(run.out / "big_aos/big.bin"), big.data);
  EXPECT_EQ(test::ReadFileBytes(run.out / "big_aos/exact.bin").size(), limit);
  // The exact member arrives in one read; nothing ever asks for more.
  EXPECT_EQ(fixture->largestRead, limit);
}

TEST(AosExpand, AnAbortStopsAtTheNextMember) {
  const std::vector<uint8_t> bytes = fixtures::AosV2Build(
      {Member("a.txt", "1"), Member("b.txt", "2"), Member("c.txt", "3")});
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  test::ModuleRun run;
  // The abort takes effect after a.txt has been written. The run still returns 1 and the done
  // count is brought up to the total, although b.txt and c.txt were not written.
  run.recorder.abortFrom = 2;
  EXPECT_EQ(run.Run(AosDecoderCreateFn, stream.get(), "ev.aos"), 1);
  EXPECT_EQ(run.Tree(), std::vector<std::string>{"ev_aos/a.txt"});
  EXPECT_EQ(run.recorder.itemsDone, run.recorder.itemTotal);
}

TEST(AosModuleTable, TheTopLevelOffersAosFirst) {
  // Must stop the test when the table is empty, because the next line reads its first element.
  ASSERT_FALSE(TopLevelModules().empty());
  EXPECT_EQ(TopLevelModules()[0].create, &AosDecoderCreateFn);
}

}  // namespace
}  // namespace norvane
