/*
 * Puts streams over files, over memory blocks and over windows of another stream through the same
 * set of Stream calls, and pins what each kind accepts and refuses. Reads and writes return a byte
 * count, which is 0 when the stream is closed or lacks the access, while seek, tell, size and
 * flush return 1 or 0. File tests compare the stream's answers with what std::filesystem finds on
 * disk. The last tests join the kinds: windows share one file between threads, and StreamCopy
 * moves a window's bytes into an output file.
 */
#include "core/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "platform/platform.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace norvane {
namespace {

using test::NativePath;
using test::ReadFileBytes;
using test::TempFolder;
using test::WriteFileBytes;

// EXPECT is used because the ASSERT macros need a function that returns void. A failed creation is
// therefore reported here, but the test goes on with a null stream.
StreamHolder NewFileStream() {
  StreamHolder stream(FileStreamCreate());
  EXPECT_NE(stream, nullptr);
  return stream;
}

TEST(FileStream, AccessAndModeDefaults) {
  TempFolder temp;
  WriteFileBytes(temp / "in.bin", {1, 2, 3});
  const std::string path = temp.sjis() + "in.bin";
  StreamHolder stream = NewFileStream();
  // Access 0 reads; mode 0 opens an existing file.
  ASSERT_EQ(StreamOpen(stream.get(), path.c_str(), 0, 0), 1);
  uint8_t bytes[8] = {};
  // Asking for more than the file holds is no error: 8 bytes are wanted, 3 exist, and the count
  // says so.
  EXPECT_EQ(StreamRead(stream.get(), bytes, 8), 3u);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_EQ(StreamWrite(stream.get(), bytes, 1), 0u);
  EXPECT_EQ(StreamFlush(stream.get()), 1);  // read only: nothing to flush
  EXPECT_STREQ(StreamPath(stream.get()), path.c_str());
  // A missing file fails with mode 0 and leaves the stream closed.
  EXPECT_EQ(StreamOpen(stream.get(), (temp.sjis() + "missing").c_str(), 0, 0), 0);
  // The stream was open on in.bin until the failed call. The null path shows that the old file is
  // given up before the new one is tried, so a caller can't go on reading the previous file by
  // mistake.
  EXPECT_EQ(StreamPath(stream.get()), nullptr);
  EXPECT_EQ(StreamFlush(stream.get()), 0);
}

TEST(FileStream, CreateAlwaysMakesFoldersButNotTheName) {
  TempFolder temp;
  const std::string path = temp.sjis() + "a\\b\\x.bin";
  StreamHolder stream = NewFileStream();
  ASSERT_EQ(StreamOpen(stream.get(), path.c_str(), StreamAccessWrite, StreamCreateAlways), 1);
  const uint8_t data[] = {9, 8, 7};
  EXPECT_EQ(StreamWrite(stream.get(), data, 3), 3u);
  uint8_t back[3];
  EXPECT_EQ(StreamRead(stream.get(), back, 3), 0u);  // write only
  // Closing comes before the file is read back, so the comparison doesn't depend on when written
  // bytes reach the disk.
  StreamClose(stream.get());
  EXPECT_TRUE(std::filesystem::is_directory(temp / "a" / "b"));
  EXPECT_EQ(ReadFileBytes(temp / "a" / "b" / "x.bin"), (std::vector<uint8_t>{9, 8, 7}));
  // A file in the way of a folder makes the open fail.
  const std::string blocked = temp.sjis() + "a\\b\\x.bin\\y.bin";
  // Here x.bin would have to be a folder, but it already exists as a file, so the folder chain
  // can't be made.
  EXPECT_EQ(StreamOpen(stream.get(), blocked.c_str(), StreamAccessWrite, StreamCreateAlways), 0);
}

TEST(FileStream, OpenExistingWinsAndCreatesNoFolders) {
  TempFolder temp;
  const std::string path = temp.sjis() + "sub\\x.bin";
  StreamHolder stream = NewFileStream();
  // With both mode bits set, the file must already exist. The refusal has to come before any
  // folder is made, or a failed open would leave an empty sub behind; the second open, with
  // StreamCreateAlways alone, makes both folder and file.
  EXPECT_EQ(StreamOpen(stream.get(), path.c_str(), StreamAccessWrite,
                       StreamOpenExisting | StreamCreateAlways),
            0);
  EXPECT_FALSE(std::filesystem::exists(temp / "sub"));
  ASSERT_EQ(StreamOpen(stream.get(), path.c_str(), StreamAccessWrite, StreamCreateAlways), 1);
  StreamClose(stream.get());
  EXPECT_TRUE(std::filesystem::exists(temp / "sub" / "x.bin"));
}

TEST(FileStream, DeleteOnCloseAndReopen) {
  TempFolder temp;
  const std::string probe = temp.sjis() + "p\\probe.tmp";
  const std::string other = temp.sjis() + "other.bin";
  StreamHolder stream = NewFileStream();
  ASSERT_EQ(StreamOpen(stream.get(), probe.c_str(), StreamAccessWrite,
                       StreamCreateAlways | StreamDeleteOnClose),
            1);
  EXPECT_TRUE(std::filesystem::exists(temp / "p" / "probe.tmp"));
  // Opening again closes (and so deletes) the previous file first.
  ASSERT_EQ(StreamOpen(stream.get(), other.c_str(), StreamAccessWrite, StreamCreateAlways), 1);
  EXPECT_FALSE(std::filesystem::exists(temp / "p" / "probe.tmp"));
  // Deleting on close takes the file but leaves the folder that the open created for it.
  EXPECT_TRUE(std::filesystem::is_directory(temp / "p"));
  ASSERT_EQ(StreamOpen(stream.get(), probe.c_str(), StreamAccessWrite,
                       StreamCreateAlways | StreamDeleteOnClose),
            1);
  stream.reset();  // destroying closes, with the delete
  EXPECT_FALSE(std::filesystem::exists(temp / "p" / "probe.tmp"));
  EXPECT_TRUE(std::filesystem::exists(temp / "other.bin"));
}

TEST(FileStream, FailedDeleteOnCloseOpenLeavesExistingFile) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "taken");
  // A folder cannot be opened as a file; the failed open must not remove it.
  const std::string path = temp.sjis() + "taken";
  StreamHolder stream = NewFileStream();
  EXPECT_EQ(StreamOpen(stream.get(), path.c_str(), StreamAccessWrite,
                       StreamCreateAlways | StreamDeleteOnClose),
            0);
  // If the delete were noted before the open had succeeded, destroying the stream here could
  // remove something it never opened.
  stream.reset();
  EXPECT_TRUE(std::filesystem::is_directory(temp / "taken"));
}

TEST(FileStream, SeekTellSize) {
  TempFolder temp;
  WriteFileBytes(temp / "s.bin", std::vector<uint8_t>(100, 0x5A));
  StreamHolder stream = NewFileStream();
  ASSERT_EQ(StreamOpen(stream.get(), (temp.sjis() + "s.bin").c_str(), StreamAccessRead,
                       StreamOpenExisting),
            1);
  uint64_t value = 0;
  ASSERT_EQ(StreamSize(stream.get(), &value), 1);
  EXPECT_EQ(value, 100u);
  // Counting from the end, -10 in a file of 100 bytes gives position 90. The refused seek with
  // origin 3 must leave that position as it was.
  ASSERT_EQ(StreamSeek(stream.get(), -10, StreamSeekEnd), 1);
  ASSERT_EQ(StreamTell(stream.get(), &value), 1);
  EXPECT_EQ(value, 90u);
  EXPECT_EQ(StreamSeek(stream.get(), 0, 3), 0);  // unknown origin
  ASSERT_EQ(StreamTell(stream.get(), &value), 1);
  EXPECT_EQ(value, 90u);
  // Position 150 is accepted in a file of 100 bytes, and the read there returns 0. A memory stream
  // differs: it refuses any position beyond its size.
  ASSERT_EQ(StreamSeek(stream.get(), 50, StreamSeekEnd), 1);  // past the end is allowed
  uint8_t byte;
  EXPECT_EQ(StreamRead(stream.get(), &byte, 1), 0u);
}

TEST(FileStream, RelativeNameResolvesBelowTheExecutable) {
  char exe[4096];
  const uint32_t length = platform::ExecutableFileName(exe, sizeof exe);
  ASSERT_GT(length, 0u);
  // The array is read as text up to its ending zero, so a length that fills it completely would
  // leave no room for that zero.
  ASSERT_LT(length, sizeof exe);
  std::string folder(exe);
  // Keeps the folder with its closing backslash, so the relative name can be appended directly to
  // form the expected path.
  folder.erase(folder.rfind('\\') + 1);
  const std::string name = "stream-test-sub\\x.bin";
  StreamHolder stream = NewFileStream();
  ASSERT_EQ(StreamOpen(stream.get(), name.c_str(), StreamAccessWrite,
                       StreamCreateAlways | StreamDeleteOnClose),
            1);
  EXPECT_EQ(std::string(StreamPath(stream.get())), folder + name);
  stream.reset();
  std::error_code ignored;
  // The stream deletes its file but not the folder made beside the executable, so the test clears
  // that away itself. The error code keeps a failed cleanup from throwing.
  std::filesystem::remove_all(NativePath(folder + "stream-test-sub"), ignored);
}

TEST(ResolveStreamPath, Roots) {
  // The holder takes over the returned text and frees it. Paths that already have a drive or a
  // network root come back unchanged, without the executable's folder in front.
  TextHolder drive(ResolveStreamPath("C:\\x\\y", false));
  ASSERT_NE(drive, nullptr);
  EXPECT_STREQ(drive.get(), "C:\\x\\y");
  TextHolder network(ResolveStreamPath("\\\\server\\share\\a", false));
  ASSERT_NE(network, nullptr);
  EXPECT_STREQ(network.get(), "\\\\server\\share\\a");
  EXPECT_EQ(ResolveStreamPath(nullptr, false), nullptr);
}

// Each call on a stream that was never opened must fail quietly, and closing it must do nothing.
// Reading from and destroying a null stream are accepted too, so cleanup code needs no check of
// its own.
TEST(FileStream, ClosedStreamRefusesEverything) {
  StreamHolder stream = NewFileStream();
  uint8_t byte = 0;
  uint64_t value = 0;
  EXPECT_EQ(StreamRead(stream.get(), &byte, 1), 0u);
  EXPECT_EQ(StreamWrite(stream.get(), &byte, 1), 0u);
  EXPECT_EQ(StreamTell(stream.get(), &value), 0);
  EXPECT_EQ(StreamSeek(stream.get(), 0, StreamSeekBegin), 0);
  EXPECT_EQ(StreamSize(stream.get(), &value), 0);
  EXPECT_EQ(StreamFlush(stream.get()), 0);
  StreamClose(stream.get());
  EXPECT_EQ(StreamRead(nullptr, &byte, 1), 0u);
  StreamDestroy(nullptr);
}

TEST(FileStream, CreateFailsWhenMemoryRunsOut) {
  MemSeamFailAt(1);
  Stream* stream = FileStreamCreate();
  // The failure is switched off before the check, so it can't hit a later allocation in this or
  // another test.
  MemSeamFailAt(0);
  EXPECT_EQ(stream, nullptr);
}

TEST(MemoryStream, WindowRules) {
  std::vector<uint8_t> block(100);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  StreamHolder stream(MemoryStreamCreate(block.data(), block.size(), 0));
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(StreamSeek(stream.get(), 95, StreamSeekBegin), 1);
  uint8_t buffer[10] = {};
  // From position 95 in a block of 100, a read of 10 is cut to 5 bytes, the last one being 99, and
  // the position stops at 100.
  EXPECT_EQ(StreamRead(stream.get(), buffer, 10), 5u);
  EXPECT_EQ(buffer[4], 99);
  uint64_t position = 0;
  ASSERT_EQ(StreamTell(stream.get(), &position), 1);
  EXPECT_EQ(position, 100u);
  EXPECT_EQ(StreamRead(stream.get(), buffer, 10), 0u);
  // The end itself is a valid position, one byte further is not: 100 passes and 101 is refused.
  EXPECT_EQ(StreamSeek(stream.get(), 100, StreamSeekBegin), 1);
  EXPECT_EQ(StreamSeek(stream.get(), 101, StreamSeekBegin), 0);
  EXPECT_EQ(StreamSeek(stream.get(), 0, StreamSeekBegin), 1);
  EXPECT_EQ(StreamSeek(stream.get(), -1, StreamSeekCurrent), 0);  // wraps past the size
  ASSERT_EQ(StreamTell(stream.get(), &position), 1);
  EXPECT_EQ(position, 0u);
  EXPECT_EQ(StreamSeek(stream.get(), 0, 7), 0);
  // Read access only: writing leaves the block alone.
  EXPECT_EQ(StreamWrite(stream.get(), buffer, 1), 0u);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(StreamFlush(stream.get()), 1);
}

TEST(MemoryStream, EmptyAndOversizedBlocks) {
  uint8_t byte = 0;
  StreamHolder empty(MemoryStreamCreate(&byte, 0, StreamAccessRead));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(StreamRead(empty.get(), &byte, 1), 0u);
  // Starts at 1 so that the 0 checked below must have been written by StreamSize.
  uint64_t size = 1;
  ASSERT_EQ(StreamSize(empty.get(), &size), 1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(StreamSeek(empty.get(), 0, StreamSeekEnd), 1);
  // A size of 4 GiB is refused at creation. The pointer covers a single byte, so the refusal must
  // come from the size alone, without touching the block.
  EXPECT_EQ(MemoryStreamCreate(&byte, uint64_t{1} << 32, StreamAccessRead), nullptr);
}

TEST(MemoryStream, WriteAccessAndNames) {
  std::vector<uint8_t> block(4, 0);
  StreamHolder stream(MemoryStreamCreate(block.data(), block.size(), StreamAccessWrite));
  ASSERT_NE(stream, nullptr);
  const uint8_t data[] = {1, 2, 3, 4, 5, 6};
  // Six bytes are offered to a block of four: the first four are stored, the count says 4, and
  // nothing lands behind the block.
  EXPECT_EQ(StreamWrite(stream.get(), data, 6), 4u);  // cut at the block's end
  EXPECT_EQ(block, (std::vector<uint8_t>{1, 2, 3, 4}));
  uint8_t back = 0;
  EXPECT_EQ(StreamRead(stream.get(), &back, 1), 0u);
  // Open only attaches a name; the block and position stay.
  ASSERT_EQ(StreamOpen(stream.get(), "C:\\virtual\\item.bin", 0, 0), 1);
  EXPECT_STREQ(StreamPath(stream.get()), "C:\\virtual\\item.bin");
  uint64_t position = 0;
  ASSERT_EQ(StreamTell(stream.get(), &position), 1);
  EXPECT_EQ(position, 4u);
  // Closing drops the attached name. The block belongs to the vector, not to the stream, and
  // outlives both.
  StreamClose(stream.get());
  EXPECT_EQ(StreamPath(stream.get()), nullptr);
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

// A window reads only its own bytes, from its own position, whatever the
// stream below it did meanwhile; it writes nothing and passes on the memory
// of a block it lies over.
TEST(WindowStream, ReadsItsOwnBytesWhereverTheBaseIs) {
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  StreamHolder base(MemoryStreamCreate(bytes.data(), bytes.size(), StreamAccessRead));
  // The window borrows the base and doesn't own it. The base is declared first and so destroyed
  // last, which keeps it alive as long as the window.
  StreamHolder window(WindowStreamCreate(base.get(), 10, 8));
  ASSERT_NE(window, nullptr);
  uint64_t size = 0;
  ASSERT_EQ(StreamSize(window.get(), &size), 1);
  EXPECT_EQ(size, 8u);
  uint8_t got[16] = {};
  // Moving the base to 30 must not matter: the window still starts at its own byte 0, which is
  // base byte 10, and reads 10, 11 and 12.
  ASSERT_EQ(StreamSeek(base.get(), 30, StreamSeekBegin), 1);
  EXPECT_EQ(StreamRead(window.get(), got, 3), 3u);
  EXPECT_EQ(got[0], 10);
  EXPECT_EQ(got[2], 12);
  ASSERT_EQ(StreamSeek(base.get(), 0, StreamSeekBegin), 1);
  // Three of the window's 8 bytes are used up, so a request for 16 yields the remaining 5, base
  // bytes 13 to 17, although the base goes on to 31.
  EXPECT_EQ(StreamRead(window.get(), got, 16), 5u);  // the rest, no further
  EXPECT_EQ(got[4], 17);
  EXPECT_EQ(StreamRead(window.get(), got, 1), 0u);
  EXPECT_EQ(StreamSeek(window.get(), 9, StreamSeekBegin), 0);
  EXPECT_EQ(StreamSeek(window.get(), -2, StreamSeekEnd), 1);
  uint64_t position = 0;
  ASSERT_EQ(StreamTell(window.get(), &position), 1);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(StreamWrite(window.get(), got, 1), 0u);
  uint64_t viewSize = 0;
  // The view begins at the window's current position, not at its start: offset 10 plus position 6
  // is base byte 16, with 8 - 6 = 2 bytes left.
  EXPECT_EQ(StreamMemoryView(window.get(), &viewSize), bytes.data() + 16);
  EXPECT_EQ(viewSize, 2u);
  // A window past the base's end has no memory to show.
  StreamHolder beyond(WindowStreamCreate(base.get(), 30, 8));
  EXPECT_EQ(StreamMemoryView(beyond.get(), &viewSize), nullptr);
}

TEST(StreamMeasureRange, ClampsToWhatFollowsThePosition) {
  std::vector<uint8_t> bytes(20);
  StreamHolder stream(MemoryStreamCreate(bytes.data(), bytes.size(), StreamAccessRead));
  ASSERT_EQ(StreamSeek(stream.get(), 5, StreamSeekBegin), 1);
  const struct {
    uint64_t length;
    // From position 5 in 20 bytes, 15 remain. A shorter request is kept, a longer one such as 99
    // is cut to 15, and kWholeStream means all that remains.
    uint64_t expected;
  } cases[] = {{kWholeStream, 15}, {7, 7}, {15, 15}, {99, 15}};
  for (const auto& c : cases) {
    uint64_t start = 0;
    uint64_t length = 0;
    EXPECT_EQ(StreamMeasureRange(stream.get(), c.length, &start, &length), StreamRangeResult::kOk);
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(length, c.expected);
  }
}

}  // namespace
}  // namespace norvane

namespace norvane {
namespace {

// The factor 7 alone would repeat every 256 bytes. The added i / 251 breaks that: byte 0 is 0 but
// byte 256 is 1, so data read from a wrong block offset doesn't compare equal by chance.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

StreamHolder OpenFile(const std::filesystem::path& path, uint32_t access, uint32_t mode) {
  StreamHolder stream(FileStreamCreate());
  // A failed open is reported but doesn't stop the test, and the closed stream is still returned.
  // The path is converted because StreamOpen takes Shift-JIS text.
  EXPECT_EQ(StreamOpen(stream.get(), test::SjisFromNative(path).c_str(), access, mode), 1);
  return stream;
}

// Windows over one file read it at their own offsets: two threads reading
// two windows at once each get their own bytes, and on POSIX systems the
// file's position stays where its owner left it.
TEST(WindowStream, OverAFileReadsAtOffsetsFromSeveralThreads) {
  TempFolder temp;
  const std::vector<uint8_t> bytes = Pattern(1 << 20);
  WriteFileBytes(temp / "archive.bin", bytes);
  StreamHolder base = OpenFile(temp / "archive.bin", StreamAccessRead, StreamOpenExisting);
  ASSERT_EQ(StreamSeek(base.get(), 123, StreamSeekBegin), 1);
  // Each call makes a window of its own, so the threads share just the base stream. The outcome
  // goes into a flag that the test checks after both are done. The sizes used are multiples of
  // 4096, so every read must fill the buffer completely; a short count means failure.
  const auto readAll = [&](uint64_t start, uint64_t size, bool* same) {
    StreamHolder window(WindowStreamCreate(base.get(), start, size));
    std::vector<uint8_t> got(4096);
    *same = window != nullptr;
    for (int round = 0; round < 20 && *same; ++round) {
      *same = StreamSeek(window.get(), 0, StreamSeekBegin) == 1;
      for (uint64_t at = 0; at < size && *same; at += got.size()) {
        const uint32_t n = StreamRead(window.get(), got.data(), static_cast<uint32_t>(got.size()));
        *same = n == got.size() && std::equal(got.begin(), got.end(), bytes.begin() + start + at);
      }
    }
  };
  bool first = false;
  bool second = false;
  std::thread other([&] { readAll(0, 512 * 1024, &first); });
  readAll(512 * 1024, 512 * 1024, &second);
  // The join must come before first is read, as the other thread writes it.
  other.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
#ifndef _WIN32
  // Windows moves a file's position with every read, even one at an offset.
  uint64_t position = 0;
  ASSERT_EQ(StreamTell(base.get(), &position), 1);
  EXPECT_EQ(position, 123u);
#endif
}

// StreamCopy gives the same bytes whichever way it goes: inside the system
// between two files of one file system (then no buffer is needed at all),
// through the buffer from memory, from another file system, or for what the
// system left; a source that ends early is a read failure, a stream that
// takes nothing a write failure.
TEST(StreamCopy, EveryWayGivesTheSameBytes) {
  TempFolder temp;
  // On Linux /dev/shm is normally a file system held in memory, apart from the one with the
  // temporary folder. Reusing that folder's name keeps parallel runs apart.
  const std::filesystem::path shm = "/dev/shm/" + temp.native().filename().string();
  std::error_code ignored;
  // True when the folder could be made and its device number differs from the temporary folder's.
  // Otherwise the cases that need a second file system are skipped, not failed.
  const bool otherFileSystem =
#ifdef _WIN32
      false;
#else
      std::filesystem::create_directory(shm, ignored) &&
      std::filesystem::status(shm).type() == std::filesystem::file_type::directory &&
      [&] {
        struct stat a {};
        struct stat b {};
        return stat(temp.native().c_str(), &a) == 0 && stat(shm.c_str(), &b) == 0 &&
               a.st_dev != b.st_dev;
      }();
#endif
  enum class Source { kSameFileSystem, kOtherFileSystem, kMemory };
  struct Case {
    const char* name;
    Source source;
    bool buffer;
    uint64_t beyond;  // bytes the window claims after the file's end
    bool readOnlyOutput;
    StreamCopyResult result;
    bool kernelOnly;  // true: only where the system copies (not Windows)
  };
  const uint64_t kPrefix = 1000;
  // With the buffer of 0x80000 bytes used below, this length makes ten full rounds and a rest of
  // 11 bytes, so the last, partial round is tested too. The prefix and the 50 bytes behind the
  // member show up any copy that starts or ends at the wrong place.
  const uint64_t kLength = 5 * 1024 * 1024 + 11;
  const Case cases[] = {
      {"KernelAlone", Source::kSameFileSystem, false, 0, false, StreamCopyResult::kDone, true},
      {"KernelWithBuffer", Source::kSameFileSystem, true, 0, false, StreamCopyResult::kDone, false},
      {"OtherFileSystemNeedsTheBuffer", Source::kOtherFileSystem, false, 0, false,
       StreamCopyResult::kReadFailed, true},
      {"OtherFileSystem", Source::kOtherFileSystem, true, 0, false, StreamCopyResult::kDone, false},
      {"Memory", Source::kMemory, true, 0, false, StreamCopyResult::kDone, false},
      {"SourceEndsEarly", Source::kSameFileSystem, true, 4096, false,
       StreamCopyResult::kReadFailed, false},
      {"SourceEndsEarlyElsewhere", Source::kOtherFileSystem, true, 4096, false,
       StreamCopyResult::kReadFailed, false},
      {"OutputTakesNothing", Source::kSameFileSystem, true, 0, true,
       StreamCopyResult::kWriteFailed, false},
  };
  std::vector<uint8_t> archive = Pattern(kPrefix + kLength + 50);
  const std::vector<uint8_t> member(archive.begin() + kPrefix, archive.begin() + kPrefix + kLength);
  WriteFileBytes(temp / "archive.bin", archive);
  if (otherFileSystem) WriteFileBytes(shm / "archive.bin", archive);
  std::vector<uint8_t> buffer(0x80000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    if (c.kernelOnly) continue;
#endif
    if (c.source == Source::kOtherFileSystem && !otherFileSystem) continue;
    // The archive is cut short after the window was measured.
    StreamHolder base;
    if (c.source == Source::kMemory) {
      base.reset(MemoryStreamCreate(archive.data(), archive.size(), StreamAccessRead));
    } else {
      const auto path = (c.source == Source::kOtherFileSystem ? shm : temp.native()) / "archive.bin";
      base = OpenFile(path, StreamAccessRead, StreamOpenExisting);
    }
    // With beyond set, the window claims more than the file has: 5242941 bytes follow the prefix,
    // yet 5247037 are asked for. The copy must then report a read failure instead of a short
    // success.
    const uint64_t length = c.beyond == 0 ? kLength : archive.size() - kPrefix + c.beyond;
    StreamHolder window(WindowStreamCreate(base.get(), kPrefix, length));
    ASSERT_NE(window, nullptr);
    const auto outPath = temp / "out.bin";
    // Removes the previous case's output, so its bytes can't pass for this one's. The read-only
    // case then needs an empty file, because StreamOpenExisting creates none.
    std::filesystem::remove(outPath, ignored);
    if (c.readOnlyOutput) WriteFileBytes(outPath, {});
    StreamHolder output = OpenFile(outPath, c.readOnlyOutput ? StreamAccessRead : StreamAccessWrite,
                                   c.readOnlyOutput ? StreamOpenExisting : StreamCreateAlways);
    const StreamCopyResult result =
        StreamCopy(window.get(), output.get(), length, c.buffer ? buffer.data() : nullptr,
                   c.buffer ? static_cast<uint32_t>(buffer.size()) : 0);
    EXPECT_EQ(result, c.result);
    StreamClose(output.get());
    const std::vector<uint8_t> written = ReadFileBytes(outPath);
    if (c.result == StreamCopyResult::kDone) {
      EXPECT_TRUE(written == member);
      uint64_t at = 0;
      ASSERT_EQ(StreamTell(window.get(), &at), 1);
      // The window must stand at its end after a full copy, even when the system moved the bytes
      // and the window's own read was never used.
      EXPECT_EQ(at, length);
    } else {
      // A failed copy may leave part of the data behind, but never more than the source really
      // held after the prefix.
      EXPECT_LE(written.size(), archive.size() - kPrefix);
    }
  }
  std::filesystem::remove_all(shm, ignored);
}

}  // namespace
}  // namespace norvane
