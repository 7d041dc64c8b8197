// The product DPK writer: its bytes against the fixture writer's, nested
// archives written in place and read back by the product decoder, and every
// refusal with its message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/memory.h"
#include "dpk_writer.h"
#include "formats/dpk/dpk.h"
#include "formats/dpk/dpk_writer.h"
#include "formats/protocol/archive_harness.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using test::Sjis;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
  return bytes;
}

// Keeps the bytes and streams behind the entries alive.
struct Store {
  std::vector<std::unique_ptr<test::MemoryItem>> items;
  std::vector<std::unique_ptr<std::string>> names;

  ArchiveEntry Leaf(const std::string& name, const std::vector<uint8_t>& bytes) {
    items.push_back(std::make_unique<test::MemoryItem>(bytes));
    names.push_back(std::make_unique<std::string>(name));
    ArchiveEntry entry;
    entry.source.name = names.back()->c_str();
    entry.source.stream = items.back()->stream();
    entry.source.size = bytes.size();
    return entry;
  }
  ArchiveEntry Nested(const std::string& name, const std::vector<ArchiveEntry>& children) {
    names.push_back(std::make_unique<std::string>(name));
    ArchiveEntry entry;
    entry.source.name = names.back()->c_str();
    entry.children = children.data();
    entry.childCount = static_cast<uint32_t>(children.size());
    entry.nested = true;
    return entry;
  }
};

struct Written {
  bool ok = false;
  std::vector<uint8_t> bytes;
  std::string error;  // UTF-8
};

Written Write(const std::vector<ArchiveEntry>& entries, size_t room = 1 << 20) {
  Written written;
  std::vector<uint8_t> block(room);
  StreamHolder output(MemoryStreamCreate(block.data(), block.size(), StreamAccessWrite));
  auto errors = test::MakeErrorContext();
  written.ok = DpkWriteArchive(entries.data(), static_cast<uint32_t>(entries.size()), output.get(),
                               errors.get()) == 1;
  uint64_t end = 0;
  EXPECT_EQ(StreamTell(output.get(), &end), 1);
  written.bytes.assign(block.begin(), block.begin() + static_cast<ptrdiff_t>(end));
  if (ErrorContextHasError(errors.get())) written.error = test::Utf8(ErrorContextMessage(errors.get()));
  return written;
}

TEST(DpkWriter, NestedArchivesMatchTheFixtureWriterAndReadBackInPlace) {
  Store store;
  const std::vector<ArchiveEntry> inner = {store.Leaf("deep.bin", Pattern(9, 3))};
  const std::vector<ArchiveEntry> middle = {store.Leaf(Sjis("声01.dwv"), Pattern(300, 1)),
                                             store.Nested("inner.dpk", inner)};
  const std::vector<ArchiveEntry> top = {store.Leaf("a.dbm", Pattern(50, 2)),
                                          store.Nested("voice.dpk", middle),
                                          store.Leaf(std::string(15, 'z'), Pattern(1, 4))};
  const Written written = Write(top);
  ASSERT_TRUE(written.ok) << written.error;

  using fixtures::ArchiveMember;
  const std::vector<uint8_t> oracle = fixtures::DpkBuild(
      {ArchiveMember("a.dbm", Pattern(50, 2)),
       fixtures::DpkMember("voice.dpk", {ArchiveMember(Sjis("声01.dwv"), Pattern(300, 1)),
                                         fixtures::DpkMember("inner.dpk",
                                                             {ArchiveMember("deep.bin", Pattern(9, 3))})}),
       ArchiveMember(std::string(15, 'z'), Pattern(1, 4))});
  EXPECT_EQ(written.bytes, oracle);
  auto errors = test::MakeErrorContext();
  EXPECT_EQ(DpkArchiveSize(top.data(), 3, errors.get()), oracle.size());

  // The product decoder reads what the writer wrote, nested archive included.
  StreamHolder stream(test::FixtureStream::Create(&written.bytes));
  DpkDecoder* decoder = DpkDecoderCreate("x.dpk", stream.get(), kWholeStream, nullptr, errors.get());
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(DecoderObjectItemCount(decoder), 3u);
  TextHolder name(DecoderObjectItemName(decoder, 1));
  EXPECT_STREQ(name.get(), "voice.dpk");
  Item item;
  ASSERT_EQ(DecoderObjectExtractItem(decoder, 1, &item, errors.get()), 1);
  DpkDecoder* nested = DpkDecoderCreate("voice.dpk", item.stream.get(), kWholeStream, nullptr,
                                        errors.get());
  ASSERT_NE(nested, nullptr) << "the nested member is a DPK of its own";
  EXPECT_EQ(DecoderObjectItemCount(nested), 2u);
  EXPECT_EQ(DecoderDestroy(nested, errors.get()), 1);
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
}

TEST(DpkWriter, RefusesWhatTheLayoutCannotHoldBeforeWritingAByte) {
  struct Case {
    const char* what;
    std::string name;     // Shift-JIS
    uint64_t size;        // claimed
    bool emptyFolder;     // the member is a nested archive of nothing
    std::string message;  // UTF-8
  };
  const std::vector<Case> cases = {
      {"a name of 16 bytes", std::string(16, 'q'), 4, false,
       "名前が15バイトを超えています(" + std::string(16, 'q') + ")"},
      {"a character code page 932 lacks", Sjis("\xC3\xA9t\xC3\xA9"), 4, false,
       "名前をShift-JISで表せません(\xC3\xA9t\xC3\xA9)"},
      {"an empty member", "zero", 0, false, "空のファイルは書庫に入れられません(zero)"},
      {"an empty folder", "nothing", 0, true, "空のフォルダは書庫に入れられません(nothing)"},
      {"a member past 32 bits", "huge", uint64_t{1} << 32, false,
       "サイズが書庫の32ビットの欄を超えています(huge)"},
      {"members that add up past 32 bits", "big", UINT32_MAX - 20, false,
       "サイズが書庫の32ビットの欄を超えています(big)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    std::vector<ArchiveEntry> entries = {store.Leaf("first", Pattern(4, 1))};
    const std::vector<ArchiveEntry> none;
    entries.push_back(c.emptyFolder ? store.Nested(c.name, none) : store.Leaf(c.name, Pattern(4, 2)));
    entries.back().source.size = c.size;
    const Written written = Write(entries);
    EXPECT_FALSE(written.ok);
    EXPECT_TRUE(written.bytes.empty());
    EXPECT_EQ(written.error, c.message);
  }

  Store store;
  std::vector<ArchiveEntry> many(kDpkMostEntries + 1, store.Leaf("m", Pattern(1, 1)));
  EXPECT_EQ(Write(many).error, "DPKに入れられるのは65535個までです");
  EXPECT_EQ(Write({}).error, "書庫に入れるファイルがありません");
}

}  // namespace
}  // namespace norvane
