// Unpacking a 1 GiB archive (AOS V2 and DPK: 200 members of 4 MiB, 4 of
// 40 MiB, 2,000 of 16 KiB) through the whole job path, against `cp` of the
// same member bytes into as many new files, in the same run. Also prints the
// peak memory of the conversion for that archive and for one a quarter of
// its size, which must be the same: it must not grow with the archive.
// NORVANE_BENCH_QUICK=1 uses a tenth of the members.
#include <malloc.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aos_writer.h"
#include "bench_support.h"
#include "core/memory.h"
#include "core/progress_sink.h"
#include "dpk_writer.h"
#include "job/job.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;
using fixtures::ArchiveMember;


// scale divides the member counts: 1 is the 1 GiB archive, 4 a quarter.
std::vector<ArchiveMember> Members(int scale) {
  std::vector<ArchiveMember> members;
  char name[16];
  for (int k = 0; k < 200 / scale; ++k) {
    std::snprintf(name, sizeof name, "mid%03d.bin", k);
    members.push_back(fixtures::PatternMember(name, uint64_t{4} << 20, static_cast<uint8_t>(k)));
  }
  for (int k = 0; k < std::max(1, 4 / scale); ++k) {
    std::snprintf(name, sizeof name, "big%d.bin", k);
    members.push_back(fixtures::PatternMember(name, uint64_t{40} << 20, static_cast<uint8_t>(k)));
  }
  for (int k = 0; k < 2000 / scale; ++k) {
    std::snprintf(name, sizeof name, "small%04d.bin", k);
    members.push_back(fixtures::PatternMember(name, uint64_t{16} << 10, static_cast<uint8_t>(k)));
  }
  return members;
}

bool WriteMemberFiles(const std::string& folder, const std::vector<ArchiveMember>& members) {
  fs::create_directories(folder);
  for (const ArchiveMember& member : members) {
    const bool ok = fixtures::WriteToFile(folder + "/" + member.name, [&](fixtures::ByteSink& sink) {
      sink.Member(member);
      return true;
    });
    if (!ok) return false;
  }
  return true;
}

// The plain user-space copy: every member file read and written through one
// 512 KiB buffer, as a simple tool without in-kernel copying would do.
bool CopyLoop(const std::string& from, const std::string& to,
              const std::vector<ArchiveMember>& members) {
  fs::create_directories(to);
  std::vector<char> buffer(512 * 1024);
  for (const ArchiveMember& member : members) {
    const int in = open((from + "/" + member.name).c_str(), O_RDONLY);
    const int out = open((to + "/" + member.name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    bool ok = in >= 0 && out >= 0;
    for (ssize_t n = 0; ok && (n = read(in, buffer.data(), buffer.size())) > 0;) {
      ok = write(out, buffer.data(), static_cast<size_t>(n)) == n;
    }
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (!ok) return false;
  }
  return true;
}

// The best of runs of ours and of the baseline, taken in turns, each into
// an emptied folder and after the page cache has written everything back,
// so that neither pays for the other's writing (none of that is timed).
template <class Ours, class Baseline>
void TimedPair(int runs, const std::string& oursFolder, Ours ours,
               const std::string& baselineFolder, Baseline baseline, double* oursBest,
               double* baselineBest) {
  *oursBest = *baselineBest = 1e300;
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(oursFolder);
    fs::remove_all(baselineFolder);
    sync();
    *oursBest = std::min(*oursBest, bench::BestSeconds(1, ours));
    fs::remove_all(oursFolder);
    sync();
    *baselineBest = std::min(*baselineBest, bench::BestSeconds(1, baseline));
  }
}

struct Peak {
  uint64_t before = 0;  // resident before the conversion began
  uint64_t peak = 0;
};

// The peak resident size of one conversion into an emptied folder.
bool MeasurePeak(const std::string& archive, const std::string& out, size_t expectedFiles,
                 Peak* peak) {
  fs::remove_all(out);
  malloc_trim(0);
  bench::ResetPeakRss();
  peak->before = bench::PeakRssBytes();
  const bench::JobResult result = bench::RunJob(archive, out, 0);
  peak->peak = bench::PeakRssBytes();
  fs::remove_all(out);
  return result.filesWritten == expectedFiles && result.logged == 0;
}

bool BenchArchive(const std::string& label, const std::string& archive,
                  const std::string& dir, const std::vector<ArchiveMember>& members, int runs,
                  Peak* peakOut) {
  const size_t expectedFiles = members.size();
  const std::string out = dir + "/out";
  const std::string copyOut = dir + "/copy";
  bench::JobResult result;
  uint64_t peak = 0;
  uint64_t before = 0;
  const std::string command = "cp -r '" + dir + "/members' '" + copyOut + "'";
  bool copied = true;
  double ours = 0;
  double baseline = 0;
  TimedPair(
      runs, out,
      [&] {
        malloc_trim(0);
        bench::ResetPeakRss();
        before = bench::PeakRssBytes();
        result = bench::RunJob(archive, out, 0);
        peak = std::max(peak, bench::PeakRssBytes());
      },
      copyOut, [&] { copied = std::system(command.c_str()) == 0 && copied; }, &ours, &baseline);
  double oursAgain = 0;
  double loop = 0;
  TimedPair(
      runs, out, [&] { result = bench::RunJob(archive, out, 0); }, copyOut,
      [&] { copied = CopyLoop(dir + "/members", copyOut, members) && copied; }, &oursAgain,
      &loop);
  fs::remove_all(out);
  fs::remove_all(copyOut);
  if (result.filesWritten != expectedFiles || result.logged != 0 || !copied) {
    std::printf("%s: FAILED (%u files written of %zu, %u log lines)\n", label.c_str(),
                result.filesWritten, expectedFiles, result.logged);
    return false;
  }
  bench::PrintRatio(label + " unpack vs cp of the members", ours, baseline, "<= 1.1");
  bench::PrintRatio(label + " unpack vs a read/write copy loop", oursAgain, loop,
                    "none; for comparison");
  std::printf("%s peak memory of the conversion: %.1f MiB resident (%.1f MiB before it; "
              "goal: <= 16 MiB, no member held in memory)\n",
              label.c_str(), bench::Mib(peak), bench::Mib(before));
  std::fflush(stdout);
  peakOut->before = before;
  peakOut->peak = peak;
  return true;
}

// The same conversion of an archive a quarter the size: its peak must be
// the large one's (within 1 MiB of page-granular noise).
bool ComparePeaks(const std::string& label, const std::string& archive, const std::string& dir,
                  size_t expectedFiles, uint64_t smallBytes, uint64_t largeBytes,
                  const Peak& large) {
  Peak small;
  if (!MeasurePeak(archive, dir + "/out", expectedFiles, &small)) {
    std::printf("%s: FAILED (the smaller archive)\n", label.c_str());
    return false;
  }
  const double grew = bench::Mib(large.peak - large.before) - bench::Mib(small.peak - small.before);
  std::printf("%s peak memory by archive size: %.0f MiB archive %.1f MiB (+%.1f), %.0f MiB "
              "archive %.1f MiB (+%.1f); growth %.1f MiB (goal: flat, <= 1 MiB)\n",
              label.c_str(), bench::Mib(smallBytes), bench::Mib(small.peak), bench::Mib(small.peak - small.before),
              bench::Mib(largeBytes), bench::Mib(large.peak), bench::Mib(large.peak - large.before), grew);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main() {
  const bool quick = bench::QuickMode();
  const int runs = quick ? 1 : 3;
  const std::string dir = bench::ScratchFolder("archive");
  const std::vector<ArchiveMember> members = Members(quick ? 10 : 1);
  const std::vector<ArchiveMember> quarter = Members(quick ? 40 : 4);
  const auto total = [](const std::vector<ArchiveMember>& list) {
    uint64_t bytes = 0;
    for (const ArchiveMember& member : list) bytes += member.Size();
    return bytes;
  };
  const uint64_t largeBytes = total(members);
  const uint64_t smallBytes = total(quarter);
  std::printf("archive bench: %zu members, %.0f MiB%s\n", members.size(), bench::Mib(largeBytes),
              quick ? " (quick)" : "");

  bool ok = WriteMemberFiles(dir + "/members", members);
  const std::string aos = dir + "/bench.aos";
  const std::string dpk = dir + "/bench.dpk";
  const std::string small = dir + "/small.archive";
  Peak peak;
  ok = ok && fixtures::AosV2WriteFile(aos, members);
  if (ok) ok = BenchArchive("AOS", aos, dir, members, runs, &peak);
  fs::remove(aos);
  ok = ok && fixtures::AosV2WriteFile(small, quarter);
  if (ok) ok = ComparePeaks("AOS", small, dir, quarter.size(), smallBytes, largeBytes, peak);
  fs::remove(small);
  ok = ok && fixtures::DpkWriteFile(dpk, members);
  if (ok) ok = BenchArchive("DPK", dpk, dir, members, runs, &peak);
  fs::remove(dpk);
  ok = ok && fixtures::DpkWriteFile(small, quarter);
  if (ok) ok = ComparePeaks("DPK", small, dir, quarter.size(), smallBytes, largeBytes, peak);
  fs::remove_all(dir);
  if (!ok) std::printf("archive bench: could not run\n");
  return ok ? 0 : 1;
}
