#include "job/plan.h"

#include "core/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "dwv_writer.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fixtures::ArchiveMember;

// Pictures above this many pixels get the pixel-limit message.
constexpr uint64_t kPixelLimit = 200 * 200;

ArchiveMember AbmMember(const std::string& name, uint32_t w, uint32_t h, uint32_t seed) {
  const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(w, h, seed, seed % 2 == 1);
  return {name, seed % 2 == 1 ? fixtures::AbmWrite020(picture) : fixtures::AbmWrite018(picture)};
}

// A 24-bit bottom-up BMP member.
Bytes BmpFile(uint32_t width, uint32_t height) {
  return test::StandardBitmapFile(width, height, 24, 0x41);
}

struct Row {
  std::string input, output, member, message, name;  // Shift-JIS
  PlannedKind kind = PlannedKind::kMember;
  int64_t size = -1;
  int32_t frame = -1;
  bool isOutput = false;
};

void Collect(void* user, const PlannedOutput& row) {
  Row r;
  r.isOutput = row.output != nullptr;
  if (row.input != nullptr) r.input = row.input;
  if (row.output != nullptr) r.output = row.output;
  if (row.member != nullptr) r.member = row.member;
  if (row.message != nullptr) r.message = row.message;
  if (row.name != nullptr) r.name = row.name;
  r.kind = row.kind;
  r.size = row.size;
  r.frame = row.frame;
  static_cast<std::vector<Row>*>(user)->push_back(r);
}

// The '/' form of an output below the root, as ListTree gives it.
std::string TreeName(const std::string& sjisOutput) {
  std::string utf8 = test::Utf8(sjisOutput);
  for (char& c : utf8) {
    if (c == '\\') c = '/';
  }
  return utf8;
}

// File names as the system compares them: Windows keeps a folder's first
// spelling ("Text"), and a later "text\x" goes into it.
std::vector<std::string> AsTheSystemCompares(std::vector<std::string> names) {
#ifdef _WIN32
  for (std::string& name : names) {
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  std::sort(names.begin(), names.end());
#endif
  return names;
}

std::vector<std::string> Added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
  std::vector<std::string> added;
  for (const std::string& name : after) {
    if (!std::binary_search(before.begin(), before.end(), name)) added.push_back(name);
  }
  return added;
}

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path in = input_.native();
    // An archive with every format and every way a name is decided:
    // duplicates, a member and a picture meeting in one name, frames, a
    // damaged member, one too large, nested archives, standard files.
    std::vector<ArchiveMember> cg;
    for (uint32_t i = 0; i < 4; ++i) cg.push_back(AbmMember("p0" + std::to_string(i) + ".abm", 32, 24, i));
    cg.push_back({"multi.abm", fixtures::AbmWrite003({fixtures::AbmPatternPicture(16, 12, 1, false),
                                                      fixtures::AbmPatternPicture(16, 12, 2, true)})});
    cg.push_back(AbmMember("same.abm", 20, 10, 11));
    cg.push_back(AbmMember("same.abm", 20, 10, 12));
    cg.push_back({"same.bmp", BmpFile(20, 10)});
    cg.push_back(AbmMember("_same.abm", 20, 10, 14));
    broken_ = fixtures::AbmWrite018(fixtures::AbmPatternPicture(32, 24, 15, false));
    broken_.resize(broken_.size() / 2);
    cg.push_back({"broken.abm", broken_});
    cg.push_back(AbmMember("huge.abm", 300, 300, 16));
    cg.push_back(AbmMember("sub/late.abm", 30, 20, 17));
    cg.push_back({"Text/Script01.TXT", {'h', 'i'}});
    cg.push_back({"text/script02.txt", {'h', 'o'}});
    const fixtures::DbmColourPicture photo = fixtures::DbmPhotoLike(40, 30, 3);
    inner_ = {{"d.dbm", fixtures::DbmBuildType0(fixtures::DbmPicture24(photo))},
              fixtures::DwvSampleMember("v.dwv"), AbmMember("p00.abm", 24, 16, 22),
              fixtures::DpkMember("deeper.dpk", {AbmMember("p00.abm", 24, 16, 21), {"x.bin", {1, 2, 3}}}),
              {"broken.abm", broken_}};
    cg.push_back(fixtures::DpkMember("inner.dpk", inner_));
    ASSERT_TRUE(fixtures::AosV2WriteFile((in / "cg.aos").string(), cg));
    ASSERT_TRUE(fixtures::DpkWriteFile((in / "inner.dpk").string(), inner_));
    test::WriteFileBytes(in / "b0.abm", AbmMember("b0.abm", 24, 16, 40).data);
    test::WriteFileBytes(in / "v.dwv", fixtures::DwvSampleMember("v.dwv").data);
    test::WriteFileBytes(in / "plain.txt", {'h', 'i'});
    // A member that cannot be written anywhere: its folder is a file in the
    // archive's folder and in every numbered one.
    fs::create_directories(root_ / "cg_aos");
    test::WriteFileBytes(root_ / "cg_aos" / "sub", {0});
    for (int i = 1; i < 100; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "cg_aos%02d", i);
      test::WriteFileBytes(root_ / name, {0});
    }
  }

  std::string Selection() const {
    std::string buffer = input_.sjis() + '\0';
    for (const std::string& name : test::ListTree(input_.native())) buffer += test::SjisPath(name) + '\0';
    return buffer + '\0';
  }

  JobRequest Request() {
    selection_ = Selection();
    sjisRoot_ = test::SjisFromNative(root_);
    JobRequest request;
    request.selection = selection_.c_str();
    request.outputRoot = sjisRoot_.c_str();
    request.maxPixels = kPixelLimit;
    request.jobs = 4;
    return request;
  }

  std::vector<Row> Plan(const JobRequest& request, test::RecordingSink* listener, int* result) {
    std::vector<Row> rows;
    *result = JobPlan(request, PlanListener{&Collect, &rows}, listener);
    return rows;
  }

  test::TempFolder input_{"norvane-plan-in"};
  test::TempFolder output_{"norvane-plan-out"};
  fs::path root_ = output_.native() / "out";
  std::vector<ArchiveMember> inner_;
  Bytes broken_;
  std::string selection_;
  std::string sjisRoot_;
};

// The rows of a plan are the files the conversion then writes, in its order,
// with their sizes, and the plan's log lines are the conversion's; on a
// second run into the same root too, where every name moves on.
TEST_F(PlanTest, APlanIsWhatTheConversionThenWrites) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round + 1));
    JobRequest request = Request();
    request.imageFormat = kImageFormatPngForAlpha;
    const std::vector<std::string> before = test::ListTree(root_);
    test::RecordingSink planned;
    int result = 0;
    const std::vector<Row> rows = Plan(request, &planned, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(test::ListTree(root_), before) << "a plan writes nothing";
    EXPECT_TRUE(planned.logs.empty()) << "log lines come as rows";

    test::RecordingSink converted;
    request.pngLevel = 1;
    ASSERT_EQ(JobRun(request, &converted), JobStatus::kStarted);
    const std::vector<std::string> written = Added(before, test::ListTree(root_));

    std::vector<std::string> outputs;
    std::vector<test::LogLine> messages;
    std::vector<std::string> destinations;
    for (const Row& row : rows) {
      if (!row.isOutput) {
        messages.push_back({row.message, row.name, !row.name.empty()});
        continue;
      }
      outputs.push_back(TreeName(row.output));
      destinations.push_back(sjisRoot_ + "\\" + row.output);
      const fs::path file = root_ / TreeName(row.output);
      if (row.size >= 0) {
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(file)), row.size) << outputs.back();
      } else {
        EXPECT_EQ(file.extension(), ".png") << "only a PNG's size is unknown";
      }
    }
    std::vector<std::string> sorted = outputs;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(AsTheSystemCompares(sorted), AsTheSystemCompares(written));
    EXPECT_EQ(destinations, converted.destinations);
    ASSERT_EQ(messages.size(), converted.logs.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].message, converted.logs[i].message);
      EXPECT_EQ(messages[i].name, converted.logs[i].name);
    }
    EXPECT_EQ(planned.filesWritten, converted.filesWritten);
    EXPECT_EQ(planned.itemTotal, converted.itemTotal);
    // The fixture shows what it is meant to: messages, and moved names.
    EXPECT_GE(messages.size(), 3u);
    if (round == 1) {
      EXPECT_NE(std::find(outputs.begin(), outputs.end(), "cg_aos/_____same.bmp"), outputs.end());
    }
  }
}

// Where a row comes from: its input, kind, member name path and frame.
TEST_F(PlanTest, RowsSayWhereTheyComeFrom) {
  int result = 0;
  test::RecordingSink listener;
  const std::vector<Row> rows = Plan(Request(), &listener, &result);
  std::map<std::string, const Row*> byOutput;
  for (const Row& row : rows) {
    if (row.isOutput) byOutput[TreeName(row.output)] = &row;
  }
  struct Case {
    std::string output;
    std::string input;
    PlannedKind kind;
    std::string member;
    int32_t frame;
  };
  const Case cases[] = {
      {"cg_aos/p00.bmp", "cg.aos", PlannedKind::kPicture, "p00.abm", -1},
      {"cg_aos/multi_abm00001.bmp", "cg.aos", PlannedKind::kPicture, "multi.abm", 1},
      {"cg_aos/Text/Script01.TXT", "cg.aos", PlannedKind::kMember, "Text\\Script01.TXT", -1},
      {"cg_aos/inner.dpk", "cg.aos", PlannedKind::kMember, "inner.dpk", -1},
      {"inner_dpk/deeper_dpk/x.bin", "inner.dpk", PlannedKind::kMember, "deeper.dpk\\x.bin", -1},
      {"inner_dpk/v.wav", "inner.dpk", PlannedKind::kSound, "v.dwv", -1},
      {"convert/b0.bmp", "b0.abm", PlannedKind::kPicture, "", -1},
      {"convert/v.wav", "v.dwv", PlannedKind::kSound, "", -1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(byOutput.count(c.output), 1u) << c.output;
    const Row& row = *byOutput[c.output];
    EXPECT_EQ(row.input, input_.sjis() + c.input) << c.output;
    EXPECT_EQ(row.kind, c.kind) << c.output;
    EXPECT_EQ(row.member, test::Sjis(c.member)) << c.output;
    EXPECT_EQ(row.frame, c.frame) << c.output;
  }
  // A BMP's size is known without writing it.
  ASSERT_EQ(byOutput.count("cg_aos/__same.bmp"), 1u);
  EXPECT_EQ(byOutput["cg_aos/__same.bmp"]->member, "same.bmp");
  EXPECT_EQ(byOutput["cg_aos/__same.bmp"]->size, static_cast<int64_t>(BmpFile(20, 10).size()));
}

// Only the members chosen are decoded: the damaged ones that are not chosen
// say nothing; nested archives are looked into for what they hold; a file
// that is no archive is chosen by its own name; and a conversion with the
// same choice writes what its plan says.
TEST_F(PlanTest, OnlyAndExcludeChooseMembersByTheirNamePath) {
  struct Case {
    std::vector<const char*> only;
    std::vector<const char*> exclude;
    std::vector<std::string> outputs;  // sorted
    size_t messages;
  };
  const Case cases[] = {
      {{"TEXT\\*"}, {}, {"cg_aos/Text/Script01.TXT", "cg_aos/text/script02.txt"}, 0},
      {{"text/script0?.txt"}, {}, {"cg_aos/Text/Script01.TXT", "cg_aos/text/script02.txt"}, 0},
      {{"*.dwv"}, {}, {"convert/v.wav", "inner_dpk/v.wav"}, 0},
      {{"Deeper.DPK"}, {"*.abm"}, {"inner_dpk/deeper_dpk/x.bin"}, 0},
      {{"huge.abm"}, {}, {}, 1},
      {{"h*"}, {"huge.abm"}, {}, 0},
      {{"b0.abm", "p01.abm"}, {}, {"cg_aos/p01.bmp", "convert/b0.bmp"}, 0},
      {{}, {"*.abm", "*.txt", "*.bmp", "inner.dpk", "*.dbm"},
       {"convert/v.wav", "inner_dpk/deeper_dpk/x.bin", "inner_dpk/v.wav"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(c.only.begin(), c.only.end())));
    fs::remove_all(root_);
    std::vector<const char*> only = c.only;
    std::vector<const char*> exclude = c.exclude;
    only.push_back(nullptr);
    exclude.push_back(nullptr);
    JobRequest request = Request();
    request.only = only.data();
    request.exclude = exclude.data();
    test::RecordingSink listener;
    int result = 0;
    std::vector<std::string> outputs;
    size_t messages = 0;
    for (const Row& row : Plan(request, &listener, &result)) {
      if (row.isOutput) outputs.push_back(TreeName(row.output));
      messages += row.isOutput ? 0 : 1;
    }
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, c.outputs);
    EXPECT_EQ(messages, c.messages);
    test::RecordingSink converted;
    ASSERT_EQ(JobRun(request, &converted), JobStatus::kStarted);
    EXPECT_EQ(AsTheSystemCompares(test::ListTree(root_)), AsTheSystemCompares(c.outputs));
    EXPECT_EQ(converted.logs.size(), c.messages);
  }
}

// Members not chosen are neither read nor decoded, on one thread or with
// pictures decoded ahead on several: the memory of a run that takes one
// small picture from an archive of large ones stays below one large one.
TEST_F(PlanTest, MembersNotChosenAreNotRead) {
  std::vector<ArchiveMember> large;
  for (uint32_t i = 0; i < 12; ++i) large.push_back(AbmMember("big" + std::to_string(i) + ".abm", 512, 512, 2 * i));
  large.push_back(AbmMember("small.abm", 16, 16, 3));
  const fs::path archive = input_.native() / "large.aos";
  ASSERT_TRUE(fixtures::AosV2WriteFile(archive.string(), large));
  const std::string single = test::SjisFromNative(archive) + '\0';
  const std::string sjisRoot = test::SjisFromNative(root_);
  const char* only[] = {"small.abm", nullptr};
  // The same for a batch of picture files, which several threads open ahead.
  test::TempFolder batch{"norvane-plan-batch"};
  std::string listing = batch.sjis() + '\0';
  for (const ArchiveMember& member : large) {
    test::WriteFileBytes(batch / member.name, member.data);
    listing += member.name + '\0';
  }
  listing += '\0';
  struct Case {
    const char* what;
    const std::string& selection;
    const char* written;
  };
  const Case cases[] = {
      {"an archive", single, "large_aos/small.bmp"},
      {"a batch", listing, "convert/small.bmp"},
  };
  for (const Case& c : cases) {
    for (uint32_t jobs : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(jobs) + " threads");
      fs::remove_all(root_);
      JobRequest request;
      request.selection = c.selection.c_str();
      request.outputRoot = sjisRoot.c_str();
      request.jobs = jobs;
      request.only = only;
      test::RecordingSink listener;
      MemSeamResetPeak();
      const uint64_t before = MemSeamLiveBytes();
      ASSERT_EQ(JobRun(request, &listener), JobStatus::kStarted);
      EXPECT_LT(MemSeamPeakBytes() - before, uint64_t{512} * 512);
      EXPECT_EQ(test::ListTree(root_), std::vector<std::string>{c.written});
    }
  }
}

// Raw: every member as stored under its own name, nested archives still
// opened, or kept as members themselves with noNested; a file that is no
// archive is copied as it is.
TEST_F(PlanTest, RawKeepsMembersAsStored) {
  for (bool noNested : {false, true}) {
    SCOPED_TRACE(noNested ? "no nested" : "nested");
    fs::remove_all(root_);
    JobRequest request = Request();
    const std::string inputs = input_.sjis() + '\0' + "inner.dpk" + '\0' + "v.dwv" + '\0' + '\0';
    request.selection = inputs.c_str();
    request.raw = true;
    request.noNested = noNested;
    test::RecordingSink listener;
    int result = 0;
    std::vector<std::string> outputs;
    for (const Row& row : Plan(request, &listener, &result)) {
      if (!row.isOutput) continue;
      outputs.push_back(TreeName(row.output));
      EXPECT_EQ(row.kind, row.member.empty() ? PlannedKind::kCopy : PlannedKind::kMember);
    }
    test::RecordingSink converted;
    ASSERT_EQ(JobRun(request, &converted), JobStatus::kStarted);
    EXPECT_EQ(converted.Utf8Lines(), std::vector<std::string>{});
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(test::ListTree(root_), outputs);
    std::map<std::string, Bytes> expected;
    expected["convert/v.dwv"] = fixtures::DwvSampleMember("v.dwv").data;
    for (const ArchiveMember& member : inner_) {
      if (member.name != "deeper.dpk" || noNested) expected["inner_dpk/" + member.name] = member.data;
    }
    if (!noNested) {
      expected["inner_dpk/deeper_dpk/p00.abm"] = AbmMember("p00.abm", 24, 16, 21).data;
      expected["inner_dpk/deeper_dpk/x.bin"] = {1, 2, 3};
    }
    std::vector<std::string> names;
    for (const auto& [name, bytes] : expected) {
      names.push_back(name);
      EXPECT_TRUE(test::ReadFileBytes(root_ / name) == bytes) << name;
    }
    EXPECT_EQ(test::ListTree(root_), names);
  }
}

// A plan makes nothing, not even a missing output root, and says whether
// every input could be read.
TEST_F(PlanTest, APlanMakesNothingAndAnswersForItsInputs) {
  const fs::path missing = output_.native() / "nowhere";
  const std::string sjisMissing = test::SjisFromNative(missing);
  const std::string buffer = input_.sjis() + '\0' + "cg.aos" + '\0' + "gone.aos" + '\0' + '\0';
  JobRequest request;
  request.selection = buffer.c_str();
  request.outputRoot = sjisMissing.c_str();
  test::RecordingSink listener;
  int result = 0;
  const std::vector<Row> rows = Plan(request, &listener, &result);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(result, 0) << "gone.aos cannot be read";
  ASSERT_GT(rows.size(), 10u);
  EXPECT_EQ(test::Utf8(rows.back().message), "ファイルが開けませんでした(抽出スレッド最上位)");
  EXPECT_TRUE(listener.finished);
}

// Against an empty root the names are those of a first run, whatever the
// root holds (a second run's names would all move on) and whether it is
// there at all; nothing is made or looked at.
TEST_F(PlanTest, AgainstAnEmptyRootTheNamesAreAFirstRunsWhateverTheDiskHolds) {
  const auto outputs = [this](const std::string& root) {
    JobRequest request = Request();
    request.outputRoot = root.c_str();
    std::vector<Row> rows;
    PlanListener listener{&Collect, &rows};
    listener.emptyRoot = true;
    (void)JobPlan(request, listener);
    std::vector<std::string> names;
    for (const Row& row : rows) {
      if (row.isOutput) names.push_back(TreeName(row.output));
    }
    return names;
  };
  const std::vector<std::string> first = outputs(sjisRoot_);
  ASSERT_FALSE(first.empty());
  test::RecordingSink converted;
  ASSERT_EQ(JobRun(Request(), &converted), JobStatus::kStarted);
  const std::vector<std::string> full = test::ListTree(root_);
  ASSERT_FALSE(full.empty());

  EXPECT_EQ(outputs(sjisRoot_), first);
  const fs::path missing = output_.native() / "nowhere" / "deeper";
  EXPECT_EQ(outputs(test::SjisFromNative(missing)), first);
  EXPECT_FALSE(fs::exists(output_.native() / "nowhere"));
  EXPECT_EQ(test::ListTree(root_), full);
}

}  // namespace
}  // namespace norvane
