// norvane-pack run as a user runs it, with norvane-convert beside it: every
// mode end to end, every refusal with its message and nothing left behind,
// hostile folders, and the round trip over the samples and over a generated
// set that holds every format, encoding and frame type.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "aos_writer.h"
#include "dpk_writer.h"
#include "dwv_writer.h"
#include "image_readers.h"
#include "core/stream.h"
#include "formats/aos/aos.h"
#include "formats/dpk/dpk.h"
#include "pack_harness.h"
#include "support/child_process.h"
#include "support/test_support.h"

namespace norvane {
namespace {

// Packs the same folder as three archives, converts each back and compares first the list of
// files, then their bytes. Each case needs its own output name, since packing refuses one that
// already exists.
TEST_F(NorvanePackTest, BuildsEachLayoutAndTheConversionGivesTheFolderBack) {
  Write("in/note.txt", Bytes("a note\n"));
  // Names are stored in Shift-JIS, where this one takes 10 bytes. It fits the 15 bytes that the V1
  // and DPK layouts allow.
  Write("in/日本語.txt", Bytes("名前も中身も\n"));
  Write("in/sub/inner.bin", Bytes("\x01\x02\x03"));
  Write("in/s/d/last.bin", Bytes("last"));
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"AOS V2", {}, "new.aos"},
      {"AOS V1", {"--aos-v1"}, "v1.aos"},
      {"DPK, subfolders nested", {}, "new.dpk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.options;
    // Options go before -o, and the folder comes last.
    args.insert(args.end(), {"-o", c.output, "in"});
    const Result packed = Pack(args);
    ASSERT_EQ(packed.status, 0) << packed.err;
    EXPECT_EQ(packed.err, "");
    const Result converted = Convert({"-q", "-o", "out", c.output});
    ASSERT_EQ(converted.status, 0) << converted.err;
    std::string folder = c.output;
    // The conversion names its folder after the archive with the dot replaced: new.aos becomes
    // new_aos.
    folder[folder.find('.')] = '_';
    const fs::path root = Path("out") / folder;
    // Stops at once if a file is missing or extra, before the loop below tries to read files that
    // may not be there.
    ASSERT_EQ(test::ListTree(root), test::ListTree(Path("in")));
    for (const std::string& file : test::ListTree(Path("in"))) {
      // The listed names are UTF-8. Going through std::u8string makes fs::path read them as such,
      // whatever the platform's narrow encoding is.
      EXPECT_EQ(test::ReadFileBytes(root / fs::path(std::u8string(file.begin(), file.end()))),
                test::ReadFileBytes(Path("in") / fs::path(std::u8string(file.begin(), file.end()))))
          << file;
    }
  }
}

// A command line that must fail, with a piece of the message it must print.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  std::string message;  // found in stderr
};

// Sets up a folder for each kind of refusal first, then takes one listing of everything and
// compares it after each run. A file left by one case would therefore also fail the cases after
// it.
TEST_F(NorvanePackTest, RefusalsNameTheirFileAndLeaveNothingBehind) {
  Write("taken.aos", Bytes("mine"));
  // 32 bytes is one more than the 31 that V2 holds. The 16-byte name below is likewise one more
  // than the 15 of V1 and DPK.
  Write("long/" + std::string(32, 'a'), Bytes("x"));
  Write("long16/" + std::string(16, 'b'), Bytes("x"));
  // The accented letter, written as its two UTF-8 bytes, has no code in Shift-JIS.
  Write("accent/caf\xC3\xA9.txt", Bytes("x"));
  Write("empty/zero.bin", {});
  Write("hollow/file.bin", Bytes("x"));
  // The folder above it holds a file, so the refusal has to come from the empty subfolder and not
  // from an empty root.
  fs::create_directories(Path("hollow/nothing"));
  Write("outside/secret.txt", Bytes("secret"));
  Write("linked/plain.txt", Bytes("x"));
  // The target is outside the packed folder. Following the link would put content into the archive
  // that the folder does not hold.
  fs::create_symlink(Path("outside/secret.txt"), Path("linked/secret.txt"));
  Write("escape/plain.txt", Bytes("x"));
  fs::create_symlink(Path("outside"), Path("escape/up"));
  Write("pipe/plain.txt", Bytes("x"));
  // Opening a pipe for reading blocks until a writer appears, so the tool has to judge the entry
  // by its kind first; otherwise this test would hang.
  ASSERT_EQ(mkfifo(Path("pipe/fifo").c_str(), 0600), 0);
  Write("huge/small.bin", Bytes("x"));
  {
    std::ofstream(Path("huge/big.bin")).close();
    // One byte more than 2^32, so a size cut to 32 bits would look like 1. Resizing sets the
    // length without writing the data.
    fs::resize_file(Path("huge/big.bin"), (uint64_t{1} << 32) + 1);  // sparse
  }
  Write("notarchive.aos", Bytes("not an archive at all"));
  // A backslash is an ordinary character in a file name here, so this is one file and not a folder
  // with a file in it.
  Write("slash/a\\b.txt", Bytes("a name, not a folder"));
  Write("sample.dpk", fixtures::DpkBuild({fixtures::ArchiveMember("note.txt", Bytes("note"))}));
  // Shaped like a conversion of sample.dpk, with the real folder one level down. The case passes
  // the folder above it and expects a message that names the right one.
  Write("converted/sample_dpk/note.txt", Bytes("note"));
  // An archive whose extension says nothing about its kind, so the mismatch with the output can
  // only come from its content.
  Write("dpk-inside.bin", fixtures::DpkBuild({fixtures::ArchiveMember("note.txt", Bytes("note"))}));
  Write("plain/file.txt", Bytes("x"));
  Write("pictures/not.png", Bytes("neither PNG nor BMP"));
  // The messages give full paths, so the expected texts are built from the test's own folder.
  const std::string temp = temp_.native().string();
  const std::vector<Refusal> cases = {
      {"an existing output", {"-o", "taken.aos", "plain"},
       "出力先に同じ名前のものが既にあります(" + temp + "/taken.aos)"},
      {"a name longer than V2 holds", {"-o", "n.aos", "long"},
       "名前が31バイトを超えています(" + temp + "/long/" + std::string(32, 'a') + ")"},
      {"a name longer than V1 holds", {"--aos-v1", "-o", "n.aos", "long16"},
       "名前が15バイトを超えています(" + temp + "/long16/" + std::string(16, 'b') + ")"},
      {"a name longer than DPK holds", {"-o", "n.dpk", "long16"},
       "名前が15バイトを超えています(" + temp + "/long16/" + std::string(16, 'b') + ")"},
      {"a name Shift-JIS cannot hold", {"-o", "n.aos", "accent"},
       "名前をShift-JISで表せません(" + temp + "/accent/caf\xC3\xA9.txt)"},
      {"an empty file", {"-o", "n.dpk", "empty"},
       "空のファイルは書庫に入れられません(" + temp + "/empty/zero.bin)"},
      {"an empty folder", {"-o", "n.dpk", "hollow"},
       "空のフォルダは書庫に入れられません(" + temp + "/hollow/nothing)"},
      {"a link to a file", {"-o", "n.aos", "linked"},
       "リンクはたどりません(" + temp + "/linked/secret.txt)"},
      {"a link that escapes the folder", {"-o", "n.dpk", "escape"},
       "リンクはたどりません(" + temp + "/escape/up)"},
      {"a named pipe", {"-o", "n.aos", "pipe"},
       "通常のファイルでもフォルダでもありません(" + temp + "/pipe/fifo)"},
      {"a member past 32 bits", {"-o", "n.aos", "huge"},
       "サイズが書庫の32ビットの欄を超えています(" + temp + "/huge/big.bin)"},
      {"a name holding a backslash", {"-o", "n.aos", "slash"},
       "名前をShift-JISで表せません(" + temp + "/slash/a\\b.txt)"},
      {"the folder above the conversion's",
       {"--base", "sample.dpk", "-o", "n.dpk", "converted"},
       "変換結果はこの下のフォルダにあります(" + temp + "/converted/sample_dpk)"},
      {"a base that is no archive", {"--base", "notarchive.aos", "-o", "n.aos", "plain"},
       "元の書庫が"},
      {"a base whose content is of another kind than the output names",
       {"--base", "dpk-inside.bin", "-o", "n.aos", "converted/sample_dpk"},
       "出力先の拡張子が元の書庫と違います"},
      {"a missing folder", {"-o", "n.aos", "nowhere"},
       "フォルダが見つかりません(" + temp + "/nowhere)"},
      {"a picture that is none", {"-o", "n.abm", "pictures/not.png"},
       "PNGでもBMPでもありません(" + temp + "/pictures/not.png)"},
  };
  // Taken after the whole set-up. Anything created later than this line would show up as left
  // behind by the tool.
  const std::vector<std::string> before = Everything();
  for (const Refusal& refusal : cases) {
    SCOPED_TRACE(refusal.what);
    const Result result = Pack(refusal.args);
    // Status 1 is for a run that failed on its files; a wrong command line gives 2, as the usage
    // test below shows.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(refusal.message), std::string::npos) << result.err;
    EXPECT_EQ(Everything(), before) << "nothing written, nothing left beside the output";
  }
  // Looks at the content too: the existing file must not have been emptied or overwritten by the
  // refused run.
  EXPECT_EQ(test::ReadFileBytes(Path("taken.aos")), Bytes("mine"));
}

// SIGINT, SIGTERM and SIGHUP at each stage of a patch (reading the folder,
// the plan, encoding an edited picture into the part file, writing the
// archive, its rename) end it at once and leave nothing: no plan folder, no
// part file, no temporary file, nothing under the output's name but the
// complete archive; and the next run works.
TEST_F(NorvanePackTest, SignalsAtEachStageLeaveNothingBehind) {
  // A picture large enough that encoding it takes a while, and members
  // enough for the plan and the writing to take a while too.
  const uint32_t width = 800;
  // Together with the width this gives 480,000 pixels, or 1,440,000 bytes at 24 bits.
  const uint32_t height = 600;
  std::vector<uint32_t> pixels(width * height);
  for (uint32_t i = 0; i < pixels.size(); ++i) {
    const uint32_t x = i % width;
    const uint32_t y = i / width;
    // Red rises with x, green with y, and blue is their exclusive or. At x = 400, y = 300 that is
    // 127, 127 and 188, or 0x7F7FBC. Both scaled values stay at or below 254, so no channel spills
    // into the next.
    pixels[i] = ((x * 255 / width) << 16) | ((y * 255 / height) << 8) | ((x ^ y) & 0xFF);
  }
  test::BmpLayout layout;
  layout.width = static_cast<int32_t>(width);
  layout.height = static_cast<int32_t>(height);
  layout.pixelData = test::PackRows(width, height, 24, false, pixels);
  Write("picture.bmp", test::BuildBmp(layout));
  for (int i = 0; i < 500; ++i) {
    std::vector<uint8_t> bytes(30000);
    // Adding i makes each of the 500 members different from its neighbours; together they hold 15
    // million bytes.
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 31 + i + k / 97);
    Write("src/m" + std::to_string(1000 + i) + ".bin", bytes);
  }
  const Result encoded = Pack({"-o", "src/big.dbm", "picture.bmp"});
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  // The picture has served its purpose once the DBM is in src, and it is not an input of the runs
  // below.
  fs::remove(Path("picture.bmp"));
  ASSERT_EQ(Pack({"-o", "base.dpk", "src"}).status, 0);
  ASSERT_EQ(Convert({"-q", "-o", "work", "base.dpk"}).status, 0);
  std::vector<uint8_t> edited = test::ReadFileBytes(Path("work/base_dpk/big.bmp"));
  ASSERT_GT(edited.size(), 5000u);
  // Only an edited picture has to be encoded again; without this the encoding stage would not
  // occur and its watch would wait in vain. Exclusive or with a non-zero value changes each byte
  // for certain, and the size check above keeps the loop inside the file.
  for (size_t k = 1000; k < 4000; ++k) edited[k] ^= 0x55;
  test::WriteFileBytes(Path("work/base_dpk/big.bmp"), edited);
  const std::vector<std::string> patch = {"--base", "base.dpk", "-o", "new.dpk", "work/base_dpk"};
  // The same patch under another output name, run undisturbed. Its bytes are the measure for each
  // archive written below, so the output must not depend on its own name.
  ASSERT_EQ(Pack({"--base", "base.dpk", "-o", "reference.dpk", "work/base_dpk"}).status, 0);
  const std::vector<uint8_t> reference = test::ReadFileBytes(Path("reference.dpk"));
  // Includes base.dpk and reference.dpk but not new.dpk, which is why the loop removes that file
  // before it compares.
  const std::vector<std::string> before = test::ListEntries(temp_.native());

  // A watch sees only the entries of the one folder it is set on, so each stage says whether to
  // watch the converted folder or the test's root, where the temporary files appear.
  enum class Watched { kInput, kRoot };
  const struct {
    const char* stage;
    Watched where;
    uint32_t event;
    const char* name;  // the end of the name the event is about; "": the folder itself
  } stages[] = {
      {"reading the folder", Watched::kInput, IN_OPEN, ""},
      {"the plan", Watched::kRoot, IN_OPEN, "base.dpk"},
      {"encoding", Watched::kRoot, IN_CREATE, ".norvane-part"},
      {"writing", Watched::kRoot, IN_CREATE, ".norvane-tmp"},
      {"the rename", Watched::kRoot, IN_MOVED_TO, "new.dpk"},
  };
  // Five stages with three signals each make fifteen interrupted runs, each followed by a complete
  // one.
  for (const auto& stage : stages) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(stage.stage) + ", " + strsignal(signal));
      // The watch has to exist before the child starts, or an event early in the run could pass
      // unseen.
      test::FolderWatch watch(stage.where == Watched::kInput ? Path("work/base_dpk")
                                                             : temp_.native());
      const pid_t pid = test::StartChild(NORVANE_PACK_PATH, temp_.native(), patch,
                                         capture_.native() / "err.txt");
      ASSERT_GT(pid, 0);
      // Does not stop the test on failure, so the child is still signalled and waited for.
      EXPECT_TRUE(watch.WaitFor(stage.event, stage.name, pid)) << "the stage was not seen";
      // A child that has ended but has not been waited for still keeps its process id, so this
      // succeeds even if the run is already over.
      ASSERT_EQ(kill(pid, signal), 0);
      const int status = test::WaitChild(pid);
      // Once renamed, the run may be over before the signal comes.
      const bool written = fs::exists(Path("new.dpk"));
      // If the name exists, the archive under it must be complete, whatever the moment of the
      // signal: the rename is what makes it appear.
      if (written) {
        EXPECT_EQ(test::ReadFileBytes(Path("new.dpk")), reference);
        fs::remove(Path("new.dpk"));
      }
      // The usual status is 128 plus the signal's number, such as 130 for SIGINT and 143 for
      // SIGTERM. A status of 0 is accepted only when the archive was written, since then the run
      // may have beaten the signal.
      EXPECT_TRUE(status == 128 + signal || (written && status == 0)) << status;
      EXPECT_EQ(test::ListEntries(temp_.native()), before);
      // The same command must work at once, which a leftover lock, plan or part file could
      // prevent.
      const Result again = Pack(patch);
      ASSERT_EQ(again.status, 0) << again.err;
      EXPECT_EQ(test::ReadFileBytes(Path("new.dpk")), reference);
      // An existing output is refused, so the next round needs the name free again.
      fs::remove(Path("new.dpk"));
    }
  }
}

// These command lines are judged on their arguments alone: the test creates none of the files they
// name. Each must end with status 2, its own message and the usage text.
TEST_F(NorvanePackTest, UsageErrorsExplainThemselves) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"in"}, "-o FILE is required"},
      {{"-o", "x.aos"}, "nothing to pack"},
      {{"--abm-type", "07", "-o", "x.abm", "a.png"}, "--abm-type takes"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"-o", "n.zip", "in"}, "-o must end in"},
      {{"-o", "n", "in"}, "-o must end in"},
      {{"--base", "old.aos", "-o", "new.dpk", "in"}, "-o names a .dpk archive but --base is a .aos"},
      {{"--base", "old.aos", "-o", "new.aos", "a", "b"}, "--base takes one FOLDER"},
      {{"-o", "new.dpk", "a", "b"}, "an archive is built from one FOLDER"},
      {{"--aos-v1", "-o", "new.dpk", "in"}, "--aos-v1 goes only with -o NEW.aos"},
      {{"--aos-v1", "--base", "old.aos", "-o", "new.aos", "in"}, "--aos-v1 does not go with --base"},
      {{"--aos-v1", "-o", "x.abm", "a.png"}, "--aos-v1 goes only with -o NEW.aos"},
      {{"--abm-type", "18", "-o", "x.dbm", "a.png"}, "--abm-type goes only with -o OUT.abm"},
      {{"-o", "x.dbm", "a.png", "b.png"}, "a DBM is made of one PICTURE"},
  };
  // The message doubles as the label of a failed case.
  for (const auto& [args, message] : cases) {
    const Result result = Pack(args);
    EXPECT_EQ(result.status, 2) << message;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("usage: norvane-pack"), std::string::npos) << result.err;
  }
  // Asking for help is not an error, although it concerns the same usage text.
  EXPECT_EQ(Pack({"--help"}).status, 0);
}

// ---- Round trips ----

class PackRoundTrip : public NorvanePackTest {
 protected:
  // Converts the archive in mode, packs the unedited folder back, converts
  // the new archive and compares; the new archive must be the old one.
  void Check(const std::string& archive, const std::string& mode) {
    SCOPED_TRACE(archive + " in " + mode + " mode");
    // For "every-v2.aos" in bmp mode this gives the extension "aos", the folder "every-v2_aos" and
    // the run folder "bmp-every-v2.aos". Having the mode and the name in the run folder keeps the
    // runs of one test apart.
    const std::string name = fs::path(archive).filename().string();
    const std::string ext = name.substr(name.rfind('.') + 1);
    const std::string folder = name.substr(0, name.rfind('.')) + "_" + ext;
    const std::string run = mode + "-" + name;
    Result converted = Convert({"-q", "-f", mode, "-o", run + "/first", archive});
    // Packs the converted folder as it is, with the original as the base. Since no file was
    // edited, members are expected to be taken over and not encoded again.
    const Result packed =
        Pack({"--base", archive, "-o", run + "/new." + ext, run + "/first/" + folder});
    ASSERT_EQ(packed.status, 0) << packed.err;
    converted = Convert({"-q", "-f", mode, "-o", run + "/second", run + "/new." + ext});
    // The second archive is called new, so its folder is new_aos or new_dpk. The names of the two
    // folders differ and only what is in them is compared.
    ExpectSameConversion(Path(run + "/first/" + folder), Path(run + "/second/new_" + ext));
    // The stricter half of the test: two archives could convert to the same files and still differ
    // in their stored bytes. Comparing inside EXPECT_TRUE keeps a failure from printing whole
    // members.
    EXPECT_TRUE(Members(Path(archive)) == Members(Path(run + "/new." + ext)))
        << "an unedited folder gives back every member byte for byte";
  }
};

// New samples are picked up by themselves if they end in .aos or .dpk; other files in the folder
// are passed over.
TEST_F(PackRoundTrip, EverySampleArchiveInBothImageModes) {
  int archives = 0;
  for (const auto& entry : fs::directory_iterator(NORVANE_SAMPLES)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".aos" && ext != ".dpk") continue;
    // Works on a copy in the test's folder, because Check uses the bare file name for both the
    // archive and its run folder.
    fs::copy_file(entry.path(), Path(entry.path().filename().string()));
    for (const char* mode : {"bmp", "png"}) Check(entry.path().filename().string(), mode);
    ++archives;
  }
  // Without a lower bound, an empty or wrong sample folder would let the test pass without having
  // checked anything.
  EXPECT_GE(archives, 5);
}

// The file name is appended directly, so the macro has to end with a path separator.
std::vector<uint8_t> Sample(const std::string& file) {
  return test::ReadFileBytes(std::string(NORVANE_SAMPLES) + file);
}
// Same rule as above: the macro must end with a separator.
std::vector<uint8_t> SampleMember(const std::string& file) {
  return test::ReadFileBytes(std::string(NORVANE_SAMPLE_MEMBERS) + file);
}

// Every ABM type in an AOS of each layout; every DBM arrangement, both DWV
// encodings and the standard files in a DPK with a nested DPK.
TEST_F(PackRoundTrip, AGeneratedSetOfEveryFormatEncodingAndFrameType) {
  using fixtures::ArchiveMember;
  // One list of members that goes into both AOS layouts, so that a difference between them can
  // only come from the layout. Names must fit the shorter limit of 15 bytes.
  std::vector<ArchiveMember> abm;
  for (const char* type : {"001", "002", "003", "008", "018", "020", "0f8"}) {
    abm.emplace_back(std::string("abm") + type + ".abm", Sample(std::string("abm") + type + ".abm"));
  }
  abm.emplace_back("tile.png", SampleMember("tile.png"));
  // A BMP member stored top-down: the conversion writes it bottom-up (or as
  // PNG), and packing the unedited file back keeps the member as stored.
  test::BmpLayout topDown;
  topDown.width = 3;
  // A negative height marks rows stored from the top down. Writing this picture anew from the
  // converted file would lose that order, so a byte-exact member shows that it was copied.
  topDown.height = -2;
  topDown.pixelData = test::PackRows(3, 2, 24, true, {0x102030, 0x405060, 0x708090, 0xA0B0C0,
                                                       0xD0E0F0, 0x010203});
  abm.emplace_back("plain.bmp", test::BuildBmp(topDown));
  abm.emplace_back("note.txt", SampleMember("note.txt"));
  Write("every-v2.aos", fixtures::AosV2Build(abm));
  // The V1 layout is built from blocks; here a single one holds the whole list.
  Write("every-v1.aos", fixtures::AosV1Build({fixtures::AosV1Block{abm, 0}}));
  // Microsoft ADPCM from a real encoder, wrapped in a DWV.
  const fs::path adpcm = Path("adpcm.wav");
  // Needs the sox program on the PATH; without it the test fails here and is not skipped.
  ASSERT_EQ(std::system(("sox " + Quote(std::string(NORVANE_SAMPLE_MEMBERS) + "chime.wav") +
                         " -e ms-adpcm " + Quote(adpcm.string()))
                            .c_str()),
            0);
  fixtures::WaveChunks chunks;
  // Splits the file into its format and data chunks, which are what the DWV member below is built
  // from.
  ASSERT_TRUE(fixtures::WaveSplit(test::ReadFileBytes(adpcm), &chunks));
  // These become a DPK inside the DPK, so the round trip has to go through two levels of archive.
  const std::vector<ArchiveMember> inner = {
      ArchiveMember("beep8.dwv", Sample("beep8.dwv")),
      fixtures::DwvMember("adpcm.dwv", chunks.format, chunks.data),
      ArchiveMember("chime.wav", SampleMember("chime.wav")),
  };
  Write("every.dpk",
        fixtures::DpkBuild({ArchiveMember("masked.dbm", Sample("masked.dbm")),
                            ArchiveMember("pair.dbm", Sample("pair.dbm")),
                            ArchiveMember("photo.dbm", Sample("photo.dbm")),
                            ArchiveMember("room.dbm", Sample("room.dbm")),
                            ArchiveMember("tone.dwv", Sample("tone.dwv")),
                            ArchiveMember("tone.ogg", SampleMember("tone.ogg")),
                            fixtures::DpkMember("voice.dpk", inner)}));
  // Three archives in two image modes make six full round trips.
  for (const char* archive : {"every-v2.aos", "every-v1.aos", "every.dpk"}) {
    for (const char* mode : {"bmp", "png"}) Check(archive, mode);
  }
}

// Pictures edited in the folder come back with exactly their edited pixels
// (24 bits, an 8-bit picture within its own palette, a frame of a
// multi-frame image); every other file converts as before.
TEST_F(PackRoundTrip, EditedPicturesComeBackWithTheirEditsAndNothingElseChanges) {
  // No image mode is given, and the conversion then writes BMP files, as the names below expect.
  fs::copy_file(std::string(NORVANE_SAMPLES) + "abm_images.aos", Path("abm_images.aos"));
  ASSERT_EQ(Convert({"-q", "-o", "first", "abm_images.aos"}).status, 0);
  const std::vector<std::string> edited = {"abm018.bmp", "abm008.bmp", "abm001_abm00001.bmp"};
  std::vector<test::Picture> wanted;
  for (const std::string& file : edited) {
    const fs::path picture = Path("first/abm_images_aos/" + file);
    std::vector<uint8_t> bmp = test::ReadFileBytes(picture);
    test::BmpHeaders headers;
    test::Picture before;
    ASSERT_TRUE(test::ReadBmp(bmp, &headers, &before)) << file;
    // The bottom-left pixel's first byte: blue, or the palette index.
    bmp[headers.pixelOffset] ^= 0x01;
    test::WriteFileBytes(picture, bmp);
    // The wanted pixels are read from the edited file itself, not computed, so they include
    // whatever the flipped bit means in that format.
    wanted.emplace_back();
    ASSERT_TRUE(test::ReadBmp(bmp, &headers, &wanted.back()));
    // Guards the test's own premise. Two palette entries can hold the same colour, and then the
    // flipped index would change nothing visible.
    ASSERT_NE(wanted.back().Rgba(), before.Rgba()) << file;
  }

  const Result packed = Pack({"--base", "abm_images.aos", "-o", "new.aos", "first/abm_images_aos"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  ASSERT_EQ(Convert({"-q", "-o", "second", "new.aos"}).status, 0);
  // Covers the edited files and the untouched ones at once, because the first folder already holds
  // the edits.
  ExpectSameConversion(Path("first/abm_images_aos"), Path("second/new_aos"));
  // A picture deleted from the folder: its member is copied as it was.
  const std::vector<uint8_t> removed = test::ReadFileBytes(Path("first/abm_images_aos/abm0f8.bmp"));
  fs::remove(Path("first/abm_images_aos/abm0f8.bmp"));
  // The edits are still in the folder, so this run mixes edited pictures with a missing one.
  const Result again = Pack({"--base", "abm_images.aos", "-o", "new2.aos", "first/abm_images_aos"});
  ASSERT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(Convert({"-q", "-o", "third", "new2.aos"}).status, 0);
  // The deleted picture is back, although the folder no longer had it: it can only have come from
  // the base archive.
  EXPECT_EQ(test::ReadFileBytes(Path("third/new2_aos/abm0f8.bmp")), removed);
  // Finds a member's bytes by name. A missing name records a failure before the empty result is
  // returned, so two missing members cannot pass as equal.
  auto member = [](const auto& members, const std::string& name) {
    for (const auto& [memberName, bytes] : members) {
      if (memberName == name) return bytes;
    }
    ADD_FAILURE() << "no member " << name;
    return std::vector<uint8_t>();
  };
  // Compares the stored bytes, which is stricter than the picture comparison above.
  EXPECT_EQ(member(Members(Path("abm_images.aos")), "abm0f8.abm"),
            member(Members(Path("new2.aos")), "abm0f8.abm"));
  // Checks the edited pixels separately, with the test's own BMP reader and against the values
  // noted before packing.
  for (size_t k = 0; k < edited.size(); ++k) {
    test::BmpHeaders headers;
    test::Picture after;
    ASSERT_TRUE(test::ReadBmp(test::ReadFileBytes(Path("second/new_aos/" + edited[k])), &headers,
                              &after));
    EXPECT_EQ(after.Rgba(), wanted[k].Rgba()) << edited[k];
  }
}

// The real ImageMagick (a stand-in of the same name may come first on PATH).
constexpr const char* kImageMagick = "/usr/bin/convert";

// The status of the pipeline is that of grep: 0 only if the name occurs in the version text. A
// missing program gives grep nothing to find, so the answer is false.
bool HaveImageMagick() {
  const std::string probe = std::string(kImageMagick) + " -version 2>/dev/null | grep -q ImageMagick";
  return std::system(probe.c_str()) == 0;
}

// ImageMagick's RGBA of a picture file, top row first, as 0xRRGGBBAA.
std::vector<uint32_t> MagickPixels(const fs::path& file, const fs::path& scratch) {
  // The RGBA prefix makes ImageMagick write bare samples without a header, and the depth of 8
  // makes each sample one byte.
  const std::string command = std::string(kImageMagick) + " " + Quote(file.string()) + " -depth 8 " +
                              Quote("RGBA:" + scratch.string());
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::vector<uint8_t> raw = test::ReadFileBytes(scratch);
  std::vector<uint32_t> pixels;
  for (size_t i = 0; i + 4 <= raw.size(); i += 4) {
    // The bytes C8 1E 64 FF become 0xC81E64FF. Widening to uint32_t comes before the shift,
    // because a byte of 0x80 or more shifted by 24 does not fit a signed int.
    pixels.push_back((uint32_t{raw[i]} << 24) | (uint32_t{raw[i + 1]} << 16) | (uint32_t{raw[i + 2]} << 8) |
                     raw[i + 3]);
  }
  return pixels;
}

// Pictures edited in ImageMagick, which saves them with a 124-byte (V5)
// header, in 32 bits with bit fields once it has drawn on them: each comes
// back into its member with exactly the pixels ImageMagick saved, and every
// other member stays as it was.
TEST_F(PackRoundTrip, PicturesSavedByImageMagickComeBackWithTheirEdits) {
  // Skips where the tool is not installed, so a missing program does not count as a fault in the
  // packer.
  if (!HaveImageMagick()) GTEST_SKIP() << "ImageMagick is not installed at " << kImageMagick;
  fs::copy_file(std::string(NORVANE_SAMPLES) + "abm_images.aos", Path("abm_images.aos"));
  ASSERT_EQ(Convert({"-q", "-o", "first", "abm_images.aos"}).status, 0);
  // The file and the member have separate names because a frame is its own file but lives in a
  // member with others: abm001_abm00001.bmp belongs to abm001.abm.
  struct Edit {
    const char* file;
    const char* member;
    const char* draw;  // ImageMagick's options
  };
  const std::vector<Edit> edits = {
      {"abm018.bmp", "abm018.abm", "-fill '#C81E64' -draw 'point 1,1'"},                  // 24 bits
      {"abm020.bmp", "abm020.abm", "-fill '#C81E64' -draw 'point 2,1'"},                  // alpha
      {"abm001_abm00001.bmp", "abm001.abm", "-alpha off -fill '#1E64C8' -draw 'point 0,0'"},  // a frame
  };
  std::vector<std::vector<uint32_t>> wanted;
  for (const Edit& e : edits) {
    const fs::path picture = Path(std::string("first/abm_images_aos/") + e.file);
    // Read before the edit, to prove further down that the drawing changed at least one pixel.
    const std::vector<uint32_t> original = MagickPixels(picture, Path("pixels.rgba"));
    const fs::path saved = Path("saved.bmp");
    const std::string command = std::string(kImageMagick) + " " + Quote(picture.string()) + " " + e.draw +
                                " " + Quote(saved.string());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(saved);
    ASSERT_GE(bytes.size(), 18u);
    // The info header begins at byte 14 with its own size. If ImageMagick saved another header,
    // the test would no longer cover what it is meant for, so it stops here.
    ASSERT_EQ(bytes[14], 124) << e.file << " is not saved with a V5 header";
    // Replaces the picture under its own name. A file left beside it would be packed as a new
    // member.
    fs::rename(saved, picture);
    // ImageMagick's own reading of its file is the reference, so the expected pixels do not depend
    // on the code under test.
    wanted.push_back(MagickPixels(picture, Path("pixels.rgba")));
    ASSERT_NE(wanted.back(), original) << e.file;
  }
  fs::remove(Path("pixels.rgba"));

  const Result packed = Pack({"--base", "abm_images.aos", "-o", "new.aos", "first/abm_images_aos"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // The unusual header must be accepted silently: a warning would already fail here.
  EXPECT_EQ(packed.err, "");
  ASSERT_EQ(Convert({"-q", "-o", "second", "new.aos"}).status, 0);
  for (size_t k = 0; k < edits.size(); ++k) {
    test::BmpHeaders headers;
    test::Picture after;
    // The result is read with the test's BMP reader and compared with ImageMagick's pixels, so two
    // independent readers have to agree.
    ASSERT_TRUE(test::ReadBmp(test::ReadFileBytes(Path(std::string("second/new_aos/") + edits[k].file)),
                              &headers, &after));
    EXPECT_EQ(after.Rgba(), wanted[k]) << edits[k].file;
  }
  const auto before = Members(Path("abm_images.aos"));
  const auto now = Members(Path("new.aos"));
  // The loop below indexes both lists together, so unequal sizes must stop the test first. The
  // names are then compared position by position, which also fixes the order.
  ASSERT_EQ(before.size(), now.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].first, now[i].first);
    bool edited = false;
    // True if one of the three edits concerns this member.
    for (const Edit& e : edits) edited = edited || before[i].first == e.member;
    if (edited) {
      // An edited member must differ from the original; equal bytes would mean that the old one
      // was copied and the edit lost.
      EXPECT_NE(before[i].second, now[i].second) << before[i].first;
    } else {
      EXPECT_EQ(before[i].second, now[i].second) << before[i].first;
    }
  }
}

// Pictures that no longer fit their member's encoding: a frame of another
// size, a colour that an 8-bit member's palette does not hold. The message
// names the file and nothing is written.
TEST_F(PackRoundTrip, PicturesThatNoLongerFitTheirMemberAreRefused) {
  fs::copy_file(std::string(NORVANE_SAMPLES) + "abm_images.aos", Path("abm_images.aos"));
  ASSERT_EQ(Convert({"-q", "-o", "first", "abm_images.aos"}).status, 0);
  const fs::path folder = Path("first/abm_images_aos");
  struct Case {
    const char* what;
    std::string victim;
    std::string message;  // UTF-8, before the file's name
  };
  // An empty message selects the palette edit below. Searching for an empty text always succeeds,
  // so that case rests on the status, the file name and the unchanged folder.
  const std::vector<Case> cases = {
      {"a frame of another size", "abm003_abm00001.bmp", "画像の大きさが元と違う"},
      {"a colour the palette lacks", "abm008.bmp", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path victim = folder / c.victim;
    const std::vector<uint8_t> original = test::ReadFileBytes(victim);
    std::vector<uint8_t> changed = original;
    if (c.message.empty()) {
      // The palette entry of the bottom-left pixel becomes a colour of its own.
      test::BmpHeaders headers;
      test::Picture picture;
      ASSERT_TRUE(test::ReadBmp(original, &headers, &picture));
      // Finds the palette entry that the first stored pixel uses: 14 for the file header, then the
      // info header, then 4 bytes per entry. With a 40-byte header and index 5 that is 14 + 40 +
      // 20 = 74.
      const size_t entry = 14 + headers.infoSize + 4 * size_t{original[headers.pixelOffset]};
      // Changes the blue and green bytes of that entry. The pixel indexes stay the same, but their
      // colour is now one that the member's palette does not have.
      changed[entry] ^= 0x5A;
      changed[entry + 1] ^= 0xA5;
    } else {
      // A valid picture, but only 3 by 1 pixels, so its size is the only reason to refuse it.
      test::BmpLayout layout;
      layout.width = 3;
      layout.height = 1;
      layout.pixelData = test::PackRows(3, 1, 24, false, {0x112233, 0x445566, 0x778899});
      changed = test::BuildBmp(layout);
    }
    test::WriteFileBytes(victim, changed);
    // Taken after the changed picture is written, so that the listing differs only by what the
    // packer leaves.
    const std::vector<std::string> before = Everything();
    const Result packed = Pack({"--base", "abm_images.aos", "-o", "new.aos", "first/abm_images_aos"});
    EXPECT_EQ(packed.status, 1);
    EXPECT_NE(packed.err.find(c.message), std::string::npos) << packed.err;
    // The file's path comes in brackets of its own, directly after a first pair of brackets with
    // the detail.
    EXPECT_NE(packed.err.find(")(" + victim.string() + ")"), std::string::npos) << packed.err;
    EXPECT_EQ(Everything(), before) << "no output, no scratch file left";
    // Puts the picture back, so the next case meets only its own fault.
    test::WriteFileBytes(victim, original);
  }
}

TEST_F(PackRoundTrip, FilesNoMemberConvertsToAreAddedAtTheEndInNameOrder) {
  fs::copy_file(std::string(NORVANE_SAMPLES) + "voice.dpk", Path("voice.dpk"));
  ASSERT_EQ(Convert({"-q", "-o", "first", "voice.dpk"}).status, 0);
  // Written before the aa file, so the order found in the archive has to come from the names and
  // not from the time of creation.
  Write("first/voice_dpk/zz-new.txt", Bytes("added last"));
  Write("first/voice_dpk/aa-new.txt", Bytes("added first"));
  // A new plain folder becomes a new nested archive, unlike the extra_dpk folder below, which is
  // the conversion of a member already there.
  Write("first/voice_dpk/extra/inside.txt", Bytes("a new nested archive"));
  // A file two archives deep, edited: both nested archives are written anew.
  Write("first/voice_dpk/extra_dpk/deeper_dpk/note.txt", Bytes("edited deep down"));
  // A file new in a nested archive's folder joins that archive.
  Write("first/voice_dpk/extra_dpk/new-inside.txt", Bytes("added to the nested archive"));
  const Result packed = Pack({"--base", "voice.dpk", "-o", "new.dpk", "first/voice_dpk"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  ASSERT_EQ(Convert({"-q", "-o", "second", "new.dpk"}).status, 0);
  // The edited, the added and the untouched files must all come out again, at each depth.
  ExpectSameConversion(Path("first/voice_dpk"), Path("second/new_dpk"));
  const std::vector<uint8_t> archive = test::ReadFileBytes(Path("new.dpk"));
  // The member count is a little-endian 16-bit number at offset 2: the bytes 05 00 mean 5.
  const uint16_t count = static_cast<uint16_t>(archive[2] | (archive[3] << 8));
  // Keeps count - 3 from going below zero when it is used as an index below.
  ASSERT_GE(count, 3);
  auto nameAt = [&](uint16_t k) {
    // Entries are 20 bytes each from offset 8, so entry 2 starts at 48. The name comes first in
    // the entry and is read up to its terminating zero.
    return std::string(reinterpret_cast<const char*>(&archive[8 + 20 * k]));
  };
  // The additions hold the last three places in name order, with the new folder sorted among the
  // files.
  EXPECT_EQ(nameAt(count - 3), "aa-new.txt");
  EXPECT_EQ(nameAt(count - 2), "extra");
  EXPECT_EQ(nameAt(count - 1), "zz-new.txt");
}

// ---- Encoding one file ----

// The pictures the converter makes of the samples, in PNG mode, as inputs.
class PackEncode : public NorvanePackTest {
 protected:
  void SetUp() override {
    // Converts the samples twice, as PNG and as BMP, so that tests can take either as input. Loose
    // sample files land in a subfolder called convert, which is why the paths below contain it.
    ASSERT_EQ(Convert({"-q", "-f", "png", "-o", "png", NORVANE_SAMPLES}).status, 0);
    ASSERT_EQ(Convert({"-q", "-o", "bmp", NORVANE_SAMPLES}).status, 0);
  }
  // Every pixel of a PNG or BMP file, top row first, as 0xRRGGBBAA.
  std::vector<uint32_t> Pixels(const std::string& utf8) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(Path(utf8));
    test::PngFile png;
    // Tries PNG first and falls back to BMP, so the content and not the extension decides. If
    // neither fits, a failure is recorded.
    if (test::ReadPng(bytes, &png)) return png.picture.Rgba();
    test::BmpHeaders headers;
    test::Picture picture;
    EXPECT_TRUE(test::ReadBmp(bytes, &headers, &picture)) << utf8;
    return picture.Rgba();
  }
};

// Packs pictures into an ABM, reads the type the packer chose, then converts the ABM back and
// compares pixels. The choice follows the number of inputs, their sizes, alpha and palette, unless
// --abm-type names a type.
TEST_F(PackEncode, PicturesBecomeAbmOfTheTypeTheirPixelsNeed) {
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::vector<std::string> options;
    uint8_t type;
  };
  const std::vector<Case> cases = {
      {"24 bits", {"png/convert/abm018.png"}, {}, 0x18},
      {"alpha", {"png/convert/abm020.png"}, {}, 0x20},
      {"8-bit palette", {"png/convert/abm008.png"}, {}, 0x08},
      {"a BMP", {"bmp/convert/abm018.bmp"}, {}, 0x18},
      {"the type asked for", {"png/convert/abm008.png"}, {"--abm-type", "f8"}, 0xF8},
      {"frames of one size",
       {"png/convert/abm001_abm00000.png", "png/convert/abm001_abm00001.png",
        "png/convert/abm001_abm00002.png"},
       {},
       0x01},
      {"frames with alpha",
       {"png/convert/abm003_abm00000.png", "png/convert/abm003_abm00001.png",
        "png/convert/abm003_abm00002.png"},
       {},
       0x03},
      {"images of their own sizes",
       {"png/convert/abm002_abm00000.png", "png/convert/abm002_abm00001.png"},
       {},
       0x02},
  };
  int run = 0;
  // The run number gives each case its own output and its own back folder; a reused output name
  // would be refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string output = "out" + std::to_string(++run) + ".abm";
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", output});
    // The order of the inputs is the order of the frames, which the comparison below relies on.
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const Result packed = Pack(args);
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::vector<uint8_t> abm = test::ReadFileBytes(Path(output));
    // Keeps the index 28 below, where the type byte is read, inside the file.
    ASSERT_GT(abm.size(), 28u);
    EXPECT_EQ(abm[28], c.type);
    ASSERT_EQ(Convert({"-q", "-f", "png", "-o", "back" + std::to_string(run), output}).status, 0);
    // For the sixth case this is back6/convert/out6.
    const std::string stem = "back" + std::to_string(run) + "/convert/out" + std::to_string(run);
    for (size_t k = 0; k < c.inputs.size(); ++k) {
      char suffix[32];
      // Frames are numbered with five digits from 0, so the third one ends in _abm00002.png. A
      // single picture gets no suffix.
      std::snprintf(suffix, sizeof suffix, "_abm%05u", static_cast<unsigned>(k));
      const std::string back = stem + (c.inputs.size() > 1 ? suffix : "") + ".png";
      EXPECT_EQ(Pixels(back), Pixels(c.inputs[k])) << back;
    }
  }
}

// Sends pictures through DBM and sound files through DWV and back, and expects nothing to be lost.
TEST_F(PackEncode, PicturesBecomeDbmAndWaveFilesDwv) {
  struct Case {
    std::string input;
    std::string output;
    std::string back;  // what converting the output writes
  };
  const std::vector<Case> cases = {
      {"png/convert/masked.png", "masked-new.dbm", "convert/masked-new.png"},
      {"png/convert/photo.png", "photo-new.dbm", "convert/photo-new.png"},
      {"bmp/convert/tone.wav", "tone-new.dwv", "convert/tone-new.wav"},
      {"bmp/convert/beep8.wav", "beep8-new.dwv", "convert/beep8-new.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result packed = Pack({"-o", c.output, c.input});
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(Convert({"-q", "-f", "png", "-o", "back", c.output}).status, 0);
    // The last four characters choose the comparison. A WAV must return byte for byte; for a
    // picture only the pixels count, since the same pixels can be stored as different PNG bytes.
    if (c.back.substr(c.back.size() - 4) == ".wav") {
      EXPECT_EQ(test::ReadFileBytes(Path("back/" + c.back)), test::ReadFileBytes(Path(c.input)));
    } else {
      EXPECT_EQ(Pixels("back/" + c.back), Pixels(c.input));
    }
  }
  // A Microsoft ADPCM file keeps its encoding.
  ASSERT_EQ(std::system(("sox " + Quote(std::string(NORVANE_SAMPLE_MEMBERS) + "chime.wav") +
                         " -e ms-adpcm " + Quote(Path("adpcm.wav").string()))
                            .c_str()),
            0);
  // Packed from a file that sox wrote, not from the converter's own output as in the cases above.
  ASSERT_EQ(Pack({"-o", "adpcm.dwv", "adpcm.wav"}).status, 0);
  ASSERT_EQ(Convert({"-q", "-o", "back", "adpcm.dwv"}).status, 0);
  fixtures::WaveChunks before;
  fixtures::WaveChunks after;
  ASSERT_TRUE(fixtures::WaveSplit(test::ReadFileBytes(Path("adpcm.wav")), &before));
  ASSERT_TRUE(fixtures::WaveSplit(test::ReadFileBytes(Path("back/convert/adpcm.wav")), &after));
  // Compares the data chunk and the format tag, not the whole file. Equal data shows that the
  // sound was not decoded and encoded again.
  EXPECT_EQ(after.data, before.data);
  EXPECT_EQ(after.format[0], 2) << "Microsoft ADPCM";
}

}  // namespace
}  // namespace norvane
