// A 1 GiB DWV sound turned into a WAVE file, against `cp` of the same file
// in the same run. NORVANE_BENCH_QUICK=1 uses 64 MiB.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "core/error_context.h"
#include "core/memory.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "dwv_writer.h"
#include "formats/dwv/dwv.h"
#include "job/module_table.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;


// One conversion as the extraction thread runs it for an input file.
bool Convert(const std::string& root, const std::string& source) {
  PathManager paths{};
  ErrorContextHolder holder(ErrorContextCreate(0));
  ErrorContext* errors = holder.get();
  ProgressSink* sink = ProgressSinkCreate();
  Stream* input = FileStreamCreate();
  bool ok = errors != nullptr && sink != nullptr && input != nullptr && PathManagerInit(&paths) &&
            PathManagerSetRoot(&paths, bench::Sjis(root).c_str()) &&
            PathManagerPushRelativeDir(&paths, "convert") &&
            StreamOpen(input, bench::Sjis(source).c_str(), StreamAccessRead, StreamOpenExisting);
  if (ok) {
    DecoderObject* object = DwvDecoderCreateFn("sound.dwv", input, kWholeStream, nullptr, errors);
    RunContext run;
    run.reporter = sink;
    run.paths = &paths;
    run.errors = errors;
    ok = object != nullptr && DecoderExpand(object, run) &&
         sink->filesWritten == 1;
    if (object != nullptr) ok = DecoderDestroy(object, errors) && ok;
  }
  StreamDestroy(input);
  PathManagerRelease(&paths);
  ProgressSinkDestroy(sink);
  return ok;
}

}  // namespace

int main() {
  const uint64_t totalSize = bench::QuickMode() ? uint64_t{64} << 20 : uint64_t{1} << 30;
  const std::string dir = bench::ScratchFolder("dwv");
  const std::string source = dir + "/sound.dwv";
  const std::string copy = dir + "/copy.dwv";
  const fs::path wave = fs::path(dir) / "convert" / "sound.wav";

  // 16-bit stereo at 44100 Hz: the samples fill the file up to its size.
  const std::vector<uint8_t> format = fixtures::WaveFormatBlock(fixtures::PcmFormat(2, 44100, 16));
  const uint64_t sampleSize = (totalSize - fixtures::kDwvHeaderSize - format.size()) & ~uint64_t{3};
  if (!fixtures::DwvWriteFile(source, format, fixtures::PatternMember("", sampleSize, 7))) {
    std::fprintf(stderr, "cannot write %s\n", source.c_str());
    return 1;
  }
  // Both sides read the source from the page cache. The runs alternate, and
  // each starts without its previous output and with the dirty pages of the
  // last run written back, so neither side pays for the other's writeback.
  // cp copies inside the kernel (copy_file_range); dd with the module's
  // piece size copies through a user buffer, as any Stream copy must.
  const std::string cpCommand = "cp '" + source + "' '" + copy + "'";
  const std::string ddCommand = "dd if='" + source + "' of='" + copy + "' bs=256K status=none";
  bool ok = true;
  double cpSeconds = 1e30;
  double ddSeconds = 1e30;
  double oursSeconds = 1e30;
  (void)bench::ResetPeakRss();
  const uint64_t rssBefore = bench::PeakRssBytes();
  for (int round = 0; round < 5; ++round) {
    fs::remove(copy);
    fs::remove(wave);
    ok = std::system("sync") == 0 && ok;
    cpSeconds = std::min(
        cpSeconds, bench::BestSeconds(1, [&] { ok = std::system(cpCommand.c_str()) == 0 && ok; }));
    fs::remove(copy);
    ok = std::system("sync") == 0 && ok;
    ddSeconds = std::min(
        ddSeconds, bench::BestSeconds(1, [&] { ok = std::system(ddCommand.c_str()) == 0 && ok; }));
    ok = std::system("sync") == 0 && ok;
    oursSeconds =
        std::min(oursSeconds, bench::BestSeconds(1, [&] { ok = Convert(dir, source) && ok; }));
  }
  if (!ok || fs::file_size(wave) != sampleSize + 46) {
    std::fprintf(stderr, "conversion or copy failed\n");
    return 1;
  }
  bench::PrintRatio("DWV to WAVE, " + std::to_string(totalSize >> 20) + " MiB", oursSeconds,
                    cpSeconds, "<= 1.2");
  bench::PrintRatio("DWV to WAVE against dd bs=256K", oursSeconds, ddSeconds, "for reference");
  bench::PrintThroughput("DWV to WAVE", totalSize, oursSeconds);
  std::printf("peak memory: %.1f MiB (%.1f MiB before the conversions)\n",
              static_cast<double>(bench::PeakRssBytes()) / (1 << 20),
              static_cast<double>(rssBefore) / (1 << 20));
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
