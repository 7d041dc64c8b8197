// Memory of encoding one picture: norvane-pack, run as a child process,
// encodes a BMP file into a DBM and into an ABM, with and without alpha,
// for pictures of 4000×4000 and 16384×16384 (the largest the readers
// take). Each line prints the picture's bytes as decoded (width × height ×
// bytes per pixel), the output's bytes, the child's peak resident size and
// its ratio to the bound of twice the picture plus the output. The
// pictures are made here a row at a time (smooth shades with a little
// noise, like a photo, and an ellipse of alpha with a soft edge), so the
// benchmark itself holds none of them. The cases run one after the other:
// the largest needs about 3 GiB. NORVANE_BENCH_QUICK=1 (or --quick) uses
// 500×500 and 1500×1500, --side N (repeatable) other sizes; --tool PATH
// measures another norvane-pack.
#include <png.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kMiB = 1024.0 * 1024.0;

// The rows of the picture, one after the other, as blue, green, red (and
// alpha) bytes: smooth shades with a little noise, and for alpha an
// ellipse with a soft edge, black where it is transparent.
class RowMaker {
 public:
  RowMaker(uint32_t side, bool alpha) : side_(side), alpha_(alpha) {}
  void Next(uint8_t* row) {
    const uint32_t bytes = alpha_ ? 4 : 3;
    const uint32_t y = y_++;
    const double centre = side_ / 2.0;
    for (uint32_t x = 0; x < side_; ++x) {
      seed_ ^= seed_ << 13;
      seed_ ^= seed_ >> 17;
      seed_ ^= seed_ << 5;
      const int noise = static_cast<int>(seed_ % 7) - 3;
      uint8_t* px = row + size_t{x} * bytes;
      const uint32_t shade = (x * 256 / side_ + y * 128 / side_) & 0xFF;
      px[0] = static_cast<uint8_t>(shade + noise);
      px[1] = static_cast<uint8_t>(((y * 512 / side_) ^ (x * 64 / side_)) + noise);
      px[2] = static_cast<uint8_t>(200 - shade / 2 + noise);
      if (!alpha_) continue;
      const double dx = (x - centre) / (side_ * 0.4);
      const double dy = (y - centre) / (side_ * 0.45);
      const double edge = (1.0 - (dx * dx + dy * dy)) * side_ / 16.0;
      const int a = edge <= 0 ? 0 : edge >= 255 ? 255 : static_cast<int>(edge);
      px[3] = static_cast<uint8_t>(a);
      if (a == 0) px[0] = px[1] = px[2] = 0;
    }
  }

 private:
  uint32_t side_;
  bool alpha_;
  uint32_t y_ = 0;
  uint32_t seed_ = 2463534242u;
};

void PutU16(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  (*out)[at] = static_cast<uint8_t>(v);
  (*out)[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) (*out)[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// A bottom-up BMP of side × side pixels, 24 bits or 32 with alpha.
bool WriteBmp(const fs::path& path, uint32_t side, bool alpha) {
  const uint32_t bytes = alpha ? 4 : 3;
  const uint64_t stride = (uint64_t{side} * bytes + 3) / 4 * 4;
  const uint64_t pixels = stride * side;
  std::vector<uint8_t> head(54, 0);
  head[0] = 'B';
  head[1] = 'M';
  PutU32(&head, 2, static_cast<uint32_t>(54 + pixels));
  PutU32(&head, 10, 54);
  PutU32(&head, 14, 40);
  PutU32(&head, 18, side);
  PutU32(&head, 22, side);
  PutU16(&head, 26, 1);
  PutU16(&head, 28, bytes * 8);
  PutU32(&head, 34, static_cast<uint32_t>(pixels));
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
  RowMaker maker(side, alpha);
  for (uint32_t y = 0; y < side; ++y) {
    maker.Next(row.data());
    out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
  }
  return static_cast<bool>(out);
}

// The same picture as a PNG (level 1, the sub filter: quick to write).
// Holds nothing with a destructor across the setjmp.
bool WritePngRows(FILE* file, uint32_t side, bool alpha, uint8_t* row) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, side, side, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  RowMaker maker(side, alpha);
  for (uint32_t y = 0; y < side; ++y) {
    maker.Next(row);
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WritePng(const fs::path& path, uint32_t side, bool alpha) {
  FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return false;
  std::vector<uint8_t> row(size_t{side} * (alpha ? 4 : 3));
  const bool written = WritePngRows(file, side, alpha, row.data());
  return std::fclose(file) == 0 && written;
}

struct ChildRun {
  bool ok = false;
  uint64_t peakBytes = 0;
  double seconds = 0;
};

// tool -q -o output input, in a child process of its own.
ChildRun Pack(const std::string& tool, const fs::path& input, const fs::path& output) {
  ChildRun run;
  std::string program = tool, quiet = "-q", outOption = "-o", outPath = output.string(),
              in = input.string();
  char* argv[] = {program.data(), quiet.data(), outOption.data(), outPath.data(), in.data(),
                  nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return run;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // kB on Linux
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = norvane::bench::QuickMode();
  std::string tool = NORVANE_PACK_PATH;
  std::vector<uint32_t> sides;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) quick = true;
    if (std::strcmp(argv[i], "--tool") == 0 && i + 1 < argc) tool = argv[++i];
    if (std::strcmp(argv[i], "--side") == 0 && i + 1 < argc) {
      sides.push_back(static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10)));
    }
  }
  if (sides.empty()) {
    sides = quick ? std::vector<uint32_t>{500, 1500} : std::vector<uint32_t>{4000, 16384};
  }
  const fs::path scratch = norvane::bench::ScratchFolder("encode-memory");
  std::printf("encode memory: %s, peak resident size of each child\n", tool.c_str());
  {
    // What the program holds whatever it encodes.
    const fs::path input = scratch / "small.bmp";
    const fs::path output = scratch / "small.dbm";
    const ChildRun run = WriteBmp(input, 16, false) ? Pack(tool, input, output) : ChildRun{};
    std::error_code error;
    fs::remove(input, error);
    fs::remove(output, error);
    if (!run.ok) {
      std::fprintf(stderr, "cannot run %s\n", tool.c_str());
      return 1;
    }
    std::printf("encode memory of a 16x16 picture, the program itself: peak %.1f MiB\n",
                static_cast<double>(run.peakBytes) / kMiB);
  }
  bool ok = true;
  struct Input {
    const char* name;
    bool alpha;
    bool png;
  };
  const Input inputs[] = {
      {"24-bit BMP", false, false},
      {"32-bit BMP with alpha", true, false},
      {"32-bit PNG with alpha", true, true},
  };
  for (uint32_t side : sides) {
    for (const Input& kind : inputs) {
      const fs::path input = scratch / (kind.png ? "picture.png" : "picture.bmp");
      if (!(kind.png ? WritePng(input, side, kind.alpha) : WriteBmp(input, side, kind.alpha))) {
        std::fprintf(stderr, "cannot write %s\n", input.string().c_str());
        return 1;
      }
      const uint64_t picture = uint64_t{side} * side * (kind.alpha ? 4 : 3);
      for (const char* format : {"dbm", "abm"}) {
        const fs::path output = scratch / (std::string("out.") + format);
        const ChildRun run = Pack(tool, input, output);
        std::error_code error;
        const uint64_t written = run.ok ? fs::file_size(output, error) : 0;
        fs::remove(output, error);
        if (!run.ok) {
          std::printf("encode memory %s %ux%u from a %s: FAILED\n", format, side, side, kind.name);
          ok = false;
          continue;
        }
        const double bound = 2.0 * static_cast<double>(picture) + static_cast<double>(written);
        const double peak = static_cast<double>(run.peakBytes);
        std::printf("encode memory %s %ux%u from a %s: picture %.1f MiB, output %.1f MiB, "
                    "peak %.1f MiB, bound (2 x picture + output) %.1f MiB, ratio %.3f "
                    "(goal: <= 1), %.1f s\n",
                    format, side, side, kind.name, static_cast<double>(picture) / kMiB,
                    static_cast<double>(written) / kMiB, peak / kMiB, bound / kMiB, peak / bound,
                    run.seconds);
        std::fflush(stdout);
        // A small picture's peak is mostly the program itself (see the
        // first line); the goal is for the large ones, and the reader of
        // 32-bit BMP files holds three copies of the picture at once.
        if (!quick && !(kind.alpha && !kind.png)) ok = ok && peak <= bound;
      }
      std::error_code error;
      fs::remove(input, error);
    }
  }
  std::error_code error;
  fs::remove_all(scratch, error);
  return ok ? 0 : 1;
}
