// The shared module protocol: stem messages, the decoder head, the common
// container extraction and naming, and the item loop's order of steps.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/message.h"
#include "core/path_manager.h"
#include "formats/dpk/dpk.h"
#include "formats/aos/aos.h"
#include "formats/protocol/archive_harness.h"
#include "formats/protocol/container.h"
#include "formats/protocol/module.h"
#include "formats/protocol/stem_text.h"
#include "job/item_loop.h"
#include "job/module_table.h"
#include "support/test_support.h"
#include "aos_writer.h"
#include "dpk_writer.h"

namespace norvane {
namespace {

using test::Sjis;

// The expected texts are written as UTF-8 and turned to Shift-JIS for the comparison. The stem
// always stands in the bracketed part, and for kDecoderArea at the front as well, so a builder
// that puts it in only once fails on the DWV row.
TEST(StemMessage, BuildsEachFamilyWithTheStem) {
  struct Case {
    StemText kind;
    const char* stem;
    const char* expected;
  };
  const Case cases[] = {
      {StemText::kRangeQuery, "DPK", "ストリームからのサイズ、 位置取得エラー(DPKデコーダオブジェクト作成)"},
      {StemText::kRangePosition, "AOS", "ストリーム位置が不正(AOSデコーダオブジェクト作成)"},
      {StemText::kDecoderArea, "DWV", "DWVデコーダオブジェクト領域(DWVデコーダオブジェクト作成)"},
      {StemText::kNameArea, "ABM", "ファイル名領域(ABMデコーダオブジェクト作成)"},
      {StemText::kCreateRestore, "DBM", "ストリーム位置復元エラー(DBMデコーダオブジェクト作成)"},
      {StemText::kExpandArea, "AOS", "展開オブジェクト領域(AOS展開オブジェクト作成)"},
      {StemText::kNoItemName, "DPK", "ファイル名が取得できません(DPK展開)"},
      {StemText::kNamePush, "ABM", "エラーファイル名設定エラー(ABM展開)"},
      {StemText::kOutput, "DBM", "データの出力エラー(DBM展開)"},
      {StemText::kNamePop, "AOS", "エラーファイル名の復元に失敗しました(AOS展開)"},
      {StemText::kPathPush, "DPK", "追加相対ディレクトリ設定エラー(DPK展開)"},
      {StemText::kPathPop, "DPK", "追加相対パスの復元に失敗しました(DPK展開)"},
  };
  for (const Case& c : cases) {
    // The pointer is kept because the second call is compared with it by address: EXPECT_EQ on two
    // const char* values compares the pointers, not the characters.
    const char* first = StemMessage(c.kind, c.stem);
    EXPECT_EQ(std::string(first), Sjis(c.expected)) << c.expected;
    // Built once, then the same text every time.
    EXPECT_EQ(StemMessage(c.kind, c.stem), first);
  }
}

// A range that reaches past the end is cut down, not refused. From position 30 of 100 bytes, 70
// are left: a request for 71 gives 70, one for 10 stays 10, and kWholeStream gives 70. Standing
// exactly at the end is still valid and gives a length of 0.
TEST(DecoderMeasureRange, ClampsTheLengthToTheStreamsEnd) {
  const std::vector<uint8_t> bytes(100, 0);
  struct Case {
    uint64_t position;
    uint64_t length;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, kWholeStream, 100}, {30, kWholeStream, 70}, {30, 71, 70},
      {30, 10, 10},           {100, kWholeStream, 0}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    StreamHolder stream(test::FixtureStream::Create(&bytes));
    // The range begins wherever the stream stands when it is measured, so the position is set
    // first and must come back as start.
    ASSERT_EQ(StreamSeek(stream.get(), static_cast<int64_t>(c.position), StreamSeekBegin), 1);
    auto errors = test::MakeErrorContext();
    uint64_t start = 0;
    uint64_t length = 0;
    ASSERT_EQ(DecoderMeasureRange("AOS", stream.get(), c.length, &start, &length, errors.get()),
              1);
    EXPECT_EQ(start, c.position);
    EXPECT_EQ(length, c.expected);
  }
}

TEST(DecoderMeasureRange, RecordsTheStemsMessages) {
  const std::vector<uint8_t> bytes(10, 0);
  {
    StreamHolder stream(test::FixtureStream::Create(&bytes));
    // FixtureStream allows a seek past its end, so this succeeds and the refusal has to come from
    // the measuring itself. Position 11 of 10 is the first bad one; a position equal to the size
    // is accepted, as the test above shows.
    ASSERT_EQ(StreamSeek(stream.get(), 11, StreamSeekBegin), 1);
    auto errors = test::MakeErrorContext();
    uint64_t start = 0, length = 0;
    EXPECT_EQ(DecoderMeasureRange("DPK", stream.get(), kWholeStream, &start, &length,
                                  errors.get()),
              0);
    EXPECT_EQ(ErrorContextMessage(errors.get()),
              Sjis("ストリーム位置が不正(DPKデコーダオブジェクト作成)"));
  }
  // A failing size query and a failing position query are recorded with the same text, which
  // differs from the one for a position that is out of range.
  for (uint32_t op : {test::FaultyStream::kSize, test::FaultyStream::kTell}) {
    test::FaultyStream* faulty =
        test::FaultyStream::Wrap(test::FixtureStream::Create(&bytes), true);
    StreamHolder stream(faulty);
    faulty->FailAt(op, 1);
    auto errors = test::MakeErrorContext();
    uint64_t start = 0, length = 0;
    EXPECT_EQ(DecoderMeasureRange("AOS", stream.get(), kWholeStream, &start, &length,
                                  errors.get()),
              0);
    EXPECT_EQ(ErrorContextMessage(errors.get()),
              Sjis("ストリームからのサイズ、 位置取得エラー(AOSデコーダオブジェクト作成)"));
  }
}

TEST(DecoderHeadInit, NamesAnUnnamedRangeNoname) {
  DecoderHead head{};
  auto errors = test::MakeErrorContext();
  const FileTime time{7, 9};
  // The stream may be null here: the head is filled in without needing one. The empty name is what
  // brings in the fallback, and the time is copied into the head with hasTime set because a
  // pointer to one was given.
  ASSERT_EQ(DecoderHeadInit(&head, "AOS", "", nullptr, 5, 6, &time, errors.get()), 1);
  EXPECT_STREQ(head.name.get(), "noname");
  EXPECT_TRUE(head.hasTime);
  EXPECT_EQ(head.time.highDateTime, 9u);
}

// An empty field gets a name made from the index, padded to at least five digits: 7 gives
// noname00007, while 123456 keeps all six. A 15-character name fills the 16-byte field up to its
// one remaining zero and must come back whole.
TEST(ContainerItemName, CopiesTheStoredNameWithBackslashes) {
  struct Case {
    std::string stored;
    uint32_t index;
    std::string expected;
  };
  const Case cases[] = {
      {"", 7, "noname00007"},
      {"", 123456, "noname123456"},
      {"se/a.wav", 0, "se\\a.wav"},
      // The second byte of a double-byte character is never changed.
      {Sjis("表") + "/x", 0, Sjis("表") + "\\x"},
      {"exactly15bytes!", 0, "exactly15bytes!"},
  };
  for (const Case& c : cases) {
    // The field starts as zeros, so whatever the copied name does not cover ends it. The copy
    // below is limited to the 16 bytes of the field and brings no terminator of its own.
    uint8_t field[16] = {};
    std::memcpy(field, c.stored.data(), std::min<size_t>(c.stored.size(), 16));
    TextHolder name(ContainerItemName(field, sizeof field, c.index));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name.get()), c.expected);
  }
}

class ContainerExtract : public ::testing::Test {
 protected:
  // Each text is different, so the message that gets recorded shows which step of the extraction
  // gave up.
  ContainerExtractTexts texts{"invalid", "seek", "memory use", "read", "stream", "past end"};
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0x5A);
};

TEST_F(ContainerExtract, ReadsSmallItemsIntoMemoryAtTheirPosition) {
  // Every byte holds its own offset, so a value read back tells where in the stream it came from.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k);
  StreamHolder stream(test::FixtureStream::Create(&bytes));
  // The archive starts at byte 10 of the stream and takes the remaining 54. Member positions count
  // from that start, so position 4 is stream byte 14, which is the value expected below.
  DecoderHead head{nullptr, stream.get(), 10, 54, false, {}};
  auto errors = test::MakeErrorContext();
  Item item;
  ASSERT_EQ(ContainerExtractItem(&head, true, 4, 3, texts, &item, errors.get()), 1);
  ASSERT_FALSE(item.bytes.empty());
  // A small item gets a stream of its own over the copied bytes, so reading it does not depend on
  // where the archive's stream stands.
  EXPECT_NE(item.stream.get(), stream.get());
  EXPECT_EQ(item.Size(), 3u);
  EXPECT_EQ(item.bytes.data()[0], 14);
  uint8_t first = 0;
  EXPECT_EQ(StreamRead(item.stream.get(), &first, 1), 1u);
  EXPECT_EQ(first, 14);
}

// Each case breaks one step of the same extraction. Whatever step fails, the item must come back
// as an empty kData item, so a caller can't mistake leftovers for content.
TEST_F(ContainerExtract, RecordsEachFailureAndLeavesTheOutputsCleared) {
  enum Fault { kIndex, kSeek, kRead, kMemory, kPastEnd };
  struct Case {
    Fault fault;
    std::string expected;
  };
  const Case cases[] = {
      {kIndex, "invalid"},
      {kSeek, "seek"},
      {kRead, "read"},
      {kMemory, Sjis("メモリの確保に失敗(用途: ") + "memory use, size:8[Byte])"},
      // A salvaged archive's member that runs past the end is never read.
      {kPastEnd, "past end"},
  };
  for (const Case& c : cases) {
    test::FaultyStream* faulty =
        test::FaultyStream::Wrap(test::FixtureStream::Create(&bytes), true);
    StreamHolder stream(faulty);
    if (c.fault == kSeek) faulty->FailAt(test::FaultyStream::kSeek, 1);
    if (c.fault == kRead) faulty->FailAt(test::FaultyStream::kRead, 1);
    DecoderHead head{nullptr, stream.get(), 0, 64, false, {}};
    auto errors = test::MakeErrorContext();
    Item item;
    // A value other than the expected one is set beforehand, so the check for kData below proves
    // that the failing call reset the item.
    item.kind = ItemKind::kPicture;
    // Armed only now, after the streams and the error context have been made, so that the first
    // allocation to fail is the one for the item's 8 bytes.
    if (c.fault == kMemory) MemSeamFailAt(1);
    // 57 + 8 = 65 is one byte more than the 64 of the archive, while 8 + 8 = 16 fits. The first
    // reports the range and the second gets as far as the step its case breaks.
    const uint64_t position = c.fault == kPastEnd ? 57 : 8;
    EXPECT_EQ(
        ContainerExtractItem(&head, c.fault != kIndex, position, 8, texts, &item, errors.get()),
        0);
    // Switched off before the checks, which allocate strings themselves, and before the next case
    // sets up its streams.
    MemSeamFailAt(0);
    EXPECT_EQ(ErrorContextMessage(errors.get()), c.expected);
    EXPECT_EQ(item.kind, ItemKind::kData);
    EXPECT_EQ(item.stream, nullptr);
    EXPECT_TRUE(item.bytes.empty());
  }
}

// Large members, and every member of an archive that is itself in memory,
// are read where they are, through a window that starts at the member.
TEST_F(ContainerExtract, HandsOnLargeAndInMemoryItemsInPlace) {
  // The limit itself still counts as small: a member of kMemoryItemLimit bytes is copied and one
  // byte more is read in place. An archive in memory is never copied from, not even for 5 bytes.
  struct Case {
    uint64_t size;
    bool archiveInMemory;
    bool copied;
  };
  const Case cases[] = {{kMemoryItemLimit, false, true},
                        {kMemoryItemLimit + 1, false, false},
                        {5, true, false}};
  // The 40 extra bytes make room for the largest case, which starts at 7 and ends at
  // kMemoryItemLimit + 8. Only byte 7 differs from the filling, so finding 0x77 first proves that
  // the item's stream starts at the member.
  bytes.assign(kMemoryItemLimit + 40, 1);
  bytes[7] = 0x77;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::FixtureStream* fixture = test::FixtureStream::Create(&bytes);
    StreamHolder stream(c.archiveInMemory
                            ? MemoryStreamCreate(bytes.data(), bytes.size(), StreamAccessRead)
                            : fixture);
    // The memory stream reads the vector directly, so the fixture is not needed in that case. The
    // pointer dangles from here on, which is why bytesRead is looked at only when the archive is
    // not in memory.
    if (c.archiveInMemory) StreamDestroy(fixture);
    DecoderHead head{nullptr, stream.get(), 0, bytes.size(), false, {}};
    auto errors = test::MakeErrorContext();
    Item item;
    ASSERT_EQ(ContainerExtractItem(&head, true, 7, c.size, texts, &item, errors.get()), 1);
    EXPECT_EQ(item.Size(), c.size);
    EXPECT_EQ(!item.bytes.empty(), c.copied);
    if (!c.archiveInMemory) {
      // A copied member costs exactly its own size in reads. One handed on in place costs none
      // until somebody reads the item.
      EXPECT_EQ(fixture->bytesRead, c.copied ? c.size : 0u);
    }
    // The item's stream starts at the member, wherever the archive's is.
    ASSERT_EQ(StreamSeek(stream.get(), 0, StreamSeekBegin), 1);
    uint8_t first = 0;
    EXPECT_EQ(StreamRead(item.stream.get(), &first, 1), 1u);
    EXPECT_EQ(first, 0x77);
    uint64_t inMemory = 0;
    EXPECT_EQ(StreamMemoryView(item.stream.get(), &inMemory) != nullptr,
              c.copied || c.archiveInMemory);
  }
}

// ---- The item loop over a decoder of in-memory items ----

struct FakeItem {
  // The tests fill these fields by position, as in {"nameless", "x", true, false}, so a new field
  // belongs at the end.
  std::string name;  // Shift-JIS
  std::string bytes;
  bool nameFails = false;
  bool extractFails = false;
  bool readFails = false;  // the item stream fails every read
};

class FakeDecoder final : public DecoderObject {
 public:
  explicit FakeDecoder(std::vector<FakeItem> items) : items_(std::move(items)) {}
  ~FakeDecoder() override = default;

  // The three ways to fail hit different stages: nameFails shows up when the loop asks for the
  // name, extractFails here with a message recorded, and readFails only later, when the content of
  // an item that was extracted well is read.
  int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) override {
    if (items_[i].extractFails) {
      ErrorContextSetError(errorContext, "extract failed");
      return 0;
    }
    const std::string& bytes = items_[i].bytes;
    MemBuffer buffer;
    EXPECT_TRUE(buffer.Allocate(bytes.size()));
    std::memcpy(buffer.data(), bytes.data(), bytes.size());
    EXPECT_EQ(ItemSetBytes(item, std::move(buffer), "stream", errorContext), 1);
    if (items_[i].readFails) {
      // The item gives up its stream before the wrapper takes it, and the wrapper is then put in
      // its place. Without the release, the reset below would destroy the stream the wrapper still
      // reads from.
      test::FaultyStream* faulty = test::FaultyStream::Wrap(item->stream.release(), true);
      faulty->FailAt(test::FaultyStream::kRead, 1, true);
      item->stream.reset(faulty);
    }
    return 1;
  }
  char* ItemName(uint32_t i) override {
    return items_[i].nameFails ? nullptr : TextDuplicate(items_[i].name.c_str());
  }
  uint32_t ItemCount() override { return static_cast<uint32_t>(items_.size()); }
  const char* DestroyMessage() const override { return "destroy"; }

 private:
  std::vector<FakeItem> items_;
};

// What the fake nested modules saw, in call order.
struct OfferRecord {
  std::string module;
  uint32_t additionalDepth;
  std::string topName;
};
std::vector<OfferRecord> g_offers;
// The create functions are plain function pointers with no room for test data, so they and
// HandlingDecoder reach the path manager through this global. SetUp points it at the current
// fixture's manager and clears the other two.
PathManager* g_paths = nullptr;
int g_destroyed = 0;

// A decoder of no items: expanding it only records that it was expanded.
class HandlingDecoder final : public DecoderObject {
 public:
  ~HandlingDecoder() override { ++g_destroyed; }
  int ExtractItem(uint32_t, Item*, ErrorContext*) override { return 0; }
  char* ItemName(uint32_t) override { return nullptr; }
  // Expanding a decoder starts with asking for its count, so this call stands for the expansion.
  // Returning 0 means that no item is named or extracted. It gets no error context, so it reports
  // the name stored at creation.
  uint32_t ItemCount() override {
    g_offers.push_back({"expand", PathManagerAdditionalDepth(g_paths), topName_});
    return 0;
  }
  const char* DestroyMessage() const override { return "destroy"; }
  std::string topName_;
};

void RecordOffer(const char* module, ErrorContext* errorContext) {
  g_offers.push_back({module, PathManagerAdditionalDepth(g_paths),
                      ErrorContextTopName(errorContext)});
}

// Null with no error recorded means that the item is not this module's, and the loop goes on to
// the next offer.
DecoderObject* DecliningModule(const char*, Stream*, uint64_t, const FileTime*,
                              ErrorContext* errorContext) {
  RecordOffer("decline", errorContext);
  return nullptr;
}
// Null with an error recorded means that the check itself failed. That ends the offers for the
// item, and the item is not written either.
DecoderObject* FailingModule(const char*, Stream*, uint64_t, const FileTime*,
                            ErrorContext* errorContext) {
  RecordOffer("fail", errorContext);
  ErrorContextSetError(errorContext, "check failed");
  return nullptr;
}
// Takes only items whose first byte is 'H'.
DecoderObject* HandlingModule(const char*, Stream* stream, uint64_t, const FileTime*,
                             ErrorContext* errorContext) {
  // Recorded before the content is looked at, so an offer shows up in the list even when the item
  // is then declined.
  RecordOffer("handle", errorContext);
  char first = 0;
  uint64_t position = 0;
  // The seek back comes before the test for 'H', so the position is restored for a declined item
  // too. Otherwise the next module, or the output of the item, would start at its second byte.
  if (!StreamTell(stream, &position) || StreamRead(stream, &first, 1) != 1 ||
      !StreamSeek(stream, static_cast<int64_t>(position), StreamSeekBegin) || first != 'H') {
    return nullptr;
  }
  auto* decoder = MemNew<HandlingDecoder>();
  decoder->head.stream = stream;
  decoder->head.start = position;
  decoder->topName_ = ErrorContextTopName(errorContext);
  return decoder;
}

const ModuleRow kDeclining{{.name = "decline", .create = DecliningModule}};
const ModuleRow kFailing{{.name = "fail", .create = FailingModule}};
const ModuleRow kHandling{{.name = "handle", .create = HandlingModule}};

class ItemLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    g_offers.clear();
    g_destroyed = 0;
    ASSERT_EQ(PathManagerInit(&paths), 1);
    ASSERT_EQ(PathManagerSetRoot(&paths, out.sjis().c_str()), 1);
    // This folder is the base that items are written under, as pack_tst. It does not count as
    // additional depth, which is why Run expects 0 afterwards and a pushed offer sees 1.
    ASSERT_EQ(PathManagerPushRelativeDir(&paths, "pack.tst"), 1);
    ASSERT_EQ(ErrorContextPushName(errors.get(), "C:\\in\\pack.tst"), 1);
    g_paths = &paths;
  }
  void TearDown() override { PathManagerRelease(&paths); }

  int Run(std::vector<FakeItem> items, std::span<const NestedOffer> offers) {
    // The decoder lives on the stack, so the loop must leave it alone; only the decoders that
    // nested modules create are destroyed by it.
    FakeDecoder decoder(std::move(items));
    const ModuleRow module{{.name = "TST", .group = ModuleGroup::kArchive}, offers};
    RunContext run = test::SerialRun(&paths, recorder, errors.get());
    const int result = ItemLoopRun(&decoder, module, run);
    // Both stacks are back where they were.
    EXPECT_EQ(PathManagerAdditionalDepth(&paths), 0u);
    EXPECT_STREQ(ErrorContextTopName(errors.get()), "C:\\in\\pack.tst");
    return result;
  }

  std::vector<std::string> Offers() const {
    std::vector<std::string> lines;
    for (const OfferRecord& r : g_offers) {
      lines.push_back(r.module + " " + std::to_string(r.additionalDepth) + " " + r.topName);
    }
    return lines;
  }

  test::TempFolder out{"itemloop"};
  test::RecordingSink recorder;
  ErrorContextHolder errors = test::MakeErrorContext();
  PathManager paths{};
};

TEST_F(ItemLoop, OffersInOrderAndWritesWhatNobodyTook) {
  // The first offer pushes the item's folder and pops it before the next.
  const std::array<NestedOffer, 2> offers = {{{&kDeclining, true}, {&kHandling, false}}};
  // "plain" does not begin with 'H', so both modules decline it and it is written as a file.
  // "Handled" is taken by the second one, which expands it in place of any output, so b.bin is
  // missing from the tree.
  EXPECT_EQ(Run({{"a.txt", "plain"}, {"b.bin", "Handled"}}, offers), 1);
  EXPECT_EQ(Offers(), (std::vector<std::string>{
                          "decline 1 C:\\in\\pack.tst/a.txt",
                          "handle 0 C:\\in\\pack.tst/a.txt",
                          "decline 1 C:\\in\\pack.tst/b.bin",
                          "handle 0 C:\\in\\pack.tst/b.bin",
                          "expand 0 C:\\in\\pack.tst/b.bin",
                      }));
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(test::ListTree(out.native()), std::vector<std::string>{"pack_tst/a.txt"});
  EXPECT_EQ(test::ReadFileBytes(out / "pack_tst/a.txt"), test::Bytes("plain"));
  EXPECT_TRUE(recorder.logs.empty());
  EXPECT_EQ(recorder.itemTotal, 2u);
  EXPECT_EQ(recorder.itemsDone, 2u);
  EXPECT_EQ(ErrorContextHasError(errors.get()), 0);
}

// The handler is first in the list, so the declining module is never asked. The depth is 1 both at
// the offer and at the expansion: the folder is popped only after the nested decoder is done.
TEST_F(ItemLoop, AHandlingPushedOfferKeepsItsFolderWhileExpanding) {
  const std::array<NestedOffer, 2> offers = {{{&kHandling, true}, {&kDeclining, false}}};
  EXPECT_EQ(Run({{"inner.dpk", "H"}}, offers), 1);
  EXPECT_EQ(Offers(), (std::vector<std::string>{
                          "handle 1 C:\\in\\pack.tst/inner.dpk",
                          "expand 1 C:\\in\\pack.tst/inner.dpk",
                      }));
}

TEST_F(ItemLoop, LogsEachFailedItemOnceAndGoesOn) {
  const std::array<NestedOffer, 1> offers = {{{&kHandling, false}}};
  std::vector<FakeItem> items = {
      {"nameless", "x", true, false},
      {"broken.bin", "x", false, true},
      {"next.txt", "written"},
  };
  // The result is 1 although two of the three items fail, since a failed item is only logged. It
  // still counts as done, and its error is cleared before the next item starts.
  EXPECT_EQ(Run(items, offers), 1);
  ASSERT_EQ(recorder.logs.size(), 2u);
  EXPECT_EQ(recorder.logs[0].message, Sjis("ファイル名が取得できません(TST展開)"));
  // Without a name there is nothing to push, so the failure is logged under the container. The
  // broken item below did get its name pushed and is logged under it.
  EXPECT_EQ(recorder.logs[0].name, "C:\\in\\pack.tst");
  EXPECT_EQ(recorder.logs[1].message, "extract failed");
  EXPECT_EQ(recorder.logs[1].name, "C:\\in\\pack.tst/broken.bin");
  EXPECT_EQ(test::ListTree(out.native()), std::vector<std::string>{"pack_tst/next.txt"});
  EXPECT_EQ(recorder.itemsDone, 3u);
  EXPECT_EQ(ErrorContextHasError(errors.get()), 0);
}

TEST_F(ItemLoop, AModuleThatFailsCheckingStopsTheOffersAndTheOutput) {
  const std::array<NestedOffer, 2> offers = {{{&kFailing, true}, {&kDeclining, false}}};
  // The failure for a.txt ends only that item: b.txt is offered to the same module afresh. The
  // declining module appears for neither of them.
  EXPECT_EQ(Run({{"a.txt", "x"}, {"b.txt", "y"}}, offers), 1);
  EXPECT_EQ(Offers(), (std::vector<std::string>{"fail 1 C:\\in\\pack.tst/a.txt",
                                                "fail 1 C:\\in\\pack.tst/b.txt"}));
  ASSERT_EQ(recorder.logs.size(), 2u);
  EXPECT_EQ(recorder.logs[1].message, "check failed");
  EXPECT_EQ(recorder.logs[1].name, "C:\\in\\pack.tst/b.txt");
  EXPECT_TRUE(test::ListTree(out.native()).empty());
}

TEST_F(ItemLoop, AnAbortCountsTheRemainingItemsDone) {
  // The first item is written before the abort takes hold. The other two are skipped without a log
  // line, yet counted, so that the progress still reaches the total of 3.
  recorder.abortFrom = 2;
  EXPECT_EQ(Run({{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}}, {}), 1);
  EXPECT_EQ(test::ListTree(out.native()), std::vector<std::string>{"pack_tst/a.txt"});
  EXPECT_EQ(recorder.itemTotal, 3u);
  EXPECT_EQ(recorder.itemsDone, 3u);
  EXPECT_GE(recorder.pauseWaits, 2u);
  EXPECT_TRUE(recorder.logs.empty());
}

TEST_F(ItemLoop, AFailedOutputIsLoggedWithItsOwnMessage) {
  FakeItem unreadable{"bad.txt", "1"};
  unreadable.readFails = true;
  EXPECT_EQ(Run({unreadable, {"ok.txt", "2"}}, {}), 1);
  ASSERT_EQ(recorder.logs.size(), 1u);
  EXPECT_EQ(recorder.logs[0].name, "C:\\in\\pack.tst/bad.txt");
  // The output stage's own message, not the loop's generic one.
  EXPECT_NE(recorder.logs[0].message.find(Sjis("(ファイル出力)")), std::string::npos)
      << test::Utf8(recorder.logs[0].message);
  // A failed copy leaves nothing; the next item is written.
  EXPECT_EQ(test::ListTree(out.native()), (std::vector<std::string>{"pack_tst/ok.txt"}));
  EXPECT_EQ(test::ReadFileBytes(out / "pack_tst/ok.txt"), test::Bytes("2"));
}

// An image module's pictures and DWV's sound are named after their container;
// a failed one is logged under a name path that names no file twice. An
// archive's member is named by its index, even when it is the archive's name.
TEST_F(ItemLoop, ItemsNamedAfterTheirContainerAreNotNamedTwice) {
  // When the item's name equals the container's, the top name is logged as it is. When it differs,
  // only its last part is added: ev.x\op_abm00001 gives op_abm00001, although the container is
  // written with a slash and the item with a backslash. Without the flag the item's name is added
  // even when both are a.aos.
  struct Case {
    std::string top;
    std::string container;
    std::string item;
    bool namedAfterContainer;
    std::string logged;
  };
  const Case cases[] = {
      {"C:\\in\\sub\\tone.dwv", "sub\\tone.dwv", "sub\\tone.dwv", true,
       "C:\\in\\sub\\tone.dwv"},
      {"C:\\in\\a.aos/x.abm", "x.abm", "x.abm", true, "C:\\in\\a.aos/x.abm"},
      {"C:\\in\\ev.x\\op.abm", "ev.x/op.abm", "ev.x\\op_abm00001", true,
       "C:\\in\\ev.x\\op.abm/op_abm00001"},
      // A trail byte 0x5C is no folder separator.
      {"C:\\in\\" + Sjis("ソ") + ".abm", Sjis("ソ") + ".abm", Sjis("ソ") + "_abm00000", true,
       "C:\\in\\" + Sjis("ソ") + ".abm/" + Sjis("ソ") + "_abm00000"},
      {"C:\\in\\a.aos", "a.aos", "a.aos", false, "C:\\in\\a.aos/a.aos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    FakeItem failing{c.item, "x"};
    failing.extractFails = true;
    FakeDecoder decoder({failing});
    // The container's name in the head is what the item's name is compared with, so each case has
    // to set it.
    decoder.head.name.reset(TextDuplicate(c.container.c_str()));
    const ModuleRow module{{.name = "TST", .itemsNamedAfterContainer = c.namedAfterContainer}};
    // A sink of its own for each case, so that exactly one log line can be expected every time.
    test::RecordingSink sink;
    ASSERT_EQ(ErrorContextPushName(errors.get(), c.top.c_str()), 1);
    RunContext run = test::SerialRun(&paths, sink, errors.get());
    EXPECT_EQ(ItemLoopRun(&decoder, module, run), 1);
    EXPECT_EQ(ErrorContextTopName(errors.get()), c.top);
    EXPECT_EQ(ErrorContextPopName(errors.get()), 1);
    ASSERT_EQ(sink.logs.size(), 1u);
    EXPECT_EQ(sink.logs[0].message, "extract failed");
    EXPECT_EQ(sink.logs[0].name, c.logged);
  }
}

// ---- Archives that shrink after their index was read ----

// The file is cut inside a member held in place after the archive was
// opened: that member and the one wholly past the new end get the reader's
// read-failure message and no file; the member before the cut is written.
// The cut is made in a fixture's bytes and, where the system lets another
// program cut a file that is open for reading, in a real file.
TEST(ShrunkArchive, MembersPastTheNewEndAreLoggedAndNotWritten) {
  using fixtures::ArchiveMember;
  const ArchiveMember first("a.txt", test::Bytes("before the cut"));
  // 100 bytes over the limit, so the member is not copied at extraction and the cut is met only
  // when its content is read for the output.
  const ArchiveMember big("big.bin", std::vector<uint8_t>(kMemoryItemLimit + 100, 0x42));
  const ArchiveMember last("c.txt", test::Bytes("after the cut"));
  const std::vector<ArchiveMember> members = {first, big, last};
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    DecoderCreateFn create;
    const char* message;
  } cases[] = {
      {"x.aos", fixtures::AosV2Build(members), AosDecoderCreateFn,
       "データ読み込みに失敗(AOSV2データ展開)"},
      {"x.aos", fixtures::AosV1Build({{members}}), AosDecoderCreateFn,
       "データ読み込みに失敗(AOSV1データ展開)"},
      {"x.dpk", fixtures::DpkBuild(members), DpkDecoderCreateFn,
       "データ読み込みに失敗(DPKデータ展開)"},
  };
#ifdef _WIN32
  const bool kinds[] = {false};  // an input is open without write sharing
#else
  const bool kinds[] = {false, true};
#endif
  for (const bool realFile : kinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.message) + (realFile ? " file" : " fixture"));
      // Counted back from the end of the archive: the 13 bytes of c.txt and half of big.bin go.
      // The cut therefore falls inside big.bin, leaving a.txt whole and c.txt entirely past the
      // end.
      const uint64_t cut = c.bytes.size() - last.data.size() - big.data.size() / 2;
      // A copy is cut, so that the built archive stays whole for the next kind of stream. It is
      // declared before the stream, as is the folder, so both outlive the stream that reads from
      // them.
      std::vector<uint8_t> bytes = c.bytes;
      test::TempFolder input("shrunk-in");
      const std::filesystem::path file = input / c.name;
      StreamHolder stream;
      if (realFile) {
        test::WriteFileBytes(file, c.bytes);
        stream.reset(FileStreamCreate());
        ASSERT_EQ(StreamOpen(stream.get(), test::SjisFromNative(file).c_str(), StreamAccessRead,
                             StreamOpenExisting),
                  1);
      } else {
        stream.reset(test::FixtureStream::Create(&bytes));
      }
      test::ModuleRun run;
      // The steps of ModuleRun::Run are written out here because the cut has to fall between
      // creating the decoder, which reads the index, and expanding it.
      ASSERT_EQ(ErrorContextPushName(run.errors.get(), "C:\\in\\x"), 1);
      ASSERT_EQ(PathManagerPushRelativeDir(&run.paths, "x"), 1);
      DecoderObject* object =
          c.create(c.name, stream.get(), kWholeStream, nullptr, run.errors.get());
      ASSERT_NE(object, nullptr);
      if (realFile) {
        std::filesystem::resize_file(file, cut);
      } else {
        // FixtureStream looks at the vector's size on every call, so the shorter length takes
        // effect at once for the decoder that is already open.
        bytes.resize(cut);
      }
      RunContext context = test::SerialRun(&run.paths, run.recorder, run.errors.get());
      // Members that can't be read are logged one by one and do not make the expansion fail, so
      // the result is still 1.
      EXPECT_EQ(DecoderExpand(object, context), 1);
      EXPECT_EQ(DecoderDestroy(object, run.errors.get()), 1);
      const std::string message = c.message;
      EXPECT_EQ(run.recorder.Utf8Lines(),
                (std::vector<std::string>{message + "(C:\\in\\x/big.bin)",
                                          message + "(C:\\in\\x/c.txt)"}));
      EXPECT_EQ(run.Tree(), std::vector<std::string>{"x/a.txt"});
      EXPECT_EQ(test::ReadFileBytes(run.out / "x/a.txt"), first.data);
    }
  }
}

}  // namespace
}  // namespace norvane
