// The DBM encoder's LZSS compressor on 1920×1080 pictures (a photo and a
// game-like picture of flat areas, gradients and line art), 24-bit rows as
// a DBM block stores them: its payload size against a greedy longest-match
// parse over the same window (the fixture writers' compressor with lazy
// matching off and a chain as long as the window, so every match is
// found), and its speed, against the greedy parse's in the same run. Every
// payload is expanded again and compared. NORVANE_BENCH_QUICK=1 uses
// 320×180.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/error_context.h"
#include "formats/dbm/dbm_expand.h"
#include "formats/dbm/lzss_compressor.h"
#include "lzss_compressor.h"

namespace {

namespace fs = std::filesystem;
using norvane::bench::BestSeconds;
using norvane::bench::PrintRatio;
using norvane::bench::PrintThroughput;

constexpr const char* kPhoto = "/usr/share/backgrounds/mate/nature/LadyBird.jpg";
constexpr const char* kImageMagick = "/usr/bin/convert";

// The photo as blue, green, red rows; empty without the package or
// ImageMagick.
std::vector<uint8_t> LoadPhoto(const fs::path& scratch, uint32_t width, uint32_t height) {
  if (!fs::exists(kPhoto) || !fs::exists(kImageMagick)) return {};
  const fs::path raw = scratch / "photo.bgr";
  const std::string command = std::string(kImageMagick) + " '" + kPhoto + "' -resize " +
                              std::to_string(width) + "x" + std::to_string(height) +
                              "! -depth 8 bgr:'" + raw.string() + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != size_t{width} * height * 3) return {};
  return bytes;
}

// Smooth shapes and a little noise, when there is no photo.
std::vector<uint8_t> MakePhoto(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t{width} * height * 3);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      seed = seed * 1103515245 + 12345;
      const int noise = static_cast<int>((seed >> 16) % 9) - 4;
      const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
      const double blob = std::exp(-((fx - 0.4) * (fx - 0.4) + (fy - 0.5) * (fy - 0.5)) * 12);
      auto clamp = [](double v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      bytes.push_back(clamp(90 * fy + 50 * (1 - blob) + 20 * std::sin(fy * 17) + 40 + noise));
      bytes.push_back(clamp(120 * (1 - fy) + 60 * std::cos(fx * 5 + fy * 3) + 50 + noise));
      bytes.push_back(clamp(200 * blob + 40 * std::sin(fx * 9) + 30 + noise));
    }
  }
  return bytes;
}

// What a game's event picture looks like: flat fills, a sky gradient,
// outlined shapes and a patterned floor.
std::vector<uint8_t> MakeGamePicture(uint32_t width, uint32_t height) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t b = 0, g = 0, r = 0;
      if (y > height * 2 / 3) {
        const bool tile = ((x / 24) + (y / 24)) % 2 == 0;
        b = tile ? 60 : 90;
        g = tile ? 80 : 110;
        r = tile ? 120 : 150;
      } else {
        b = static_cast<uint8_t>(255 - y * 128 / height);
        g = static_cast<uint8_t>(200 - y * 100 / height);
        r = static_cast<uint8_t>(150 - y * 60 / height);
      }
      const int dx = static_cast<int>(x) - static_cast<int>(width / 2);
      const int dy = static_cast<int>(y) - static_cast<int>(height / 2);
      const int d = dx * dx + dy * dy;
      const int radius = static_cast<int>(height / 4);
      if (d < radius * radius) {
        const bool outline = d > (radius - 3) * (radius - 3);
        b = outline ? 20 : 200;
        g = outline ? 20 : 170;
        r = outline ? 20 : 240;
      }
      bytes.push_back(b);
      bytes.push_back(g);
      bytes.push_back(r);
    }
  }
  return bytes;
}

bool ExpandsBack(const std::vector<uint8_t>& data, const uint8_t* payload, uint32_t size) {
  std::vector<uint8_t> block(9 + size_t{size});
  block[0] = 1;
  const uint32_t length = size + 8;
  const auto expanded = static_cast<uint32_t>(data.size());
  std::memcpy(&block[1], &length, 4);
  std::memcpy(&block[5], &expanded, 4);
  std::memcpy(&block[9], payload, size);
  std::vector<uint8_t> out(data.size());
  const uint32_t produced = norvane::DbmExpand(out.data(), expanded, block.data(), 0,
                                               static_cast<uint32_t>(block.size()), nullptr, nullptr);
  return produced == expanded && out == data;
}

// Prints one picture's lines; false when a goal on sizes or contents fails.
bool Measure(const std::string& name, const std::vector<uint8_t>& data, int runs) {
  const auto size = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> payload(norvane::LzssBound(size));
  uint32_t ours = 0;
  norvane::ErrorContext* errors = norvane::ErrorContextCreate(0);
  const double oursSeconds = BestSeconds(runs, [&] {
    ours = norvane::LzssCompressTo(data.data(), size, payload.data(), errors);
  });
  norvane::ErrorContextDestroy(errors);
  size_t greedy = 0;
  const norvane::fixtures::LzssOptions options{false, 4097};
  const double greedySeconds = BestSeconds(runs, [&] {
    greedy = norvane::fixtures::LzssCompress(data.data(), data.size(), options).size();
  });
  std::printf("lzss %s size: ours %u bytes, greedy %zu bytes, input %u bytes (goal: ours <= greedy)\n",
              name.c_str(), ours, greedy, size);
  PrintThroughput("lzss " + name + " speed (goal: >= 30 MB/s, 28.6 MiB/s)", size, oursSeconds);
  PrintRatio("lzss " + name + " time against the greedy parse", oursSeconds, greedySeconds,
             "none, for reference");
  const bool back = ExpandsBack(data, payload.data(), ours);
  if (!back) std::printf("lzss %s: the payload does not expand to the input\n", name.c_str());
  return ours != 0 && ours <= greedy && back;
}

}  // namespace

int main() {
  const bool quick = norvane::bench::QuickMode();
  const uint32_t width = quick ? 320 : 1920, height = quick ? 180 : 1080;
  const int runs = quick ? 1 : 3;
  const fs::path scratch = norvane::bench::ScratchFolder("lzss");
  std::vector<uint8_t> photo = LoadPhoto(scratch, width, height);
  if (!photo.empty()) {
    std::printf("photo: %s, %ux%u\n", kPhoto, width, height);
  } else {
    photo = MakePhoto(width, height);
    std::printf("photo: procedural photo-like picture, %ux%u\n", width, height);
  }
  bool ok = Measure("photo", photo, runs);
  ok = Measure("game picture", MakeGamePicture(width, height), runs) && ok;
  fs::remove_all(scratch);
  return ok ? 0 : 1;
}
