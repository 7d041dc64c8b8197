// DbmExpand against the textbook LZSS decoder loop, on 64 MiB of expanded
// data from a photo-like picture and from random bytes, in the same run;
// then whole DBM-to-BMP conversions through the job path on one thread
// (the check reads the blocks' heads, the extraction expands each block
// into its picture's rows) against `cp` of the BMP bytes they write. NORVANE_BENCH_QUICK=1 uses 4 MiB and smaller files.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/memory.h"
#include "core/progress_sink.h"
#include "dbm_writer.h"
#include "formats/dbm/dbm_expand.h"
#include "job/job.h"
#include "lzss_compressor.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace norvane;

// The classic decoder loop as it is usually printed, reading and writing
// memory instead of files, with the window zero-filled as DBM needs. It
// trusts its output to be large enough and checks only for the input's end.
size_t TextbookDecode(const uint8_t* in, size_t inSize, uint8_t* out) {
  static uint8_t textBuf[4096 + 18 - 1];
  std::memset(textBuf, 0, sizeof textBuf);
  unsigned r = 4096 - 18;
  unsigned flags = 0;
  size_t ip = 0;
  size_t op = 0;
  for (;;) {
    if (((flags >>= 1) & 256) == 0) {
      if (ip >= inSize) break;
      flags = in[ip++] | 0xFF00u;
    }
    if (flags & 1) {
      if (ip >= inSize) break;
      const uint8_t c = in[ip++];
      out[op++] = c;
      textBuf[r++] = c;
      r &= 4095;
    } else {
      if (ip + 1 >= inSize) break;
      unsigned i = in[ip++];
      unsigned j = in[ip++];
      i |= (j & 0xF0u) << 4;
      j = (j & 0x0Fu) + 2;
      for (unsigned k = 0; k <= j; ++k) {
        const uint8_t c = textBuf[(i + k) & 4095];
        out[op++] = c;
        textBuf[r++] = c;
        r &= 4095;
      }
    }
  }
  return op;
}

std::vector<uint8_t> BlockOf(const std::vector<uint8_t>& data, std::vector<uint8_t>* payload) {
  *payload = fixtures::LzssCompress(data.data(), data.size());
  std::vector<uint8_t> block(kDbmBlockHeadSize, 0);
  block[0] = 0x01;
  const auto length = static_cast<uint32_t>(payload->size() + 8);
  const auto expanded = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) {
    block[1 + i] = static_cast<uint8_t>(length >> (8 * i));
    block[5 + i] = static_cast<uint8_t>(expanded >> (8 * i));
  }
  block.insert(block.end(), payload->begin(), payload->end());
  return block;
}

// Prints the speed ratio as the goal reads: the textbook loop's time over
// ours, so 1.0 or more means no slower.
void PrintSpeedRatio(const std::string& name, double ours, double textbook) {
  std::printf(
      "%s: ours %.4f s, textbook loop %.4f s, speed ratio %.3f "
      "(textbook time / ours; goal: >= 1.0)\n",
      name.c_str(), ours, textbook, ours > 0 ? textbook / ours : 0.0);
  std::fflush(stdout);
}

bool BenchExpand(const std::string& label, const std::vector<uint8_t>& data, int runs) {
  std::vector<uint8_t> payload;
  const std::vector<uint8_t> block = BlockOf(data, &payload);
  std::printf("%s: %zu bytes compress to %zu (%.1f%%)\n", label.c_str(), data.size(),
              payload.size(), 100.0 * static_cast<double>(payload.size()) / data.size());
  std::vector<uint8_t> out(data.size() + 18);
  const auto limit = static_cast<uint32_t>(data.size());
  uint32_t produced = 0;
  const double ours = bench::BestSeconds(runs, [&] {
    produced = DbmExpand(out.data(), limit, block.data(), 0, static_cast<uint32_t>(block.size()),
                         nullptr, nullptr);
  });
  const bool oursRight = produced == limit && std::memcmp(out.data(), data.data(), limit) == 0;
  uint32_t counted = 0;
  const double counting = bench::BestSeconds(runs, [&] {
    counted = DbmExpand(nullptr, limit, block.data(), 0, static_cast<uint32_t>(block.size()),
                        nullptr, nullptr);
  });
  std::fill(out.begin(), out.end(), 0);
  size_t decoded = 0;
  const double textbook = bench::BestSeconds(
      runs, [&] { decoded = TextbookDecode(payload.data(), payload.size(), out.data()); });
  const bool textbookRight =
      decoded == data.size() && std::memcmp(out.data(), data.data(), data.size()) == 0;
  if (!oursRight || !textbookRight || counted != limit) {
    std::printf("%s: FAILED (ours %s, textbook %s, counted %u)\n", label.c_str(),
                oursRight ? "right" : "wrong", textbookRight ? "right" : "wrong", counted);
    return false;
  }
  PrintSpeedRatio(label + " DbmExpand vs textbook loop", ours, textbook);
  bench::PrintThroughput(label + " DbmExpand writing", data.size(), ours);
  bench::PrintThroughput(label + " DbmExpand counting", data.size(), counting);
  bench::PrintThroughput(label + " textbook loop", data.size(), textbook);
  return true;
}

template <class Fn>
double Timed(int runs, const std::string& folder, Fn fn) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(folder);
    best = std::min(best, bench::BestSeconds(1, fn));
  }
  return best;
}

bool BenchConversion(const std::string& label, const std::vector<uint8_t>& dbm,
                     uint32_t expectedFiles, const std::string& dir, int runs) {
  const std::string input = dir + "/" + label + ".dbm";
  if (!fixtures::DbmWriteFile(input, dbm)) return false;
  const std::string out = dir + "/out";
  const std::string copyOut = dir + "/copy";
  const std::string kept = dir + "/kept";
  bench::JobResult result;
  const double ours = Timed(runs, out, [&] { result = bench::RunJob(input, out); });
  const uint64_t written = bench::TreeBytes(out);
  fs::remove_all(kept);
  fs::rename(out, kept);
  // The baseline writes the very same bytes: cp of the BMP files made above.
  const std::string command = "cp -r '" + kept + "' '" + copyOut + "'";
  bool copied = true;
  const double baseline =
      Timed(runs, copyOut, [&] { copied = std::system(command.c_str()) == 0 && copied; });
  fs::remove_all(kept);
  fs::remove_all(copyOut);
  if (result.filesWritten != expectedFiles || result.logged != 0 || !copied) {
    std::printf("%s: FAILED (%u files written of %u, %u log lines)\n", label.c_str(),
                result.filesWritten, expectedFiles, result.logged);
    return false;
  }
  bench::PrintRatio(label + " DBM to BMP vs cp of the BMP bytes", ours, baseline,
                    "<= 4");
  bench::PrintThroughput(label + " DBM to BMP, BMP bytes written", written, ours);
  return true;
}

}  // namespace

int main() {
  const bool quick = bench::QuickMode();
  const int runs = quick ? 2 : 5;
  const size_t size = quick ? (size_t{4} << 20) : (size_t{64} << 20);

  // Picture rows 4096 pixels wide until the size is reached.
  const uint32_t width = 4096;
  const auto height = static_cast<uint32_t>(size / (3 * width) + 1);
  std::vector<uint8_t> photo = fixtures::DbmPhotoLike(width, height, 1).bgr;
  photo.resize(size);
  std::vector<uint8_t> noise = fixtures::DbmRandomPicture(width, height, 2).bgr;
  noise.resize(size);

  bool ok =
      BenchExpand("photo-like 64 MiB" + std::string(quick ? " (quick: 4 MiB)" : ""), photo, runs);
  ok =
      BenchExpand("random 64 MiB" + std::string(quick ? " (quick: 4 MiB)" : ""), noise, runs) && ok;
  photo.clear();
  photo.shrink_to_fit();
  noise.clear();
  noise.shrink_to_fit();

  const std::string dir = bench::ScratchFolder("dbm");
  // Both expand in place, into the picture's rows.
  const uint32_t w = quick ? 640 : 2560;
  const uint32_t h = quick ? 480 : 1920;
  const std::vector<uint8_t> single =
      fixtures::DbmBuildType0(fixtures::DbmPicture24(fixtures::DbmPhotoLike(w, h, 3)));
  ok = BenchConversion("type 0", single, 1, dir, runs) && ok;
  std::vector<fixtures::DbmPicture> parts;
  for (uint32_t k = 0; k < 8; ++k) {
    parts.push_back(fixtures::DbmPicture24(fixtures::DbmPhotoLike(w / 4 + 1, h / 4, 10 + k)));
  }
  const std::vector<uint8_t> partsFile =
      fixtures::DbmBuildType1(fixtures::DbmPicture24(fixtures::DbmPhotoLike(w + 1, h, 4)),
                              std::vector<uint8_t>(8 * fixtures::kDbmPartsEntrySize, 0), parts);
  ok = BenchConversion("type 1", partsFile, 10, dir, runs) && ok;
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
