#include "output/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/memory.h"
#include "core/path_manager.h"
#include "core/stream.h"
#include "support/test_support.h"

namespace norvane {
namespace {

namespace fs = std::filesystem;

// A path from a UTF-8 text (a std::string path is in the system's code page
// on Windows).
fs::path U8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// A PathManager rooted in a fresh temporary folder, with "convert" pushed.
class OutputPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PathManagerInit(&manager_), 1);
    ASSERT_EQ(PathManagerSetRoot(&manager_, temp_.sjis().c_str()), 1);
    ASSERT_EQ(PathManagerPushRelativeDir(&manager_, "convert"), 1);
  }
  void TearDown() override { PathManagerRelease(&manager_); }

  // The name an output of name would get, relative to the root
  // ('\'-separated), or "<none>"; the output is begun and discarded.
  std::string Build(const std::string& name, const char* extension) {
    return Build(&manager_, name.c_str(), extension);
  }
  std::string Build(PathManager* manager, const char* name, const char* extension) {
    StreamHolder stream(FileStreamCreate());
    OutputFile file;
    if (stream == nullptr || !OutputFileBegin(&file, manager, name, extension, stream.get())) {
      return "<none>";
    }
    return Relative(TextDuplicate(OutputFilePath(&file)));
  }
  std::string Relative(char* built) {
    if (built == nullptr) return "<none>";
    TextHolder holder(built);
    const std::string full(built);
    const std::string root = temp_.sjis();
    if (full.compare(0, root.size(), root) != 0) return "<outside> " + full;
    return full.substr(root.size());
  }
  void Touch(const std::string& utf8Relative) {
    test::WriteFileBytes(temp_.native() / U8(utf8Relative), {1});
  }

  test::TempFolder temp_{"norvane-output-path"};
  PathManager manager_{};
};

TEST_F(OutputPathTest, TakenNamesGetUnderscoresThenANumberedFolder) {
  std::string taken = "b.bmp";
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Build("sub\\b.abm", ".bmp"), "convert\\sub\\" + std::string(k, '_') + "b.bmp");
    Touch("convert/sub/" + std::string(k, '_') + "b.bmp");
  }
  EXPECT_EQ(Build("sub\\b.abm", ".bmp"), "convert01\\sub\\b.bmp");
  Touch("convert01/sub/b.bmp");
  EXPECT_EQ(Build("sub\\b.abm", ".bmp"), "convert01\\sub\\_b.bmp");
  // A folder of the name is taken as well.
  fs::create_directories(temp_ / "convert01/sub/_b.bmp");
  EXPECT_EQ(Build("sub\\b.abm", ".bmp"), "convert01\\sub\\__b.bmp");
}

TEST_F(OutputPathTest, AFileInTheWayOfAFolderMovesToTheNextNumber) {
  Touch("convert");
  EXPECT_EQ(Build("x.bin", nullptr), "convert01\\x.bin");
  fs::remove_all(temp_ / "convert01");
  for (int n = 1; n < 100; ++n) {
    char name[16];
    std::snprintf(name, sizeof(name), "convert%02d", n);
    Touch(name);
  }
  EXPECT_EQ(Build("x.bin", nullptr), "<none>");
}

TEST_F(OutputPathTest, NamesStayBelowTheirFolder) {
  const struct {
    const char* name;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"..\\..\\evil.txt", nullptr, "convert\\evil.txt"},
      // '/' is a separator for the system too.
      {"../../evil.txt", nullptr, "convert\\evil.txt"},
      {"a\\.\\b\\..\\c.bin", nullptr, "convert\\a\\c.bin"},
      {"noext", ".png", "convert\\noext.png"},
      {"keep.ogg", nullptr, "convert\\keep.ogg"},
      {"my.dir\\pic.abm", ".bmp", "convert\\my.dir\\pic.bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Build(c.name, c.extension), c.expected);
  }
}

TEST_F(OutputPathTest, TheAdditionalPathGoesBetweenFolderAndName) {
  ASSERT_EQ(PathManagerPushJoinedAdditionalPath(&manager_, "outer.dpk"), 1);
  ASSERT_EQ(PathManagerPushJoinedAdditionalPath(&manager_, "inner.dpk"), 1);
  EXPECT_EQ(Build("x.dbm", ".bmp"), "convert\\outer_dpk\\inner_dpk\\x.bmp");
  Touch("convert/outer_dpk/inner_dpk/x.bmp");
  EXPECT_EQ(Build("x.dbm", ".bmp"), "convert\\outer_dpk\\inner_dpk\\_x.bmp");
}

TEST_F(OutputPathTest, ANonShiftJisRootWorks) {
  test::TempFolder other("norvane-Müller_한글");
  ASSERT_EQ(PathManagerSetRoot(&manager_, other.sjis().c_str()), 1);
  StreamHolder stream(FileStreamCreate());
  OutputFile file;
  ASSERT_EQ(OutputFileBegin(&file, &manager_, "x.bin", nullptr, stream.get()), 1);
  EXPECT_EQ(test::NativePath(OutputFilePath(&file)), other.native() / "convert" / "x.bin");
  EXPECT_TRUE(fs::is_directory(other / "convert"));
}

TEST_F(OutputPathTest, MissingPartsGiveNone) {
  EXPECT_EQ(Build("x", nullptr), "convert\\x");
  EXPECT_EQ(Build(&manager_, nullptr, nullptr), "<none>");
  EXPECT_EQ(Build(nullptr, "x", nullptr), "<none>");
  PathManagerClearRelativeDirs(&manager_);
  EXPECT_EQ(Build("x", nullptr), "<none>");

  PathManager bare{};
  ASSERT_EQ(PathManagerInit(&bare), 1);
  ASSERT_EQ(PathManagerPushRelativeDir(&bare, "convert"), 1);
  EXPECT_EQ(Build(&bare, "x", nullptr), "<none>");  // no root
  PathManagerRelease(&bare);
  EXPECT_TRUE(fs::is_empty(temp_.native()));
}

// A failure may cost a candidate or the whole begin, and leaves nothing.
TEST_F(OutputPathTest, EveryFailedAllocationLeavesNothing) {
  StreamHolder stream(FileStreamCreate());
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    OutputFile file;
    MemSeamFailAt(n);
    const int begun = OutputFileBegin(&file, &manager_, "sub\\b.abm", ".bmp", stream.get());
    const uint64_t made = MemSeamCount();
    MemSeamFailAt(0);
    if (made < n) {
      EXPECT_EQ(begun, 1);
      break;
    }
    OutputFileDiscard(&file);
    EXPECT_TRUE(fs::is_empty(temp_.native()));
  }
}

// ---- OutputFile: the file itself ----

class OutputFileTest : public OutputPathTest {
 protected:
  std::vector<uint8_t> Read(const std::string& utf8Relative) {
    return test::ReadFileBytes(temp_.native() / U8(utf8Relative));
  }
  void Write(const std::string& text) {
    ASSERT_EQ(StreamWriteExact(stream_.get(), text.data(), static_cast<uint32_t>(text.size())), 1);
  }
  StreamHolder stream_{FileStreamCreate()};
};

// While it is written the output has only its temporary name, a hidden one
// beside the final; the final name appears with the complete file.
TEST_F(OutputFileTest, WrittenUnderATemporaryNameThenMovedIntoPlace) {
  OutputFile file;
  ASSERT_EQ(OutputFileBegin(&file, &manager_, "sub\\b.abm", ".bmp", stream_.get()), 1);
  EXPECT_EQ(Relative(TextDuplicate(OutputFilePath(&file))), "convert\\sub\\b.bmp");
  Write("abc");
  EXPECT_EQ(test::ListTree(temp_.native()),
            std::vector<std::string>{"convert/sub/.b.bmp.norvane-tmp"});
  ASSERT_EQ(OutputFileCommit(&file), 1);
  EXPECT_EQ(OutputFileNameMoved(&file), 0);
  EXPECT_EQ(test::ListTree(temp_.native()), std::vector<std::string>{"convert/sub/b.bmp"});
  EXPECT_EQ(Read("convert/sub/b.bmp"), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

// A temporary name that is taken, by another run's file or by a member of
// that name, is never reused either.
TEST_F(OutputFileTest, ATakenTemporaryNameMovesOn) {
  Touch("convert/.x.bin.norvane-tmp");
  OutputFile file;
  ASSERT_EQ(OutputFileBegin(&file, &manager_, "x.bin", nullptr, stream_.get()), 1);
  Write("new");
  ASSERT_EQ(OutputFileCommit(&file), 1);
  EXPECT_EQ(test::ListTree(temp_.native()),
            (std::vector<std::string>{"convert/.x.bin.norvane-tmp", "convert/x.bin"}));
  EXPECT_EQ(Read("convert/.x.bin.norvane-tmp"), std::vector<uint8_t>{1});
}

// A name that another run takes while the file is written moves the file on
// as the naming rule does: underscores, then the next numbered folder.
TEST_F(OutputFileTest, ANameTakenMeanwhileMovesOn) {
  OutputFile first;
  ASSERT_EQ(OutputFileBegin(&first, &manager_, "x.bin", nullptr, stream_.get()), 1);
  Write("one");
  Touch("convert/x.bin");
  ASSERT_EQ(OutputFileCommit(&first), 1);
  EXPECT_EQ(OutputFileNameMoved(&first), 1);
  EXPECT_EQ(Relative(TextDuplicate(OutputFilePath(&first))), "convert\\_x.bin");
  EXPECT_EQ(Read("convert/x.bin"), std::vector<uint8_t>{1});

  OutputFile second;
  ASSERT_EQ(OutputFileBegin(&second, &manager_, "x.bin", nullptr, stream_.get()), 1);
  Write("two");
  for (int k = 2; k < 10; ++k) Touch("convert/" + std::string(k, '_') + "x.bin");
  ASSERT_EQ(OutputFileCommit(&second), 1);
  EXPECT_EQ(Relative(TextDuplicate(OutputFilePath(&second))), "convert01\\x.bin");
  EXPECT_EQ(Read("convert01/x.bin"), (std::vector<uint8_t>{'t', 'w', 'o'}));
  EXPECT_EQ(Read("convert/_x.bin"), (std::vector<uint8_t>{'o', 'n', 'e'}));
}

// A discarded output takes its temporary file and the folders it made with
// it, and only those: a folder that was there, or holds another file, stays.
TEST_F(OutputFileTest, DiscardLeavesOnlyWhatWasThere) {
  fs::create_directories(temp_ / "convert/kept");
  {
    OutputFile file;
    ASSERT_EQ(OutputFileBegin(&file, &manager_, "kept\\new\\deeper\\x.bin", nullptr, stream_.get()), 1);
    Write("partial");
  }  // destroyed without a commit
  EXPECT_TRUE(fs::is_directory(temp_ / "convert/kept"));
  EXPECT_FALSE(fs::exists(temp_ / "convert/kept/new"));
  EXPECT_TRUE(test::ListTree(temp_.native()).empty());

  OutputFile file;
  ASSERT_EQ(OutputFileBegin(&file, &manager_, "a\\x.bin", nullptr, stream_.get()), 1);
  Touch("convert/a/other.bin");
  OutputFileDiscard(&file);
  EXPECT_EQ(test::ListTree(temp_.native()), std::vector<std::string>{"convert/a/other.bin"});
  EXPECT_EQ(OutputFilePath(&file), nullptr);
}

#ifndef _WIN32
// A name the file system cannot hold even without underscores fails at
// once, before any numbered folder is made. (Wine answers a look at a name
// too long with "not found", as if it were free.)
TEST_F(OutputPathTest, ARefusedNameStopsTheFolderLoop) {
  EXPECT_EQ(Build("sub\\" + std::string(300, 'n'), nullptr), "<none>");
  EXPECT_TRUE(fs::is_empty(temp_.native()));
}

// The path builder treats links as the writer does: taken, never followed.
TEST_F(OutputPathTest, LinksAreTakenNames) {
  test::TempFolder outside("norvane-output-path-outside");
  fs::create_directories(temp_ / "convert");
  fs::create_symlink(outside / "missing", temp_ / "convert/x.bin");
  EXPECT_EQ(Build("x.bin", nullptr), "convert\\_x.bin");
  fs::create_symlink(outside.native(), temp_ / "convert/sub");
  EXPECT_EQ(Build("sub\\y.bin", nullptr), "convert01\\sub\\y.bin");
  EXPECT_TRUE(fs::is_empty(outside.native()));
}
#endif

}  // namespace
}  // namespace norvane
