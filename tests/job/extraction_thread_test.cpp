#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "aos_writer.h"
#include "core/memory.h"
#include "dwv_writer.h"
#include "job/job_api.h"
#include "job/module_table.h"
#include "platform/platform.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace norvane {
namespace {

namespace fs = std::filesystem;

// Paths from UTF-8 texts (a std::string path is in the system's code page on
// Windows) and back.
fs::path U8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8String(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A Shift-JIS path as a front end shows it: UTF-8, native separators.
std::string ShownPath(const std::string& sjis) {
  TextHolder utf8(platform::Utf8FromSjis(sjis.c_str(), platform::kTextPath));
  return utf8 != nullptr ? std::string(utf8.get()) : std::string("<none>");
}

const char* const kUnsupported = "対応していないファイルです";
const char* const kCannotOpen = "ファイルが開けませんでした(抽出スレッド最上位)";
const char* const kAborted = "ユーザによる中断が発生しました";

// One log line as a front end shows it: "message" or "message(name)", in
// UTF-8 with the name as a native path.
std::string Line(const test::LogLine& line) {
  std::string text = test::Utf8(line.message);
  if (line.hasName) text += "(" + ShownPath(line.name) + ")";
  return text;
}

class ExtractionThreadTest : public ::testing::Test {
 protected:
  void Touch(const std::string& utf8Relative) {
    test::WriteFileBytes(input_.native() / U8(utf8Relative), {1, 2, 3});
  }

  // Runs a job over the files (folder form) on this thread; the recorder
  // outlives the job, which destroys the sink it was given.
  void Run(const std::vector<std::string>& utf8Names, test::RecordingSink* recorder) {
    std::string buffer = input_.sjis() + '\0';
    for (const std::string& name : utf8Names) buffer += test::SjisPath(name) + '\0';
    buffer += '\0';
    const std::string root = output_.sjis();
    JobRequest request;
    request.selection = utf8Names.empty() ? nullptr : buffer.c_str();
    request.outputRoot = root.c_str();
    ASSERT_EQ(JobRun(request, recorder), JobStatus::kStarted);
  }

  std::vector<std::string> Lines(const test::RecordingSink& recorder) const {
    std::vector<std::string> lines;
    for (const test::LogLine& line : recorder.logs) lines.push_back(Line(line));
    return lines;
  }
  std::string InputPath(const std::string& utf8Name) const {
    return Utf8String((input_.native() / U8(utf8Name)).make_preferred());
  }

  test::TempFolder input_{"norvane-thread-in"};
  test::TempFolder output_{"norvane-thread-out"};
};

TEST_F(ExtractionThreadTest, TheTableHasItsFiveRowsInOrder) {
  const auto rows = TopLevelModules();
  ASSERT_EQ(rows.size(), 5u);
  const char* const names[] = {"AOS", "DPK", "ABM", "DBM", "DWV"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_STREQ(rows[i].name, names[i]);
    EXPECT_EQ(rows[i].group, i < 2 ? ModuleGroup::kArchive : ModuleGroup::kConvert);
  }
}

// With no module taking plain bytes, every file is unsupported, in order,
// and nothing is written.
TEST_F(ExtractionThreadTest, UnsupportedFilesAreLoggedWithTheirFullPath) {
  Touch("a.bin");
  Touch("sub/b.bin");
  Touch("Müller_한글/c.bin");
  test::RecordingSink recorder;
  Run({"a.bin", "sub/b.bin", "Müller_한글/c.bin"}, &recorder);
  EXPECT_TRUE(recorder.finished);
  EXPECT_EQ(Lines(recorder),
            (std::vector<std::string>{
                std::string(kUnsupported) + "(" + InputPath("a.bin") + ")",
                std::string(kUnsupported) + "(" + InputPath("sub/b.bin") + ")",
                std::string(kUnsupported) + "(" + InputPath("Müller_한글/c.bin") + ")"}));
  EXPECT_EQ(recorder.fileTotal, 3u);
  EXPECT_EQ(recorder.filesDone, 3u);
  EXPECT_EQ(recorder.sources.size(), 3u);
  EXPECT_GE(recorder.pauseWaits, 3u);
  EXPECT_TRUE(test::ListTree(output_.native()).empty());
}

// An archive's members go below a folder named after the archive; a
// standalone sound below "convert", under its relative name.
TEST_F(ExtractionThreadTest, RecognisedFilesGoBelowTheirGroupsFolder) {
  const std::string note = "plain text member";
  test::WriteFileBytes(
      input_.native() / "sub" / "a.aos",
      fixtures::AosV2Build({fixtures::ArchiveMember("note.txt", {note.begin(), note.end()})}));
  const auto format = fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16));
  test::WriteFileBytes(input_.native() / "sub" / "t.dwv",
                       fixtures::DwvBuild(format, fixtures::SampleTone(32)));
  Touch("x.bin");
  test::RecordingSink recorder;
  Run({"sub/a.aos", "x.bin", "sub/t.dwv"}, &recorder);
  EXPECT_EQ(Lines(recorder),
            std::vector<std::string>{std::string(kUnsupported) + "(" + InputPath("x.bin") + ")"});
  EXPECT_EQ(test::ListTree(output_.native()),
            (std::vector<std::string>{"convert/sub/t.wav", "sub/a_aos/note.txt"}));
  EXPECT_EQ(test::ReadFileBytes(output_.native() / "sub/a_aos/note.txt"),
            std::vector<uint8_t>(note.begin(), note.end()));
  EXPECT_EQ(recorder.filesDone, 3u);
  EXPECT_EQ(recorder.filesWritten, 2u);
}

// A file that cannot be opened is named and passed over; the files after it
// are still converted.
TEST_F(ExtractionThreadTest, AFileThatCannotBeOpenedIsLoggedAndTheBatchGoesOn) {
  Touch("a.bin");
  Touch("c.bin");
  fs::create_directories(input_.native() / "folder.bin");
  std::vector<std::string> names = {"a.bin", "gone.bin", "folder.bin", "c.bin"};
  std::vector<std::string> expected = {
      std::string(kUnsupported) + "(" + InputPath("a.bin") + ")",
      std::string(kCannotOpen) + "(" + InputPath("gone.bin") + ")",
      std::string(kCannotOpen) + "(" + InputPath("folder.bin") + ")",
      std::string(kUnsupported) + "(" + InputPath("c.bin") + ")"};
#ifndef _WIN32
  // A FIFO would block a reader for ever; a dangling link leads nowhere.
  ASSERT_EQ(mkfifo((input_.native() / "fifo.bin").c_str(), 0600), 0);
  fs::create_symlink(input_.native() / "nowhere", input_.native() / "dangling.bin");
  names.insert(names.begin() + 1, {"fifo.bin", "dangling.bin"});
  expected.insert(expected.begin() + 1,
                  {std::string(kCannotOpen) + "(" + InputPath("fifo.bin") + ")",
                   std::string(kCannotOpen) + "(" + InputPath("dangling.bin") + ")"});
#endif
  test::RecordingSink recorder;
  Run(names, &recorder);
  EXPECT_TRUE(recorder.finished);
  EXPECT_EQ(Lines(recorder), expected);
  EXPECT_EQ(recorder.filesDone, names.size());
  EXPECT_EQ(recorder.fileTotal, names.size());
  EXPECT_EQ(recorder.sources.size(), names.size());
}

TEST_F(ExtractionThreadTest, AnAbortIsSeenBeforeTheNextFile) {
  Touch("a.bin");
  Touch("b.bin");
  const struct {
    uint64_t abortFrom;
    std::vector<std::string> lines;
    uint32_t filesDone;
  } cases[] = {
      {1, {kAborted}, 0},
      {2, {std::string(kUnsupported) + "(" + InputPath("a.bin") + ")", kAborted}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abortFrom);
    test::RecordingSink recorder;
    recorder.abortFrom = c.abortFrom;
    Run({"a.bin", "b.bin"}, &recorder);
    EXPECT_TRUE(recorder.finished);
    EXPECT_EQ(Lines(recorder), c.lines);
    EXPECT_EQ(recorder.filesDone, c.filesDone);
  }
}

TEST_F(ExtractionThreadTest, AnEmptyListOnlyFinishes) {
  test::RecordingSink recorder;
  recorder.fileTotal = 99;
  Run({}, &recorder);
  EXPECT_TRUE(recorder.finished);
  EXPECT_EQ(recorder.fileTotal, 0u);
  EXPECT_TRUE(recorder.logs.empty());
  EXPECT_EQ(recorder.abortQuestions, 0u);
}

TEST_F(ExtractionThreadTest, ANoneJobIsIgnored) { ExtractionThreadMain(nullptr); }

// Every allocation of a run fails once in turn: the job always finishes with
// one of the thread's own messages (or a file's report), and never crashes.
TEST_F(ExtractionThreadTest, EveryFailedAllocationEndsWithItsMessage) {
  Touch("a.bin");
  Touch("b.bin");
  std::set<std::string> stopMessages = {
      "パス管理オブジェクトの初期化に失敗しました(抽出スレッド最上位)",
      "実行ファイルの置かれているディレクトリの取得に失敗しました(抽出スレッド最上位)",
      "入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)",
      "ファイルストリームが作成できませんでした(抽出スレッド最上位)",
      "相対ディレクトリの設定に失敗しました(抽出スレッド最上位)(convert)",
  };
  for (const char* name : {"a.bin", "b.bin"}) {
    // A file that cannot be opened is passed over, so it may be the last.
    stopMessages.insert(std::string(kCannotOpen) + "(" + InputPath(name) + ")");
    stopMessages.insert("エラーファイル名の設定に失敗しました(抽出スレッド最上位)(" +
                        InputPath(name) + ")");
    stopMessages.insert("アーカイブ用相対ディレクトリの設定に失敗しました(抽出スレッド最上位)(" +
                        std::string(name) + ")");
  }
  const std::string unsupportedA = std::string(kUnsupported) + "(" + InputPath("a.bin") + ")";
  std::set<std::string> seen;
  for (uint64_t n = 1;; ++n) {
    test::RecordingSink recorder;
    const std::string root = output_.sjis();
    const std::string buffer = input_.sjis() + '\0' + "a.bin" + '\0' + "b.bin" + '\0' + '\0';
    JobRequest request;
    request.selection = buffer.c_str();
    request.outputRoot = root.c_str();
    Job* job = nullptr;
    ASSERT_EQ(JobBuild(request, &recorder, &job), JobStatus::kStarted);
    MemSeamFailAt(n);
    ExtractionThreadMain(job);
    const uint64_t made = MemSeamCount();
    MemSeamFailAt(0);
    SCOPED_TRACE(n);
    ASSERT_TRUE(recorder.finished);
    const std::vector<std::string> lines = Lines(recorder);
    if (made < n) {
      EXPECT_EQ(lines.size(), 2u);
      break;
    }
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) seen.insert(line);
    // The last line stopped the job or reported a file: unsupported, or a
    // module that ran out of memory while checking it.
    const std::string& last = lines.back();
    EXPECT_TRUE(stopMessages.count(last) != 0 || last.rfind(kUnsupported, 0) == 0 ||
                last.rfind("メモリの確保に失敗(用途: ", 0) == 0)
        << last;
  }
  for (const char* message :
       {"パス管理オブジェクトの初期化に失敗しました(抽出スレッド最上位)",
        "入力ファイルパス用のメモリが確保できませんでした(抽出スレッド最上位)",
        "ファイルストリームが作成できませんでした(抽出スレッド最上位)"}) {
    EXPECT_EQ(seen.count(message), 1u) << message;
  }
  EXPECT_EQ(seen.count(unsupportedA), 1u);
}

}  // namespace
}  // namespace norvane
