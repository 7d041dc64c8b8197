// The way back as a modder uses it: the built norvane-convert and
// norvane-pack, run as child processes (every processor, as by default), on
//   1. an AOS archive of 32768 small members, its conversion packed back
//      unedited, against norvane-convert --list of the same archive (the
//      walk both share);
//   2. a DPK of 300 DBM pictures of 1280×720 (photo-like and flat ones
//      alternating), one picture edited, packed back from a BMP conversion
//      and from a PNG one, against cp of the archive.
// Each timing is the best of several runs, alternating ours and the
// baseline, each run's output removed before the next. The program fails
// when a run fails; a goal that is not met is only said.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "aos_writer.h"
#include "bench_support.h"
#include "dbm_writer.h"
#include "dpk_writer.h"

namespace fs = std::filesystem;
namespace bench = norvane::bench;
namespace fixtures = norvane::fixtures;

namespace {

bool Run(const std::vector<std::string>& args, const std::string& logPath) {
  return bench::RunChild(args, logPath).exitedZero;
}

// Seconds of the best of runs of ours and of the baseline, taken in turns,
// the file or folder `remove` removed after each; negative when a run failed.
struct Pair {
  double ours = -1;
  double baseline = -1;
};
Pair Timed(int runs, const std::vector<std::string>& ours, const std::vector<std::string>& baseline,
           const std::string& removeOurs, const std::string& removeBaseline,
           const std::string& log) {
  Pair best{1e30, 1e30};
  for (int run = 0; run < runs; ++run) {
    std::error_code error;
    bool ok = true;
    const double a = bench::BestSeconds(1, [&] { ok = Run(ours, log) && ok; });
    fs::remove_all(removeOurs, error);
    const double b = bench::BestSeconds(1, [&] { ok = Run(baseline, log) && ok; });
    fs::remove_all(removeBaseline, error);
    if (!ok) return Pair{};
    best.ours = std::min(best.ours, a);
    best.baseline = std::min(best.baseline, b);
  }
  return best;
}

// A 1280×720 picture: photo-like, or flat areas as a game's backgrounds have.
std::vector<uint8_t> Picture(uint32_t width, uint32_t height, uint32_t seed) {
  fixtures::DbmPicture picture;
  picture.width = static_cast<uint16_t>(width);
  picture.height = static_cast<uint16_t>(height);
  fixtures::DbmColourPicture colours = fixtures::DbmPhotoLike(width, height, seed);
  if (seed % 2 == 1) {
    for (size_t i = 0; i < colours.bgr.size(); ++i) {
      const size_t pixel = i / 3;
      const uint32_t x = static_cast<uint32_t>(pixel % width) / 160;
      const uint32_t y = static_cast<uint32_t>(pixel / width) / 90;
      colours.bgr[i] = static_cast<uint8_t>((x * 37 + y * 91 + seed * 13 + (i % 3) * 70) & 0xFF);
    }
  }
  picture.pixels = fixtures::DbmRows24(colours);
  return fixtures::DbmBuildType0(picture);
}

// Flips a byte of the bottom-left pixel of a BMP file.
bool EditBmp(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) return false;
  uint8_t header[14];
  bool ok = std::fread(header, 1, sizeof header, file) == sizeof header;
  const long offset = header[10] | (header[11] << 8) | (header[12] << 16) | (long{header[13]} << 24);
  int byte = ok && std::fseek(file, offset, SEEK_SET) == 0 ? std::fgetc(file) : EOF;
  ok = byte != EOF && std::fseek(file, offset, SEEK_SET) == 0 && std::fputc(byte ^ 0x5A, file) != EOF;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main() {
  const bool quick = bench::QuickMode();
  const std::string convert = NORVANE_CONVERT_PATH;
  const std::string pack = NORVANE_PACK_PATH;
  const std::string scratch = bench::ScratchFolder("pack");
  const std::string log = scratch + "/run.log";
  const int runs = quick ? 1 : 3;
  bool ok = true;

  // 1. Many small members, unedited.
  {
    const uint32_t count = quick ? 2048 : 32768;
    std::vector<fixtures::ArchiveMember> members;
    for (uint32_t k = 0; k < count; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "text/m%05u.txt", k);
      const std::string text = "line " + std::to_string(k) + " of a script\n";
      members.emplace_back(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
    const std::string archive = scratch + "/many.aos";
    ok = fixtures::AosV2WriteFile(archive, members) && ok;
    ok = Run({convert, "-q", "-o", scratch + "/many", archive}, log) && ok;
    const Pair pair = Timed(runs, {pack, "--base", archive, "-o", scratch + "/many-new.aos",
                                   scratch + "/many/many_aos"},
                            {convert, "--list", "-o", scratch + "/nothing", archive},
                            scratch + "/many-new.aos", scratch + "/nothing", log);
    if (pair.ours < 0) return 1;
    bench::PrintRatio("unedited patch of " + std::to_string(count) + " members vs --list",
                      pair.ours, pair.baseline, "<= 3");
  }

  // 2. Pictures, one of them edited.
  {
    const uint32_t count = quick ? 24 : 300;
    const uint32_t width = quick ? 320 : 1280;
    const uint32_t height = quick ? 180 : 720;
    std::vector<fixtures::ArchiveMember> members;
    for (uint32_t k = 0; k < count; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "p%03u.dbm", k);
      members.emplace_back(name, Picture(width, height, k));
    }
    const std::string archive = scratch + "/pictures.dpk";
    ok = fixtures::DpkWriteFile(archive, members) && ok;
    members.clear();
    ok = Run({convert, "-q", "-o", scratch + "/bmp", archive}, log) && ok;
    ok = Run({convert, "-q", "-f", "png", "-l", "1", "-o", scratch + "/png", archive}, log) && ok;
    const std::string bmpFolder = scratch + "/bmp/pictures_dpk";
    const std::string pngFolder = scratch + "/png/pictures_dpk";
    ok = EditBmp(bmpFolder + "/p007.bmp") && ok;
    // The edited picture saved as BMP in place of its PNG; every other file
    // is a PNG, compared pixel for pixel.
    std::error_code error;
    fs::remove(pngFolder + "/p007.png", error);
    fs::copy_file(bmpFolder + "/p007.bmp", pngFolder + "/p007.bmp", error);
    if (!ok || error) {
      std::printf("FAILED: preparing the pictures\n");
      return 1;
    }
    std::printf("archive: %u pictures of %ux%u, %.1f MiB\n", count, width, height,
                bench::Mib(fs::file_size(archive)));
    for (const auto& [what, folder] :
         {std::pair<std::string, std::string>{"BMP", bmpFolder}, {"PNG", pngFolder}}) {
      const Pair pair =
          Timed(runs, {pack, "--base", archive, "-o", scratch + "/pictures-new.dpk", folder},
                {"cp", archive, scratch + "/copy.dpk"}, scratch + "/pictures-new.dpk",
                scratch + "/copy.dpk", log);
      if (pair.ours < 0) return 1;
      bench::PrintRatio("patch of one edited picture of " + std::to_string(count) + " from a " +
                            what + " folder vs cp of the archive",
                        pair.ours, pair.baseline, "<= 3");
    }
  }
  std::error_code error;
  if (std::getenv("NORVANE_BENCH_KEEP") == nullptr) fs::remove_all(scratch, error);
  return ok ? 0 : 1;
}
