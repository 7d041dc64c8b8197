/*
 * These tests build small trees in a temporary folder, run DirectoryListing over them and compare
 * the returned block, the result code and the reported messages. List makes the call, with Record
 * collecting messages, and unpacks the block into strings before freeing it. Expected builds the
 * matching list from UTF-8 names, so most tests check content and order in one comparison. The
 * last test makes the allocations of a run fail one after another, until a run gets through
 * untouched.
 */
#include "job/directory_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "support/test_support.h"
#ifndef _WIN32
#include "support/deep_folders.h"
#endif

namespace norvane {
namespace {

namespace fs = std::filesystem;

// A path from a UTF-8 text (a std::string path is in the system's code page
// on Windows).
fs::path U8(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

struct Listed {
  int result = 0;
  std::vector<std::string> texts;     // the path array's texts, Shift-JIS
  std::vector<std::string> messages;  // what the error callback received, UTF-8
};

// The user pointer must be the Listed of the running call, since it is dereferenced without a
// check.
void Record(void* user, const char* message) {
  static_cast<Listed*>(user)->messages.push_back(test::Utf8(message));
}

Listed List(const std::string& root, const char* patterns, int32_t depth) {
  Listed listed;
  // Starts as a non-null junk value, so the null check after a failed call proves that the call
  // cleared the pointer itself.
  char* array = reinterpret_cast<char*>(1);
  listed.result = DirectoryListing(&array, root.c_str(), patterns, depth, Record, &listed);
  if (listed.result == 0) {
    EXPECT_EQ(array, nullptr);
    return listed;
  }
  // The block is a run of terminated texts closed by an empty one, so the step is the text's
  // length plus its terminator. The texts are copied out because the block is freed right after.
  for (const char* p = array; *p != '\0'; p += std::strlen(p) + 1) listed.texts.emplace_back(p);
  MemFree(array);
  return listed;
}

// Root, entries (as Shift-JIS texts with '\').
std::vector<std::string> Expected(const std::string& root, const std::vector<std::string>& utf8) {
  // The root comes first, and the entries after it are relative to it, not full paths.
  std::vector<std::string> texts = {root};
  for (const std::string& entry : utf8) texts.push_back(test::SjisPath(entry));
  return texts;
}

class DirectoryListingTest : public ::testing::Test {
 protected:
  void Touch(const std::string& utf8Relative) {
    test::WriteFileBytes(temp_.native() / U8(utf8Relative), {1});
  }
  std::string Root() const { return temp_.sjis(); }
  std::string RootWithoutBackslash() const {
    std::string root = temp_.sjis();
    root.pop_back();
    return root;
  }

  test::TempFolder temp_{"norvane-listing"};
};

TEST_F(DirectoryListingTest, ListsBreadthFirstWithRootFilesFirst) {
  Touch("z.bin");
  Touch("a/a1.bin");
  Touch("a/deep/d.bin");
  Touch("b/b1.bin");
  Touch("b/b2.bin");
  fs::create_directories(temp_ / "old.data");
  Touch("old.data/o.bin");
  // a/deep/d.bin comes last although "a" sorts first: both other first-level folders are finished
  // before the second level starts.
  const std::vector<std::string> all = {"z.bin",    "a/a1.bin",       "b/b1.bin",
                                        "b/b2.bin", "old.data/o.bin", "a/deep/d.bin"};
  const Listed listed = List(Root(), "*", -1);
  ASSERT_EQ(listed.result, 1);
  EXPECT_EQ(listed.texts, Expected(Root(), all));
  EXPECT_TRUE(listed.messages.empty());
  // Without the trailing backslash the block is the same.
  EXPECT_EQ(List(RootWithoutBackslash(), "*", -1).texts, listed.texts);
}

// Enough folders and files that every list grows several times: the order
// stays breadth first, each folder's files by pattern piece, then by name.
TEST_F(DirectoryListingTest, ManyFoldersAndFilesKeepTheirOrder) {
  // Zero padding to two digits makes name order equal number order, so f10 does not sort before
  // f02.
  const auto numbered = [](const char* stem, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%02d", stem, i);
    return std::string(text);
  };
  std::vector<std::string> rootFiles, firstLevel, secondLevel;
  // The x files are expected before the f files, against name order, because "*.txt" is the first
  // pattern piece.
  for (int i = 0; i < 5; ++i) rootFiles.push_back(numbered("x", i) + ".txt");
  for (int i = 0; i < 20; ++i) rootFiles.push_back(numbered("f", i) + ".bin");
  for (int d = 0; d < 40; ++d) {
    for (int g = 0; g < 3; ++g) firstLevel.push_back(numbered("d", d) + "/" + numbered("g", g) + ".bin");
    if (d < 10) secondLevel.push_back(numbered("d", d) + "/s/h.bin");
  }
  // Made in another order than the listing's.
  for (auto list : {&secondLevel, &firstLevel, &rootFiles}) {
    // Creating the files backwards keeps a listing that merely follows creation order from
    // passing.
    for (auto it = list->rbegin(); it != list->rend(); ++it) Touch(*it);
  }
  std::vector<std::string> all = rootFiles;
  all.insert(all.end(), firstLevel.begin(), firstLevel.end());
  all.insert(all.end(), secondLevel.begin(), secondLevel.end());
  // The final "*" matches every file again, so a file listed once per matching piece would
  // lengthen the result beyond the 155 expected entries and the root.
  const Listed listed = List(Root(), "*.txt;*.bin;*", -1);
  ASSERT_EQ(listed.result, 1);
  EXPECT_EQ(listed.texts, Expected(Root(), all));
  EXPECT_TRUE(listed.messages.empty());
}

TEST_F(DirectoryListingTest, DepthLimitsTheLevels) {
  Touch("r.bin");
  Touch("a/a1.bin");
  Touch("a/deep/d.bin");
  // Depth counts the folder levels below the root: 0 takes the root's own files, 1 adds a/, 2 adds
  // a/deep/. A depth of -1 sets no limit, which equals 2 in this tree.
  EXPECT_EQ(List(Root(), "*", 0).texts, Expected(Root(), {"r.bin"}));
  EXPECT_EQ(List(Root(), "*", 1).texts, Expected(Root(), {"r.bin", "a/a1.bin"}));
  EXPECT_EQ(List(Root(), "*", 2).texts, Expected(Root(), {"r.bin", "a/a1.bin", "a/deep/d.bin"}));
  EXPECT_EQ(List(Root(), "*", -1).texts, List(Root(), "*", 2).texts);
}

TEST_F(DirectoryListingTest, FilesOnlyInSubfoldersNeedDepth) {
  Touch("sub/x.aos");
  EXPECT_EQ(List(Root(), "*", -1).texts, Expected(Root(), {"sub/x.aos"}));
  // A listing that matches no file counts as a failure with a message, not as a success holding
  // only the root.
  const Listed shallow = List(Root(), "*", 0);
  EXPECT_EQ(shallow.result, 0);
  EXPECT_EQ(shallow.messages,
            std::vector<std::string>{"ファイルが見つかりません(ディレクトリリスティング)"});
}

TEST_F(DirectoryListingTest, PatternPiecesListEachFileOnce) {
  Touch("x.aos");
  Touch("y.AOS");
  Touch("z.dpk");
  Touch("w.txt");
  // Matching ignores case, so the first piece already takes both files and the second adds
  // nothing.
  EXPECT_EQ(List(Root(), "*.aos;*.AOS", 0).texts, Expected(Root(), {"x.aos", "y.AOS"}));
  // The empty piece between the semicolons is skipped. Files follow the order of the pieces, which
  // puts z.dpk first.
  EXPECT_EQ(List(Root(), "*.dpk;;*.aos", 0).texts, Expected(Root(), {"z.dpk", "x.aos", "y.AOS"}));
  // No valid piece: "*" is used.
  EXPECT_EQ(List(Root(), "..;\\x", 0).texts.size(), 5u);
  // A null pattern also means "*". The five texts are the root and the four files.
  EXPECT_EQ(List(Root(), nullptr, 0).texts.size(), 5u);
}

#ifndef _WIN32
// Links to folders are not entered, so links back up the tree cannot make
// the walk endless; a link to a file is listed like the file.
TEST_F(DirectoryListingTest, LinksToFoldersAreNotEntered) {
  Touch("d/a.bin");
  Touch("other/o.bin");
  fs::create_directory_symlink(".", temp_.native() / "d" / "loop");
  fs::create_directory_symlink("..", temp_.native() / "d" / "up");
  // If this link were entered, o.bin would be listed a second time as d/elsewhere/o.bin.
  fs::create_directory_symlink("../other", temp_.native() / "d" / "elsewhere");
  fs::create_symlink("a.bin", temp_.native() / "d" / "b.bin");
  EXPECT_EQ(List(Root(), "*", -1).texts, Expected(Root(), {"d/a.bin", "d/b.bin", "other/o.bin"}));
}

// A subfolder that cannot be listed (its path is longer than the system
// lets a listing name) is named, once, and everything else is listed; the
// root's own failure still ends the listing (FailuresReportOneMessage).
TEST_F(DirectoryListingTest, AnUnlistableSubfolderIsNamedAndTheRestListed) {
  Touch("a.bin");
  Touch("ok/b.bin");
  Touch("zz/c.bin");
  const test::TooDeepFolder deep(temp_.native() / "deep", std::string(200, 'x'));
  const std::vector<std::string>& chain = deep.chain();
  ASSERT_GE(chain.size(), 2u);
  std::string unlistable = "deep/" + chain.back();
  // The message shows the path with backslashes. Root() already ends in one, so the two parts join
  // without another.
  std::replace(unlistable.begin(), unlistable.end(), '/', '\\');

  const Listed listed = List(Root(), "*", -1);
  ASSERT_EQ(listed.result, 1);
  EXPECT_EQ(listed.texts, Expected(Root(), {"a.bin", "ok/b.bin", "zz/c.bin"}));
  EXPECT_EQ(listed.messages,
            std::vector<std::string>{"フォルダが開けませんでした(ディレクトリリスティング)(" +
                                     test::Utf8(Root()) + unlistable + ")"});
  // Not entered, not named.
  const Listed flat = List(Root(), "*", 0);
  EXPECT_EQ(flat.texts, Expected(Root(), {"a.bin"}));
  EXPECT_TRUE(flat.messages.empty());
}

TEST_F(DirectoryListingTest, NamesThatDifferOnlyInCaseAreTwoFiles) {
  Touch("Case.bin");
  Touch("case.bin");
  // The root and two files. Case is ignored when matching patterns, but not when deciding whether
  // a file has already been listed.
  EXPECT_EQ(List(Root(), "*", 0).texts.size(), 3u);
}
#endif

TEST_F(DirectoryListingTest, RootEndingInA5cTrailByte) {
  Touch("表/x.bin");
  // The last byte of this character equals a backslash. A check of that byte alone would take the
  // root as already terminated, so the expected root has a real separator added.
  const std::string root = Root() + test::Sjis("表");  // 0x95 0x5C, no separator after it
  const Listed listed = List(root, "*", -1);
  ASSERT_EQ(listed.result, 1);
  EXPECT_EQ(listed.texts, (std::vector<std::string>{root + "\\", "x.bin"}));
}

TEST_F(DirectoryListingTest, NonShiftJisNamesAreListed) {
  Touch("Müller_한글/ü.bin");
  const Listed listed = List(Root(), "*", -1);
  ASSERT_EQ(listed.result, 1);
  ASSERT_EQ(listed.texts.size(), 2u);
  // Shift-JIS has no ü or Hangul, so the test checks that root and entry together convert back to
  // the native path, not what their bytes are.
  EXPECT_EQ(test::NativePath(listed.texts[0] + listed.texts[1]),
            temp_.native() / U8("Müller_한글/ü.bin"));
}

TEST_F(DirectoryListingTest, FailuresReportOneMessage) {
  // An empty root, an existing folder with no files, and a folder that does not exist each have
  // their own message.
  const struct {
    std::string root;
    const char* message;
  } cases[] = {
      {"", "ディレクトリの指定が異常です(ディレクトリリスティング呼び出し)"},
      {Root(), "ファイルが見つかりません(ディレクトリリスティング)"},
      {Root() + "missing\\",
       "FindFirstFileでINVALID_HANDLE_VALUEが返った後の\r\nGetLastErrorがERROR_FILE_NOT_FOUND以外"
       "(ディレクトリリスティング)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Listed listed = List(c.root, "*", -1);
    EXPECT_EQ(listed.result, 0);
    EXPECT_EQ(listed.messages, std::vector<std::string>{c.message});
  }
}

TEST_F(DirectoryListingTest, MissingArguments) {
  Touch("x.bin");
  // Record would write through the null user pointer, so this call must return 0 without reporting
  // anything.
  EXPECT_EQ(DirectoryListing(nullptr, Root().c_str(), "*", -1, Record, nullptr), 0);
  char* array = nullptr;
  EXPECT_EQ(DirectoryListing(&array, nullptr, "*", -1, nullptr, nullptr), 0);
  EXPECT_EQ(array, nullptr);
  // Without a callback the messages are dropped, and the listing still runs.
  ASSERT_EQ(DirectoryListing(&array, Root().c_str(), "*", -1, nullptr, nullptr), 1);
  MemFree(array);
}

TEST_F(DirectoryListingTest, EveryFailedAllocationReportsOneMessage) {
  Touch("r.bin");
  Touch("a/a1.bin");
  Touch("a/b/c.bin");
  // Run n has its nth allocation fail. Once a run makes fewer than n allocations the failure was
  // never reached, so that run must succeed with the root and three files, and the loop ends.
  for (uint64_t n = 1;; ++n) {
    MemSeamFailAt(n);
    const Listed listed = List(RootWithoutBackslash(), "*;*.bin", -1);
    const uint64_t made = MemSeamCount();
    // Zero switches the failure off before the checks, which may allocate too. The count is read
    // first.
    MemSeamFailAt(0);
    if (made < n) {
      EXPECT_EQ(listed.result, 1);
      EXPECT_EQ(listed.texts.size(), 4u);
      break;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(listed.result, 0);
    ASSERT_EQ(listed.messages.size(), 1u);
    // The closing bracket is left out of the search so that the longer suffix, used for an empty
    // root above, would match as well.
    EXPECT_NE(listed.messages[0].find("(ディレクトリリスティング"), std::string::npos);
  }
}

}  // namespace
}  // namespace norvane
