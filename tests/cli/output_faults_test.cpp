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

#include "dpk_writer.h"
#include "dwv_writer.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Never a timing: only a guard so that a broken build fails instead of
// hanging.
constexpr auto kGiveUp = std::chrono::seconds(60);

struct Process {
  pid_t pid = -1;
  fs::path err;
};

Process Start(const fs::path& folder, const std::vector<std::string>& args, const fs::path& err) {
  std::vector<std::string> all = {NORVANE_CONVERT_PATH};
  all.insert(all.end(), args.begin(), args.end());
  Process run;
  run.err = err;
  run.pid = fork();
  if (run.pid == 0) {
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::FILE* errFile = std::fopen(err.c_str(), "wb");
    if (errFile == nullptr) _exit(127);
    dup2(fileno(errFile), 2);
    std::FILE* in = std::fopen("/dev/null", "rb");
    if (in != nullptr) dup2(fileno(in), 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return run;
}

int Wait(const Process& run) {
  int status = 0;
  if (waitpid(run.pid, &status, 0) != run.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// SIGINT is neither pending nor blocked-and-pending for the process: the
// handler has been entered.
bool InterruptTaken(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      if ((mask & (1ull << (SIGINT - 1))) != 0) return false;
    }
  }
  return true;
}

Bytes BmpPicture(int32_t width, int32_t height) {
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
  for (uint32_t i = 0; i < pixels; ++i) b[54 + i] = static_cast<uint8_t>(i * 7);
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
  const auto start = std::chrono::steady_clock::now();
  while (test::ListTree(out).empty() && std::chrono::steady_clock::now() - start < kGiveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_FALSE(test::ListTree(out).empty());
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  // Two signals sent together may merge into one: the second waits until
  // the first has been taken.
  while (!InterruptTaken(run.pid) && std::chrono::steady_clock::now() - start < kGiveUp) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ASSERT_EQ(kill(run.pid, SIGINT), 0);
  EXPECT_EQ(Wait(run), 130);
  EXPECT_EQ(test::ListTree(out), std::vector<std::string>{});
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
