// Parallel conversion as a user sees it: the built norvane-convert, run as a
// child process, on
//   1. an AOS archive of 16 distinct 1920×1080 ABM pictures (8 of type 0x18,
//      24-bit; 8 of type 0x20, 32-bit with real alpha) to PNG level 9 with
//      the default settings (every processor), against bare libdeflate
//      compressing the same filtered rows at the level the writer takes for
//      them, in separate processes (bare_png_encode), as many at once as
//      there are processors; and -j N against -j 1;
//   2. the same archive to BMP against cp -r of the BMP files it wrote;
//   3. a folder of 500 ABM pictures of 640×480 to PNG level 9, -j N against
//      -j 1 for N up to 8.
// Every output is removed before the next run. The program fails when a run
// fails, writes another number of files or prints a message; a goal that is
// not met is only said.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "bench_support.h"
#include "output/png_deflate.h"

extern char** environ;

namespace fs = std::filesystem;
namespace bench = norvane::bench;
namespace fixtures = norvane::fixtures;

namespace {

struct Settings {
  std::string tool = NORVANE_CONVERT_PATH;
  std::string encoder = NORVANE_BARE_PNG_PATH;
  bool quick = false;
  std::string scratch;
};

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

// Starts argv with stdout and stderr appended to logPath; 0 when it fails.
pid_t Start(std::vector<std::string> args, const std::string& logPath) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? child : 0;
}

bool Succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

size_t CountFiles(const std::string& folder) {
  size_t files = 0;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    if (entry.is_regular_file()) ++files;
  }
  return files;
}

void ShowLog(const std::string& logPath) {
  std::ifstream log(logPath);
  int shown = 0;
  for (std::string line; std::getline(log, line) && shown < 10; ++shown) {
    std::printf("  | %s\n", line.c_str());
  }
}

// One conversion into an emptied out folder: norvane-convert -q -o out
// [options] input. Seconds it took, or a negative number when it failed,
// logged anything or wrote another number of files than expected.
double Convert(const Settings& s, const std::vector<std::string>& options,
               const std::string& input, const std::string& out, size_t expectedFiles) {
  std::error_code error;
  fs::remove_all(out, error);
  const std::string logPath = s.scratch + "/tool.log";
  fs::remove(logPath, error);
  std::vector<std::string> args = {s.tool, "-q", "-o", out};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(input);
  sync();
  int status = -1;
  const double seconds = bench::BestSeconds(1, [&] {
    const pid_t child = Start(args, logPath);
    if (child == 0 || waitpid(child, &status, 0) != child) status = -1;
  });
  const size_t files = CountFiles(out);
  const uint64_t logged = fs::exists(logPath) ? fs::file_size(logPath) : 0;
  if (!Succeeded(status) || files != expectedFiles || logged != 0) {
    std::string command;
    for (const std::string& arg : args) command += arg + " ";
    std::printf("FAILED: %s(status %d, %zu files of %zu, %llu bytes of messages)\n",
                command.c_str(), status, files, expectedFiles,
                static_cast<unsigned long long>(logged));
    ShowLog(logPath);
    return -1;
  }
  return seconds;
}

// bare_png_encode over every raw picture, at most `at once` processes
// running at a time, each started as soon as one finishes.
double BarePool(const Settings& s, const std::vector<std::string>& raws, const std::string& out,
                int atOnce) {
  std::error_code error;
  fs::remove_all(out, error);
  fs::create_directories(out, error);
  const std::string logPath = s.scratch + "/encoder.log";
  fs::remove(logPath, error);
  sync();
  bool ok = true;
  const double seconds = bench::BestSeconds(1, [&] {
    size_t next = 0;
    int running = 0;
    while (next < raws.size() || running > 0) {
      while (running < atOnce && next < raws.size()) {
        const std::string png = out + "/" + fs::path(raws[next]).stem().string() + ".png";
        if (Start({s.encoder, raws[next], png, std::to_string(norvane::PngLibdeflateLevel(9))},
                  logPath) == 0) {
          ok = false;
        } else {
          ++running;
        }
        ++next;
      }
      if (running == 0) break;
      int status = 0;
      if (waitpid(-1, &status, 0) <= 0) {
        ok = false;
        break;
      }
      --running;
      ok = ok && Succeeded(status);
    }
  });
  if (!ok || CountFiles(out) != raws.size()) {
    std::printf("FAILED: bare libdeflate processes (%zu files of %zu)\n", CountFiles(out),
                raws.size());
    ShowLog(logPath);
    return -1;
  }
  return seconds;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// A raw picture for bare_png_encode from a 24- or 32-bit BMP the tool wrote,
// so that the baseline encodes exactly the pixels the tool encodes (the
// colours under transparent pixels are the decoder's, not the pattern's).
bool RawFromBmp(const std::string& bmpPath, const std::string& rawPath) {
  std::ifstream in(bmpPath, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return false;
  const uint32_t offset = U32At(b, 10);
  const auto width = static_cast<int32_t>(U32At(b, 18));
  const auto height = static_cast<int32_t>(U32At(b, 22));
  const uint32_t bits = uint32_t{b[28]} | uint32_t{b[29]} << 8;
  if (width <= 0 || height == 0 || (bits != 24 && bits != 32)) return false;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  const uint32_t channels = bits / 8;
  const size_t stride = (size_t{static_cast<uint32_t>(width)} * channels + 3) / 4 * 4;
  if (offset + stride * rows > b.size()) return false;
  std::vector<uint8_t> raw = {'N', 'R', 'A', 'W'};
  for (uint32_t value : {static_cast<uint32_t>(width), rows, channels}) {
    for (int k = 0; k < 4; ++k) raw.push_back(static_cast<uint8_t>(value >> (8 * k)));
  }
  for (uint32_t y = 0; y < rows; ++y) {
    const size_t row = height < 0 ? y : rows - 1 - y;  // bottom-up unless the height is negative
    const auto start = b.begin() + static_cast<std::ptrdiff_t>(offset + row * stride);
    raw.insert(raw.end(), start, start + static_cast<std::ptrdiff_t>(size_t{static_cast<uint32_t>(width)} * channels));
  }
  return fixtures::AbmWriteFile(rawPath, raw);
}

std::vector<int> JobCounts(int cores, int upTo) {
  std::set<int> counts = {1, 2, 4, 8};
  if (upTo == 0) counts.insert(cores);
  std::vector<int> result;
  for (int n : counts) {
    if (upTo == 0 || n <= upTo) result.push_back(n);
  }
  return result;
}

// "-j N vs -j 1" lines: the speed-up (the -j 1 time over the -j N time),
// against a goal of goalPerJob·N when goalPerJob is above 0.
bool PrintSpeedups(const std::string& label, const std::vector<int>& counts,
                   const std::vector<double>& seconds, double goalPerJob) {
  bool met = true;
  for (size_t i = 0; i < counts.size(); ++i) {
    const double speedup = seconds[0] / seconds[i];
    char goal[64];
    if (goalPerJob > 0) {
      std::snprintf(goal, sizeof(goal), ">= %.1f", goalPerJob * counts[i]);
      met = met && speedup >= goalPerJob * counts[i];
    } else {
      std::snprintf(goal, sizeof(goal), "none, for information");
    }
    std::printf("%s -j %d vs -j 1: -j %d %.4f s, -j 1 %.4f s, speed-up %.2f, efficiency %.2f "
                "(goal: %s)\n",
                label.c_str(), counts[i], counts[i], seconds[i], seconds[0], speedup,
                speedup / counts[i], goal);
  }
  std::fflush(stdout);
  return met;
}

bool CgArchive(const Settings& s, int cores) {
  const uint32_t width = s.quick ? 320 : 1920;
  const uint32_t height = s.quick ? 180 : 1080;
  const std::string dir = s.scratch + "/cg";
  fs::create_directories(dir + "/raw");
  std::vector<fixtures::ArchiveMember> members;
  bool ok = true;
  for (uint32_t k = 0; k < 16; ++k) {
    const bool alpha = k % 2 == 1;
    const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(width, height, 100 + k, alpha);
    char name[32];
    std::snprintf(name, sizeof(name), "pic%02u", k);
    members.emplace_back(std::string(name) + ".abm",
                         alpha ? fixtures::AbmWrite020(picture) : fixtures::AbmWrite018(picture));
  }
  const std::string aos = dir + "/pictures.aos";
  ok = fixtures::AosV2WriteFile(aos, members) && ok;
  members.clear();
  if (!ok) {
    std::printf("FAILED: cannot write the CG archive\n");
    return false;
  }
  const std::string label = "AOS of 16 ABM pictures " + std::to_string(width) + "x" +
                            std::to_string(height) + " (0x18, 0x20)";
  const std::string out = dir + "/out";
  const std::vector<std::string> png = {"-f", "png", "-l", "9"};

  // BMP with the default settings against cp -r of the BMP files written.
  const std::vector<std::string> bmp = {"-f", "bmp"};
  const std::string kept = dir + "/kept";
  const std::string copy = dir + "/copy";
  if (Convert(s, bmp, aos, out, 16) < 0) return false;
  const uint64_t written = bench::TreeBytes(out);
  fs::rename(out, kept);
  const std::string command = "cp -r '" + kept + "' '" + copy + "'";
  const int bmpRounds = s.quick ? 2 : 5;
  double ours = 1e300;
  double cp = 1e300;
  for (int r = 0; r < bmpRounds; ++r) {
    const double a = Convert(s, bmp, aos, out, 16);
    if (a < 0) return false;
    ours = std::min(ours, a);
    fs::remove_all(copy);
    sync();
    bool copied = false;
    cp = std::min(cp, bench::BestSeconds(1, [&] { copied = std::system(command.c_str()) == 0; }));
    if (!copied) {
      std::printf("FAILED: %s\n", command.c_str());
      return false;
    }
  }
  const double bmpRatio = bench::PrintRatio(
      label + " to BMP, default settings, vs cp -r of the BMP files", ours, cp, "<= 2");
  bench::PrintThroughput(label + " to BMP, BMP bytes written", written, ours);
  // The baseline's pictures: the BMP files the tool wrote, as raw rows.
  std::vector<std::string> raws;
  for (const auto& entry : fs::recursive_directory_iterator(kept)) {
    if (!entry.is_regular_file()) continue;
    raws.push_back(dir + "/raw/" + entry.path().stem().string() + ".raw");
    if (!RawFromBmp(entry.path().string(), raws.back())) {
      std::printf("FAILED: %s is not a 24- or 32-bit BMP\n", entry.path().c_str());
      return false;
    }
  }
  std::sort(raws.begin(), raws.end());
  fs::remove_all(kept);
  fs::remove_all(copy);

  // PNG with the default settings against the bare processes, alternating;
  // the first run of each side is untimed and warms the page cache.
  const int rounds = s.quick ? 1 : 2;
  if (Convert(s, png, aos, out, 16) < 0 || BarePool(s, raws, out, cores) < 0) return false;
  ours = 1e300;
  double bare = 1e300;
  uint64_t oursBytes = 0;
  uint64_t bareBytes = 0;
  for (int r = 0; r < rounds; ++r) {
    const double a = Convert(s, png, aos, out, 16);
    oursBytes = bench::TreeBytes(out);
    const double b = BarePool(s, raws, out, cores);
    bareBytes = bench::TreeBytes(out);
    if (a < 0 || b < 0) return false;
    ours = std::min(ours, a);
    bare = std::min(bare, b);
  }
  const double pngRatio = bench::PrintRatio(
      label + " to PNG level 9, default settings, vs bare libdeflate (level " +
          std::to_string(norvane::PngLibdeflateLevel(9)) + ") in " + std::to_string(cores) +
          " processes at once",
      ours, bare, "<= 1.25");
  // The same rows at the same level: the files differ by the tool's time
  // and text chunks alone.
  std::printf("%s to PNG level 9: PNG bytes written by the tool %llu, by bare libdeflate %llu\n",
              label.c_str(), static_cast<unsigned long long>(oursBytes),
              static_cast<unsigned long long>(bareBytes));

  const std::vector<int> counts = JobCounts(cores, 0);
  std::vector<double> seconds;
  for (int n : counts) {
    std::vector<std::string> options = png;
    options.insert(options.end(), {"-j", std::to_string(n)});
    const double t = Convert(s, options, aos, out, 16);
    if (t < 0) return false;
    seconds.push_back(t);
  }
  PrintSpeedups(label + " to PNG level 9", counts, seconds, 0);

  std::error_code error;
  fs::remove_all(dir, error);
  if (pngRatio > 1.25 || bmpRatio > 2) std::printf("(a goal above is not met)\n");
  return true;
}

bool Batch(const Settings& s) {
  const uint32_t count = s.quick ? 100 : 500;
  const uint32_t width = s.quick ? 320 : 640;
  const uint32_t height = s.quick ? 240 : 480;
  const std::string dir = s.scratch + "/batch";
  const std::string folder = dir + "/pictures";
  fs::create_directories(folder);
  // A few distinct pictures, each written as several files, keep the set up
  // quick; the conversion does not know they repeat.
  std::vector<std::vector<uint8_t>> files;
  for (uint32_t k = 0; k < 8; ++k) {
    const bool alpha = k % 2 == 1;
    const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(width, height, 500 + k, alpha);
    files.push_back(alpha ? fixtures::AbmWrite020(picture) : fixtures::AbmWrite018(picture));
  }
  for (uint32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "/pic%03u.abm", i);
    if (!fixtures::AbmWriteFile(folder + name, files[i % files.size()])) {
      std::printf("FAILED: cannot write the batch folder\n");
      return false;
    }
  }
  const std::string label = "folder of " + std::to_string(count) + " ABM pictures " +
                            std::to_string(width) + "x" + std::to_string(height);
  const std::string out = dir + "/out";
  const std::vector<std::string> png = {"-f", "png", "-l", "9"};
  if (Convert(s, png, folder, out, count) < 0) return false;  // warms the cache
  const std::vector<int> counts = JobCounts(0, 8);
  std::vector<double> seconds;
  for (int n : counts) {
    std::vector<std::string> options = png;
    options.insert(options.end(), {"-j", std::to_string(n)});
    const double t = Convert(s, options, folder, out, count);
    if (t < 0) return false;
    seconds.push_back(t);
  }
  if (!PrintSpeedups(label + " to PNG level 9", counts, seconds, 0.8)) {
    std::printf("(a goal above is not met)\n");
  }
  std::error_code error;
  fs::remove_all(dir, error);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  s.quick = bench::QuickMode();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      s.quick = true;
    } else if (arg == "--tool" && i + 1 < argc) {
      s.tool = argv[++i];
    } else {
      std::fprintf(stderr, "usage: parallel_bench [--quick] [--tool PATH-TO-norvane-convert]\n");
      return 2;
    }
  }
  const int cores = ProcessorCount();
  std::printf("parallel conversion: %s, %d processors%s\n", s.tool.c_str(), cores,
              s.quick ? " (quick)" : "");
  std::fflush(stdout);
  s.scratch = bench::ScratchFolder("parallel");
  bool ok = CgArchive(s, cores);
  ok = Batch(s) && ok;
  std::error_code error;
  fs::remove_all(s.scratch, error);
  return ok ? 0 : 1;
}
