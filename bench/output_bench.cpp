// Output benchmark: 1920×1080 pictures (24-bit, 32-bit with alpha, 8-bit
// palette) from a photo, written by ImageOutput as PNG at levels 9 and 6
// against a bare libpng loop with the same filters and level, and as BMP
// against a plain fwrite of the same bytes; then the peak memory of one
// picture against the two copies, the filtered rows and the compressed
// stream the writer may hold.
//
// The photo is Debian's mate-backgrounds LadyBird.jpg, converted once by
// ImageMagick into a BMP in the scratch folder; without it a photo-like
// picture is made procedurally.
#include <malloc.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/error_context.h"
#include "core/memory.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "output/image_output.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using norvane::bench::PrintRatio;

constexpr const char* kPhoto = "/usr/share/backgrounds/mate/nature/LadyBird.jpg";
constexpr const char* kImageMagick = "/usr/bin/convert";
// libdeflate's compressor below its level 10 allocates 0.65 MiB of tables.
constexpr uint64_t kCompressorBytes = 1 << 20;

struct Rgb {
  uint8_t r, g, b;
};

// The picture as top-down RGB.
struct Photo {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<Rgb> pixels;
};

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool LoadPhoto(const fs::path& scratch, uint32_t width, uint32_t height, Photo* photo) {
  if (!fs::exists(kPhoto) || !fs::exists(kImageMagick)) return false;
  const fs::path bmp = scratch / "photo.bmp";
  const std::string command = std::string(kImageMagick) + " '" + kPhoto + "' -resize " +
                              std::to_string(width) + "x" + std::to_string(height) +
                              "! -type truecolor BMP3:'" + bmp.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return false;
  std::ifstream in(bmp, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 54 || U32(file, 18) != width || U32(file, 22) != height ||
      (file[28] | (file[29] << 8)) != 24) {
    return false;
  }
  const uint32_t offset = U32(file, 10);
  const uint32_t stride = (width * 3 + 3) & ~3u;
  if (file.size() < offset + uint64_t{stride} * height) return false;
  photo->width = width;
  photo->height = height;
  photo->pixels.resize(uint64_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = file.data() + offset + uint64_t{height - 1 - y} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      photo->pixels[uint64_t{y} * width + x] = {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    }
  }
  return true;
}

// Smooth gradients, soft shapes and a little noise: compresses like a photo.
void MakePhoto(uint32_t width, uint32_t height, Photo* photo) {
  photo->width = width;
  photo->height = height;
  photo->pixels.resize(uint64_t{width} * height);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      const int noise = static_cast<int>((seed >> 16) % 9) - 4;
      const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
      const double blob = std::exp(-((fx - 0.4) * (fx - 0.4) + (fy - 0.5) * (fy - 0.5)) * 12);
      auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      photo->pixels[uint64_t{y} * width + x] = {
          clamp(200 * blob + 40 * std::sin(fx * 9) + 30 + noise),
          clamp(120 * (1 - fy) + 60 * std::cos(fx * 5 + fy * 3) + 50 + noise),
          clamp(90 * fy + 50 * (1 - blob) + 20 * std::sin(fy * 17) + 40 + noise)};
    }
  }
}

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The picture in the three bitmap kinds, as BMP file images, plus the rows
// the bare libpng loop writes (prepared beforehand, top row first).
struct Variant {
  std::string name;
  std::vector<uint8_t> bmp;
  int colourType;
  uint32_t rowBytes;
  std::vector<uint8_t> pngRows;
  std::vector<png_color> palette;
};

Variant MakeVariant(const Photo& photo, int bits) {
  Variant v;
  const uint32_t w = photo.width, h = photo.height;
  const uint32_t stride = 4 * ((w * bits + 31) / 32);
  const uint32_t table = bits == 8 ? 1024 : 0;
  v.bmp.push_back('B');
  v.bmp.push_back('M');
  Put32(v.bmp, 54 + table + stride * h);
  Put32(v.bmp, 0);
  Put32(v.bmp, 54 + table);
  Put32(v.bmp, 40);
  Put32(v.bmp, w);
  Put32(v.bmp, h);
  Put16(v.bmp, 1);
  Put16(v.bmp, static_cast<uint16_t>(bits));
  Put32(v.bmp, 0);
  Put32(v.bmp, stride * h);
  Put32(v.bmp, 0);
  Put32(v.bmp, 0);
  Put32(v.bmp, bits == 8 ? 256 : 0);
  Put32(v.bmp, 0);
  if (bits == 8) {
    // 3-3-2 levels: a fixed palette that keeps the picture recognisable.
    for (uint32_t i = 0; i < 256; ++i) {
      const png_color c{static_cast<png_byte>(((i >> 5) & 7) * 255 / 7),
                        static_cast<png_byte>(((i >> 2) & 7) * 255 / 7),
                        static_cast<png_byte>((i & 3) * 255 / 3)};
      v.palette.push_back(c);
      v.bmp.push_back(c.blue);
      v.bmp.push_back(c.green);
      v.bmp.push_back(c.red);
      v.bmp.push_back(0);
    }
  }
  v.rowBytes = bits == 8 ? w : bits == 24 ? 3 * w : 4 * w;
  v.colourType = bits == 8 ? PNG_COLOR_TYPE_PALETTE : bits == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
  v.name = bits == 8 ? "8-bit palette" : bits == 24 ? "24-bit" : "32-bit alpha";
  v.pngRows.resize(uint64_t{v.rowBytes} * h);
  const size_t pixelStart = v.bmp.size();
  v.bmp.resize(pixelStart + uint64_t{stride} * h, 0);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* stored = v.bmp.data() + pixelStart + uint64_t{h - 1 - y} * stride;
    uint8_t* png = v.pngRows.data() + uint64_t{y} * v.rowBytes;
    for (uint32_t x = 0; x < w; ++x) {
      const Rgb p = photo.pixels[uint64_t{y} * w + x];
      if (bits == 8) {
        const uint8_t index = static_cast<uint8_t>((p.r >> 5) << 5 | (p.g >> 5) << 2 | (p.b >> 6));
        stored[x] = index;
        png[x] = index;
        continue;
      }
      // The bare loop also gets blue, green, red rows and png_set_bgr.
      const uint8_t alpha = static_cast<uint8_t>(
          255 - std::min<uint32_t>(255, (x * 255 / w + y * 128 / h) / 2 + (p.g >> 3)));
      const uint8_t bytes[4] = {p.b, p.g, p.r, alpha};
      const uint32_t n = bits / 8;
      for (uint32_t k = 0; k < n; ++k) {
        stored[n * x + k] = bytes[k];
        png[n * x + k] = bytes[k];
      }
    }
  }
  return v;
}

// The bare libpng loop: the same filters and level, rows ready, into a file.
bool BareLibpng(const Variant& v, uint32_t width, uint32_t height, int level, const fs::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, v.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (v.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, v.palette.data(), static_cast<int>(v.palette.size()));
  } else {
    png_set_bgr(png);
  }
  png_write_info(png, info);
  for (uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(v.pngRows.data() + uint64_t{y} * v.rowBytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

bool PlainFwrite(const std::vector<uint8_t>& bytes, const fs::path& path) {
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// The image output over a BMP file in memory, the road of a BMP member, with
// the job records it needs.
class Writer {
 public:
  explicit Writer(const fs::path& root) {
    sink_ = norvane::ProgressSinkCreate();
    errors_.reset(norvane::ErrorContextCreate(0));
    char* sjisRoot = norvane::platform::SjisFromUtf8(root.string().c_str(), norvane::platform::kTextPath);
    ok_ = sink_ != nullptr && errors_ != nullptr && sjisRoot != nullptr &&
          norvane::PathManagerInit(&paths_) && norvane::PathManagerSetRoot(&paths_, sjisRoot) &&
          norvane::PathManagerPushRelativeDir(&paths_, "out");
    norvane::MemFree(sjisRoot);
  }
  ~Writer() {
    norvane::PathManagerRelease(&paths_);
    norvane::ProgressSinkDestroy(sink_);
  }
  bool Write(std::vector<uint8_t>& bmp) {
    norvane::Stream* item = norvane::MemoryStreamCreate(bmp.data(), bmp.size(), norvane::StreamAccessRead);
    norvane::OutputSettings settings;
    settings.imageFormat = format;
    settings.pngLevel = level;
    const int result = ok_ ? norvane::BitmapMemberOutput(&paths_, "picture", item, norvane::kWholeStream,
                                                         nullptr, settings, sink_, errors_.get())
                           : 0;
    norvane::StreamDestroy(item);
    return result == 1;
  }
  int format = 0;
  int level = 9;

 private:
  norvane::PathManager paths_{};
  norvane::ProgressSink* sink_ = nullptr;
  norvane::ErrorContextHolder errors_;
  bool ok_ = false;
};

uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// How far the resident size rises above its start while fn runs, sampled
// every 200 microseconds by a second thread.
template <class Fn>
uint64_t RiseDuring(Fn fn) {
  // Free heap pages go back to the system first, so that reusing them shows.
  malloc_trim(0);
  const uint64_t start = ResidentBytes();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> peak{start};
  std::thread sampler([&] {
    while (!done.load()) {
      const uint64_t now = ResidentBytes();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const bool written = fn();
  done.store(true);
  sampler.join();
  if (!written) std::fprintf(stderr, "write failed while measuring memory\n");
  return peak.load() > start ? peak.load() - start : 0;
}

// Best times of ours and the baseline, run alternately so that a change of
// the machine's load hits both alike.
template <class Ours, class Base>
void Compare(const std::string& name, int runs, const std::string& goal, Ours ours, Base base) {
  double bestOurs = std::numeric_limits<double>::infinity();
  double bestBase = bestOurs;
  for (int i = 0; i < runs; ++i) {
    bestOurs = std::min(bestOurs, norvane::bench::BestSeconds(1, ours));
    bestBase = std::min(bestBase, norvane::bench::BestSeconds(1, base));
  }
  PrintRatio(name, bestOurs, bestBase, goal);
}

}  // namespace

int main() {
  const bool quick = norvane::bench::QuickMode();
  const uint32_t width = quick ? 320 : 1920, height = quick ? 180 : 1080;
  const fs::path scratch = norvane::bench::ScratchFolder("output");
  Photo photo;
  if (LoadPhoto(scratch, width, height, &photo)) {
    std::printf("source: %s, %ux%u\n", kPhoto, width, height);
  } else {
    MakePhoto(width, height, &photo);
    std::printf("source: procedural photo-like picture, %ux%u\n", width, height);
  }
  std::vector<Variant> variants = {MakeVariant(photo, 24), MakeVariant(photo, 32), MakeVariant(photo, 8)};
  Writer writer(scratch);
  const fs::path ourFile = scratch / "out" / "picture.png";
  const fs::path ourBmp = scratch / "out" / "picture.bmp";
  const fs::path baseFile = scratch / "base.png";
  const fs::path baseBmp = scratch / "base.bmp";
  bool ok = true;
  auto check = [&ok](bool written, const char* what) {
    if (!written) {
      std::fprintf(stderr, "%s failed\n", what);
      ok = false;
    }
  };

  // Peak memory of one picture written as PNG: the resident size is sampled
  // while the write runs, and the bare libpng loop's rise is what libpng and
  // zlib need themselves. This runs in a child process in which large
  // blocks are mapped afresh and freed heap pages are returned before each
  // write, so that memory the heap keeps cannot hide a rise; the timings
  // below run with the heap's usual settings.
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    writer.format = 1;
    writer.level = 6;
    bool within = true;
    for (Variant& v : variants) {
      // The loaded block, and the 32-bit copy true-colour pictures are
      // converted into (palette pictures get a copy only when expanded).
      const uint64_t copy = v.colourType == PNG_COLOR_TYPE_PALETTE ? v.bmp.size()
                                                                  : 54 + uint64_t{4} * width * height;
      // The writer's own: the filtered rows, the sample of them it probes
      // and its stream (at most a quarter of the rows), the compressed
      // stream, and the compressor's tables.
      const uint64_t filtered = (uint64_t{v.rowBytes} + 1) * height;
      const uint64_t bare = RiseDuring([&] { return BareLibpng(v, width, height, 6, baseFile); });
      const uint64_t ours = RiseDuring([&] { return writer.Write(v.bmp); });
      std::error_code sizeError;
      const uint64_t png = fs::file_size(ourFile, sizeError);
      fs::remove(ourFile);
      fs::remove(baseFile);
      const uint64_t bound = v.bmp.size() + copy + filtered + filtered / 4 + png + kCompressorBytes;
      const uint64_t extra = ours > bare ? ours - bare : 0;
      within = within && extra <= bound;
      std::printf("peak memory, %s: %.2f MiB above the bare libpng loop (which rises %.2f MiB), "
                  "bound %.2f MiB (loaded %.2f MiB + copy %.2f MiB + filtered rows %.2f MiB and a "
                  "quarter for the probe + PNG %.2f MiB + compressor %.2f MiB): %s\n",
                  v.name.c_str(), extra / 1048576.0, bare / 1048576.0, bound / 1048576.0,
                  v.bmp.size() / 1048576.0, copy / 1048576.0, filtered / 1048576.0, png / 1048576.0,
                  kCompressorBytes / 1048576.0, extra <= bound ? "within" : "ABOVE");
    }
    std::fflush(stdout);
    _exit(within ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    std::printf("peak memory: not measurable here\n");
  } else if (WEXITSTATUS(status) != 0) {
    ok = false;
  }

  for (int level : {9, 6}) {
    const int runs = quick ? 1 : 3;
    for (Variant& v : variants) {
      writer.format = 1;
      writer.level = level;
      Compare("png level " + std::to_string(level) + ", " + v.name, runs, "<= 1.05",
              [&] {
                check(writer.Write(v.bmp), "ImageOutput");
                fs::remove(ourFile);
              },
              [&] {
                check(BareLibpng(v, width, height, level, baseFile), "libpng loop");
                fs::remove(baseFile);
              });
    }
  }

  for (Variant& v : variants) {
    writer.format = 0;
    Compare("bmp, " + v.name, quick ? 3 : 10, "<= 1.5",
            [&] {
              check(writer.Write(v.bmp), "ImageOutput");
              fs::remove(ourBmp);
            },
            [&] {
              check(PlainFwrite(v.bmp, baseBmp), "fwrite");
              fs::remove(baseBmp);
            });
  }


  std::error_code error;
  fs::remove_all(scratch, error);
  return ok ? 0 : 1;
}
