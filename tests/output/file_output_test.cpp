/*
 * Drives FileOutput end to end: a test builds an item stream, passes it with the paths, settings,
 * sink and error context of an OutputJob, and then checks the files on disk, the sink's count, the
 * recorded destinations and the message. Small builders make byte patterns that the content checks
 * recognise or pass over, and wrappers make a chosen stream call fail. Two rules recur: the item
 * stream ends where it started, and a failed output leaves no file and adds nothing to the count.
 * The POSIX-only tests change process-wide limits and signal handling, and put them back before
 * checking results.
 */
#include "output/file_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "output/image_readers.h"
#include "output/output_job.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <csignal>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace norvane {
namespace {

using Bytes = std::vector<uint8_t>;
using test::OutputJob;

const std::filesystem::path kFixtures = NORVANE_OUTPUT_FIXTURES;

// Appends the characters without a terminating zero, as the four-letter tags in the builders below
// need.
void Append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
// Low byte first, the order RIFF uses: 40 becomes 28 00 00 00 in hexadecimal.
void Le32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds 62 bytes: the 8-byte signature, then chunks of 25, 17 and 12 bytes. Chunk data and CRC
// are both 0x41 filler, so the item counts as PNG only as long as the content check goes by the
// chunk structure and not by CRCs or pixels.
Bytes Png() {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const auto& [type, length] : std::vector<std::pair<std::string, uint32_t>>{
           {"IHDR", 13}, {"IDAT", 5}, {"IEND", 0}}) {
    // PNG lengths are big-endian, so the high byte goes first, the reverse of Le32. The length
    // covers the chunk data alone, which is why 4 more bytes are added below for the CRC.
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(length >> (8 * i)));
    Append(b, type);
    b.resize(b.size() + length + 4, 0x41);
  }
  return b;
}

// One Ogg page of 42 bytes. Byte 26 is the segment count, 2, followed by the segment sizes 10 and
// 3; their sum is the 13 bytes of body, so the sizes and the resize below must change together.
Bytes Ogg() {
  Bytes b;
  Append(b, "OggS");
  b.resize(26, 0);
  b.push_back(2);
  b.push_back(10);
  b.push_back(3);
  b.resize(b.size() + 13, 0x61);
  return b;
}

// The smallest layout with a format and a data chunk, 48 bytes in all. The trailing bytes lie
// outside the size stated in the RIFF header, so they test that the copy takes the item's length
// and not the header's.
Bytes Wave(size_t trailing = 0) {
  Bytes b;
  Append(b, "RIFF");
  // The RIFF size counts what follows it: 4 for "WAVE", 24 for the fmt chunk (8 of header, 16 of
  // data) and 12 for the data chunk (8 and 4), which gives 40.
  Le32(b, 4 + 24 + 12);
  Append(b, "WAVEfmt ");
  Le32(b, 16);
  b.resize(b.size() + 16, 1);
  Append(b, "data");
  Le32(b, 4);
  b.resize(b.size() + 4 + trailing, 2);
  return b;
}

// A bitmap of 3 by 2 pixels. A negative height means rows stored top-down, and PackRows is told so
// to match. The row count is fixed at 2, so height may only be 2 or -2.
Bytes Bitmap(int32_t height = 2) {
  test::BmpLayout layout;
  layout.width = 3;
  layout.height = height;
  layout.bitCount = 24;
  layout.pixelData = test::PackRows(3, 2, 24, height < 0, {1, 2, 3, 4, 5, 6});
  return test::BuildBmp(layout);
}

// Bytes that start 00 07 0E 15, so none of the content checks claims them. The i / 251 term breaks
// the 256-byte period of i * 7: bytes 524288 apart differ by 40 or 41, so a copy block written at
// the wrong place shows up.
Bytes Other(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// The item once in memory, once in a file on disk.
enum class Place { kMemory, kDisk };

// Hides from a test whether its bytes sit in memory or in a file. One of memory_ and file_ is set
// and owns the stream; stream_ only points at it and is valid as long as the Item lives.
class Item {
 public:
  // Leaves the stream at its start. Failure is thrown because GoogleTest's ASSERT macros return
  // from the function and cannot be used in a constructor.
  Item(const Bytes& bytes, Place place, const test::TempFolder& scratch) {
    if (place == Place::kMemory) {
      memory_ = std::make_unique<test::MemoryItem>(bytes);
      stream_ = memory_->stream();
      return;
    }
    const auto path = scratch / ("item" + std::to_string(counter_++));
    test::WriteFileBytes(path, bytes);
    file_.reset(FileStreamCreate());
    if (!StreamOpen(file_.get(), test::SjisFromNative(path).c_str(), StreamAccessRead,
                    StreamOpenExisting)) {
      throw std::runtime_error("cannot open the item file");
    }
    stream_ = file_.get();
  }
  Stream* stream() const { return stream_; }
  // The start value 99 is no position these tests expect, so a Tell that reports success without
  // storing anything is still noticed.
  uint64_t Position() const {
    uint64_t at = 99;
    EXPECT_EQ(StreamTell(stream_, &at), 1);
    return at;
  }

 private:
  // Shared by all Items of the process, so two of them in one scratch folder get different file
  // names.
  static inline int counter_ = 0;
  std::unique_ptr<test::MemoryItem> memory_;
  StreamHolder file_;
  Stream* stream_ = nullptr;
};

// Calls FileOutput with everything taken from one job, so a test names only what it varies. The
// length counts from the stream's current position, and the default takes all that is left.
int Output(OutputJob& job, const char* name, Stream* stream, uint64_t length = kWholeStream,
           const FileTime* time = nullptr) {
  return FileOutput(job.paths(), name, stream, length, time, job.settings(), job.sink(), job.errors());
}

// One item and the file expected from it. Where copied is false the image writer produces the file
// anew, so only its name and the counts are compared.
struct NameCase {
  const char* name;
  const char* item;
  Bytes bytes;
  const char* written;  // below out/
  bool copied;          // the bytes are the item's
};

// Test names, not bytes, in failure messages.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

std::vector<NameCase> NameCases() {
  Bytes refused = Bitmap();
  // Offset 14 holds the low byte of the header size, right after the 14-byte file header. With 124
  // there the bitmap check turns the item down, and it is copied under its own name like plain
  // data.
  refused[14] = 124;
  return {
      {"PngContent", "a.dat", Png(), "a.png", true},
      {"PngFollowedByData", "a.dat", [] { Bytes b = Png(); b.resize(b.size() + 9, 3); return b; }(), "a.png", true},
      {"OggContent", "a.dat", Ogg(), "a.ogg", true},
      {"WaveContent", "a.dat", Wave(), "a.wav", true},
      {"WaveWithTrailingBytes", "a.dat", Wave(11), "a.wav", true},
      {"OtherKeepsItsName", "a.dat", Other(300), "a.dat", true},
      {"EmptyItem", "a.dat", {}, "a.dat", true},
      {"RefusedBitmapCopied", "a.bmp", refused, "a.bmp", true},
      {"BitmapToImageOutput", "a.dat", Bitmap(), "a.bmp", false},
      {"NameWithoutExtension", "sub\\member", Png(), "sub/member.png", true},
  };
}

// Runs each NameCase twice, once for each Place, so the name must depend on the content and not on
// the kind of stream.
class FileOutputNameTest : public ::testing::TestWithParam<std::tuple<NameCase, Place>> {};

TEST_P(FileOutputNameTest, ExtensionByContent) {
  const auto& [c, place] = GetParam();
  OutputJob job("file_output");
  // The item inside a longer stream, starting at 5.
  Bytes all(5 + c.bytes.size() + 17, 0xDD);
  // The bytes in front are 0xEE and the 17 behind are 0xDD, so a copy that starts too early or
  // runs on too far differs from the item in a way that tells which.
  std::fill(all.begin(), all.begin() + 5, 0xEE);
  std::copy(c.bytes.begin(), c.bytes.end(), all.begin() + 5);
  test::TempFolder scratch("file_output_items");
  Item item(all, place, scratch);
  ASSERT_EQ(StreamSeek(item.stream(), 5, StreamSeekBegin), 1);
  // The length is passed explicitly. For the empty item it is 0, which has to mean no bytes: 17
  // more follow in the stream, and a reading of 0 as "the rest" would copy them.
  ASSERT_EQ(Output(job, c.item, item.stream(), c.bytes.size()), 1) << job.Message();
  EXPECT_EQ(job.Message(), "");
  EXPECT_EQ(job.Files(), (std::vector<std::string>{std::string("out/") + c.written}));
  EXPECT_EQ(job.sink()->filesWritten, 1u);
  EXPECT_EQ(job.recorder.destinations.size(), 1u);
  // Content checks and copy both move the stream, so position 5 here shows that it was put back.
  EXPECT_EQ(item.Position(), 5u);
  if (c.copied) {
    EXPECT_EQ(test::ReadFileBytes(job.Out(c.written)), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Items, FileOutputNameTest,
                         ::testing::Combine(::testing::ValuesIn(NameCases()),
                                            ::testing::Values(Place::kMemory, Place::kDisk)),
                         [](const auto& info) {
                           // GoogleTest needs unique names of letters, digits and underscores; the
                           // suffix keeps the two places apart, as in PngContentInMemory and
                           // PngContentOnDisk.
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Place::kMemory ? "InMemory" : "OnDisk");
                         });

TEST(FileOutputTest, WholeStreamAndLengthBeyondTheEnd) {
  OutputJob job("file_output");
  const Bytes bytes = Other(1000);
  test::MemoryItem item(bytes);
  ASSERT_EQ(StreamSeek(item.stream(), 100, StreamSeekBegin), 1);
  // From position 100 only 900 bytes remain, so 5000 is cut down to 900 and is no error.
  ASSERT_EQ(Output(job, "x.bin", item.stream(), 5000), 1);
  EXPECT_EQ(test::ReadFileBytes(job.Out("x.bin")), Bytes(bytes.begin() + 100, bytes.end()));
  // There is no seek in between: this call gives the same 900 bytes only because the first one
  // returned the stream to 100.
  ASSERT_EQ(Output(job, "y.bin", item.stream()), 1);
  EXPECT_EQ(test::ReadFileBytes(job.Out("y.bin")), Bytes(bytes.begin() + 100, bytes.end()));
}

TEST(FileOutputTest, BitmapsFollowTheImageChoice) {
  OutputJob job("file_output");
  // With 1 the bitmap is written as PNG; the default of the job gives BMP, as the name cases above
  // show. The item is already called pic.bmp, so its extension has to be replaced, not kept. The
  // height of -2 also sends top-down rows through the writer.
  job.recorder.imageFormat = 1;
  test::MemoryItem bitmap(Bitmap(-2));
  ASSERT_EQ(Output(job, "pic.bmp", bitmap.stream()), 1);
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/pic.png"}));
  EXPECT_EQ(job.sink()->filesWritten, 1u);
}

TEST(FileOutputTest, NothingIsReplaced) {
  OutputJob job("file_output");
  test::MemoryItem item(Other(10));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Output(job, "same.dat", item.stream()), 1);
  // Each taken name gets one more underscore in front: same.dat, _same.dat, __same.dat. The list
  // is in name order, where an underscore sorts before "s", so the last file made comes first.
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/__same.dat", "out/_same.dat", "out/same.dat"}));
}

// A null path manager, name or stream returns 0 before anything is made, and leaves the error
// context empty, unlike the failures tested further down.
TEST(FileOutputTest, MissingArguments) {
  OutputJob job("file_output");
  test::MemoryItem item(Other(10));
  EXPECT_EQ(FileOutput(nullptr, "a", item.stream(), kWholeStream, nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(FileOutput(job.paths(), nullptr, item.stream(), kWholeStream, nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(FileOutput(job.paths(), "a", nullptr, kWholeStream, nullptr, job.settings(), job.sink(), job.errors()), 0);
  EXPECT_EQ(job.Message(), "");
  EXPECT_TRUE(job.Files().empty());
}

// A stream that claims a position beyond its end.
class BeyondStream final : public Stream {
 public:
  int Open(const char*, uint32_t, uint32_t) override { return 0; }
  void Close() override {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t) override { return 0; }
  // Tell and Size both succeed, so the error can only come from comparing 11 with 10.
  int Tell(uint64_t* position) override {
    *position = 11;
    return 1;
  }
  int Seek(int64_t, int) override { return 1; }
  int Size(uint64_t* size) override {
    *size = 10;
    return 1;
  }
  int Flush() override { return 1; }
  const char* Path() override { return nullptr; }
};

// Makes the n-th call of one kind of stream operation fail and checks which step reports it. The
// counts follow from the order of work: the call itself asks once for size and position, then the
// PNG, Ogg, RIFF-WAVE and bitmap checks run in turn, then the copy. A third Tell thus falls in the
// Ogg check and a fourth Seek in the bitmap check. Adding or reordering a check, or a stream call
// within one, shifts these numbers.
TEST(FileOutputTest, ItemStreamFailures) {
  struct Case {
    uint32_t op;
    uint64_t n;
    const char* message;
  };
  // For an item that is none of the kinds, the reads come in this order:
  // each check's first header, then the copy.
  const std::vector<Case> cases = {
      {test::FaultyStream::kSize, 1, "入力ストリームからサイズ、 位置の取得エラー(ファイル出力)"},
      {test::FaultyStream::kTell, 1, "入力ストリームからサイズ、 位置の取得エラー(ファイル出力)"},
      {test::FaultyStream::kRead, 1, "PNGチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kRead, 2, "Oggチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kRead, 3, "RIFF-WAVEチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kRead, 4, "ビットマップチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kRead, 5, "入力ストリームからの読み込みエラー(ファイル出力)"},
      {test::FaultyStream::kSize, 2, "PNGチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kTell, 3, "Oggチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kSeek, 1, "PNGチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kSeek, 3, "RIFF-WAVEチェック時のエラー(ファイル出力)"},
      {test::FaultyStream::kSeek, 4, "ビットマップチェック時のエラー(ファイル出力)"},
  };
  for (const Case& c : cases) {
    // A new job and item for each case, as messages, counts and the number of stream calls would
    // otherwise carry over.
    OutputJob job("file_output");
    test::MemoryItem item(Other(100));
    // The item is declared before its wrapper and so outlives it; the position is later read from
    // the item itself, past the wrapper and its failing calls.
    StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
    static_cast<test::FaultyStream*>(faulty.get())->FailAt(c.op, c.n);
    EXPECT_EQ(Output(job, "a.dat", faulty.get()), 0);
    EXPECT_EQ(job.Message(), c.message) << c.op << " " << c.n;
    EXPECT_EQ(job.sink()->filesWritten, 0u);
    // Not even the copy, which had made a file, leaves one.
    EXPECT_TRUE(job.Files().empty());
    // The output folder made for the copy has to go as well, not just the file in it.
    EXPECT_FALSE(std::filesystem::exists(job.folder / "out"));
    if (c.op != test::FaultyStream::kSize && c.op != test::FaultyStream::kTell) {
      uint64_t at = 9;
      ASSERT_EQ(StreamTell(item.stream(), &at), 1);
      EXPECT_EQ(at, 0u);
    }
  }
  // Stands apart from the table because no call fails here; the position itself is out of range.
  OutputJob job("file_output");
  BeyondStream beyond;
  EXPECT_EQ(Output(job, "a.dat", &beyond), 0);
  EXPECT_EQ(job.Message(), "入力ストリームのオフセットがサイズを超えている(ファイル出力)");
}

// A read failing after the first 512 KiB (an input that shrank, a read error)
// leaves no part of the member anywhere.
TEST(FileOutputTest, CopyFailingPartWayLeavesNoFile) {
  OutputJob job("file_output");
  const Bytes bytes = Other(1300000);
  test::MemoryItem item(bytes);
  StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
  // Reads 1 to 4 belong to the content checks and read 5 copies the first 524288 bytes. Read 6 is
  // the second block, so the failure comes when part of the file has already been written.
  static_cast<test::FaultyStream*>(faulty.get())->FailAt(test::FaultyStream::kRead, 6);
  EXPECT_EQ(Output(job, "big.dat", faulty.get()), 0);
  EXPECT_EQ(job.Message(), "入力ストリームからの読み込みエラー(ファイル出力)");
  // The destination is recorded under its final name although the copy fails, so an entry in the
  // recorder does not prove that a file exists.
  EXPECT_EQ(job.recorder.destinations, std::vector<std::string>{test::SjisFromNative(job.Out("big.dat"))});
  EXPECT_TRUE(job.Files().empty());
  EXPECT_FALSE(std::filesystem::exists(job.folder / "out"));
  EXPECT_EQ(job.sink()->filesWritten, 0u);
}

TEST(FileOutputTest, LargeItemCopiedThroughOneBuffer) {
  OutputJob job("file_output");
  const Bytes bytes = Other(5 * 1024 * 1024);
  test::MemoryItem item(bytes);
  StreamHolder faulty(test::FaultyStream::Wrap(item.stream(), false));
  auto* stream = static_cast<test::FaultyStream*>(faulty.get());
  // Ten reads of 524288 bytes make up the 5 MiB exactly. The count below therefore also rules out
  // an extra read to find the end, which would bring it to 15.
  ASSERT_EQ(Output(job, "big.dat", stream), 1);
  EXPECT_EQ(stream->reads, 4u + 10u);  // four header reads, ten copy reads
  EXPECT_EQ(stream->largestRead, 0x80000u);
  EXPECT_EQ(test::ReadFileBytes(job.Out("big.dat")), bytes);
}

TEST(FileOutputTest, NoOutputPath) {
  OutputJob job("file_output");
  // Has a root but no output path, so no file name can be built. Settings, sink and error context
  // still come from the job, which is why the message is found there.
  PathManager bare{};
  ASSERT_EQ(PathManagerInit(&bare), 1);
  ASSERT_EQ(PathManagerSetRoot(&bare, job.folder.sjis().c_str()), 1);
  test::MemoryItem item(Other(10));
  EXPECT_EQ(FileOutput(&bare, "a.dat", item.stream(), kWholeStream, nullptr, job.settings(), job.sink(),
                       job.errors()),
            0);
  PathManagerRelease(&bare);
  EXPECT_EQ(job.Message(), "出力ファイル名の生成エラー(ファイル出力)");
}

TEST(FileOutputTest, AllocationFailures) {
  // The second text contains the copy buffer's size, 524288. Changing that size means changing it
  // here, in the check after the loop and in the expected read sizes and counts of the copy tests.
  const std::set<std::string> allowed = {
      "出力ストリームの構築エラー(ファイル出力)",
      "メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])",
      "出力ファイル名の生成エラー(ファイル出力)", "出力ファイル作成エラー(ファイル出力)/"};
  std::set<std::string> seen;
  // Lets the first allocation fail, then the second, and so on, each time with a fresh job. The
  // loop ends by itself once n is greater than the number of allocations one output makes.
  for (uint64_t n = 1;; ++n) {
    OutputJob job("file_output");
    test::MemoryItem item(Other(100));
    // Armed only after the job and item are built, so their own allocations neither count nor
    // fail.
    MemSeamFailAt(n);
    const int result = Output(job, "a.dat", item.stream());
    // The count is taken before the seam is disarmed, and the seam is disarmed before the checks,
    // so that building messages and lists cannot hit the failure.
    const uint64_t count = MemSeamCount();
    MemSeamFailAt(0);
    // Fewer than n allocations took place, so none was refused and the output has to succeed. With
    // 12 allocations, say, this is reached at n = 13.
    if (count < n) {
      EXPECT_EQ(result, 1);
      break;
    }
    uint64_t at = 9;
    ASSERT_EQ(StreamTell(item.stream(), &at), 1);
    EXPECT_EQ(at, 0u);
    // A refused allocation may be got over without failing the output. Then only the stream
    // position matters, and that was checked just above.
    if (result == 1) continue;
    std::string message = job.Message();
    // One message ends with the path of the file, which differs from run to run. Cutting after
    // ")/" leaves the fixed part that is listed in allowed.
    const size_t slash = message.find(")/");
    if (slash != std::string::npos) message = message.substr(0, slash + 2);
    EXPECT_TRUE(allowed.count(message) != 0) << "call " << n << ": " << job.Message();
    seen.insert(message);
    EXPECT_EQ(job.sink()->filesWritten, 0u);
  }
  // The loop would also pass if the failures never reached these two places, so both messages must
  // have turned up at least once.
  EXPECT_TRUE(seen.count("出力ストリームの構築エラー(ファイル出力)"));
  EXPECT_TRUE(seen.count("メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])"));
}

#ifndef _WIN32
// A full disk, imitated by a file size limit: no part of the member stays.
TEST(FileOutputTest, ShortWriteLeavesNoFile) {
  OutputJob job("file_output");
  const Bytes bytes = Other(1200000);
  test::MemoryItem item(bytes);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. While it is ignored,
  // the write just fails and the code under test gets to handle it.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // The first block of 524288 bytes fits and the second, ending at 1048576, does not. Only the
  // soft limit is lowered, as a process may raise that again up to the hard limit without
  // privileges.
  small.rlim_cur = 700000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = Output(job, "full.dat", item.stream());
  // Restored before the first check, since the limit and the signal setting apply to the whole
  // process, including the test's own output and later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(job.Message(), "出力ストリームへの書き込みエラー(ファイル出力)");
  EXPECT_TRUE(job.Files().empty());
  EXPECT_EQ(job.sink()->filesWritten, 0u);
  uint64_t at = 9;
  ASSERT_EQ(StreamTell(item.stream(), &at), 1);
  EXPECT_EQ(at, 0u);
}
#endif

// ---- Members copied from an archive file ----

// Where a member's bytes come from: a window on an archive file on the
// output's file system (copied inside the system), on another file system
// (/dev/shm, when it is one), in memory, or a window behind a wrapper that
// is no file (both read through the buffer).
enum class Source { kArchiveHere, kArchiveElsewhere, kMemory, kWrapped };

// Stacks up to three streams: base_ over the whole archive, window_ over the member's part and,
// for kWrapped, wrapped_ around the window. Each holder owns its own layer alone, and tests see
// only the topmost one.
class ArchiveItem {
 public:
  static constexpr uint64_t kPrefix = 1000;

  // An archive holding member after kPrefix bytes and 50 more; the item is
  // claimed longer than it is by beyond bytes.
  ArchiveItem(const Bytes& member, Source source, const test::TempFolder& scratch,
              uint64_t beyond = 0)
      : shm_("/dev/shm/" + scratch.native().filename().string()) {
    // The archive is 1000 bytes of pattern, the member, then 50 bytes of 0x5A. A copy that ignores
    // where the window starts or ends picks up bytes that are not the member's.
    archive_ = Other(kPrefix);
    archive_.insert(archive_.end(), member.begin(), member.end());
    archive_.resize(archive_.size() + 50, 0x5A);
    std::filesystem::path folder = scratch.native();
    // Only this source leaves the scratch folder. Otherwise archive.bin lies in the job's folder
    // beside out, so the tests using it look inside out and not at the whole tree.
    if (source == Source::kArchiveElsewhere) {
      std::error_code ignored;
      std::filesystem::create_directory(shm_, ignored);
      folder = shm_;
    }
    // Without beyond the window is just the member. With it the window passes the end of the file:
    // a member of 5242880 bytes and beyond 4096 give 5242880 + 50 + 4096 = 5247026, of which the
    // last 4096 do not exist.
    const uint64_t length = beyond == 0 ? member.size() : archive_.size() - kPrefix + beyond;
    if (source == Source::kMemory) {
      base_.reset(MemoryStreamCreate(archive_.data(), archive_.size(), StreamAccessRead));
    } else {
      test::WriteFileBytes(folder / "archive.bin", archive_);
      base_.reset(FileStreamCreate());
      if (!StreamOpen(base_.get(), test::SjisFromNative(folder / "archive.bin").c_str(),
                      StreamAccessRead, StreamOpenExisting)) {
        throw std::runtime_error("cannot open the archive");
      }
    }
    window_.reset(WindowStreamCreate(base_.get(), kPrefix, length));
    if (source == Source::kWrapped) wrapped_.reset(test::FaultyStream::Wrap(window_.get(), false));
  }
  // Takes the layers down from the top, as each refers to the one below it. The folder goes last,
  // after the archive file is closed; for the sources that made none, remove_all finds nothing and
  // does nothing.
  ~ArchiveItem() {
    wrapped_.reset();
    window_.reset();
    base_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(shm_, ignored);
  }
  Stream* stream() const { return wrapped_ != nullptr ? wrapped_.get() : window_.get(); }

  // Whether /dev/shm lies on another file system than scratch.
  static bool OtherFileSystem(const test::TempFolder& scratch) {
#ifdef _WIN32
    (void)scratch;
    return false;
#else
    // Compares device numbers, which differ between file systems. When the two are the same, or
    // /dev/shm is no folder, the callers leave the kArchiveElsewhere case out.
    struct stat here {};
    struct stat there {};
    return stat(scratch.native().c_str(), &here) == 0 && stat("/dev/shm", &there) == 0 &&
           S_ISDIR(there.st_mode) && here.st_dev != there.st_dev;
#endif
  }

 private:
  std::filesystem::path shm_;
  Bytes archive_;
  StreamHolder base_;
  StreamHolder window_;
  StreamHolder wrapped_;
};

const char* SourceName(Source source) {
  switch (source) {
    case Source::kArchiveHere: return "ArchiveHere";
    case Source::kArchiveElsewhere: return "ArchiveElsewhere";
    case Source::kMemory: return "Memory";
    case Source::kWrapped: return "Wrapped";
  }
  return "?";
}

// A member above 4 MiB gives the same file whichever way it is copied, and
// the item stream is left where it was.
TEST(FileOutputCopyTest, EveryWayGivesTheSameFile) {
  // Twelve blocks of 524288 bytes and 5 bytes over, so that the buffered copy also has a short
  // last block.
  const Bytes member = Other(6 * 1024 * 1024 + 5);
  for (Source source : {Source::kArchiveHere, Source::kArchiveElsewhere, Source::kMemory,
                        Source::kWrapped}) {
    SCOPED_TRACE(SourceName(source));
    OutputJob job("file_output");
    if (source == Source::kArchiveElsewhere && !ArchiveItem::OtherFileSystem(job.folder)) continue;
    ArchiveItem item(member, source, job.folder);
    ASSERT_EQ(StreamSeek(item.stream(), 0, StreamSeekBegin), 1);
    ASSERT_EQ(Output(job, "big.dat", item.stream()), 1) << job.Message();
    EXPECT_TRUE(test::ReadFileBytes(job.Out("big.dat")) == member);
    EXPECT_EQ(job.sink()->filesWritten, 1u);
    uint64_t at = 9;
    ASSERT_EQ(StreamTell(item.stream(), &at), 1);
    EXPECT_EQ(at, 0u);
  }
}

#ifndef _WIN32
// The messages say which side failed, whether the system or the buffer
// copied: an archive cut short is a read failure, a full disk (imitated by
// a file size limit) a write failure; no part of the member stays.
TEST(FileOutputCopyTest, FailuresTellWhichSideFailed) {
  const struct {
    const char* name;
    Source source;
    bool cut;
    const char* message;
  } cases[] = {
      {"ArchiveHereCut", Source::kArchiveHere, true, "入力ストリームからの読み込みエラー(ファイル出力)"},
      {"ArchiveElsewhereCut", Source::kArchiveElsewhere, true, "入力ストリームからの読み込みエラー(ファイル出力)"},
      {"WrappedCut", Source::kWrapped, true, "入力ストリームからの読み込みエラー(ファイル出力)"},
      {"ArchiveHereFull", Source::kArchiveHere, false, "出力ストリームへの書き込みエラー(ファイル出力)"},
      {"ArchiveElsewhereFull", Source::kArchiveElsewhere, false, "出力ストリームへの書き込みエラー(ファイル出力)"},
      {"WrappedFull", Source::kWrapped, false, "出力ストリームへの書き込みエラー(ファイル出力)"},
  };
  const Bytes member = Other(5 * 1024 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputJob job("file_output");
    if (c.source == Source::kArchiveElsewhere && !ArchiveItem::OtherFileSystem(job.folder)) continue;
    // Has to come before the limit is lowered: the archive is 5243930 bytes long and could not
    // itself be written under it. A cut case claims 4096 bytes past the archive's end.
    ArchiveItem item(member, c.source, job.folder, c.cut ? 4096 : 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 3145735 bytes hold six buffer blocks (3145728) and 7 bytes more, so the buffered copy fails
    // in its seventh block, well into the member. For a cut case the old limit is simply set
    // again.
    if (!c.cut) small.rlim_cur = 3 * 1024 * 1024 + 7;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = Output(job, "big.dat", item.stream());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(job.Message(), c.message);
    EXPECT_FALSE(std::filesystem::exists(job.folder / "out"));
    EXPECT_EQ(job.sink()->filesWritten, 0u);
    uint64_t at = 9;
    ASSERT_EQ(StreamTell(item.stream(), &at), 1);
    EXPECT_EQ(at, 0u);
  }
}

// Each output is created once, under its temporary name, and renamed: no
// probe, no file deleted and made again, whatever is written (a copy inside
// the system, a copy through the buffer, a BMP, a PNG).
TEST(FileOutputCopyTest, EachOutputIsCreatedOnce) {
  const struct {
    const char* name;
    int imageFormat;
    bool archive;
    Bytes bytes;
    const char* written;
  } cases[] = {
      {"CopyFromAnArchive", 0, true, Other(5 * 1024 * 1024), "a.dat"},
      {"CopyFromMemory", 0, false, Other(300), "a.dat"},
      {"Bmp", 0, false, Bitmap(), "a.bmp"},
      {"Png", 1, false, Bitmap(), "a.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputJob job("file_output");
    job.recorder.imageFormat = c.imageFormat;
    // The watch needs an existing folder and reports only what happens directly in it. Making out
    // first also keeps its own creation out of the counts.
    std::filesystem::create_directories(job.folder / "out");
    // Non-blocking, so the read loop below ends when no event is left instead of waiting for
    // another.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (job.folder / "out").c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
    std::unique_ptr<ArchiveItem> archive;
    std::unique_ptr<test::MemoryItem> memory;
    if (c.archive) {
      archive = std::make_unique<ArchiveItem>(c.bytes, Source::kArchiveHere, job.folder);
    } else {
      memory = std::make_unique<test::MemoryItem>(c.bytes);
    }
    Stream* stream = c.archive ? archive->stream() : memory->stream();
    ASSERT_EQ(Output(job, "a.dat", stream), 1) << job.Message();
    std::map<uint32_t, int> events;
    // The records are read in place through inotify_event pointers, hence the alignment.
    alignas(inotify_event) char buffer[16384];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The mask keeps just the watched kinds, since the system may set further flags in the
        // same field.
        ++events[event->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)];
        // Records vary in length: len bytes of name follow the fixed part, and the next record
        // starts after them.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    close(watch);
    // One creation is the temporary file. Its rename inside the same folder is reported as a pair,
    // moved from and moved to, and no deletion may appear.
    EXPECT_EQ(events[IN_CREATE], 1);
    EXPECT_EQ(events[IN_DELETE], 0);
    EXPECT_EQ(events[IN_MOVED_FROM], 1);
    EXPECT_EQ(events[IN_MOVED_TO], 1);
    EXPECT_EQ(test::ListTree((job.folder / "out").native()), std::vector<std::string>{c.written});
  }
}
#endif

// ---- Promises of the output tree: nothing replaced, nothing outside ----

#ifndef _WIN32
// A link of any kind below the output root, dangling or not, is a taken name:
// a link at the file name moves on to the next underscore, one where a
// folder should be to the next numbered folder. Nothing is created through
// it and it stays as it was.
TEST(FileOutputTest, LinksInTheOutputTreeAreNeverFollowed) {
  namespace fs = std::filesystem;
  // A link at the file name costs an underscore, out/_x.bin. A link in place of a folder, even at
  // sub, changes the numbered output folder above it: out01/sub/x.bin.
  const struct {
    const char* name;
    const char* link;      // below the output root
    const char* target;    // below a folder outside the root
    int targetKind;        // 0 missing, 1 file, 2 folder
    const char* item;
    const char* written;   // below the output root
  } cases[] = {
      {"DanglingLinkAtTheName", "out/x.bin", "missing.bin", 0, "x.bin", "out/_x.bin"},
      {"LinkToAFileAtTheName", "out/x.bin", "file.bin", 1, "x.bin", "out/_x.bin"},
      {"LinkToAFolderWhereAFolderShouldBe", "out/sub", "dir", 2, "sub\\x.bin", "out01/sub/x.bin"},
      {"DanglingLinkWhereAFolderShouldBe", "out/sub", "missing", 0, "sub\\x.bin", "out01/sub/x.bin"},
      {"LinkAsTheOutputFolder", "out", "dir", 2, "x.bin", "out01/x.bin"},
      {"DanglingLinkAsTheOutputFolder", "out", "missing", 0, "x.bin", "out01/x.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputJob job("file_output");
    test::TempFolder outside("file_output_outside");
    const fs::path target = outside / c.target;
    // For kind 0 nothing is made, which leaves the link dangling.
    if (c.targetKind == 1) test::WriteFileBytes(target, {9});
    if (c.targetKind == 2) fs::create_directories(target);
    const fs::path link = job.folder / c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(target, link);
    // Taken after the target is set up, so any later difference was made through the link.
    const std::vector<std::string> outsideBefore = test::ListTree(outside.native());

    test::MemoryItem item(Other(100));
    ASSERT_EQ(Output(job, c.item, item.stream()), 1) << job.Message();
    // symlink_status does not follow links, so the written name must itself be a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(job.folder / c.written)));
    EXPECT_EQ(test::ReadFileBytes(job.folder / c.written), Other(100));
    EXPECT_EQ(test::SjisFromNative(job.folder / c.written), job.recorder.destinations.at(0));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), target);
    EXPECT_EQ(test::ListTree(outside.native()), outsideBefore);
    // A missing target must still be missing, as creating a file through a dangling link would
    // have made it, and a file target must still be there.
    if (c.targetKind != 2) {
      EXPECT_EQ(fs::exists(target), c.targetKind == 1);
    }
  }
}
#endif

// Four jobs writing the same names into one root at the same time: each file
// is created exclusively, so a name taken by another job moves on to the
// next one and no output replaces another.
TEST(FileOutputTest, JobsIntoOneRootAtOnceLoseNothing) {
  constexpr int kJobs = 4;
  constexpr int kItems = 1000;
  test::TempFolder root("file_output_shared");
  // Puts job and item number into the bytes, so that a file can be traced to its writer whatever
  // its name. Job 2 with item 300 starts 02 2C 01 02, as 300 is 0x12C.
  auto content = [](int job, int i) {
    Bytes bytes(64, static_cast<uint8_t>(job));
    bytes[1] = static_cast<uint8_t>(i);
    bytes[2] = static_cast<uint8_t>(i >> 8);
    return bytes;
  };
  std::atomic<int> ready{0};
  // Each thread adds to its own element only, so no lock is needed; the values are read after the
  // join.
  std::vector<int> written(kJobs, 0);
  std::vector<std::thread> threads;
  for (int j = 0; j < kJobs; ++j) {
    threads.emplace_back([&, j] {
      // Paths, settings, sink and errors belong to the thread. Only the root folder is shared, so
      // the jobs can meet nowhere but in the file system.
      OutputJob job("file_output_job");
      if (!PathManagerSetRoot(job.paths(), root.sjis().c_str())) return;
      ++ready;
      // Holds the threads until all four are ready, so that they compete for the same names from
      // the first item on.
      while (ready.load() < kJobs) {
      }
      for (int i = 0; i < kItems; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "sub\\m%03d.bin", i);
        test::MemoryItem item(content(j, i));
        written[j] += Output(job, name, item.stream());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<Bytes, int> seen;
  const std::vector<std::string> files = test::ListTree(root.native());
  for (const std::string& file : files) ++seen[test::ReadFileBytes(root / file)];
  // The count alone would miss a file written twice in place of a lost one, so each content is
  // also looked up below; a lost one reads as 0 there and a doubled one as 2.
  EXPECT_EQ(files.size(), static_cast<size_t>(kJobs * kItems));
  for (int j = 0; j < kJobs; ++j) {
    EXPECT_EQ(written[j], kItems);
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(seen[content(j, i)], 1) << j << " " << i;
  }
}

// A name the file system cannot hold fails at once with the name message:
// no other folder could cure it, and no folder is left behind. A name that
// becomes too long only with underscores still goes to the next folder.
TEST(FileOutputTest, ARefusedNameStopsAtOnceAndLeavesNoFolder) {
  OutputJob job("file_output");
  test::MemoryItem item(Other(10));
  // The last part is 304 characters long, more than the 255 that common file systems allow, and
  // stands below two folders that must not be left behind.
  const std::string tooLong = "deep\\er\\" + std::string(300, 'n') + ".bin";
  EXPECT_EQ(Output(job, tooLong.c_str(), item.stream()), 0);
  EXPECT_EQ(job.Message(), "出力ファイル名の生成エラー(ファイル出力)");
  EXPECT_TRUE(std::filesystem::is_empty(job.folder.native()));

#ifndef _WIN32
  // (Wine answers a component too long with "not found", so the longest
  // name that fits cannot be told from a missing folder there.)
  const std::string longest(255, 'n');
  test::WriteFileBytes(job.Out(longest), {1});
  // Clears the message of the refused name, so that the text shown on a failure belongs to the
  // next call.
  ErrorContextClearError(job.errors());
  ASSERT_EQ(Output(job, longest.c_str(), item.stream()), 1) << job.Message();
  EXPECT_EQ(job.Files(), (std::vector<std::string>{"out/" + longest, "out01/" + longest}));
  EXPECT_EQ(test::ReadFileBytes(job.folder / ("out01/" + longest)), Other(10));
#endif
}

// ---- Real encoders' bitmaps (fixtures/make-fixtures.sh) through both writers ----

struct FixtureCase {
  const char* name;
  int bmpBits;         // bit count of the BMP written
  int pngColourType;   // 3 palette, 2 RGB, 6 RGBA
  int pngDepth;
  uint32_t plteEntries;
  int tolerance;       // per channel, against ImageMagick's decoding
};

// Test names, not bytes, in failure messages.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

// Expected values depend on the pixels as well as the input depth: pil_32rgba keeps 32 bits and
// gives an RGBA PNG, while pil_32opaque comes out as 24 bits and RGB. The 16-bit inputs stay 16
// bits as BMP but become 8-bit RGB as PNG.
std::vector<FixtureCase> FixtureCases() {
  return {
      {"im_1bit", 1, 3, 1, 2, 0},
      {"im_4bit", 4, 3, 4, 16, 0},
      {"im_8bit", 8, 3, 8, 256, 0},
      {"im_rle8", 8, 3, 8, 256, 0},
      {"im_24bit", 24, 2, 8, 0, 0},
      {"im_32alpha", 32, 6, 8, 0, 0},
      {"pil_1bit", 1, 3, 1, 2, 0},
      {"pil_8bit_gray", 8, 3, 8, 256, 0},
      {"pil_8bit_palette", 8, 3, 8, 256, 0},
      {"pil_24bit", 24, 2, 8, 0, 0},
      {"pil_32rgba", 32, 6, 8, 0, 0},
      {"pil_32opaque", 24, 2, 8, 0, 0},
      {"hand_rle4", 4, 3, 4, 16, 0},
      // ImageMagick rounds 5- and 6-bit channels up to 8 bits, the writer truncates.
      {"hand_16bit_555", 16, 2, 8, 0, 1},
      {"hand_16bit_565", 16, 2, 8, 0, 1},
  };
}

// Packs each four bytes as 0xRRGGBBAA: FF 80 00 FF becomes 0xFF8000FF. The first byte is cast
// before the shift because it would otherwise be a signed int, which 0xFF shifted by 24 does not
// fit.
std::vector<uint32_t> ReadReference(const std::string& name) {
  const Bytes raw = test::ReadFileBytes(kFixtures / (name + ".rgba"));
  std::vector<uint32_t> values;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    values.push_back((static_cast<uint32_t>(raw[i]) << 24) | (raw[i + 1] << 16) | (raw[i + 2] << 8) | raw[i + 3]);
  }
  return values;
}

// Compares channel by channel, alpha included, as a difference of whole values would mix the
// channels. A 5-bit 3 is 24.68 on the 8-bit scale, so 25 when rounded and 24 when truncated, which
// a tolerance of 1 admits. It stops at the first bad pixel, but the calling test goes on.
void ExpectNear(const std::vector<uint32_t>& actual, const std::vector<uint32_t>& expected, int tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      const int a = (actual[i] >> shift) & 0xFF;
      const int e = (expected[i] >> shift) & 0xFF;
      ASSERT_LE(std::abs(a - e), tolerance) << "pixel " << i << std::hex << ": " << actual[i] << " vs " << expected[i];
    }
  }
}

class FileOutputFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FileOutputFixtureTest, RoundTripsThroughBothWriters) {
  const FixtureCase& c = GetParam();
  const std::vector<uint32_t> reference = ReadReference(c.name);
  const std::filesystem::path source = kFixtures / (std::string(c.name) + ".bmp");
  OutputJob job("file_output");
  // 0 writes a BMP and 1 a PNG, both from a newly opened source and into the same job. The item is
  // named .dat both times, so the extensions come from the output, and the two files do not
  // collide.
  for (int choice : {0, 1}) {
    job.recorder.imageFormat = choice;
    job.recorder.pngLevel = 9;
    StreamHolder input(FileStreamCreate());
    ASSERT_EQ(StreamOpen(input.get(), test::SjisFromNative(source).c_str(), StreamAccessRead,
                         StreamOpenExisting),
              1);
    const std::string member = std::string(c.name) + ".dat";
    ASSERT_EQ(Output(job, member.c_str(), input.get()), 1) << job.Message();
  }
  const std::string base = std::string("out/") + c.name;
  EXPECT_EQ(job.Files(), (std::vector<std::string>{base + ".bmp", base + ".png"}));

  test::BmpHeaders headers;
  test::Picture bmp;
  ASSERT_TRUE(test::ReadBmp(test::ReadFileBytes(job.Out(std::string(c.name) + ".bmp")), &headers, &bmp));
  EXPECT_EQ(headers.bitCount, c.bmpBits);
  // A positive height means rows stored bottom-up, which the writer is to produce for all
  // fixtures.
  EXPECT_GT(headers.height, 0);
  ExpectNear(bmp.Rgba(), reference, c.tolerance);

  const auto pngPath = job.Out(std::string(c.name) + ".png");
  test::PngFile png;
  ASSERT_TRUE(test::ReadPng(test::ReadFileBytes(pngPath), &png));
  EXPECT_EQ(png.colourType, c.pngColourType);
  EXPECT_EQ(png.bitDepth, c.pngDepth);
  EXPECT_EQ(png.paletteEntries, c.plteEntries);
  EXPECT_TRUE(test::PngcheckAccepts(pngPath));
  ExpectNear(png.picture.Rgba(), reference, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FileOutputFixtureTest, ::testing::ValuesIn(FixtureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Files the bitmap check refuses are members like any other: copied as
// they are. An accepted file whose data does not decode fails with the
// writer's message.
TEST(FileOutputFixtureTest, RefusedAndUndecodable) {
  OutputJob job("file_output");
  // Both are real bitmaps, yet the check turns them down, so they must come out byte for byte and
  // under their own names.
  for (const char* name : {"im_16bit_nomasks.bmp", "im_16bit_v5.bmp"}) {
    const Bytes bytes = test::ReadFileBytes(kFixtures / name);
    test::MemoryItem item(bytes);
    ASSERT_EQ(Output(job, name, item.stream()), 1);
    EXPECT_EQ(test::ReadFileBytes(job.Out(name)), bytes);
  }
  // ImageMagick's RLE8 rows of width 13 run past the right edge.
  test::MemoryItem item(test::ReadFileBytes(kFixtures / "im_rle8_w13.bmp"));
  EXPECT_EQ(Output(job, "w13.bmp", item.stream()), 0);
  // The message ends in the destination, which is recorded even though the image cannot be
  // written.
  EXPECT_EQ(job.Message(), "ストリームへの出力エラー(画像出力): " + test::Utf8(job.recorder.destinations.back()));
  // Counts the two copies above; the failed image adds nothing.
  EXPECT_EQ(job.sink()->filesWritten, 2u);
}

}  // namespace
}  // namespace norvane
