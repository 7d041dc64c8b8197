// ABM memory benchmark: norvane-convert, run as a child process, converts a
// generated type 0x03 file of 1,000 frames of 1024×768 (3 MiB each as 32
// bits, 3 GiB in all) whose frames all share one small block of run codes,
// so the file is about 20 KB. The child's peak resident size is compared
// with the bound of 64 MiB plus one frame, whatever the frame count; the
// same tool converting a single frame of that file is shown beside it.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace fx = norvane::fixtures;

constexpr double kMiB = 1024.0 * 1024.0;

// Colour-byte codes for one w × h frame: a few coloured pixels, then skip
// runs over the rest.
std::vector<uint8_t> FrameCodes(uint32_t w, uint32_t h) {
  std::vector<uint8_t> codes = {0xFF, 12, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  for (uint64_t left = uint64_t{3} * w * h - 12; left > 0;) {
    const auto n = static_cast<uint8_t>(left < 255 ? left : 255);
    codes.insert(codes.end(), {0x00, n});
    left -= n;
  }
  return codes;
}

// A type 0x03 file of count frames that all point at the same codes.
std::vector<uint8_t> SharedFrames(uint32_t w, uint32_t h, uint32_t count) {
  std::vector<uint8_t> file = fx::AbmWriteFrameTableRaw(fx::kAbmType003, static_cast<int32_t>(w),
                                                        static_cast<int32_t>(h), {FrameCodes(w, h)});
  const uint32_t codesAt = fx::kAbmFrameTableOffsets + 4;
  std::vector<uint8_t> codes(file.begin() + codesAt, file.end());
  file.resize(fx::kAbmFrameTableOffsets);
  file[58] = static_cast<uint8_t>(count);
  file[59] = static_cast<uint8_t>(count >> 8);
  const uint32_t dataAt = fx::kAbmFrameTableOffsets + 4 * count;
  for (uint32_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) file.push_back(static_cast<uint8_t>(dataAt >> (8 * b)));
  }
  file.insert(file.end(), codes.begin(), codes.end());
  return file;
}

struct ChildRun {
  bool ok = false;
  uint64_t peakBytes = 0;  // the child's peak resident size
  size_t files = 0;
};

// norvane-convert -q -o out input, in a child process of its own.
ChildRun Convert(const std::string& input, const fs::path& out) {
  ChildRun run;
  std::string tool = NORVANE_CONVERT_PATH;
  std::string quiet = "-q", outOption = "-o", outPath = out.string(), in = input;
  char* argv[] = {tool.data(), quiet.data(), outOption.data(), outPath.data(), in.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kB on Linux
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(out, error)) {
    if (entry.is_regular_file()) ++run.files;
  }
  return run;
}

}  // namespace

int main() {
  const bool quick = norvane::bench::QuickMode();
  const uint32_t width = quick ? 320 : 1024;
  const uint32_t height = quick ? 240 : 768;
  const uint32_t frames = quick ? 100 : 1000;
  const uint64_t frameBytes = uint64_t{4} * width * height;

  const fs::path scratch = norvane::bench::ScratchFolder("abm-memory");
  const std::vector<uint8_t> many = SharedFrames(width, height, frames);
  const std::vector<uint8_t> one = SharedFrames(width, height, 1);
  const std::string manyPath = (scratch / "frames.abm").string();
  const std::string onePath = (scratch / "one.abm").string();
  if (!fx::AbmWriteFile(manyPath, many) || !fx::AbmWriteFile(onePath, one)) {
    std::fprintf(stderr, "cannot write the input files\n");
    return 1;
  }
  std::printf("ABM memory, %u frames of %ux%u in a file of %zu bytes (%.0f MiB of BMP)%s\n", frames,
              width, height, many.size(), static_cast<double>(frameBytes * frames) / kMiB,
              quick ? " (quick)" : "");

  const ChildRun single = Convert(onePath, scratch / "out-one");
  std::error_code error;
  fs::remove_all(scratch / "out-one", error);
  const ChildRun all = Convert(manyPath, scratch / "out-many");
  fs::remove_all(scratch, error);
  if (!single.ok || !all.ok || single.files != 1 || all.files != frames) {
    std::fprintf(stderr, "conversion failed: %zu of %u frames written\n", all.files, frames);
    return 1;
  }

  const double bound = 64 * kMiB + static_cast<double>(frameBytes);
  const double peak = static_cast<double>(all.peakBytes);
  std::printf("abm %u frames peak memory: bound %.1f MiB (64 MiB + one frame of %.1f MiB), "
              "measured %.1f MiB, ratio %.3f (goal: <= 1)\n",
              frames, bound / kMiB, static_cast<double>(frameBytes) / kMiB, peak / kMiB,
              peak / bound);
  std::printf("abm 1 frame peak memory (same tool, same run): %.1f MiB\n",
              static_cast<double>(single.peakBytes) / kMiB);
  return peak <= bound ? 0 : 1;
}
