// The PNG writer against bare libpng on a set of 1920×1080 pictures in three
// classes (photos, flat game-like pictures, pictures with alpha): for each
// level asked (9 and 6 by default), the bytes and the single-core processor
// time of both sides, per picture, per class and over the set, measured in
// the same run. Both sides encode the same rows: the tool's writer from a
// decoded picture (PngWritePicture), bare libpng with all five filters at
// the same level and the same colour type; the benchmark checks that both
// files inflate to the same filtered rows.
//
//   png_bench [--quick] [--levels 9,6,...] [--rounds N]
#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/picture.h"
#include "core/stream.h"
#include "output/png_encoder.h"
#include "png_set.h"

namespace {

namespace bench = norvane::bench;
using Bytes = std::vector<uint8_t>;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The processor time of fn on this thread.
template <class Fn>
double Time(Fn fn) {
  const double start = ThreadSeconds();
  fn();
  return ThreadSeconds() - start;
}

void WriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<Bytes*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}
void FlushNothing(png_structp) {}

// Bare libpng: all five filters, the level, RGB or RGBA from blue, green,
// red (and alpha) rows, with the tool's tIME and tEXt chunks, into memory.
bool BareLibpng(const bench::SetPicture& p, int level, Bytes* file) {
  file->clear();
  file->reserve(p.pixels.size() / 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, WriteToVector, FlushNothing);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, p.width, p.height, 8,
               p.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // The time chunks the tool writes, so that only the image data differs.
  png_time stamp{};
  png_convert_from_time_t(&stamp, std::time(nullptr));
  png_set_tIME(png, info, &stamp);
  char when[29] = {};
  char key[] = "Created Time";
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = key;
  text.text = png_convert_to_rfc1123_buffer(when, &stamp) ? when : key;
  text.text_length = std::strlen(text.text);
  png_set_text(png, info, &text, 1);
  png_set_bgr(png);
  png_write_info(png, info);
  const size_t rowBytes = size_t{p.width} * p.channels;
  for (uint32_t y = 0; y < p.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(p.pixels.data() + y * rowBytes));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The picture as a decoder hands it to the writer: bottom row first.
bool ToPicture(const bench::SetPicture& p, norvane::Picture* picture) {
  picture->width = p.width;
  picture->height = p.height;
  picture->bitCount = 8 * p.channels;
  const uint64_t stride = picture->Stride();
  if (!picture->pixels.Allocate(static_cast<size_t>(stride * p.height))) return false;
  const size_t rowBytes = size_t{p.width} * p.channels;
  for (uint32_t y = 0; y < p.height; ++y) {
    std::memcpy(picture->pixels.data() + (p.height - 1 - y) * stride, p.pixels.data() + y * rowBytes,
                rowBytes);
  }
  return true;
}

bool Ours(const norvane::Picture& picture, int level, Bytes* block, size_t* size) {
  norvane::StreamHolder stream(
      norvane::MemoryStreamCreate(block->data(), block->size(), norvane::StreamAccessWrite));
  if (stream == nullptr || norvane::PngWritePicture(stream.get(), picture, level) != 1) return false;
  uint64_t at = 0;
  if (!norvane::StreamTell(stream.get(), &at)) return false;
  *size = static_cast<size_t>(at);
  return true;
}

// The IDAT chunks inflated: the filtered rows.
bool ImageData(const uint8_t* file, size_t size, Bytes* data) {
  Bytes stream;
  for (size_t at = 8; at + 12 <= size;) {
    const uint32_t length = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    if (length > size - at - 12) return false;
    if (std::memcmp(file + at + 4, "IDAT", 4) == 0) {
      stream.insert(stream.end(), file + at + 8, file + at + 8 + length);
    }
    at += 12 + length;
  }
  uLongf produced = static_cast<uLongf>(data->size());
  return uncompress(data->data(), &produced, stream.data(), static_cast<uLong>(stream.size())) ==
             Z_OK &&
         produced == data->size();
}

struct Totals {
  uint64_t ours = 0, bare = 0;
  double oursSeconds = 0, bareSeconds = 0;
  void Add(const Totals& t) {
    ours += t.ours;
    bare += t.bare;
    oursSeconds += t.oursSeconds;
    bareSeconds += t.bareSeconds;
  }
};

void PrintLine(const std::string& name, const Totals& t, const std::string& goal) {
  std::printf("%s: bytes ratio %.3f, time ratio %.3f (goal: %s); ours %llu bytes %.3f s, "
              "libpng %llu bytes %.3f s\n",
              name.c_str(), static_cast<double>(t.ours) / static_cast<double>(t.bare),
              t.oursSeconds / t.bareSeconds, goal.c_str(), static_cast<unsigned long long>(t.ours),
              t.oursSeconds, static_cast<unsigned long long>(t.bare), t.bareSeconds);
  std::fflush(stdout);
}

bool Met(const Totals& t, double bytes, double time) {
  return static_cast<double>(t.ours) <= bytes * static_cast<double>(t.bare) &&
         t.oursSeconds <= time * t.bareSeconds;
}

// Runs on the processor this thread is on now, so that every timing is
// one core's and the two sides share it.
int PinToOneProcessor() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = bench::QuickMode();
  std::vector<int> levels = {9, 6};
  int rounds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--levels" && i + 1 < argc) {
      levels.clear();
      for (const char* at = argv[++i]; *at != '\0';) {
        char* end = nullptr;
        levels.push_back(static_cast<int>(std::strtol(at, &end, 10)));
        at = *end == ',' ? end + 1 : end;
        if (end == at && *at != '\0') break;
      }
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: png_bench [--quick] [--levels 9,6,...] [--rounds N]\n");
      return 2;
    }
  }
  if (rounds <= 0) rounds = quick ? 1 : 3;
  const uint32_t width = quick ? 320 : 1920, height = quick ? 180 : 1080;
  const std::string scratch = bench::ScratchFolder("png");
  const std::vector<bench::SetPicture> set = bench::PngSetBuild(scratch, width, height);
  std::error_code error;
  std::filesystem::remove_all(scratch, error);
  const int cpu = PinToOneProcessor();
  std::printf("png set: %zu pictures of %ux%u; single-core processor time on cpu %d, best of %d "
              "interleaved rounds\n",
              set.size(), width, height, cpu, rounds);

  std::vector<norvane::Picture> pictures(set.size());
  for (size_t i = 0; i < set.size(); ++i) {
    if (!ToPicture(set[i], &pictures[i])) {
      std::printf("FAILED: no memory for %s\n", set[i].name.c_str());
      return 1;
    }
  }
  bool ok = true;
  bool goals = true;
  for (int level : levels) {
    std::map<std::string, Totals> classes;
    for (size_t i = 0; i < set.size(); ++i) {
      const bench::SetPicture& p = set[i];
      Bytes block(p.pixels.size() + p.pixels.size() / 8 + 65536);
      Bytes bare;
      Totals t;
      t.oursSeconds = t.bareSeconds = 1e300;
      size_t oursSize = 0;
      for (int r = 0; r < rounds; ++r) {
        bool written = true;
        t.oursSeconds = std::min(t.oursSeconds, Time([&] { written = Ours(pictures[i], level, &block, &oursSize); }));
        bool bareWritten = true;
        t.bareSeconds = std::min(t.bareSeconds, Time([&] { bareWritten = BareLibpng(p, level, &bare); }));
        if (!written || !bareWritten) {
          std::printf("FAILED: %s at level %d was not written\n", p.name.c_str(), level);
          return 1;
        }
      }
      t.ours = oursSize;
      t.bare = bare.size();
      // Both sides must hold the same filtered rows.
      Bytes ours((size_t{p.width} * p.channels + 1) * p.height), theirs(ours.size());
      if (!ImageData(block.data(), oursSize, &ours) || !ImageData(bare.data(), bare.size(), &theirs) ||
          ours != theirs) {
        std::printf("FAILED: %s at level %d: the rows differ from libpng's\n", p.name.c_str(), level);
        ok = false;
      }
      PrintLine("png -l " + std::to_string(level) + ", " + p.kind + ", " + p.name, t, "none, for information");
      classes[p.kind].Add(t);
    }
    Totals all;
    for (const std::string& kind : bench::PngSetKinds()) {
      const Totals& t = classes[kind];
      all.Add(t);
      PrintLine("png -l " + std::to_string(level) + ", class " + kind, t,
                "bytes <= 1, time <= 1");
      goals = Met(t, 1.0, 1.0) && goals;
    }
    if (level == 9) {
      PrintLine("png -l 9, the whole set", all, "bytes <= 0.95, time <= 0.5");
      goals = Met(all, 0.95, 0.5) && goals;
    } else {
      PrintLine("png -l " + std::to_string(level) + ", the whole set", all, "bytes <= 1, time <= 1");
      goals = Met(all, 1.0, 1.0) && goals;
    }
  }
  if (!goals) std::printf("(a goal above is not met)\n");
  return ok ? 0 : 1;
}
