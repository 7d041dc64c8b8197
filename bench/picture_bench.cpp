// Whole conversions of picture archives to BMP on one thread, against cp -r
// of the very BMP files they wrote: an AOS archive of 16 distinct 1080p ABM
// pictures (half 24-bit plain rows, type 0x18; half run-coded 32-bit with
// real alpha, type 0x20), and a DPK archive of 1080p DBM pictures (plain
// and masked). What the conversion costs above writing its output is the
// member's reading, the decoding and the one pass of the BMP writer.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "bench_support.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "job/pipeline.h"

namespace fs = std::filesystem;
namespace bench = norvane::bench;
namespace fixtures = norvane::fixtures;

namespace {

// Rounds alternate between the conversion and the copy, each into a folder
// emptied first, after one untimed conversion that warms the cache for both
// and leaves the BMP files cp copies.
bool Compare(const std::string& label, const std::string& goal, const std::string& input,
             uint32_t expectedFiles,
             const std::string& dir, int runs) {
  const std::string out = dir + "/out";
  const std::string kept = dir + "/kept";
  const std::string copy = dir + "/copy";
  fs::remove_all(out);
  bench::JobResult result = bench::RunJob(input, out);
  if (result.filesWritten != expectedFiles || result.logged != 0) {
    std::printf("%s: FAILED (%u files written of %u, %u log lines)\n", label.c_str(),
                result.filesWritten, expectedFiles, result.logged);
    return false;
  }
  const uint64_t written = bench::TreeBytes(out);
  fs::remove_all(kept);
  fs::rename(out, kept);
  const std::string command = "cp -r '" + kept + "' '" + copy + "'";
  bool ok = true;
  double ours = 1e300;
  double baseline = 1e300;
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(out);
    ours = std::min(ours, bench::BestSeconds(1, [&] { result = bench::RunJob(input, out); }));
    ok = ok && result.filesWritten == expectedFiles && result.logged == 0;
    fs::remove_all(copy);
    baseline = std::min(baseline,
                        bench::BestSeconds(1, [&] { ok = std::system(command.c_str()) == 0 && ok; }));
  }
  fs::remove_all(out);
  fs::remove_all(kept);
  fs::remove_all(copy);
  if (!ok) {
    std::printf("%s: FAILED (a run wrote other files, logged, or cp failed)\n", label.c_str());
    return false;
  }
  bench::PrintRatio(label + " to BMP vs cp -r of the BMP files", ours, baseline, goal);
  bench::PrintThroughput(label + " to BMP, BMP bytes written", written, ours);
  return true;
}

// One conversion on every processor: what the pipeline held at most against
// its bounds, and the peak resident size. 0 on failure.
uint64_t BoundedRun(const std::string& label, const std::string& input, uint32_t expectedFiles,
                    const std::string& dir) {
  const std::string out = dir + "/out";
  fs::remove_all(out);
  bench::ResetPeakRss();
  const uint64_t before = bench::PeakRssBytes();
  const bench::JobResult result = bench::RunJob(input, out, 0);
  const uint64_t peak = bench::PeakRssBytes();
  fs::remove_all(out);
  if (result.filesWritten != expectedFiles || result.logged != 0) {
    std::printf("%s: FAILED (%u files written of %u, %u log lines)\n", label.c_str(),
                result.filesWritten, expectedFiles, result.logged);
    return 0;
  }
  const norvane::PipelineStats stats = norvane::PipelineLastStats();
  std::printf("%s on %u workers: pictures in flight at most %u (bound %u), decoders ahead at "
              "most %u (window %u); peak resident %.1f MiB (+%.1f)\n",
              label.c_str(), stats.workers, stats.inFlightPeak, stats.inFlightBound,
              stats.aheadPeak, stats.aheadWindow, bench::Mib(peak), bench::Mib(peak - before));
  std::fflush(stdout);
  return peak > before ? peak - before : 1;
}

// Archives of 200 and of 800 pictures of 320×240: what is in flight is
// bounded by the workers, not by the archive, so the peak stays where it is.
bool Bounded(const std::string& dir) {
  std::vector<fixtures::ArchiveMember> pictures;
  for (uint32_t k = 0; k < 8; ++k) {
    const bool alpha = k % 2 == 1;
    const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(320, 240, 400 + k, alpha);
    pictures.emplace_back("p" + std::to_string(k) + ".abm",
                          alpha ? fixtures::AbmWrite020(picture) : fixtures::AbmWrite018(picture));
  }
  const auto write = [&](const std::string& path, uint32_t count) {
    std::vector<fixtures::ArchiveMember> members;
    for (uint32_t i = 0; i < count; ++i) {
      const fixtures::ArchiveMember& from = pictures[i % pictures.size()];
      members.emplace_back(std::to_string(i) + from.name, from.data);
    }
    return fixtures::AosV2WriteFile(path, members);
  };
  const std::string small = dir + "/bounded200.aos";
  const std::string large = dir + "/bounded800.aos";
  if (!write(small, 200) || !write(large, 800)) {
    std::printf("FAILED: cannot write the archives for the memory bound\n");
    return false;
  }
  const uint64_t a = BoundedRun("AOS of 200 ABM pictures 320x240 to BMP", small, 200, dir);
  const uint64_t b = BoundedRun("AOS of 800 ABM pictures 320x240 to BMP", large, 800, dir);
  fs::remove(small);
  fs::remove(large);
  if (a == 0 || b == 0) return false;
  std::printf("peak resident by archive size: 200 pictures +%.1f MiB, 800 pictures +%.1f MiB "
              "(goal: flat, bounded by the workers and not by the archive)\n",
              bench::Mib(a), bench::Mib(b));
  return true;
}

}  // namespace

int main() {
  const bool quick = bench::QuickMode();
  const uint32_t width = quick ? 320 : 1920;
  const uint32_t height = quick ? 180 : 1080;
  const int runs = quick ? 2 : 5;
  const std::string dir = bench::ScratchFolder("picture");

  std::vector<fixtures::ArchiveMember> abm;
  for (uint32_t k = 0; k < 16; ++k) {
    const bool alpha = k % 2 == 1;
    const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(width, height, 100 + k, alpha);
    char name[32];
    std::snprintf(name, sizeof(name), "pic%02u.abm", k);
    abm.emplace_back(name, alpha ? fixtures::AbmWrite020(picture) : fixtures::AbmWrite018(picture));
  }
  const std::string aos = dir + "/pictures.aos";
  bool ok = fixtures::AosV2WriteFile(aos, abm);
  abm.clear();
  ok = ok && Compare("AOS of 16 ABM pictures (0x18, 0x20)", "<= 4", aos, 16, dir, runs);

  std::vector<fixtures::ArchiveMember> dbm;
  for (uint32_t k = 0; k < 8; ++k) {
    char name[16];
    std::snprintf(name, sizeof(name), "pic%02u.dbm", k);
    if (k % 2 == 0) {
      dbm.emplace_back(name, fixtures::DbmBuildType0(fixtures::DbmPicture24(
                                 fixtures::DbmPhotoLike(width, height, 200 + k))));
    } else {
      fixtures::DbmPicture masked;
      masked.width = static_cast<uint16_t>(width);
      masked.height = static_cast<uint16_t>(height * 2);
      masked.kind = 4;
      masked.pixels = fixtures::DbmRowsMasked(fixtures::DbmPhotoLike(width, height, 200 + k),
                                              fixtures::DbmPhotoLike(width, height, 300 + k), false);
      dbm.emplace_back(name, fixtures::DbmBuildType0(masked));
    }
  }
  const std::string dpk = dir + "/pictures.dpk";
  ok = fixtures::DpkWriteFile(dpk, dbm) && ok;
  dbm.clear();
  // Every block is expanded twice by design (support check, extraction).
  ok = Compare("DPK of 8 DBM pictures (plain, masked)",
               "none, for information: check and extraction each expand every block", dpk, 8,
               dir, runs) &&
       ok;

  ok = Bounded(dir) && ok;

  std::error_code error;
  fs::remove_all(dir, error);
  return ok ? 0 : 1;
}
