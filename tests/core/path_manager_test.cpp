/*
 * Checks NormalizePath as a text function on its own, then a PathManager through its root, its
 * stack of relative directories and its stack of additional paths. The fixture sets up a new
 * manager for each test and releases it afterwards, so no pushed entry carries over. Names go in
 * as typed and come out as folder text, with dots turned into underscores and a closing backslash.
 * MemSeamFailAt(n) makes the n-th allocation from then on fail, and 0 switches that off.
 */
#include "core/path_manager.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"

namespace norvane {
namespace {

// Source and destination are the same memory here, so the cases also prove that normalising in
// place works. The result is cut at its ending zero, because the text may shrink while
// buffer.size() keeps the old length.
std::string Normalized(const std::string& source, int detectRoot) {
  std::string buffer = source;
  EXPECT_EQ(NormalizePath(buffer.data(), buffer.c_str(), detectRoot), 1);
  return std::string(buffer.c_str());
}

TEST(NormalizePath, NeverClimbsOut) {
  struct Case {
    const char* source;
    int detectRoot;
    const char* expected;
  };
  const Case cases[] = {
      {"a\\.\\b\\..\\c", 0, "a\\c"},
      {"..\\..\\x", 0, "x"},
      {"..\\..\\evil.txt", 0, "evil.txt"},
      {"C:\\..\\x", 1, "C:\\x"},
      {"C:\\a\\..\\..\\b\\", 1, "C:\\b\\"},
      {"\\\\srv\\share\\..\\x", 1, "\\\\srv\\share\\x"},
      {"a\\\\b", 0, "a\\\\b"},  // an empty component is kept
      {"a\\b\\..", 0, "a\\"},
      {".", 0, ""},
      // The second byte 0x5C of 0x95 0x5C is no separator.
      {"d\x95\x5C\\..\\e", 0, "e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Normalized(c.source, c.detectRoot), c.expected) << c.source;
  }
  char out[32];
  ASSERT_EQ(NormalizePath(out, "x\\..\\y", 0), 1);
  EXPECT_STREQ(out, "y");
  EXPECT_EQ(NormalizePath(nullptr, "x", 0), 0);
}

class PathManagerTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown still runs, so release must also accept
  // a manager whose init failed.
  void SetUp() override { ASSERT_EQ(PathManagerInit(&manager_), 1); }
  void TearDown() override { PathManagerRelease(&manager_); }
  PathManager manager_{};
};

TEST_F(PathManagerTest, StoredForms) {
  struct Case {
    const char* name;
    const char* stored;
  };
  const Case cases[] = {
      {"sub\\a.aos", "sub\\a_aos\\"},
      {"my.dir\\x.dpk", "my_dir\\x_dpk\\"},
      {"convert", "convert\\"},
      {"..\\..\\up.aos", "up_aos\\"},
      {"", ""},
      // 表 (0x95 0x5C) ends in a byte 0x5C that is no separator.
      {"\x95\x5C", "\x95\x5C\\"},
      // A lead byte with no trail byte must not take the appended '\' as one.
      {"ab\x81", "ab_\\"},
      {"a\x81.dpk", "a__dpk\\"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(PathManagerPushRelativeDir(&manager_, c.name), 1);
    EXPECT_STREQ(PathManagerRelativeDir(&manager_), c.stored) << c.name;
  }
}

TEST_F(PathManagerTest, JoinedAdditionalPaths) {
  EXPECT_EQ(PathManagerAdditionalPath(&manager_), nullptr);
  ASSERT_EQ(PathManagerPushJoinedAdditionalPath(&manager_, "outer.dpk"), 1);
  EXPECT_STREQ(PathManagerAdditionalPath(&manager_), "outer_dpk\\");
  // A joined push puts the current top in front of the new name, so a nested archive's folder lies
  // inside its parent's. Each entry holds the full text, and a pop simply uncovers the previous
  // one.
  ASSERT_EQ(PathManagerPushJoinedAdditionalPath(&manager_, "inner.dpk"), 1);
  EXPECT_STREQ(PathManagerAdditionalPath(&manager_), "outer_dpk\\inner_dpk\\");
  EXPECT_EQ(PathManagerAdditionalDepth(&manager_), 2u);
  ASSERT_EQ(PathManagerPushJoinedAdditionalPath(&manager_, "ab\x81"), 1);
  EXPECT_STREQ(PathManagerAdditionalPath(&manager_), "outer_dpk\\inner_dpk\\ab_\\");
  ASSERT_EQ(PathManagerPopAdditionalPath(&manager_), 1);
  ASSERT_EQ(PathManagerPopAdditionalPath(&manager_), 1);
  EXPECT_STREQ(PathManagerAdditionalPath(&manager_), "outer_dpk\\");
  PathManagerClearAdditionalPaths(&manager_);
  EXPECT_EQ(PathManagerAdditionalDepth(&manager_), 0u);
  EXPECT_EQ(PathManagerPopAdditionalPath(&manager_), 0);
  EXPECT_EQ(PathManagerPopRelativeDir(&manager_), 0);
}

TEST_F(PathManagerTest, RootGetsItsSlashAndNormalisation) {
  ASSERT_EQ(PathManagerSetRoot(&manager_, "C:\\tool\\x\\.."), 1);
  EXPECT_STREQ(PathManagerRoot(&manager_), "C:\\tool\\");
  // The manager's own root text is accepted as it is.
  ASSERT_EQ(PathManagerSetRoot(&manager_, PathManagerRoot(&manager_)), 1);
  EXPECT_STREQ(PathManagerRoot(&manager_), "C:\\tool\\");
  ASSERT_EQ(PathManagerSetRoot(&manager_, ""), 1);
  EXPECT_STREQ(PathManagerRoot(&manager_), "");
  ASSERT_EQ(PathManagerSetRoot(&manager_, "C:\\\x95\x5C"), 1);
  EXPECT_STREQ(PathManagerRoot(&manager_), "C:\\\x95\x5C\\");
}

TEST_F(PathManagerTest, StacksGrowPast256AndFailedPushesChangeNothing) {
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(PathManagerPushRelativeDir(&manager_, std::to_string(i).c_str()), 1);
  }
  EXPECT_STREQ(PathManagerRelativeDir(&manager_), "299\\");
  MemSeamFailAt(1);
  EXPECT_EQ(PathManagerPushRelativeDir(&manager_, "x"), 0);
  MemSeamFailAt(0);
  EXPECT_STREQ(PathManagerRelativeDir(&manager_), "299\\");
  // Exactly 300 pops succeed, which shows that the failed push left no entry behind.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(PathManagerPopRelativeDir(&manager_), 1);
  EXPECT_EQ(PathManagerPopRelativeDir(&manager_), 0);
}

TEST(PathManager, InitFailureLeavesNothing) {
  // Init makes at least two allocations; each of the first two fails in turn, and release then
  // runs on the half-built manager.
  for (uint64_t n = 1; n <= 2; ++n) {
    PathManager manager{};
    MemSeamFailAt(n);
    EXPECT_EQ(PathManagerInit(&manager), 0);
    MemSeamFailAt(0);
    PathManagerRelease(&manager);
  }
}

}  // namespace
}  // namespace norvane
