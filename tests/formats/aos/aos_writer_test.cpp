// The product AOS writer: its bytes against the fixture writer's (the
// layouts' independent oracle), its archives read back by the product
// decoder, and every refusal with its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aos_writer.h"
#include "core/byte_order.h"
#include "core/memory.h"
#include "formats/aos/aos.h"
#include "formats/aos/aos_writer.h"
#include "formats/protocol/archive_harness.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using test::Sjis;

// Members kept as bytes, handed to the writer through memory streams.
struct Members {
  // Parallel to items: names[k] and items[k] describe the same member, so a name may be replaced
  // but neither list may be reordered alone.
  std::vector<std::string> names;  // Shift-JIS
  std::vector<std::unique_ptr<test::MemoryItem>> items;
  // Borrowed pointers into names and items, rebuilt by Sources().
  std::vector<ArchiveSource> sources;

  void Add(const std::string& sjisName, const std::vector<uint8_t>& bytes) {
    names.push_back(sjisName);
    items.push_back(std::make_unique<test::MemoryItem>(bytes));
  }
  // Builds the list anew on each call, so a name changed in between reaches the writer. The result
  // points into this object: a later Add may move the strings, and the next Sources() refills the
  // list, so fetch it again after either.
  const ArchiveSource* Sources() {
    sources.clear();
    for (size_t k = 0; k < names.size(); ++k) {
      ArchiveSource source;
      source.name = names[k].c_str();
      source.stream = items[k]->stream();
      source.size = items[k]->size();
      sources.push_back(source);
    }
    // With no members the count passed beside this pointer must be 0, as it may be null.
    return sources.data();
  }
};

struct Written {
  bool ok = false;
  std::vector<uint8_t> bytes;
  std::string error;  // UTF-8
};

// Runs the product writer into a fixed block of room bytes and returns what reached it. A small
// room is how a test makes the output run full.
Written Write(const ArchiveSource* sources, uint32_t count, const AosWriteOptions& options,
              size_t room = 1 << 20) {
  Written written;
  // Declared before the stream, which writes straight into it, so that the block outlives the
  // stream.
  std::vector<uint8_t> block(room);
  StreamHolder output(MemoryStreamCreate(block.data(), block.size(), StreamAccessWrite));
  auto errors = test::MakeErrorContext();
  std::vector<ArchiveEntry> entries(count);
  for (uint32_t k = 0; k < count; ++k) entries[k].source = sources[k];
  written.ok = AosWriteArchive(entries.data(), count, options, output.get(), errors.get()) == 1;
  // The stream's position tells how far the writer got, also when it failed. A refusal made before
  // any output therefore gives empty bytes, and the unused rest of the block is cut off.
  uint64_t end = 0;
  EXPECT_EQ(StreamTell(output.get(), &end), 1);
  written.bytes.assign(block.begin(), block.begin() + static_cast<ptrdiff_t>(end));
  // Converted to UTF-8 because the expected messages are UTF-8 literals; it stays empty when no
  // error was set.
  if (ErrorContextHasError(errors.get())) written.error = test::Utf8(ErrorContextMessage(errors.get()));
  return written;
}

// Byte i is i * 31 + seed modulo 256, so Pattern(5, 3) is 3, 34, 65, 96, 127. Different seeds keep
// swapped members from comparing equal.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

// What the product decoder lists: names and member bytes.
std::vector<std::pair<std::string, std::vector<uint8_t>>> ReadBack(
    const std::vector<uint8_t>& archive, AosIndexVersion* version) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> members;
  StreamHolder stream(test::FixtureStream::Create(&archive));
  auto errors = test::MakeErrorContext();
  AosDecoder* decoder = AosDecoderCreate("x.aos", stream.get(), kWholeStream, nullptr, errors.get());
  // A rejected archive returns no members and leaves version untouched, so the caller's kNone
  // shows through.
  if (decoder == nullptr) return members;
  *version = decoder->version;
  for (uint32_t i = 0; i < DecoderObjectItemCount(decoder); ++i) {
    TextHolder name(DecoderObjectItemName(decoder, i));
    Item item;
    EXPECT_EQ(DecoderObjectExtractItem(decoder, i, &item, errors.get()), 1);
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    // Small members come as memory streams over their own bytes.
    EXPECT_EQ(StreamSize(item.stream.get(), &size), 1);
    bytes.resize(static_cast<size_t>(size));
    // An empty member has no bytes to ask for, so the read is skipped.
    if (size > 0) {
      EXPECT_EQ(StreamRead(item.stream.get(), bytes.data(), static_cast<uint32_t>(size)), size);
    }
    members.emplace_back(name.get(), bytes);
  }
  EXPECT_EQ(DecoderDestroy(decoder, errors.get()), 1);
  return members;
}

// Writes the same members in both layouts and checks each archive twice: byte for byte against the
// fixture writer, then by names and contents through the product decoder.
TEST(AosWriter, BothLayoutsMatchTheFixtureWriterAndReadBack) {
  Members members;
  members.Add(Sjis("bg01.abm"), Pattern(1000, 1));
  members.Add(Sjis("立ち絵\\顔.abm"), Pattern(77, 2));
  // 31 bytes is the longest name V2 takes; the refusal test shows 32 turned down.
  members.Add(std::string(31, 'n'), Pattern(5, 3));
  std::vector<fixtures::ArchiveMember> oracle;
  for (size_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> bytes(members.items[k]->size());
    ASSERT_EQ(StreamRead(members.items[k]->stream(), bytes.data(), static_cast<uint32_t>(bytes.size())),
              bytes.size());
    // The read above left the stream at its end, and the same stream is handed to the writer next.
    ASSERT_EQ(StreamSeek(members.items[k]->stream(), 0, StreamSeekBegin), 1);
    oracle.emplace_back(members.names[k], bytes);
  }

  const Written v2 = Write(members.Sources(), 3, {});
  ASSERT_TRUE(v2.ok) << v2.error;
  EXPECT_EQ(v2.bytes, fixtures::AosV2Build(oracle));

  // Copied before oracle's third name is shortened, since the V2 archive still has to be compared
  // with the 31-byte name.
  const std::vector<fixtures::ArchiveMember> v2Oracle = oracle;
  // The V1 test needs names of at most 15 bytes.
  members.names[2] = "short";
  oracle[2].name = "short";
  AosWriteOptions v1Options;
  v1Options.version = AosIndexVersion::kV1;
  const Written v1 = Write(members.Sources(), 3, v1Options);
  ASSERT_TRUE(v1.ok) << v1.error;
  EXPECT_EQ(v1.bytes, fixtures::AosV1Build({fixtures::AosV1Block{oracle, 0}}));

  for (const Written* archive : {&v2, &v1}) {
    // Starts as kNone, so an archive the decoder rejects cannot pass the version check below.
    AosIndexVersion version = AosIndexVersion::kNone;
    const auto back = ReadBack(archive->bytes, &version);
    EXPECT_EQ(version, archive == &v2 ? AosIndexVersion::kV2 : AosIndexVersion::kV1);
    const auto& expected = archive == &v2 ? v2Oracle : oracle;
    ASSERT_EQ(back.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(back[k].first, expected[k].name);
      EXPECT_EQ(back[k].second, expected[k].data);
    }
  }
}

TEST(AosWriter, KeepsTheHeaderBytesTheReadersDoNotExamine) {
  Members members;
  members.Add("a", Pattern(3, 9));
  std::vector<uint8_t> header(kAosV2HeaderSize);
  // Neighbouring bytes differ by one, so a copy shifted by a byte would show.
  for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(0xA0 + i);
  AosWriteOptions options;
  options.v2Header = header.data();
  const Written written = Write(members.Sources(), 1, options);
  ASSERT_TRUE(written.ok) << written.error;
  // Bytes 0 to 3 and those from 12 on must be the caller's. Bytes 4 to 11 are left out of the
  // comparison, as the writer fills in the field at 4 itself.
  EXPECT_TRUE(std::equal(header.begin(), header.begin() + 4, written.bytes.begin()));
  EXPECT_TRUE(std::equal(header.begin() + 12, header.end(), written.bytes.begin() + 12));
  // With one member the field at 4 comes to the header plus a single index entry.
  EXPECT_EQ(ReadU32Le(written.bytes.data() + 4), kAosV2HeaderSize + kAosV2EntrySize);
}

struct Refusal {
  const char* what;
  AosIndexVersion version;
  std::string name;  // Shift-JIS
  uint64_t size;     // claimed; the stream holds 4 bytes
  // Empty where the test looks for the opening words of the message instead of the whole text.
  std::string message;  // UTF-8
};

// The bad member stands second, behind a good one. A writer that checked members one at a time
// while writing would already have put out the first, and the check for empty bytes would catch
// it.
TEST(AosWriter, RefusesWhatTheLayoutCannotHoldBeforeWritingAByte) {
  const std::string nameOf32(32, 'x');
  // The name limits are tested one byte past what fits, 32 for V2 and 16 for V1, and the sizes at
  // 1 << 32, which is one more than a 32-bit field can hold.
  const std::vector<Refusal> cases = {
      {"V2 name of 32 bytes", AosIndexVersion::kV2, nameOf32, 4,
       "名前が31バイトを超えています(" + nameOf32 + ")"},
      {"V1 name of 16 bytes", AosIndexVersion::kV1, std::string(16, 'y'), 4,
       "名前が15バイトを超えています(" + std::string(16, 'y') + ")"},
      {"V1 empty name", AosIndexVersion::kV1, "", 4, "名前のないメンバーはこの書庫に入れられません()"},
      {"a character code page 932 lacks", AosIndexVersion::kV2, Sjis("caf\xC3\xA9.txt"), 4,
       "名前をShift-JISで表せません(caf\xC3\xA9.txt)"},
      {"a lone lead byte", AosIndexVersion::kV2, "ab\x81", 4, ""},
      {"an empty member", AosIndexVersion::kV2, "empty", 0,
       "空のファイルは書庫に入れられません(empty)"},
      {"a member past 32 bits", AosIndexVersion::kV2, "huge", uint64_t{1} << 32,
       "サイズが書庫の32ビットの欄を超えています(huge)"},
      {"V1 member past 32 bits", AosIndexVersion::kV1, "huge", uint64_t{1} << 32,
       "サイズが書庫の32ビットの欄を超えています(huge)"},
  };
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    Members members;
    members.Add("first", Pattern(4, 1));
    members.Add(refusal.name, Pattern(4, 2));
    // A copy of the list, so the claimed size can be changed while the stream keeps its 4 bytes.
    std::vector<ArchiveSource> sources(members.Sources(), members.Sources() + 2);
    sources[1].size = refusal.size;
    AosWriteOptions options;
    options.version = refusal.version;
    const Written written = Write(sources.data(), 2, options);
    EXPECT_FALSE(written.ok);
    EXPECT_TRUE(written.bytes.empty()) << "nothing is written before every check passed";
    if (!refusal.message.empty()) {
      EXPECT_EQ(written.error, refusal.message);
    } else {
      EXPECT_NE(written.error.find("名前をShift-JISで表せません"), std::string::npos) << written.error;
    }
  }
}

TEST(AosWriter, ReportsAnEmptyListFilesThatChangedOrVanishedAndAFullOutput) {
  Members none;
  EXPECT_EQ(Write(none.Sources(), 0, {}).error, "書庫に入れるファイルがありません");

  Members members;
  members.Add("grown", Pattern(10, 1));
  std::vector<ArchiveSource> sources(members.Sources(), members.Sources() + 1);
  // With wholeFile set, a listed size that differs from the stream's real length counts as a
  // changed file: 8 against 10 here.
  sources[0].wholeFile = true;
  sources[0].size = 8;  // listed at 8 bytes, 10 by now
  // The message must quote this text and not the archive name "grown".
  sources[0].shown = "folder\\grown";
  EXPECT_EQ(Write(sources.data(), 1, {}).error, "書き込み中にファイルが変わりました(folder\\grown)");

  // A file listed and gone before its bytes are copied.
  test::TempFolder folder;
  // The folder is new and nothing creates gone.bin in it, so the path leads nowhere when the
  // writer opens it. That is reported in the same words as a changed file.
  const std::string gone = folder.sjis() + "gone.bin";
  ArchiveSource vanished;
  vanished.name = "gone.bin";
  vanished.shown = gone.c_str();
  vanished.path = gone.c_str();
  vanished.size = 3;
  vanished.wholeFile = true;
  EXPECT_EQ(Write(&vanished, 1, {}).error,
            "書き込み中にファイルが変わりました(" + test::Utf8(gone) + ")");

  // The true size again, so the change check passes and the short output is what fails.
  sources[0].size = 10;
  // Room for the header and three bytes more: the output runs out just after the header.
  const Written full = Write(sources.data(), 1, {}, kAosV2HeaderSize + 3);
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.error, "書庫の書き込みに失敗しました");
}

}  // namespace
}  // namespace norvane
