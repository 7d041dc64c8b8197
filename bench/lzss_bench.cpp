// The DBM encoder's LZSS compressor against its former self (the copy in
// lzss_reference.cpp), in the same run, on three 1920×1080 pictures as the
// DBM encoder lays them out: a photo, a game-like picture (flat areas,
// gradients, line art) and the photo with an alpha mask (kind 4: the mask
// rows, then the colour rows). The bytes compressed are those of the
// encoder's own block, expanded again. Per picture: both payload sizes and
// their ratio, both speeds in MB/s (10^6 input bytes a second), and every
// payload expanded and compared. Then whole DBM encodes of each picture
// into memory. NORVANE_BENCH_QUICK=1 uses 320×180.
#include <algorithm>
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
#include "core/picture.h"
#include "core/stream.h"
#include "formats/dbm/dbm_encoder.h"
#include "formats/dbm/dbm_expand.h"
#include "formats/dbm/lzss_compressor.h"
#include "lzss_reference.h"

namespace {

namespace fs = std::filesystem;
using norvane::Picture;

constexpr const char* kPhoto = "/usr/share/backgrounds/mate/nature/LadyBird.jpg";
constexpr const char* kImageMagick = "/usr/bin/convert";
constexpr uint32_t kFileHead = 8;
constexpr uint32_t kInfoSize = 16;

// Blue, green, red rows, top row first; empty without the package or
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

// A picture of the top-first rows; with alpha, a 32-bit one whose alpha
// is an ellipse with a soft edge of a few pixels, black where it is 0.
Picture PictureOf(const std::vector<uint8_t>& rows, uint32_t width, uint32_t height, bool alpha) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bitCount = alpha ? 32 : 24;
  const uint64_t stride = picture.Stride();
  if (!picture.pixels.Allocate(static_cast<size_t>(stride * height))) std::abort();
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* out = picture.pixels.data() + stride * (height - 1 - y);
    const uint8_t* in = rows.data() + size_t{y} * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      if (!alpha) {
        std::memcpy(out + 3 * x, in + 3 * x, 3);
        continue;
      }
      const double dx = (x - width / 2.0) / (width * 0.3);
      const double dy = (y - height / 2.0) / (height * 0.45);
      const double edge = std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * 40, 0.0, 1.0);
      const auto a = static_cast<uint8_t>(edge * 255 + 0.5);
      if (a == 0) {
        std::memset(out + 4 * x, 0, 4);
      } else {
        std::memcpy(out + 4 * x, in + 3 * x, 3);
        out[4 * x + 3] = a;
      }
    }
  }
  return picture;
}

struct Encoded {
  std::vector<uint8_t> file;
  double seconds = 0;
};

// DbmEncode of the picture (its default layout) into memory.
Encoded EncodeDbm(const Picture& picture, int runs) {
  const uint64_t room = norvane::LzssBound(uint64_t{6} * picture.width * picture.height) + 1024;
  std::vector<uint8_t> block(room);
  Encoded encoded;
  uint64_t written = 0;
  encoded.seconds = norvane::bench::BestSeconds(runs, [&] {
    norvane::Stream* out =
        norvane::MemoryStreamCreate(block.data(), block.size(), norvane::StreamAccessWrite);
    norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
    norvane::ErrorContext* errors = holder.get();
    const int ok = norvane::DbmEncode(out, norvane::DbmDefaultLayout(picture), &picture, 1, errors);
    written = 0;
    if (ok == 0 || !norvane::StreamTell(out, &written)) written = 0;
    norvane::StreamDestroy(out);
  });
  encoded.file.assign(block.begin(), block.begin() + static_cast<ptrdiff_t>(written));
  return encoded;
}

// The expanded bytes of a payload (a block head put before it); empty
// when it does not expand to size bytes.
std::vector<uint8_t> Expand(const uint8_t* payload, uint32_t payloadSize, uint32_t size) {
  std::vector<uint8_t> block(norvane::kDbmBlockHeadSize + size_t{payloadSize});
  block[0] = 1;
  const uint32_t length = payloadSize + 8;
  std::memcpy(&block[1], &length, 4);
  std::memcpy(&block[5], &size, 4);
  std::memcpy(&block[9], payload, payloadSize);
  std::vector<uint8_t> out(size);
  const uint32_t produced = norvane::DbmExpand(out.data(), size, block.data(), 0,
                                               static_cast<uint32_t>(block.size()), nullptr, nullptr);
  if (produced != size) out.clear();
  return out;
}

double MegabytesPerSecond(uint64_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

// Prints one picture's lines; false when a goal fails or a payload does
// not expand back.
bool Measure(const std::string& name, const Picture& picture, int runs) {
  // What the encoder compresses: its own block, expanded again.
  const Encoded encoded = EncodeDbm(picture, 1);
  if (encoded.file.size() < kFileHead + kInfoSize + norvane::kDbmBlockHeadSize) {
    std::printf("lzss %s: the encoder failed\n", name.c_str());
    return false;
  }
  const uint8_t* head = encoded.file.data() + kFileHead + kInfoSize;
  uint32_t size = 0;
  uint32_t length = 0;
  std::memcpy(&length, head + 1, 4);
  std::memcpy(&size, head + 5, 4);
  const std::vector<uint8_t> data = Expand(head + norvane::kDbmBlockHeadSize, length - 8, size);
  if (data.empty()) {
    std::printf("lzss %s: the encoder's block does not expand\n", name.c_str());
    return false;
  }

  std::vector<uint8_t> before(norvane::LzssBound(size));
  norvane::MemBuffer after;
  uint32_t beforeSize = 0;
  double beforeSeconds = 1e300;
  double afterSeconds = 1e300;
  norvane::ErrorContextHolder holder(norvane::ErrorContextCreate(0));
  norvane::ErrorContext* errors = holder.get();
  bool failed = false;
  // The two alternate, so that a busy moment on the machine falls on both.
  for (int r = 0; r < runs; ++r) {
    beforeSeconds = std::min(beforeSeconds, norvane::bench::BestSeconds(1, [&] {
      beforeSize = norvane::bench::LzssReferenceCompressTo(data.data(), size, before.data(), errors);
    }));
    afterSeconds = std::min(afterSeconds, norvane::bench::BestSeconds(1, [&] {
      failed = norvane::LzssCompress(data.data(), size, &after, errors) == 0 || failed;
    }));
  }
  const auto afterSize = static_cast<uint32_t>(after.size());
  const double ratio = beforeSize > 0 ? static_cast<double>(afterSize) / beforeSize : 0;
  const double beforeSpeed = MegabytesPerSecond(size, beforeSeconds);
  const double afterSpeed = MegabytesPerSecond(size, afterSeconds);
  std::printf("lzss %s: %u bytes in; former %u bytes, now %u bytes, size ratio %.5f "
              "(goal: <= 1.001)\n",
              name.c_str(), size, beforeSize, afterSize, ratio);
  std::printf("lzss %s speed: former %.1f MB/s, now %.1f MB/s, speed-up %.2f (goal: now >= 60 MB/s)\n",
              name.c_str(), beforeSpeed, afterSpeed, afterSpeed / beforeSpeed);
  const bool back = !failed && Expand(after.data(), afterSize, size) == data &&
                    Expand(before.data(), beforeSize, size) == data;
  if (!back) std::printf("lzss %s: a payload does not expand to the input\n", name.c_str());
  const bool sameAsEncoder = length - 8 == afterSize &&
                             std::memcmp(head + norvane::kDbmBlockHeadSize, after.data(), afterSize) == 0;
  if (!sameAsEncoder) std::printf("lzss %s: the encoder's payload differs\n", name.c_str());

  const Encoded whole = EncodeDbm(picture, runs);
  const uint64_t pictureBytes = uint64_t{picture.width} * picture.height * (picture.bitCount / 8);
  std::printf("dbm encode %s %ux%u (%u-bit): %.1f MB/s of picture bytes (%.1f MB/s of block bytes), "
              "%zu bytes written\n",
              name.c_str(), picture.width, picture.height, picture.bitCount,
              MegabytesPerSecond(pictureBytes, whole.seconds),
              MegabytesPerSecond(size, whole.seconds), whole.file.size());
  std::fflush(stdout);
  // Speed is printed, not failed: the machine is shared.
  return back && sameAsEncoder && ratio <= 1.001;
}

}  // namespace

int main() {
  const bool quick = norvane::bench::QuickMode();
  const uint32_t width = quick ? 320 : 1920, height = quick ? 180 : 1080;
  const int runs = quick ? 1 : 5;
  const fs::path scratch = norvane::bench::ScratchFolder("lzss");
  std::vector<uint8_t> photo = LoadPhoto(scratch, width, height);
  if (!photo.empty()) {
    std::printf("photo: %s, %ux%u\n", kPhoto, width, height);
  } else {
    photo = MakePhoto(width, height);
    std::printf("photo: procedural photo-like picture, %ux%u\n", width, height);
  }
  fs::remove_all(scratch);
  bool ok = Measure("photo", PictureOf(photo, width, height, false), runs);
  ok = Measure("game picture", PictureOf(MakeGamePicture(width, height), width, height, false),
               runs) && ok;
  ok = Measure("masked photo", PictureOf(photo, width, height, true), runs) && ok;
  return ok ? 0 : 1;
}
