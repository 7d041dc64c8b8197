// norvane-convert run as a user runs it: a shell command with its own
// current folder, stderr captured to a file (so it is not a terminal).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/deep_folders.h"
#ifdef NORVANE_HAVE_FIXTURES
#include "dpk_writer.h"
#include "dwv_writer.h"
#endif

namespace norvane {
namespace {

namespace fs = std::filesystem;

const char* const kUnsupported = "対応していないファイルです";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

class NorvaneConvertTest : public ::testing::Test {
 protected:
  Result Run(const std::vector<std::string>& args) {
    std::string command =
        "cd " + Quote(temp_.native().string()) + " && " + Quote(NORVANE_CONVERT_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    const fs::path out = capture_.native() / "out.txt";
    const fs::path err = capture_.native() / "err.txt";
    command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    Result result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
  }
  void Touch(const std::string& utf8Relative) {
    test::WriteFileBytes(temp_ / utf8Relative, {7, 7});
  }
  std::string Unsupported(const std::string& utf8Relative) const {
    return std::string(kUnsupported) + "(" + (temp_.native() / utf8Relative).string() + ")";
  }

  test::TempFolder temp_{"norvane-cli"};
  test::TempFolder capture_{"norvane-cli-capture"};
};

TEST_F(NorvaneConvertTest, AFolderWithANonShiftJisNameIsConvertedInListingOrder) {
  Touch("Müller_한글/b.bin");
  Touch("Müller_한글/a.bin");
  Touch("Müller_한글/sub/c.bin");
  const Result result = Run({"-o", "out/deeper", "--log", "log.txt", "Müller_한글"});
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> expected = {Unsupported("Müller_한글/a.bin"),
                                             Unsupported("Müller_한글/b.bin"),
                                             Unsupported("Müller_한글/sub/c.bin")};
  EXPECT_EQ(SplitLines(result.err), expected);
  // Not a terminal: no progress display, no control codes.
  EXPECT_EQ(result.err.find_first_of("\r\033"), std::string::npos);
  EXPECT_EQ(SplitLines(ReadText(temp_ / "log.txt")), expected);
  EXPECT_TRUE(fs::is_directory(temp_ / "out/deeper"));
  EXPECT_TRUE(test::ListTree(temp_ / "out").empty());

  const Result flat = Run({"-o", "out", "--no-recursive", "Müller_한글"});
  EXPECT_EQ(SplitLines(flat.err), (std::vector<std::string>{Unsupported("Müller_한글/a.bin"),
                                                            Unsupported("Müller_한글/b.bin")}));
}

TEST_F(NorvaneConvertTest, EachPathIsOneJobInOrder) {
  Touch("x.bin");
  Touch("dir/y.bin");
  const Result result = Run({"-q", "x.bin", "./dir/../dir", temp_.native().string() + "/x.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(SplitLines(result.err),
            (std::vector<std::string>{Unsupported("x.bin"), Unsupported("dir/y.bin"),
                                      Unsupported("x.bin")}));
}

TEST_F(NorvaneConvertTest, ListingFailuresAndMissingPathsAreReported) {
  fs::create_directories(temp_ / "empty");
  const Result empty = Run({"empty"});
  EXPECT_EQ(empty.status, 1);
  EXPECT_EQ(empty.err, "ファイルが見つかりません(ディレクトリリスティング)\n");
  const Result missing = Run({"missing.bin"});
  EXPECT_EQ(missing.status, 1);
  // The tool names the PATH it cannot find, where the job could not.
  EXPECT_EQ(missing.err, "norvane-convert: missing.bin: no such file or folder\n");
}

TEST_F(NorvaneConvertTest, UsageErrorsHelpAndVersion) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"-f", "gif", "x"}, {"-l", "12", "x"}, {"--bogus", "x"}, {"-o"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.err.find("usage: norvane-convert"), std::string::npos);
  }
  const Result help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: norvane-convert", 0), 0u);
  const Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("norvane-convert ", 0), 0u);
}

TEST_F(NorvaneConvertTest, AnOutputRootInTheWayIsReported) {
  Touch("x.bin");
  Touch("taken");
  const Result result = Run({"-o", "taken", "x.bin"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("norvane-convert: cannot create the output folder"), std::string::npos);
}

// An existing log keeps its lines and gets the new ones after them.
TEST_F(NorvaneConvertTest, TheLogIsAppendedTo) {
  Touch("x.bin");
  test::WriteFileBytes(temp_ / "log.txt", {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
  EXPECT_EQ(Run({"--log", "log.txt", "x.bin"}).status, 1);
  EXPECT_EQ(Run({"--log", "log.txt", "x.bin"}).status, 1);
  EXPECT_EQ(SplitLines(ReadText(temp_ / "log.txt")),
            (std::vector<std::string>{"earlier", Unsupported("x.bin"), Unsupported("x.bin")}));
}

// A log that the run would read is refused before anything runs, and keeps
// what it held (or is not made): a file given directly, or a file the batch
// would list in a folder given (inside it, deeper only with recursion),
// whether there yet or not, by any name: "..", a hard link, a link to the
// file or to a folder on the way, a link in the folder.
TEST_F(NorvaneConvertTest, ALogThatTheRunWouldReadIsRefused) {
  Touch("a.bin");
  Touch("in/x.bin");
  Touch("in/sub/y.bin");
  Touch("other/z.bin");
  fs::create_hard_link(temp_.native() / "in/x.bin", temp_.native() / "hard.txt");
  fs::create_symlink(temp_.native() / "in/x.bin", temp_.native() / "soft.txt");
  fs::create_directory_symlink("in", temp_.native() / "folder-link");
  fs::create_symlink("../other/z.bin", temp_.native() / "in/z-link.bin");
  fs::create_symlink("../other/later.txt", temp_.native() / "in/later-link.txt");
  const std::string folder = "in the folder in";
  const struct {
    std::string log;
    std::vector<std::string> paths;  // after "-o out --log LOG a.bin"
    std::string refusal;             // the input the message names
  } cases[] = {
      {"in/x.bin", {"in/x.bin"}, "in/x.bin"},
      {"in/x.bin", {"./in/../in/x.bin"}, "./in/../in/x.bin"},
      {"hard.txt", {"in/x.bin"}, "in/x.bin"},
      {"soft.txt", {"in/x.bin"}, "in/x.bin"},
      {"in/x.bin", {"hard.txt"}, "hard.txt"},
      {"in/x.bin", {"in"}, folder},
      {"in/new.txt", {"in"}, folder},
      {"in/sub/y.bin", {"in"}, folder},
      {"in/sub/new.txt", {"in"}, folder},
      {"in/sub/new.txt", {"--no-recursive", "in"}, ""},
      {"in/sub/../x.bin", {"in"}, folder},
      {"soft.txt", {"in"}, folder},
      {"folder-link/new.txt", {"in"}, folder},
      {"in/new.txt", {"folder-link"}, "in the folder folder-link"},
      {"other/z.bin", {"in"}, folder},
      {"other/later.txt", {"in"}, folder},
      {"other/new.txt", {"in"}, ""},
      {"new.txt", {"in"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log + " " + ::testing::PrintToString(c.paths));
    const bool existed = fs::exists(temp_.native() / c.log);
    const std::vector<uint8_t> before =
        existed ? test::ReadFileBytes(temp_ / c.log) : std::vector<uint8_t>();
    std::vector<std::string> args = {"-o", "out", "--log", c.log, "a.bin"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const Result result = Run(args);
    EXPECT_EQ(result.status, 1);
    if (c.refusal.empty()) {
      EXPECT_EQ(result.err.find("norvane-convert:"), std::string::npos) << result.err;
      EXPECT_EQ(ReadText(temp_ / c.log), result.err);
      fs::remove(temp_.native() / c.log);
      fs::remove_all(temp_.native() / "out");
      continue;
    }
    EXPECT_EQ(result.err, "norvane-convert: the log file " + c.log + " is also an input (" +
                              c.refusal + "); choose another log file\n");
    EXPECT_EQ(fs::exists(temp_.native() / c.log), existed);
    if (existed) {
      EXPECT_EQ(test::ReadFileBytes(temp_ / c.log), before);
    }
    EXPECT_FALSE(fs::exists(temp_.native() / "out"));
  }
}

// Ctrl-C asks the job to abort, and it ends cleanly. The signal is sent as
// soon as the first log line is there, long before the many files are done.
// (A second Ctrl-C ends the program at once; two signals sent together may
// merge into one, so that case is not run here.)
TEST_F(NorvaneConvertTest, AnInterruptAbortsTheJob) {
  constexpr int kFiles = 10000;
  fs::create_directories(temp_.native() / "many");
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream(temp_.native() / "many" / ("f" + std::to_string(i) + ".bin"));
  }
  const fs::path err = capture_.native() / "err.txt";
  const fs::path status = capture_.native() / "status.txt";
  const std::string script = "cd " + Quote(temp_.native().string()) + " && (" +
                             Quote(NORVANE_CONVERT_PATH) + " -o out many 2>" + Quote(err.string()) +
                             " </dev/null & p=$!; while [ ! -s " + Quote(err.string()) +
                             " ]; do sleep 0.01; done; kill -INT $p; wait $p; echo $? >" +
                             Quote(status.string()) + ")";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_EQ(std::stoi(ReadText(status)), 1);
  const std::vector<std::string> lines = SplitLines(ReadText(err));
  EXPECT_LT(lines.size(), static_cast<size_t>(kFiles));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ユーザによる中断が発生しました");
}

#ifdef NORVANE_HAVE_FIXTURES
// An interrupt during the job's last file is seen by the archive's item loop,
// and no further file follows where the job would log it: the run must still
// say so and not end with the status of a complete conversion.
TEST_F(NorvaneConvertTest, AnInterruptDuringTheLastFileIsReported) {
  constexpr int kMembers = 50000;
  std::vector<fixtures::ArchiveMember> members;
  for (int i = 0; i < kMembers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%05d.bin", i);
    members.emplace_back(name, std::vector<uint8_t>{1, 2, 3});
  }
  test::WriteFileBytes(temp_ / "big.dpk", fixtures::DpkBuild(members));
  const fs::path err = capture_.native() / "err.txt";
  const fs::path status = capture_.native() / "status.txt";
  const std::string script = "cd " + Quote(temp_.native().string()) + " && (" +
                             Quote(NORVANE_CONVERT_PATH) + " -o out big.dpk 2>" +
                             Quote(err.string()) +
                             " </dev/null & p=$!; while [ -z \"$(find out -type f 2>/dev/null | "
                             "head -n 1)\" ]; do sleep 0.01; done; kill -INT $p; wait $p; echo $? >" +
                             Quote(status.string()) + ")";
  ASSERT_EQ(std::system(script.c_str()), 0);
  EXPECT_EQ(std::stoi(ReadText(status)), 1);
  EXPECT_EQ(SplitLines(ReadText(err)), std::vector<std::string>{"ユーザによる中断が発生しました"});
  EXPECT_LT(test::ListTree(temp_ / "out").size(), static_cast<size_t>(kMembers));
}

// Inputs that cannot be opened between good ones: each is named once, every
// good file is still converted, and the run ends with status 1.
TEST_F(NorvaneConvertTest, InputsThatCannotBeOpenedDoNotStopTheBatch) {
  const auto format = fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16));
  const std::vector<uint8_t> tone = fixtures::DwvBuild(format, fixtures::SampleTone(64));
  const std::string note = "a member";
  const std::vector<uint8_t> archive =
      fixtures::DpkBuild({fixtures::ArchiveMember("note.txt", {note.begin(), note.end()})});
  for (const char* name : {"a.dwv", "c.dwv", "e.dwv"}) {
    test::WriteFileBytes(temp_ / "in" / name, tone);
  }
  test::WriteFileBytes(temp_ / "in/g.dpk", archive);
  ASSERT_EQ(mkfifo((temp_.native() / "in/b.fifo").c_str(), 0600), 0);
  fs::create_symlink(temp_.native() / "nowhere", temp_.native() / "in/d.link");
  fs::create_directories(temp_.native() / "in/sub");
  test::WriteFileBytes(temp_ / "in/sub/f.dwv", tone);

  const Result result = Run({"-o", "out", "in"});
  EXPECT_EQ(result.status, 1);
  std::vector<std::string> lines = SplitLines(result.err);
  std::sort(lines.begin(), lines.end());
  const std::string cannotOpen = "ファイルが開けませんでした(抽出スレッド最上位)";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       cannotOpen + "(" + (temp_.native() / "in/b.fifo").string() + ")",
                       cannotOpen + "(" + (temp_.native() / "in/d.link").string() + ")"}));
  EXPECT_EQ(test::ListTree(temp_ / "out"),
            (std::vector<std::string>{"convert/a.wav", "convert/c.wav", "convert/e.wav",
                                      "convert/sub/f.wav", "g_dpk/note.txt"}));
}

// A subfolder that cannot be listed (its path is longer than the system
// allows) is named in the log, and the batch converts everything else; a
// listing says that an input was not read.
TEST_F(NorvaneConvertTest, AnUnlistableSubfolderDoesNotStopTheBatch) {
  const auto format = fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16));
  const std::vector<uint8_t> tone = fixtures::DwvBuild(format, fixtures::SampleTone(64));
  test::WriteFileBytes(temp_ / "in/a.dwv", tone);
  test::WriteFileBytes(temp_ / "in/sub/b.dwv", tone);
  const test::TooDeepFolder deep(temp_.native() / "in/deep", std::string(200, 'x'));
  const std::vector<std::string>& chain = deep.chain();
  ASSERT_GE(chain.size(), 2u);
  const std::string line = "フォルダが開けませんでした(ディレクトリリスティング)(" +
                           (temp_.native() / "in/deep" / chain.back()).string() + ")";

  const Result result = Run({"-o", "out", "in"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(SplitLines(result.err), std::vector<std::string>{line});
  EXPECT_EQ(test::ListTree(temp_ / "out"),
            (std::vector<std::string>{"convert/a.wav", "convert/sub/b.wav"}));
  const Result listed = Run({"--list", "-o", "out2", "in"});
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(SplitLines(listed.err), std::vector<std::string>{line});
  EXPECT_EQ(SplitLines(listed.out).size(), 2u);
}

// A second conversion into the same root never replaces the first result.
TEST_F(NorvaneConvertTest, ASecondRunNeverReplacesAResult) {
  const auto format = fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16));
  test::WriteFileBytes(temp_ / "in/tone.dwv", fixtures::DwvBuild(format, fixtures::SampleTone(64)));
  const Result first = Run({"-o", "out", "in/tone.dwv"});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> once = test::ListTree(temp_ / "out");
  ASSERT_EQ(once.size(), 1u);
  const auto firstBytes = test::ReadFileBytes(temp_ / "out" / once[0]);
  test::WriteFileBytes(temp_ / "out" / once[0], {'m', 'i', 'n', 'e'});

  const Result second = Run({"-o", "out", "in/tone.dwv"});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::vector<std::string> twice = test::ListTree(temp_ / "out");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(test::ReadFileBytes(temp_ / "out" / once[0]),
            (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
  for (const std::string& file : twice) {
    if (file != once[0]) {
      EXPECT_EQ(test::ReadFileBytes(temp_ / "out" / file), firstBytes);
    }
  }
}

// The listing's rows: output path, kind, size, input, member, frame.
std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : SplitLines(out)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

#ifdef NORVANE_SOURCE_DIR
// What --list prints is what the conversion then writes, file for file and
// byte count for byte count, on a first run and on a second one into the
// same root (whose names all move on), in every image format.
TEST_F(NorvaneConvertTest, AListingIsWhatTheConversionThenWrites) {
  fs::copy(fs::path(NORVANE_SOURCE_DIR) / "samples", temp_.native() / "samples");
  test::WriteFileBytes(temp_ / "samples/plain.txt", {'h', 'i'});
  for (const char* format : {"bmp", "alpha"}) {
    SCOPED_TRACE(format);
    fs::remove_all(temp_.native() / "out");
    for (int round = 0; round < 2; ++round) {
      const std::vector<std::string> before =
          fs::exists(temp_.native() / "out") ? test::ListTree(temp_ / "out") : std::vector<std::string>{};
      const Result listed = Run({"--list", "-f", format, "-l", "1", "-o", "out", "samples"});
      EXPECT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(listed.err, Unsupported("samples/plain.txt") + "\n");
      EXPECT_EQ(fs::exists(temp_.native() / "out"), round == 1) << "a listing makes nothing";
      const Result converted = Run({"-f", format, "-l", "1", "-o", "out", "samples"});
      EXPECT_EQ(converted.err, listed.err);
      std::vector<std::string> written;
      for (const std::string& name : test::ListTree(temp_ / "out")) {
        if (!std::binary_search(before.begin(), before.end(), name)) written.push_back(name);
      }
      std::vector<std::string> paths;
      for (const std::vector<std::string>& row : Rows(listed.out)) {
        ASSERT_EQ(row.size(), 6u);
        paths.push_back(row[0]);
        if (row[2] == "-") {
          EXPECT_EQ(fs::path(row[0]).extension(), ".png");
        } else {
          EXPECT_EQ(std::to_string(fs::file_size(temp_.native() / "out" / row[0])), row[2]) << row[0];
        }
      }
      ASSERT_GT(paths.size(), 40u);
      if (round == 1) {
        EXPECT_EQ(paths[0].find("convert/_"), 0u) << paths[0];
      }
      std::sort(paths.begin(), paths.end());
      EXPECT_EQ(paths, written);
    }
  }
}
#endif

// Every --json line is one JSON object with the documented fields, whatever
// the names hold: quotes, backslashes, non-ASCII and control characters, and
// bytes that are no Shift-JIS.
TEST_F(NorvaneConvertTest, JsonLinesParseWhateverTheNamesHold) {
  const auto format = fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16));
  const std::vector<uint8_t> tone = fixtures::DwvBuild(format, fixtures::SampleTone(64));
  const std::vector<fixtures::ArchiveMember> members = {
      {"say \"hi\".txt", {'1'}},
      {"d\\b\\s.txt", {'2'}},
      {test::Sjis("台詞") + ".txt", {'3'}},
      {"tab\tbell\x07.txt", {'4'}},
      {"bad\x81\x20" "byte.txt", {'5'}},
      {"v.dwv", tone},
  };
  test::WriteFileBytes(temp_ / "in/a \"q\".dpk", fixtures::DpkBuild(members));
  test::WriteFileBytes(temp_ / "in/plain.txt", {'h', 'i'});
  const Result listed = Run({"--list", "--json", "-o", "out", "in"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.err, "") << "with --json every row is on stdout";
  std::ofstream(capture_.native() / "rows.jsonl", std::ios::binary) << listed.out;
  // A strict parser: every line one object with exactly these fields, each
  // of its type; the fields are printed back for the checks below.
  const char* script =
      "import json, sys\n"
      "keys = ['input', 'output', 'kind', 'size', 'member', 'frame', 'message']\n"
      "for line in open(sys.argv[1], 'rb').read().decode('utf-8', 'strict').splitlines():\n"
      "    row = json.loads(line)\n"
      "    assert list(row) == keys, row\n"
      "    assert row['size'] is None or type(row['size']) is int\n"
      "    assert row['frame'] is None or type(row['frame']) is int\n"
      "    print(json.dumps([row[k] for k in keys], ensure_ascii=False))\n";
  std::ofstream(capture_.native() / "check.py") << script;
  const std::string command = "python3 " + Quote((capture_.native() / "check.py").string()) + " " +
                              Quote((capture_.native() / "rows.jsonl").string()) + " >" +
                              Quote((capture_.native() / "fields.txt").string());
  ASSERT_EQ(std::system(command.c_str()), 0) << listed.out;
  const std::string in = (temp_.native() / "in").string();
  const std::string dpk = "\"" + in + "/a \\\"q\\\".dpk\"";
  const std::vector<std::string> expected = {
      "[" + dpk + ", \"a \\\"q\\\"_dpk/say \\\"hi\\\".txt\", \"member\", 1, \"say \\\"hi\\\".txt\", null, null]",
      "[" + dpk + ", \"a \\\"q\\\"_dpk/d/b/s.txt\", \"member\", 1, \"d\\\\b\\\\s.txt\", null, null]",
      "[" + dpk + ", \"a \\\"q\\\"_dpk/台詞.txt\", \"member\", 1, \"台詞.txt\", null, null]",
      "[" + dpk + ", \"a \\\"q\\\"_dpk/tab\\tbell\\u0007.txt\", \"member\", 1, \"tab\\tbell\\u0007.txt\", null, null]",
      "[" + dpk + ", \"a \\\"q\\\"_dpk/bad\uFFFD byte.txt\", \"member\", 1, \"bad\uFFFD byte.txt\", null, null]",
      "",  // the sound, whose size is checked against its file below
      "[\"" + in + "/plain.txt\", null, null, null, null, null, \"" + Unsupported("in/plain.txt") + "\"]",
  };
  std::vector<std::string> fields = SplitLines(ReadText(capture_.native() / "fields.txt"));
  ASSERT_EQ(fields.size(), expected.size()) << listed.out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i == 5) continue;  // the sound's size is checked against the file below
    EXPECT_EQ(fields[i], expected[i]);
  }
  // Without --list the log lines are the JSON objects, on stderr.
  const Result converted = Run({"--json", "-o", "out", "in"});
  EXPECT_EQ(converted.status, 1);
  EXPECT_EQ(converted.err, "{\"input\":\"" + in + "/plain.txt\",\"output\":null,\"kind\":null,"
                           "\"size\":null,\"member\":null,\"frame\":null,\"message\":\"" +
                           Unsupported("in/plain.txt") + "\"}\n");
  EXPECT_NE(fields[5].find(", \"sound\", " +
                           std::to_string(fs::file_size(temp_.native() / "out/a \"q\"_dpk/v.wav")) +
                           ", "),
            std::string::npos)
      << fields[5];
}

// --only and --exclude choose members by their name path; --raw writes them
// as stored; the listing's exit status says only whether every input could
// be read.
TEST_F(NorvaneConvertTest, SelectionRawAndTheListingsStatus) {
  const auto format = fixtures::WaveFormatBlock(fixtures::PcmFormat(1, 22050, 16));
  const std::vector<uint8_t> tone = fixtures::DwvBuild(format, fixtures::SampleTone(64));
  test::WriteFileBytes(temp_ / "in/v.dpk",
                       fixtures::DpkBuild({{"se\\a.dwv", tone}, {"se\\b.dwv", tone},
                                           {"bgm\\c.dwv", tone}, {"note.txt", {'n'}}}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // "path kind"
  };
  const Case cases[] = {
      {{"--only", "SE/*"}, {"v_dpk/se/a.wav sound", "v_dpk/se/b.wav sound"}},
      {{"--only", "*.dwv", "--exclude", "se\\b*"}, {"v_dpk/se/a.wav sound", "v_dpk/bgm/c.wav sound"}},
      {{"--raw", "--only", "bgm\\*", "--only", "*.txt"},
       {"v_dpk/bgm/c.dwv member", "v_dpk/note.txt member"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"--list", "-o", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("in");
    const Result listed = Run(args);
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> outputs;
    for (const std::vector<std::string>& row : Rows(listed.out)) outputs.push_back(row[0] + " " + row[1]);
    EXPECT_EQ(outputs, c.outputs);
  }
  const Result missing = Run({"--list", "-o", "out", "in", "gone"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(Rows(missing.out).size(), 4u);
  const Result usage = Run({"--list", "--only", std::string(256, '?'), "in"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_FALSE(fs::exists(temp_.native() / "out"));
}
#endif

}  // namespace
}  // namespace norvane
