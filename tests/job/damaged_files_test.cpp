// Damaged files, as a user meets them: every format cut at several points
// and with one byte changed in its header, index or data. Each is converted
// as an input of its own, on one thread, on eight and as a listing: the log
// says what did not fit (the unsupported line stays for what looks like no
// format), what lies whole in a cut file is written byte for byte as the
// intact file's conversion writes it, and nothing else is left below the
// output root. Fixtures come from the writers in tools/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "abm_writer.h"
#include "aos_writer.h"
#include "dbm_writer.h"
#include "dpk_writer.h"
#include "dwv_writer.h"
#include "job/job_api.h"
#include "job/plan.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using fixtures::ArchiveMember;

const char* const kUnsupported = "対応していないファイルです";

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Cut(Bytes bytes, size_t length) {
  bytes.resize(length);
  return bytes;
}

Bytes Changed(Bytes bytes, size_t offset, uint8_t value) {
  bytes.at(offset) = value;
  return bytes;
}

Bytes Plus(Bytes bytes, size_t offset, int delta) {
  bytes.at(offset) = static_cast<uint8_t>(bytes.at(offset) + delta);
  return bytes;
}

uint32_t U32At(const Bytes& bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

// Where each member's data begins in an archive whose members lie back to
// back from first.
std::vector<size_t> Starts(size_t first, const std::vector<ArchiveMember>& members) {
  std::vector<size_t> starts;
  for (const ArchiveMember& member : members) {
    starts.push_back(first);
    first += member.data.size();
  }
  return starts;
}

// A log line: its message, and its name path below the input's own ("" for
// the input itself, "/member" for a member).
struct Line {
  std::string message;
  std::string below;
};

struct Case {
  std::string title;
  std::string name;  // the input's name
  Bytes intact;      // its conversion writes what a salvage must match
  Bytes damaged;
  std::vector<Line> lines;
  std::vector<std::string> salvaged;    // outputs the intact file's conversion writes alike
  std::map<std::string, Bytes> copies;  // damaged members written as stored
};

// What one conversion showed and left.
struct Outcome {
  std::vector<std::pair<std::string, std::string>> lines;  // UTF-8 message and name
  std::map<std::string, Bytes> tree;
};

std::vector<std::string> Paths(const std::map<std::string, Bytes>& tree) {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : tree) paths.push_back(path);
  return paths;
}

// The same files with the same bytes; a difference names its file.
void ExpectSameTree(const std::map<std::string, Bytes>& actual,
                    const std::map<std::string, Bytes>& expected) {
  EXPECT_EQ(Paths(actual), Paths(expected));
  for (const auto& [path, bytes] : expected) {
    const auto found = actual.find(path);
    if (found != actual.end()) {
      EXPECT_TRUE(found->second == bytes) << path;
    }
  }
}

class DamagedFilesTest : public ::testing::Test {
 protected:
  Outcome Convert(const std::string& name, const Bytes& bytes, uint32_t jobs) {
    test::WriteFileBytes(input_.native() / name, bytes);
    return ConvertAll({name}, jobs);
  }

  // The files of the input folder named, as one job; choose may set the
  // request's member choices.
  Outcome ConvertAll(const std::vector<std::string>& names, uint32_t jobs,
                     void (*choose)(JobRequest*) = nullptr) {
    std::string selection = input_.sjis() + '\0';
    for (const std::string& name : names) selection += name + '\0';
    selection += '\0';
    const fs::path root = output_.native() / ("j" + std::to_string(jobs));
    fs::remove_all(root);
    const std::string sjisRoot = test::SjisFromNative(root) + "\\";
    JobRequest request;
    request.selection = selection.c_str();
    request.outputRoot = sjisRoot.c_str();
    request.jobs = jobs;
    if (choose != nullptr) choose(&request);
    test::RecordingSink recorder;
    EXPECT_EQ(JobRun(request, &recorder), JobStatus::kStarted);
    Outcome outcome;
    for (const test::LogLine& line : recorder.logs) {
      outcome.lines.emplace_back(test::Utf8(line.message), test::Utf8(line.name));
    }
    if (fs::exists(root)) {
      for (const std::string& path : test::ListTree(root)) {
        const fs::path file = root / fs::path(std::u8string(path.begin(), path.end()));
        outcome.tree[path] = test::ReadFileBytes(file);
      }
    }
    return outcome;
  }

  // The listing of the same input: its log rows and the outputs it names.
  Outcome List(const std::string& name, const Bytes& bytes) {
    test::WriteFileBytes(input_.native() / name, bytes);
    const std::string selection = input_.sjis() + name + '\0' + '\0';
    const std::string sjisRoot = test::SjisFromNative(output_.native() / "listed") + "\\";
    JobRequest request;
    request.selection = selection.c_str();
    request.outputRoot = sjisRoot.c_str();
    Outcome outcome;
    PlanListener listener{[](void* user, const PlannedOutput& row) {
                            auto* out = static_cast<Outcome*>(user);
                            if (row.output == nullptr) {
                              out->lines.emplace_back(test::Utf8(row.message), test::Utf8(row.name));
                              return;
                            }
                            std::string path = test::Utf8(row.output);
                            for (char& c : path) {
                              if (c == '\\') c = '/';
                            }
                            out->tree[path] = {};
                          },
                          &outcome};
    (void)JobPlan(request, listener);
    return outcome;
  }

  void Check(const Case& c) {
    SCOPED_TRACE(c.title);
    const std::string inputPath = test::Utf8(input_.sjis() + c.name);
    std::vector<std::pair<std::string, std::string>> lines;
    for (const Line& line : c.lines) lines.emplace_back(line.message, inputPath + line.below);
    const Outcome reference = Convert(c.name, c.intact, 1);
    const Outcome one = Convert(c.name, c.damaged, 1);
    EXPECT_EQ(one.lines, lines);
    std::map<std::string, Bytes> expected = c.copies;
    for (const std::string& path : c.salvaged) {
      ASSERT_EQ(reference.tree.count(path), 1u) << path;
      expected[path] = reference.tree.at(path);
    }
    // Byte for byte, and nothing else: no cut file under any name.
    ExpectSameTree(one.tree, expected);
    const Outcome eight = Convert(c.name, c.damaged, 8);
    EXPECT_EQ(eight.lines, one.lines);
    ExpectSameTree(eight.tree, one.tree);
    const Outcome listed = List(c.name, c.damaged);
    EXPECT_EQ(listed.lines, one.lines);
    EXPECT_EQ(Paths(listed.tree), Paths(one.tree));
  }

  test::TempFolder input_{"norvane-damage-in"};
  test::TempFolder output_{"norvane-damage-out"};
};

// Cases whose lines are the same unsupported line.
Case Unsupported(std::string title, std::string name, Bytes bytes) {
  return {std::move(title), std::move(name), bytes, bytes, {{kUnsupported, ""}}, {}, {}};
}

std::vector<Case> AosCases() {
  const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(8, 4, 3, false);
  const std::vector<ArchiveMember> members = {
      {"a.txt", Text(std::string(100, 'a'))},
      {"pic.abm", fixtures::AbmWrite020(picture)},
      {"c.bin", Text(std::string(300, 'c'))},
  };
  const Bytes v2 = fixtures::AosV2Build(members);
  const std::vector<size_t> at = Starts(273 + 3 * 40, members);
  const char* const cut = "ファイルが途中で切れている(AOSV2インデックス読み込み)";
  const char* const lost = "メンバーがファイルの終わりを越えている(AOSV2データ展開)";
  // V1: two blocks, the second behind the first one's data.
  const std::vector<fixtures::AosV1Block> blocks = {
      {{{"one.txt", Text(std::string(64, '1'))}, {"two.txt", Text(std::string(64, '2'))}}, 0},
      {{{"three.txt", Text(std::string(64, '3'))}}, 0},
  };
  const Bytes v1 = fixtures::AosV1Build(blocks);
  const size_t secondBlock = 3 * 32 + 128;
  Bytes unnamed = v2;
  std::fill(unnamed.begin() + 273, unnamed.begin() + 273 + 32, 'n');
  // The picture member with its first run code turned into a skip run.
  Bytes badPicture = members[1].data;
  badPicture[54] = 0x00;
  Bytes withBadPicture = v2;
  std::copy(badPicture.begin(), badPicture.end(), withBadPicture.begin() + at[1]);

  return {
      Unsupported("cut inside the header: no layout to tell", "short.aos", Cut(v2, 200)),
      {"cut inside the index", "ev.aos", v2, Cut(v2, 300),
       {{"インデックスが途中で切れている(AOSV2インデックス読み込み)", ""}}, {}, {}},
      {"cut inside the second member", "ev.aos", v2, Cut(v2, at[1] + 10),
       {{cut, ""}, {lost, "/pic.abm"}, {lost, "/c.bin"}}, {"ev_aos/a.txt"}, {}},
      {"one byte short", "ev.aos", v2, Cut(v2, v2.size() - 1),
       {{cut, ""}, {lost, "/c.bin"}}, {"ev_aos/a.txt", "ev_aos/pic.bmp"}, {}},
      {"a name without its zero", "ev.aos", v2, unnamed,
       {{"インデックスが壊れている(AOSV2インデックス読み込み)", ""}}, {}, {}},
      {"a size one too large", "ev.aos", v2, Plus(v2, 273 + 36, 1),
       {{"インデックスがファイルの大きさと合わない(AOSV2インデックス読み込み)", ""}}, {}, {}},
      // Without a signature, a header whose sizes disagree is no AOS header.
      Unsupported("the data offset 17 too far", "ev.aos", Plus(v2, 4, 17)),
      {"a member's pixel data", "ev.aos", v2, withBadPicture,
       {{"画像データが壊れている(ABM対応判定)", "/pic.abm"}},
       {"ev_aos/a.txt", "ev_aos/c.bin"}, {{"ev_aos/pic.abm", badPicture}}},
      {"V1 cut inside the first block's data", "old.aos", v1, Cut(v1, 3 * 32 + 64 + 10),
       {{"ファイルが途中で切れている(AOSV1インデックス読み込み)", ""},
        {"メンバーがファイルの終わりを越えている(AOSV1データ展開)", "/two.txt"}},
       {"old_aos/one.txt"}, {}},
      {"V1 cut inside the second block's records", "old.aos", v1, Cut(v1, secondBlock + 40),
       {{"ファイルが途中で切れている(AOSV1インデックス読み込み)", ""},
        {"メンバーがファイルの終わりを越えている(AOSV1データ展開)", "/three.txt"}},
       {"old_aos/one.txt", "old_aos/two.txt"}, {}},
      Unsupported("V1 cut inside the first block's records", "old.aos", Cut(v1, 40)),
  };
}

std::vector<Case> DpkCases() {
  const fixtures::DbmColourPicture colour = fixtures::DbmPhotoLike(12, 6, 5);
  const Bytes dbm = fixtures::DbmBuildType0(fixtures::DbmPicture24(colour));
  const std::vector<ArchiveMember> innerMembers = {{"y.txt", Text(std::string(40, 'y'))},
                                                   {"z.txt", Text(std::string(40, 'z'))}};
  const std::vector<ArchiveMember> members = {
      {"x.txt", Text(std::string(50, 'x'))},
      fixtures::DwvSampleMember("voice.dwv"),
      {"pic.dbm", dbm},
      fixtures::DpkMember("inner.dpk", innerMembers),
  };
  const Bytes dpk = fixtures::DpkBuild(members);
  const std::vector<size_t> at = Starts(8 + 4 * 20, members);
  const char* const lost = "メンバーがファイルの終わりを越えている(DPKデータ展開)";
  // The picture's expanded size in its block head (method, L, U) one less.
  Bytes badPicture = dbm;
  badPicture[8 + 16 + 5] -= 1;
  Bytes withBadPicture = dpk;
  std::copy(badPicture.begin(), badPicture.end(), withBadPicture.begin() + at[2]);
  // The nested archive cut inside its last member, whole inside this one.
  const Bytes cutInner = Cut(members[3].data, members[3].data.size() - 3);
  std::vector<ArchiveMember> withCutInnerMembers = members;
  withCutInnerMembers[3].data = cutInner;
  const Bytes withCutInner = fixtures::DpkBuild(withCutInnerMembers);

  return {
      Unsupported("cut inside the header", "pack.dpk", Cut(dpk, 6)),
      {"cut inside the index", "pack.dpk", dpk, Cut(dpk, 8 + 20 + 5),
       {{"インデックスが途中で切れている(DPKインデックス読み込み)", ""}}, {}, {}},
      {"cut inside the third member", "pack.dpk", dpk, Cut(dpk, at[2] + 20),
       {{"ファイルが途中で切れている(DPKインデックス読み込み)", ""},
        {lost, "/pic.dbm"},
        {lost, "/inner.dpk"}},
       {"pack_dpk/x.txt", "pack_dpk/voice.wav"}, {}},
      {"the archive size in the header", "pack.dpk", dpk, Plus(dpk, 5, 4),
       {{"ヘッダが壊れている(DPKインデックス読み込み)", ""}}, {}, {}},
      {"a member size in the index", "pack.dpk", dpk, Plus(dpk, 8 + 16, 1),
       {{"インデックスが壊れている(DPKインデックス読み込み)", ""}}, {}, {}},
      {"a member's picture data", "pack.dpk", dpk, withBadPicture,
       {{"画像データが壊れている(DBM対応判定)", "/pic.dbm"}},
       {"pack_dpk/x.txt", "pack_dpk/voice.wav", "pack_dpk/inner_dpk/y.txt",
        "pack_dpk/inner_dpk/z.txt"},
       {{"pack_dpk/pic.dbm", badPicture}}},
      // Its bytes are whole inside the outer archive: copied as stored, and
      // what lies whole inside it salvaged as well.
      {"a nested archive cut short", "pack.dpk", dpk, withCutInner,
       {{"ファイルが途中で切れている(DPKインデックス読み込み)", "/inner.dpk"},
        {lost, "/inner.dpk/z.txt"}},
       {"pack_dpk/x.txt", "pack_dpk/voice.wav", "pack_dpk/pic.bmp", "pack_dpk/inner_dpk/y.txt"},
       {{"pack_dpk/inner.dpk", cutInner}}},
      Unsupported("text that begins with the signature", "notes.txt",
                  Text("PAGE ONE: nothing in here is an archive, although it starts so.\n")),
  };
}

std::vector<Case> AbmCases() {
  const fixtures::AbmPicture plain = fixtures::AbmPatternPicture(8, 4, 1, false);
  const Bytes abm018 = fixtures::AbmWrite018(plain);
  const Bytes abm020 = fixtures::AbmWrite020(fixtures::AbmPatternPicture(8, 4, 2, false));
  std::vector<fixtures::AbmPicture> frames;
  for (uint32_t k = 0; k < 3; ++k) frames.push_back(fixtures::AbmPatternPicture(6, 5, 10 + k, true));
  const Bytes abm003 = fixtures::AbmWrite003(frames);
  const Bytes abm001 = fixtures::AbmWrite001(frames[0], {frames[1], frames[2]});
  const Bytes abm002 = fixtures::AbmWrite002({{1, 2, frames[0]}, {0, 0, frames[1]}});
  const char* const pixelsCut = "画像データが途中で切れている(ABM対応判定)";
  const char* const frameLost = "フレームがファイルの終わりを越えている(ABMデータ展開)";
  auto frameStart = [](const Bytes& bytes, uint32_t k) { return U32At(bytes, 66 + 4 * k); };

  return {
      Unsupported("cut inside the headers", "x.abm", Cut(abm018, 40)),
      {"plain rows cut", "x.abm", abm018, Cut(abm018, abm018.size() - 10),
       {{"ファイルが途中で切れている(ABM対応判定)", ""}}, {}, {}},
      // The header asks for more rows than the file holds.
      {"a height one row more", "x.abm", abm018, Plus(abm018, 22, 1),
       {{"ファイルが途中で切れている(ABM対応判定)", ""}}, {}, {}},
      {"run codes cut", "x.abm", abm020, Cut(abm020, abm020.size() - 10), {{pixelsCut, ""}}, {},
       {}},
      {"the first run code a skip run", "x.abm", abm020, Changed(abm020, 54, 0x00),
       {{"画像データが壊れている(ABM対応判定)", ""}}, {}, {}},
      {"three frames cut inside the last", "x.abm", abm003,
       Cut(abm003, frameStart(abm003, 2) + 5), {{pixelsCut, ""}, {frameLost, "/x_abm00002"}},
       {"convert/x_abm00000.bmp", "convert/x_abm00001.bmp"}, {}},
      {"three frames cut inside the second", "x.abm", abm003,
       Cut(abm003, frameStart(abm003, 1) + 5),
       {{pixelsCut, ""}, {frameLost, "/x_abm00001"}, {frameLost, "/x_abm00002"}},
       {"convert/x_abm00000.bmp"}, {}},
      {"frames laid over a base, cut inside the last", "x.abm", abm001,
       Cut(abm001, frameStart(abm001, 2) + 5), {{pixelsCut, ""}, {frameLost, "/x_abm00002"}},
       {"convert/x_abm00000.bmp", "convert/x_abm00001.bmp"}, {}},
      // A base frame cut leaves nothing to lay the others over.
      {"frames laid over a base, cut inside the base", "x.abm", abm001,
       Cut(abm001, frameStart(abm001, 0) + 5), {{pixelsCut, ""}}, {}, {}},
      {"placed images cut inside the second", "x.abm", abm002,
       Cut(abm002, frameStart(abm002, 1) + 20), {{pixelsCut, ""}, {frameLost, "/x_abm00001"}},
       {"convert/x_abm00000.bmp"}, {}},
      // Standard bitmaps begin like ABM images and are none.
      Unsupported("a standard 24-bit bitmap", "photo.bmp", test::StandardBitmapFile(5, 20, 24, 0x41)),
      Unsupported("a standard 32-bit bitmap", "photo.bmp", test::StandardBitmapFile(5, 3, 32, 0x41)),
  };
}

std::vector<Case> DbmAndDwvCases() {
  const Bytes dbm =
      fixtures::DbmBuildType0(fixtures::DbmPicture24(fixtures::DbmPhotoLike(40, 20, 7)));
  const Bytes dwv = fixtures::DwvSampleMember("tone.dwv").data;
  return {
      {"a picture cut", "p.dbm", dbm, Cut(dbm, dbm.size() / 2),
       {{"ファイルが途中で切れている(DBM対応判定)", ""}}, {}, {}},
      {"the declared size 256 short", "p.dbm", dbm, Plus(dbm, 5, -1),
       {{"ファイルの大きさがヘッダと合わない(DBM対応判定)", ""}}, {}, {}},
      {"the expanded size in the block head", "p.dbm", dbm, Plus(dbm, 8 + 16 + 5, -1),
       {{"画像データが壊れている(DBM対応判定)", ""}}, {}, {}},
      Unsupported("cut inside the header", "p.dbm", Cut(dbm, 5)),
      {"a sound cut", "s.dwv", dwv, Cut(dwv, dwv.size() / 2),
       {{"ファイルが途中で切れている(DWV対応判定)", ""}}, {}, {}},
      {"a sound cut inside its header", "s.dwv", dwv, Cut(dwv, 10),
       {{"ファイルが途中で切れている(DWV対応判定)", ""}}, {}, {}},
      {"the sample size 256 short", "s.dwv", dwv, Plus(dwv, 9, -1),
       {{"ファイルの大きさがヘッダと合わない(DWV対応判定)", ""}}, {}, {}},
      {"a sample rate no sound has", "s.dwv", dwv, Plus(dwv, 12 + 4, 1),
       {{"フォーマット情報が壊れている(DWV対応判定)", ""}}, {}, {}},
      Unsupported("text that begins with the signature", "dwarf.txt",
                  Text("DWARF STAR: a text, not a sound, though it starts like one.\n")),
  };
}

TEST_F(DamagedFilesTest, AosArchives) {
  for (const Case& c : AosCases()) Check(c);
}

TEST_F(DamagedFilesTest, DpkArchives) {
  for (const Case& c : DpkCases()) Check(c);
}

TEST_F(DamagedFilesTest, AbmImages) {
  for (const Case& c : AbmCases()) Check(c);
}

TEST_F(DamagedFilesTest, DbmImagesAndDwvSounds) {
  for (const Case& c : DbmAndDwvCases()) Check(c);
}

// All of them in one batch, whose files several threads open and decode
// ahead: the same lines in the same order and the same files as one thread.
TEST_F(DamagedFilesTest, ABatchOfThemIsTheSameOnEveryThreadCount) {
  std::vector<std::string> names;
  for (auto cases : {AosCases, DpkCases, AbmCases, DbmAndDwvCases}) {
    for (const Case& c : cases()) {
      const std::string name = std::to_string(names.size()) + "_" + c.name;
      test::WriteFileBytes(input_.native() / name, c.damaged);
      names.push_back(name);
    }
  }
  const Outcome one = ConvertAll(names, 1);
  EXPECT_GT(one.lines.size(), names.size());
  for (uint32_t jobs : {2u, 8u}) {
    SCOPED_TRACE(jobs);
    const Outcome many = ConvertAll(names, jobs);
    EXPECT_EQ(many.lines, one.lines);
    ExpectSameTree(many.tree, one.tree);
  }
}

// A cut archive's salvage is its expansion: members not chosen are neither
// written nor named, and members kept as stored are copied as stored; a cut
// picture kept as stored is not salvaged at all.
TEST_F(DamagedFilesTest, ASalvageTakesTheMembersChosenAndKeepsThemAsStored) {
  const fixtures::AbmPicture picture = fixtures::AbmPatternPicture(8, 4, 3, false);
  const std::vector<ArchiveMember> members = {
      {"a.txt", Text(std::string(100, 'a'))},
      {"pic.abm", fixtures::AbmWrite018(picture)},
      {"c.bin", Text(std::string(300, 'c'))},
  };
  const Bytes v2 = fixtures::AosV2Build(members);
  test::WriteFileBytes(input_.native() / "ev.aos", Cut(v2, v2.size() - 1));
  std::vector<fixtures::AbmPicture> frames(3, fixtures::AbmPatternPicture(6, 5, 4, true));
  const Bytes abm003 = fixtures::AbmWrite003(frames);
  test::WriteFileBytes(input_.native() / "x.abm", Cut(abm003, U32At(abm003, 66 + 8) + 5));
  const std::string aos = test::Utf8(input_.sjis() + "ev.aos");
  const std::string abm = test::Utf8(input_.sjis() + "x.abm");
  const std::string cut = "ファイルが途中で切れている(AOSV2インデックス読み込み)";
  const std::string lost = "メンバーがファイルの終わりを越えている(AOSV2データ展開)";
  const std::string framesCut = "画像データが途中で切れている(ABM対応判定)";
  struct Choice {
    const char* title;
    void (*choose)(JobRequest*);
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::string> written;
  };
  const Choice choices[] = {
      {"only the picture",
       [](JobRequest* request) {
         static const char* const only[] = {"*.abm", nullptr};
         request->only = only;
       },
       {{cut, aos}, {framesCut, abm}, {"フレームがファイルの終わりを越えている(ABMデータ展開)",
                                        abm + "/x_abm00002"}},
       {"convert/x_abm00000.bmp", "convert/x_abm00001.bmp", "ev_aos/pic.bmp"}},
      {"only what was lost", [](JobRequest* request) {
         static const char* const only[] = {"c.bin", nullptr};
         request->only = only;
       },
       {{cut, aos}, {lost, aos + "/c.bin"}}, {}},
      {"as stored", [](JobRequest* request) { request->raw = true; },
       {{cut, aos}, {lost, aos + "/c.bin"}, {framesCut, abm}},
       {"ev_aos/a.txt", "ev_aos/pic.abm"}},
  };
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.title);
    for (uint32_t jobs : {1u, 8u}) {
      const Outcome outcome = ConvertAll({"ev.aos", "x.abm"}, jobs, c.choose);
      EXPECT_EQ(outcome.lines, c.lines);
      EXPECT_EQ(Paths(outcome.tree), c.written);
    }
  }
}

}  // namespace
}  // namespace norvane
