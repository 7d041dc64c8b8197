// Converting one member chosen with --only from a 1 GiB AOS archive of
// pictures, against converting the whole archive, in the same run: the
// members not chosen must cost next to nothing (not read, not decoded).
// NORVANE_BENCH_QUICK=1 uses a tenth of the members.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "bench_support.h"
#include "job/job_api.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;
using fixtures::ArchiveMember;

// 1024 x 1024 pictures with alpha, as many as make 1 GiB.
constexpr uint32_t kSide = 1024;
constexpr uint64_t kArchiveBytes = uint64_t{1} << 30;
// One thread, four, and every processor as norvane-convert runs by default
// (pictures decoded ahead); 0 stands for the processor count.
constexpr uint32_t kThreadCounts[] = {1, 4, 0};

class CountingListener final : public JobListener {
 public:
  void ItemProgress(uint32_t written, uint32_t, uint32_t) override { filesWritten = written; }
  void Log(const char*, const char*) override { ++logged; }
  uint32_t filesWritten = 0;
  uint32_t logged = 0;
};

// One conversion of the archive into out, an emptied folder; only: the
// patterns, none for every member.
CountingListener Convert(const std::string& archive, const std::string& out,
                         const char* const* only, uint32_t jobs) {
  std::string selection = bench::Sjis(archive);
  selection.push_back('\0');
  const std::string root = bench::Sjis(out + "/");
  JobRequest request;
  request.selection = selection.c_str();
  request.outputRoot = root.c_str();
  request.only = only;
  request.jobs = jobs;
  CountingListener listener;
  (void)JobRun(request, &listener);
  return listener;
}

}  // namespace

int main() {
  const bool quick = bench::QuickMode();
  const std::string dir = bench::ScratchFolder("select");
  const std::string archive = dir + "/cg.aos";
  // Every member holds the same picture, generated once and copied out.
  auto picture = std::make_shared<const std::vector<uint8_t>>(
      fixtures::AbmWrite018(fixtures::AbmPatternPicture(kSide, kSide, 7, true)));
  const int count = static_cast<int>(kArchiveBytes / picture->size() / (quick ? 10 : 1));
  std::vector<ArchiveMember> members;
  char name[32];
  for (int k = 0; k < count; ++k) {
    std::snprintf(name, sizeof name, "cg%03d.abm", k);
    ArchiveMember member;
    member.name = name;
    member.generatedSize = picture->size();
    member.generate = [picture](uint64_t offset, uint8_t* out, size_t n) {
      std::copy_n(picture->data() + offset, n, out);
    };
    members.push_back(std::move(member));
  }
  if (!fixtures::AosV2WriteFile(archive, members)) {
    std::printf("select: FAILED (cannot write %s)\n", archive.c_str());
    fs::remove_all(dir);
    return 1;
  }
  const uint64_t bytes = fs::file_size(archive);
  std::printf("select: archive of %d members, %.0f MiB\n", count,
              static_cast<double>(bytes) / (1024.0 * 1024.0));
  // One from the middle, named in another case.
  std::snprintf(name, sizeof name, "CG%03d.ABM", count / 2);
  const char* only[] = {name, nullptr};
  const std::string out = dir + "/out";
  const int runs = quick ? 1 : 3;
  for (uint32_t counted : kThreadCounts) {
    const uint32_t jobs = counted != 0 ? counted : platform::ProcessorCount();
    CountingListener one;
    CountingListener all;
    double oneBest = 1e300;
    double allBest = 1e300;
    // The folder is emptied before each run, untimed: removing a whole
    // conversion's files costs more than converting one member.
    for (int r = 0; r < runs; ++r) {
      fs::remove_all(out);
      oneBest = std::min(oneBest, bench::BestSeconds(1, [&] { one = Convert(archive, out, only, jobs); }));
      fs::remove_all(out);
      allBest = std::min(allBest, bench::BestSeconds(1, [&] { all = Convert(archive, out, nullptr, jobs); }));
    }
    if (one.filesWritten != 1 || one.logged != 0 ||
        all.filesWritten != static_cast<uint32_t>(count) || all.logged != 0) {
      std::printf("select: FAILED (%u and %u files written, %u and %u log lines)\n",
                  one.filesWritten, all.filesWritten, one.logged, all.logged);
      fs::remove_all(dir);
      return 1;
    }
    bench::PrintRatio("select -j " + std::to_string(jobs) + " --only one member vs the whole archive",
                      oneBest, allBest, "< 0.05");
  }
  fs::remove_all(dir);
  return 0;
}
