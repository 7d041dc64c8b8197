/*
 * Runs the output path builder against real folders, because its answer depends on what is already
 * on disk. The fixture gives each test a fresh temporary root with one relative folder; Build asks
 * for a path and cuts the root off, and Touch creates a file that occupies a name. A build creates
 * folders but no file, so a test must Touch a name before the next call will move on to another
 * one.
 */
#include "job/output_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/memory.h"
#include "core/path_manager.h"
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

  // The built path relative to the root ('\'-separated), or "<none>".
  std::string Build(const std::string& name, const char* extension) {
    return Relative(PathManagerBuildOutputPath(&manager_, name.c_str(), extension));
  }
  // Takes ownership of built: the holder frees it on return, so a caller must not use the pointer
  // afterwards.
  std::string Relative(char* built) {
    if (built == nullptr) return "<none>";
    TextHolder holder(built);
    const std::string full(built);
    const std::string root = temp_.sjis();
    // A path that does not start with the root comes back marked, so it cannot match an expected
    // value by chance.
    if (full.compare(0, root.size(), root) != 0) return "<outside> " + full;
    return full.substr(root.size());
  }
  void Touch(const std::string& utf8Relative) {
    test::WriteFileBytes(temp_.native() / U8(utf8Relative), {1});
  }

  test::TempFolder temp_{"norvane-output-path"};
  PathManager manager_{};
};

TEST_F(OutputPathTest, CreatesTheFoldersButLeavesNoFile) {
  EXPECT_EQ(Build("sub\\b.abm", ".bmp"), "convert\\sub\\b.bmp");
  EXPECT_TRUE(fs::is_directory(temp_ / "convert/sub"));
  EXPECT_FALSE(fs::exists(temp_ / "convert/sub/b.bmp"));
}

TEST_F(OutputPathTest, TakenNamesGetUnderscoresThenANumberedFolder) {
  std::string taken = "b.bmp";
  for (int k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Build("sub\\b.abm", ".bmp"), "convert\\sub\\" + std::string(k, '_') + "b.bmp");
    Touch("convert/sub/" + std::string(k, '_') + "b.bmp");
  }
  // Ten names are taken now, from b.bmp to the one with nine underscores. The search goes on in
  // the next numbered folder, where the underscores start again from none.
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
  // The build above created convert01 as a folder; it has to go before a file can take that name.
  fs::remove_all(temp_ / "convert01");
  for (int n = 1; n < 100; ++n) {
    char name[16];
    std::snprintf(name, sizeof(name), "convert%02d", n);
    Touch(name);
  }
  // With convert and convert01 to convert99 all blocked by files, the search ends in null instead
  // of going on to a three-digit number.
  EXPECT_EQ(Build("x.bin", nullptr), "<none>");
}

TEST_F(OutputPathTest, NamesStayBelowTheirFolder) {
  // A ".." takes back one folder of the name itself and has no effect once none is left:
  // a\.\b\..\c.bin loses b and becomes a\c.bin. A given extension replaces what follows the last
  // dot of the file name, so the dot in my.dir is left alone; a null one keeps the name as it is.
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
  // The second push nests below the first, and the dots of both turn into underscores in the
  // folder names.
  ASSERT_EQ(PathManagerPushJoinedAdditionalPath(&manager_, "outer.dpk"), 1);
  ASSERT_EQ(PathManagerPushJoinedAdditionalPath(&manager_, "inner.dpk"), 1);
  EXPECT_EQ(Build("x.dbm", ".bmp"), "convert\\outer_dpk\\inner_dpk\\x.bmp");
  Touch("convert/outer_dpk/inner_dpk/x.bmp");
  EXPECT_EQ(Build("x.dbm", ".bmp"), "convert\\outer_dpk\\inner_dpk\\_x.bmp");
}

TEST_F(OutputPathTest, ANonShiftJisRootWorks) {
  test::TempFolder other("norvane-Müller_한글");
  ASSERT_EQ(PathManagerSetRoot(&manager_, other.sjis().c_str()), 1);
  TextHolder built(PathManagerBuildOutputPath(&manager_, "x.bin", nullptr));
  ASSERT_NE(built, nullptr);
  // The root holds characters that Shift-JIS lacks, so the built text is converted back and
  // compared as a native path.
  EXPECT_EQ(test::NativePath(built.get()), other.native() / "convert" / "x.bin");
  EXPECT_TRUE(fs::is_directory(other / "convert"));
}

TEST_F(OutputPathTest, NumberedNames) {
  // The number goes before the first dot of the file name, while the extension replaces the last
  // part: a.b.c with 7 and .bmp becomes a00007.b.bmp. Five digits are a minimum, so 123456 is
  // written in full.
  const struct {
    const char* name;
    int32_t number;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"a.b.c", 7, ".bmp", "convert\\a00007.b.bmp"},
      {nullptr, 12, ".bmp", "convert\\00012.bmp"},
      {"pic", 3, nullptr, "convert\\pic00003"},
      {"my.dir\\pic.abm", 3, nullptr, "convert\\my.dir\\pic00003.abm"},
      {"x", 123456, nullptr, "convert\\x123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(
        Relative(PathManagerBuildNumberedOutputPath(&manager_, c.name, c.number, c.extension)),
        c.expected);
  }
}

TEST_F(OutputPathTest, MissingPartsGiveNone) {
  EXPECT_EQ(Build("x", nullptr), "convert\\x");
  EXPECT_EQ(PathManagerBuildOutputPath(&manager_, nullptr, nullptr), nullptr);
  EXPECT_EQ(PathManagerBuildOutputPath(nullptr, "x", nullptr), nullptr);
  // The root is still set here but no relative folder is left; bare below is the opposite case, a
  // folder without a root.
  PathManagerClearRelativeDirs(&manager_);
  EXPECT_EQ(Build("x", nullptr), "<none>");

  PathManager bare{};
  ASSERT_EQ(PathManagerInit(&bare), 1);
  ASSERT_EQ(PathManagerPushRelativeDir(&bare, "convert"), 1);
  EXPECT_EQ(PathManagerBuildOutputPath(&bare, "x", nullptr), nullptr);  // no root
  PathManagerRelease(&bare);
}

TEST_F(OutputPathTest, EveryFailedAllocationGivesNone) {
  for (uint64_t n = 1;; ++n) {
    MemSeamFailAt(n);
    char* built = PathManagerBuildOutputPath(&manager_, "sub\\b.abm", ".bmp");
    const uint64_t made = MemSeamCount();
    MemSeamFailAt(0);
    // The holder takes the text before the loop can break, so it is freed on both ways out.
    TextHolder holder(built);
    if (made < n) {
      EXPECT_NE(built, nullptr);
      break;
    }
    SCOPED_TRACE(n);
    // A failure may cost a candidate or the whole call, never a file.
    if (built != nullptr) {
      EXPECT_FALSE(fs::exists(test::NativePath(built)));
    }
  }
  // The successful build has created convert\sub by now, so the zero stands for files, not
  // folders.
  EXPECT_EQ(test::ListTree(temp_.native()).size(), 0u);
}

}  // namespace
}  // namespace norvane
