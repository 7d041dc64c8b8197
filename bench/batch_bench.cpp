// A real batch on every core: the built norvane-convert, run as a child
// process, on
//   1. a folder of 300 pictures of 960×540 (100 ABM 0x18, 100 ABM 0x20 with
//      alpha, 100 DBM; in each group one in three photo-like, slow to
//      compress, the others flat and fast) to PNG level 9: -j N against -j 1
//      for N = 1, 2, 4, 8 and every processor, against the bound a perfect
//      scheduler reaches (each picture's own time, measured alone, the
//      longest first onto N workers), and the peak memory of each run;
//   2. a batch of 8192² DBM pictures, more than the picture budget holds, to
//      PNG level 1 on every processor: the budget and the peak memory.
// The program fails when a run fails or logs anything; a goal that is not
// met is only said.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <queue>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "bench_support.h"
#include "dbm_writer.h"
#include "job/output_sink.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
namespace bench = norvane::bench;
namespace fixtures = norvane::fixtures;

namespace {

struct RunResult {
  bool ok = false;
  double seconds = 0;
  uint64_t peakBytes = 0;  // the child's resident peak
};

// Runs args; ok when it exited 0 and said nothing.
RunResult Run(const std::vector<std::string>& args, const std::string& logPath) {
  const bench::ChildRun child = bench::RunChild(args, logPath);
  if (child.exitedZero && !child.quiet) std::printf("FAILED: it said something (see %s)\n", logPath.c_str());
  return RunResult{child.exitedZero && child.quiet, child.seconds, child.peakBytes};
}

// A flat picture: large even areas, as a game's pictures have.
fixtures::AbmPicture Flat(uint32_t width, uint32_t height, uint32_t seed, bool alpha) {
  fixtures::AbmPicture picture(width, height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.At(x, y);
      const uint32_t area = (x / 120) * 7 + (y / 90) * 13 + seed;
      p[0] = static_cast<uint8_t>(area * 37);
      p[1] = static_cast<uint8_t>(area * 91);
      p[2] = static_cast<uint8_t>(area * 53);
      p[3] = alpha ? static_cast<uint8_t>((x / 60 + y / 60) % 2 == 0 ? 255 : 96) : 255;
    }
  }
  return picture;
}

std::vector<uint8_t> DbmOf(const fixtures::AbmPicture& picture) {
  fixtures::DbmColourPicture colours;
  colours.width = picture.width;
  colours.height = picture.height;
  colours.bgr.resize(size_t{picture.width} * picture.height * 3);
  for (size_t i = 0; i < size_t{picture.width} * picture.height; ++i) {
    for (int c = 0; c < 3; ++c) colours.bgr[3 * i + c] = picture.bgra[4 * i + c];
  }
  fixtures::DbmPicture dbm;
  dbm.width = static_cast<uint16_t>(picture.width);
  dbm.height = static_cast<uint16_t>(picture.height);
  dbm.pixels = fixtures::DbmRows24(colours);
  return fixtures::DbmBuildType0(dbm);
}

// The time a perfect scheduler needs: each picture's time, the longest
// first, onto whichever of workers is free first.
double Bound(std::vector<double> times, int workers) {
  std::sort(times.rbegin(), times.rend());
  std::priority_queue<double, std::vector<double>, std::greater<double>> free;
  for (int k = 0; k < workers; ++k) free.push(0);
  double end = 0;
  for (double t : times) {
    const double start = free.top();
    free.pop();
    free.push(start + t);
    end = std::max(end, start + t);
  }
  return end;
}

}  // namespace

int main() {
  const bool quick = bench::QuickMode();
  const std::string tool = NORVANE_CONVERT_PATH;
  const std::string scratch = bench::ScratchFolder("batch");
  const std::string log = scratch + "/run.log";
  const int cores = static_cast<int>(norvane::platform::ProcessorCount());

  // 1. The mixed batch.
  {
    const uint32_t perGroup = quick ? 6 : 100;
    const uint32_t width = quick ? 240 : 960;
    const uint32_t height = quick ? 135 : 540;
    const std::string in = scratch + "/mixed";
    fs::create_directories(in);
    std::vector<std::string> files;
    for (uint32_t k = 0; k < perGroup; ++k) {
      const bool photo = k % 3 == 0;
      for (int group = 0; group < 3; ++group) {
        const bool alpha = group == 1;
        fixtures::AbmPicture picture =
            photo ? fixtures::AbmPatternPicture(width, height, 100 * group + k, alpha)
                  : Flat(width, height, 100 * group + k, alpha);
        char name[32];
        std::snprintf(name, sizeof name, "%c%03u.%s", "abd"[group], k, group == 2 ? "dbm" : "abm");
        const std::vector<uint8_t> bytes = group == 0   ? fixtures::AbmWrite018(picture)
                                           : group == 1 ? fixtures::AbmWrite020(picture)
                                                        : DbmOf(picture);
        if (!fixtures::AbmWriteFile(in + "/" + name, bytes)) return 1;
        files.push_back(in + "/" + name);
      }
    }
    std::printf("mixed batch: %zu pictures of %ux%u to PNG level 9\n", files.size(), width,
                height);
    // Each picture alone, on one thread: what a perfect scheduler deals out,
    // less what starting the program costs.
    const std::string tiny = scratch + "/tiny.abm";
    if (!fixtures::AbmWriteFile(tiny, fixtures::AbmWrite018(Flat(1, 1, 0, false)))) return 1;
    double start = 1e30;
    for (int k = 0; k < 5; ++k) {
      const RunResult none = Run({tool, "-q", "-f", "png", "-o", scratch + "/alone", tiny}, log);
      if (!none.ok) return 1;
      start = std::min(start, none.seconds);
      std::error_code error;
      fs::remove_all(scratch + "/alone", error);
    }
    std::vector<double> alone;
    for (const std::string& file : files) {
      const RunResult one = Run({tool, "-q", "-j", "1", "-f", "png", "-o", scratch + "/alone",
                                 file},
                                log);
      if (!one.ok) return 1;
      alone.push_back(std::max(0.0, one.seconds - start));
      std::error_code error;
      fs::remove_all(scratch + "/alone", error);
    }
    double oneThread = 0;
    for (int workers : {1, 2, 4, 8, cores}) {
      if (workers > cores) continue;
      const RunResult run = Run({tool, "-q", "-j", std::to_string(workers), "-f", "png", "-o",
                                 scratch + "/out", in},
                                log);
      if (!run.ok) return 1;
      std::error_code error;
      fs::remove_all(scratch + "/out", error);
      if (workers == 1) oneThread = run.seconds;
      const double speedUp = oneThread / run.seconds;
      const double bound = Bound(alone, workers);
      std::printf("-j %d: %.2f s, speed-up %.2f (goal >= %.1f), %.2f x the bound of %.2f s "
                  "(goal <= 1.25), peak %.0f MiB\n",
                  workers, run.seconds, speedUp, 0.8 * workers, run.seconds / bound, bound,
                  bench::Mib(run.peakBytes));
    }
  }

  // 2. Pictures too large for the budget to hold them all.
  {
    const uint32_t side = quick ? 2048 : 8192;
    const uint64_t budget = norvane::DefaultPictureBudget();
    const uint64_t picture = uint64_t{side} * side * 3;
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(
        quick ? 8 : 64, budget / picture + 2 * static_cast<uint64_t>(cores)));
    const std::string in = scratch + "/large";
    fs::create_directories(in);
    const std::vector<uint8_t> bytes = DbmOf(Flat(side, side, 7, false));
    for (uint32_t k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "big%03u.dbm", k);
      // One picture, many names: what is measured is the memory in flight.
      if (k == 0) {
        if (!fixtures::AbmWriteFile(in + "/" + name, bytes)) return 1;
      } else {
        std::error_code error;
        fs::create_hard_link(in + "/big000.dbm", in + "/" + name, error);
        if (error) return 1;
      }
    }
    const RunResult run =
        Run({tool, "-q", "-f", "png", "-l", "1", "-o", scratch + "/large-out", in}, log);
    if (!run.ok) return 1;
    std::printf("%u pictures of %u² (%.0f MiB each) on %d threads: budget %.0f MiB, peak %.0f "
                "MiB, %.2f x the budget, %.1f s\n",
                count, side, bench::Mib(picture), cores, bench::Mib(budget),
                bench::Mib(run.peakBytes), static_cast<double>(run.peakBytes) / budget,
                run.seconds);
  }
  std::error_code error;
  fs::remove_all(scratch, error);
  return 0;
}
