// norvane-convert under faults of the output side, run as a real process: a
// full disk and a second Ctrl-C must leave no file under a final name other
// than the complete ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aos_writer.h"
#include "dpk_writer.h"
#include "dwv_writer.h"
#include "output/image_readers.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct Process {
  pid_t pid = -1;
  fs::path err;
};

Process Start(const fs::path& folder, const std::vector<std::string>& args, const fs::path& err) {
  return Process{test::StartChild(NORVANE_CONVERT_PATH, folder, args, err), err};
}

int Wait(const Process& run) { return test::WaitChild(run.pid); }

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// seed 0: a gradient; any other: noise, which PNG takes long to compress.
Bytes BmpPicture(int32_t width, int32_t height, uint32_t seed = 0) {
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) & ~3u;
  const uint32_t pixels = stride * static_cast<uint32_t>(height);
  Bytes b(54 + pixels, 0);
  auto put32 = [&b](size_t at, uint32_t v) { fixtures::PutU32Le(b.data() + at, v); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  fixtures::PutU16Le(b.data() + 26, 1);
  fixtures::PutU16Le(b.data() + 28, 24);
  uint32_t state = seed;
  for (uint32_t i = 0; i < pixels; ++i) {
    state = state * 1664525u + 1013904223u;
    b[54 + i] = static_cast<uint8_t>(seed == 0 ? i * 7 : (state >> 24) & 0x3F);
  }
  return b;
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed + (i >> 11));
  return b;
}

class OutputFaultsTest : public ::testing::Test {
 protected:
  test::TempFolder temp_{"norvane-output-faults"};
};

// A second Ctrl-C ends the run at once, in the middle of a large member: the
// file being written goes with it, and no cut member is left.
TEST_F(OutputFaultsTest, ASecondInterruptLeavesNoCutMember) {
  const std::vector<fixtures::ArchiveMember> members = {
      fixtures::PatternMember("big.bin", uint64_t{384} << 20, 5)};
  ASSERT_TRUE(fixtures::DpkWriteFile((temp_.native() / "big.dpk").string(), members));
  const fs::path out = temp_.native() / "out";
  Process run = Start(temp_.native(), {"-o", "out", "big.dpk"}, temp_.native() / "err.txt");
  ASSERT_GT(run.pid, 0);

  // As soon as a file of the member is there, it is being written.
  ASSERT_TRUE(test::WaitFor([&] { return !test::ListTree(out).empty(); }));
  ASSERT_TRUE(test::SignalAndWaitTaken(run.pid, SIGINT));
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  EXPECT_EQ(Wait(run), 130);
  EXPECT_EQ(test::ListTree(out), std::vector<std::string>{});
}

// SIGINT, SIGTERM and SIGHUP at -j 1 and -j 15: one stops the run after the
// current item as an abort does, a second ends it at once; either way no
// temporary file is left, however many were being written (more than 16 at
// -j 15), and every file under a final name is complete.
TEST_F(OutputFaultsTest, SignalsLeaveNoTemporaryFile) {
  std::vector<fixtures::ArchiveMember> members;
  for (uint32_t i = 0; i < 48; ++i) {
    members.emplace_back("p" + std::to_string(100 + i) + ".bmp", BmpPicture(600, 400, i + 1));
  }
  ASSERT_TRUE(fixtures::DpkWriteFile((temp_.native() / "pics.dpk").string(), members));
  const fs::path reference = temp_.native() / "reference";
  ASSERT_EQ(Wait(Start(temp_.native(), {"-q", "-f", "png", "-j", "15", "-o", "reference", "pics.dpk"},
                       temp_.native() / "reference.txt")),
            0);

  constexpr size_t kMoreThanATable = 17;
  const struct {
    int signal;
    const char* jobs;
    int count;
  } cases[] = {
      {SIGINT, "1", 1},  {SIGINT, "1", 2},  {SIGINT, "15", 1},  {SIGINT, "15", 2},
      {SIGTERM, "1", 1}, {SIGTERM, "1", 2}, {SIGTERM, "15", 1}, {SIGTERM, "15", 2},
      {SIGHUP, "1", 1},  {SIGHUP, "1", 2},  {SIGHUP, "15", 1},  {SIGHUP, "15", 2},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " -j " + c.jobs + " x" +
                 std::to_string(c.count));
    const std::string name = "out" + std::to_string(++round);
    const fs::path out = temp_.native() / name;
    Process run = Start(temp_.native(), {"-f", "png", "-j", c.jobs, "-o", name, "pics.dpk"},
                        temp_.native() / (name + ".txt"));
    ASSERT_GT(run.pid, 0);
    const size_t inFlight = std::string(c.jobs) == "1" ? 1 : kMoreThanATable;
    ASSERT_TRUE(test::WaitFor([&] { return test::CountNamed(out, ".norvane-tmp") >= inFlight; }));
    ASSERT_TRUE(test::SignalAndWaitTaken(run.pid, c.signal));
    if (c.count == 2) {
      ASSERT_EQ(kill(run.pid, c.signal), 0);
    }
    const int status = Wait(run);
    if (c.count == 2) {
      EXPECT_EQ(status, 128 + c.signal);
    } else {
      EXPECT_EQ(status, 1);
      const std::vector<std::string> lines = Lines(run.err);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "ユーザによる中断が発生しました");
    }
    EXPECT_EQ(test::CountNamed(out, ".norvane-tmp"), 0u);
    for (const std::string& file : test::ListTree(out)) {
      EXPECT_EQ(test::PngWithoutTimeStamps(test::ReadFileBytes(out / file)),
                test::PngWithoutTimeStamps(test::ReadFileBytes(reference / file)))
          << file;
    }
  }
}

// A tmpfs of 2 MiB mounted on DIR for the test's time; false when it cannot
// be had (the test is then skipped).
class SmallDisk {
 public:
  explicit SmallDisk(fs::path path) : path_(std::move(path)) {
    fs::create_directories(path_);
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=2m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) (void)umount(path_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// A full disk at -j 8 leaves what -j 1 leaves: the same files and folders
// (the folders made for outputs that then failed are gone, also where
// several outputs in flight shared them), the same bytes in them (also of
// the pictures written again in job order), the same log, no temporary
// file.
TEST_F(OutputFaultsTest, AFullDiskAtEightJobsLeavesWhatOneJobLeaves) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  // Three members to a folder, folders in folders, pictures and copies:
  // the disk is full after a third of them.
  std::vector<fixtures::ArchiveMember> members;
  for (uint32_t d = 0; d < 24; ++d) {
    const std::string folder = "d" + std::to_string(10 + d) + "\\e\\";
    for (uint32_t f = 0; f < 3; ++f) {
      members.emplace_back(folder + "f" + std::to_string(f) + ".bin",
                           Pattern(60000 + d * 700 + f * 50, static_cast<uint8_t>(d * 3 + f)));
    }
    members.emplace_back(folder + "p.bmp", BmpPicture(150, 100, d + 1));
  }
  ASSERT_TRUE(fixtures::AosV2WriteFile((temp_.native() / "in.aos").string(), members));
  const fs::path disk = temp_.native() / "disk";
  struct Run {
    std::vector<std::string> entries;
    std::vector<std::vector<uint8_t>> contents;  // the files', in the entries' order
    std::vector<std::string> log;
  };
  const auto run = [&](const char* jobs) {
    Run result;
    SmallDisk small(disk);
    if (!small.mounted()) return result;
    const Process process = Start(temp_.native(), {"-f", "png", "-l", "1", "-j", jobs, "-o",
                                                   "disk", "in.aos"},
                                  temp_.native() / "err.txt");
    EXPECT_EQ(Wait(process), 1);
    result.entries = test::ListEntries(disk);
    for (const std::string& entry : result.entries) {
      if (entry.back() == '/') continue;
      const std::vector<uint8_t> bytes = test::ReadFileBytes(disk / entry);
      result.contents.push_back(entry.ends_with(".png") ? test::PngWithoutTimeStamps(bytes)
                                                        : bytes);
    }
    result.log = Lines(process.err);
    return result;
  };
  const Run one = run("1");
  if (one.entries.empty()) GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  const Run eight = run("8");
  EXPECT_EQ(eight.entries, one.entries);
  EXPECT_TRUE(eight.contents == one.contents);
  EXPECT_EQ(eight.log, one.log);
  EXPECT_GT(one.log.size(), 10u) << "the disk was full";
  EXPECT_GT(one.entries.size(), 10u) << "and not from the start";
  for (const std::string& entry : one.entries) {
    EXPECT_EQ(entry.find(".norvane-tmp"), std::string::npos) << entry;
  }
}

// A full disk (a 2 MiB tmpfs) in the middle of a copy, a BMP and a WAV: each
// failure is logged, its file is gone, the space it took is free again for
// the next member, and only complete files have final names.
TEST_F(OutputFaultsTest, AFullDiskLeavesOnlyCompleteFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path disk = temp_.native() / "disk";
  fs::create_directories(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { (void)umount(path.c_str()); }
  } unmount{disk};

  const Bytes first = Pattern(1536 * 1024, 1);
  const Bytes last = Pattern(100 * 1024, 2);
  const auto format = fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16));
  const std::vector<fixtures::ArchiveMember> members = {
      {"a.bin", first},
      fixtures::DwvMember("b.dwv", format, Pattern(600 * 1024, 3)),
      {"c.bmp", BmpPicture(400, 500)},
      {"d.bin", Pattern(600 * 1024, 4)},
      {"e.bin", last},
  };
  ASSERT_TRUE(fixtures::DpkWriteFile((temp_.native() / "in.dpk").string(), members));
  Process run = Start(temp_.native(), {"-o", disk.string(), "in.dpk"}, temp_.native() / "err.txt");
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(Wait(run), 1);

  EXPECT_EQ(test::ListTree(disk), (std::vector<std::string>{"in_dpk/a.bin", "in_dpk/e.bin"}));
  EXPECT_EQ(test::ReadFileBytes(disk / "in_dpk/a.bin"), first);
  EXPECT_EQ(test::ReadFileBytes(disk / "in_dpk/e.bin"), last);
  // Each failure once, with the message of the step that met the full disk
  // and the member's name.
  const std::vector<std::string> lines = Lines(run.err);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"出力データ書き込みエラー(DWVデータ展開)", "/b.dwv"},
      {"ストリームへの出力エラー(画像出力): ", "/c.bmp"},
      {"出力ストリームへの書き込みエラー(ファイル出力)", "/d.bin"},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(expected[i].first, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(expected[i].second), std::string::npos) << lines[i];
  }
}

}  // namespace
}  // namespace norvane
