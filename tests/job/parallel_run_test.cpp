#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "dwv_writer.h"
#include "core/memory.h"
#include "job/job_api.h"
#include "job/pipeline.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fixtures::ArchiveMember;

constexpr uint32_t kManyThreads = 8;
constexpr int kRounds = 5;
// The size of one picture no other item shares, whose memory a test fails.
constexpr uint32_t kOddWidth = 37;
constexpr uint32_t kOddHeight = 23;
// Pictures above this many pixels get the pixel-limit message.
constexpr uint64_t kPixelLimit = 200 * 200;

// A 24-bit bottom-up BMP member.
Bytes BmpFile(uint32_t width, uint32_t height, uint8_t seed) {
  Bytes b = test::StandardBitmapFile(width, height, 24, 0);
  for (size_t i = 54; i < b.size(); ++i) b[i] = static_cast<uint8_t>((i - 54) * 7 + seed);
  return b;
}

ArchiveMember AbmMember(const std::string& name, uint32_t w, uint32_t h, uint32_t seed) {
  const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(w, h, seed, seed % 2 == 1);
  return {name, seed % 2 == 1 ? fixtures::AbmWrite020(picture) : fixtures::AbmWrite018(picture)};
}

bool ReadWhole(const fs::path& path, Bytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// PNG files without their tIME and tEXt chunks, which carry the moment of
// writing; every other file as it is.
Bytes Neutralised(const Bytes& bytes) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0) return bytes;
  Bytes out(bytes.begin(), bytes.begin() + 8);
  size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const uint32_t length = (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
                            (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
    const size_t end = at + 12 + length;
    if (end > bytes.size()) break;
    const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (type != "tIME" && type != "tEXt") out.insert(out.end(), bytes.begin() + at, bytes.begin() + end);
    at = end;
  }
  out.insert(out.end(), bytes.begin() + at, bytes.end());
  return out;
}

std::map<std::string, Bytes> Tree(const fs::path& root) {
  std::map<std::string, Bytes> tree;
  for (const std::string& relative : test::ListTree(root)) {
    Bytes bytes;
    EXPECT_TRUE(ReadWhole(root / fs::path(std::u8string(relative.begin(), relative.end())), &bytes));
    tree[relative] = Neutralised(bytes);
  }
  return tree;
}

std::vector<std::string> Names(const std::map<std::string, Bytes>& tree) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : tree) names.push_back(name);
  return names;
}

// What a run showed the user.
struct Outcome {
  std::vector<std::string> lines;
  std::vector<std::string> destinations;
  uint32_t filesWritten = 0, itemsDone = 0, itemTotal = 0, filesDone = 0, fileTotal = 0;
};

class ParallelRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path in = input_.native();
#ifdef NORVANE_SOURCE_DIR
    const fs::path source(NORVANE_SOURCE_DIR);
    std::error_code error;
    fs::create_directories(in / "samples");
    for (const auto& entry : fs::directory_iterator(source / "samples", error)) {
      fs::copy_file(entry.path(), in / "samples" / entry.path().filename(), error);
    }
    for (const char* name : {"tile.png", "tone.ogg", "chime.wav", "note.txt"}) {
      Bytes bytes;
      if (ReadWhole(source / "tools" / "sample-members" / name, &bytes)) {
        standard_.push_back({name, bytes});
      }
    }
#endif
    // An archive of pictures with every way a name is decided: duplicates,
    // a member and a picture meeting in one name, a damaged member, one
    // too large, one that cannot be written, and nested archives between.
    std::vector<ArchiveMember> cg;
    for (uint32_t i = 0; i < 10; ++i) cg.push_back(AbmMember("p0" + std::to_string(i) + ".abm", 64, 48, i));
    cg.push_back({"multi.abm", fixtures::AbmWrite003({fixtures::AbmPatternPicture(32, 24, 1, false),
                                                      fixtures::AbmPatternPicture(32, 24, 2, true),
                                                      fixtures::AbmPatternPicture(32, 24, 3, false)})});
    cg.push_back(AbmMember("odd.abm", kOddWidth, kOddHeight, 50));
    cg.push_back(AbmMember("same.abm", 40, 30, 11));
    cg.push_back(AbmMember("same.abm", 40, 30, 12));
    cg.push_back({"same.bmp", BmpFile(20, 10, 13)});
    cg.push_back(AbmMember("_same.abm", 40, 30, 14));
    Bytes broken = fixtures::AbmWrite018(fixtures::AbmPatternPicture(64, 48, 15, false));
    broken.resize(broken.size() / 2);
    cg.push_back({"broken.abm", broken});
    cg.push_back(AbmMember("huge.abm", 300, 300, 16));
    cg.push_back(AbmMember("sub/late.abm", 30, 20, 17));
    for (const ArchiveMember& member : standard_) cg.push_back(member);
    const fixtures::DbmColourPicture photo = fixtures::DbmPhotoLike(40, 30, 3);
    const ArchiveMember deeper =
        fixtures::DpkMember("deeper.dpk", {AbmMember("p00.abm", 24, 16, 21), {"x.bin", {1, 2, 3}}});
    cg.push_back(fixtures::DpkMember(
        "inner.dpk", {{"d.dbm", fixtures::DbmBuildType0(fixtures::DbmPicture24(photo))},
                      fixtures::DwvSampleMember("v.dwv"), AbmMember("p00.abm", 24, 16, 22), deeper,
                      AbmMember("same.abm", 24, 16, 23)}));
    for (uint32_t i = 0; i < 8; ++i) cg.push_back(AbmMember("q0" + std::to_string(i) + ".abm", 48, 32, 30 + i));
    ASSERT_TRUE(fixtures::AosV2WriteFile((in / "cg.aos").string(), cg));
    // A batch of picture files, and a file no module takes.
    for (uint32_t i = 0; i < 4; ++i) {
      const ArchiveMember m = AbmMember("b" + std::to_string(i) + ".abm", 56, 40, 40 + i);
      test::WriteFileBytes(in / m.name, m.data);
    }
    test::WriteFileBytes(in / "plain.txt", {'h', 'i'});
  }

  // The output root as both runs find it: cg.aos's sub folder is taken by a
  // file in the archive's folder and in every numbered one, so that one
  // member cannot be written anywhere.
  void PrepareRoot(const fs::path& root) {
    fs::create_directories(root / "cg_aos");
    test::WriteFileBytes(root / "cg_aos" / "sub", {0});
    for (int i = 1; i < 100; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "cg_aos%02d", i);
      test::WriteFileBytes(root / name, {0});
    }
  }

  Outcome Run(const fs::path& root, uint32_t jobs, uint64_t budget = 0) {
    test::RecordingSink recorder;
    std::string buffer = input_.sjis() + '\0';
    for (const std::string& name : test::ListTree(input_.native())) {
      buffer += test::SjisPath(name) + '\0';
    }
    buffer += '\0';
    const std::string sjisRoot = test::SjisFromNative(root);
    JobRequest request;
    request.selection = buffer.c_str();
    request.outputRoot = sjisRoot.c_str();
    request.maxPixels = kPixelLimit;
    request.jobs = jobs;
    request.imageFormat = kImageFormatPngForAlpha;
    request.pngLevel = 1;
    request.memoryBudget = budget;
    EXPECT_EQ(JobRun(request, &recorder), JobStatus::kStarted);
    Outcome outcome;
    outcome.lines = recorder.Utf8Lines();
    outcome.destinations = recorder.destinations;
    outcome.filesWritten = recorder.filesWritten;
    outcome.itemsDone = recorder.itemsDone;
    outcome.itemTotal = recorder.itemTotal;
    outcome.filesDone = recorder.filesDone;
    outcome.fileTotal = recorder.fileTotal;
    return outcome;
  }

  test::TempFolder input_{"norvane-parallel-in"};
  test::TempFolder output_{"norvane-parallel-out"};
  std::vector<ArchiveMember> standard_;
};

void ExpectSame(const Outcome& one, const Outcome& many) {
  EXPECT_EQ(one.lines, many.lines);
  EXPECT_EQ(one.destinations, many.destinations);
  EXPECT_EQ(one.filesWritten, many.filesWritten);
  EXPECT_EQ(one.itemsDone, many.itemsDone);
  EXPECT_EQ(one.itemTotal, many.itemTotal);
  EXPECT_EQ(one.itemsDone, one.itemTotal);
  EXPECT_EQ(one.filesDone, many.filesDone);
  EXPECT_EQ(one.fileTotal, many.fileTotal);
}

// One thread and many write the same files under the same names, with the
// same log lines in the same order, on a first run and on a second run into
// the same root; repeated, since a race shows only now and then.
TEST_F(ParallelRunTest, ManyThreadsWriteWhatOneThreadWrites) {
  const fs::path root = output_.native() / "out";
  const fs::path reference = output_.native() / "one";
  PrepareRoot(root);
  const Outcome oneFirst = Run(root, 1);
  const Outcome oneSecond = Run(root, 1);
  const std::map<std::string, Bytes> oneTree = Tree(root);
  fs::rename(root, reference);
  // The fixture shows what it is meant to: messages, and second-run names.
  EXPECT_GE(oneFirst.lines.size(), 3u) << ::testing::PrintToString(oneFirst.lines);
  EXPECT_GT(oneSecond.filesWritten, 20u);
  EXPECT_EQ(oneTree.count("cg_aos/_same.png"), 1u);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove_all(root);
    PrepareRoot(root);
    const Outcome manyFirst = Run(root, kManyThreads);
    const Outcome manySecond = Run(root, kManyThreads);
    ExpectSame(oneFirst, manyFirst);
    ExpectSame(oneSecond, manySecond);
    const std::map<std::string, Bytes> manyTree = Tree(root);
    ASSERT_EQ(Names(oneTree), Names(manyTree));
    for (const auto& [name, bytes] : oneTree) EXPECT_TRUE(manyTree.at(name) == bytes) << name;
  }
}
// An allocation that fails in the middle of a run fails for the same item
// whichever thread makes it, and is reported as one thread reports it: the
// member's bytes as the archive hands them out, and its decoded rows.
// However few bytes of pictures the workers may hold (one picture at a
// time, or a few), they write what one thread writes, and hold no more.
TEST_F(ParallelRunTest, APictureBudgetBoundsTheWorkAndChangesNothing) {
  const fs::path root = output_.native() / "out";
  const fs::path one = output_.native() / "one";
  PrepareRoot(root);
  const Outcome oneRun = Run(root, 1);
  const std::map<std::string, Bytes> oneTree = Tree(root);
  fs::rename(root, one);
  const uint64_t picture = uint64_t{(kOddWidth * 3 + 3) / 4 * 4} * kOddHeight;
  for (const uint64_t budget : {uint64_t{1}, 3 * picture}) {
    SCOPED_TRACE("a budget of " + std::to_string(budget) + " bytes");
    fs::remove_all(root);
    PrepareRoot(root);
    const Outcome manyRun = Run(root, kManyThreads, budget);
    ExpectSame(oneRun, manyRun);
    const std::map<std::string, Bytes> manyTree = Tree(root);
    ASSERT_EQ(Names(oneTree), Names(manyTree));
    for (const auto& [name, bytes] : oneTree) EXPECT_TRUE(manyTree.at(name) == bytes) << name;
    const PipelineStats stats = PipelineLastStats();
    EXPECT_EQ(stats.budgetBytes, budget);
    // Past the budget only by the one output that is over it alone (a
    // copy's buffer is the largest here). What the workers decode ahead
    // before they see the budget full comes on top, as timing decides.
    EXPECT_LE(stats.peakFlightBytes, std::max(budget, kPipelineCopyBufferBytes));
  }
}

TEST_F(ParallelRunTest, AFailedAllocationIsReportedAsOneThreadReportsIt) {
  const uint64_t memberBytes = AbmMember("odd.abm", kOddWidth, kOddHeight, 50).data.size();
  const uint64_t rowBytes = uint64_t{(kOddWidth * 3 + 3) / 4 * 4} * kOddHeight;
  // The filtered rows of multi.abm's frame with alpha, made while its PNG is
  // written on a worker: that write fails, and the outputs written beside it
  // are written again after it in job order, from their files' bytes.
  const uint64_t filteredBytes = 24 * (32 * 4 + 1);
  const struct {
    uint64_t size;
    bool named;  // the message names the size
  } cases[] = {{memberBytes, true}, {rowBytes, true}, {filteredBytes, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("failing blocks of " + std::to_string(c.size) + " bytes");
    const fs::path root = output_.native() / "out";
    const fs::path one = output_.native() / "one";
    fs::remove_all(root);
    fs::remove_all(one);
    MemSeamFailSize(c.size);
    const Outcome oneRun = Run(root, 1);
    fs::rename(root, one);
    const Outcome manyRun = Run(root, kManyThreads);
    MemSeamFailSize(0);
    const std::string sizeText = "size:" + std::to_string(c.size) + "[Byte]";
    EXPECT_EQ(std::any_of(oneRun.lines.begin(), oneRun.lines.end(),
                          [&](const std::string& line) {
                            return line.find(sizeText) != std::string::npos;
                          }),
              c.named)
        << ::testing::PrintToString(oneRun.lines);
    ExpectSame(oneRun, manyRun);
    const std::map<std::string, Bytes> oneTree = Tree(one);
    const std::map<std::string, Bytes> manyTree = Tree(root);
    ASSERT_EQ(Names(oneTree), Names(manyTree));
    for (const auto& [name, bytes] : oneTree) EXPECT_TRUE(manyTree.at(name) == bytes) << name;
    if (!c.named) {
      EXPECT_EQ(oneTree.count("cg_aos/multi_abm00001.png"), 0u);
    }
  }
}

// Answers abort from the n-th question on, or pauses once at the n-th
// pause point, looking at the output tree while the job waits.
class StoppingListener final : public JobListener {
 public:
  int AbortRequested() override { return abortFrom != 0 && ++abortQuestions >= abortFrom; }
  void ItemProgress(uint32_t written, uint32_t done, uint32_t total) override {
    EXPECT_GE(done, itemsDone);
    filesWritten = written;
    itemsDone = done;
    itemTotal = total;
  }
  void Log(const char* message, const char*) override { lines.push_back(message); }
  void WaitWhilePaused() override {
    if (++pauses == pauseAt && whilePaused) whilePaused();
  }

  uint64_t abortFrom = 0;
  uint64_t abortQuestions = 0;
  uint64_t pauseAt = 0;
  uint64_t pauses = 0;
  std::function<void()> whilePaused;
  std::vector<std::string> lines;
  uint32_t filesWritten = 0, itemsDone = 0, itemTotal = 0;
};

class StoppedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<ArchiveMember> cg;
    for (uint32_t i = 0; i < 40; ++i) cg.push_back(AbmMember("p" + std::to_string(100 + i) + ".abm", 96, 64, i));
    ASSERT_TRUE(fixtures::AosV2WriteFile((input_.native() / "cg.aos").string(), cg));
    Run(reference_, 1, &referenceRun_);
    referenceTree_ = Tree(reference_);
    ASSERT_EQ(referenceTree_.size(), 40u);
  }

  void Run(const fs::path& root, uint32_t jobs, StoppingListener* listener) {
    const std::string buffer = input_.sjis() + "cg.aos" + '\0' + '\0';
    const std::string sjisRoot = test::SjisFromNative(root);
    JobRequest request;
    request.selection = buffer.c_str();
    request.outputRoot = sjisRoot.c_str();
    request.jobs = jobs;
    request.imageFormat = kImageFormatPngForAlpha;
    request.pngLevel = 1;
    EXPECT_EQ(JobRun(request, listener), JobStatus::kStarted);
  }

  // Every file has a final name of the full run and that run's bytes;
  // inFlight: but for the temporary files of pictures being written.
  void ExpectOnlyCompleteFiles(const fs::path& root, bool inFlight = false) {
    for (const auto& [name, bytes] : Tree(root)) {
      if (inFlight && name.find(".norvane-tmp") != std::string::npos) continue;
      ASSERT_EQ(referenceTree_.count(name), 1u) << name;
      EXPECT_TRUE(referenceTree_.at(name) == bytes) << name;
    }
  }

  test::TempFolder input_{"norvane-stopped-in"};
  test::TempFolder output_{"norvane-stopped-out"};
  fs::path reference_ = output_.native() / "one";
  fs::path root_ = output_.native() / "many";
  StoppingListener referenceRun_;
  std::map<std::string, Bytes> referenceTree_;
};

// An abort in the middle drops what is in flight: no temporary file, no
// cut file under a final name, and the counters still end at their totals.
TEST_F(StoppedRunTest, AnAbortLeavesOnlyCompleteFiles) {
  for (uint64_t abortFrom : {2u, 6u, 15u, 30u}) {
    SCOPED_TRACE("abort from question " + std::to_string(abortFrom));
    fs::remove_all(root_);
    StoppingListener listener;
    listener.abortFrom = abortFrom;
    Run(root_, kManyThreads, &listener);
    ExpectOnlyCompleteFiles(root_);
    EXPECT_LT(test::ListTree(root_).size(), 40u);
    EXPECT_EQ(listener.itemsDone, listener.itemTotal);
    EXPECT_EQ(listener.filesWritten, test::ListTree(root_).size());
    EXPECT_EQ(listener.lines, std::vector<std::string>{});
  }
}

// While the job is paused no file under a final name is incomplete, and the
// run then ends as one thread's does.
TEST_F(StoppedRunTest, APauseLeavesOnlyCompleteFiles) {
  for (uint64_t pauseAt : {3u, 12u, 25u}) {
    SCOPED_TRACE("pause at " + std::to_string(pauseAt));
    fs::remove_all(root_);
    StoppingListener listener;
    listener.pauseAt = pauseAt;
    bool looked = false;
    listener.whilePaused = [&] {
      ExpectOnlyCompleteFiles(root_, true);
      looked = true;
    };
    Run(root_, kManyThreads, &listener);
    EXPECT_TRUE(looked);
    EXPECT_EQ(Names(Tree(root_)), Names(referenceTree_));
    ExpectOnlyCompleteFiles(root_);
    EXPECT_EQ(listener.filesWritten, 40u);
  }
}

}  // namespace
}  // namespace norvane
