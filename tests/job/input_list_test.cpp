#include "job/input_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "support/test_support.h"

namespace norvane {
namespace {

// A selection buffer: each text followed by a zero, then one more zero.
std::string Buffer(const std::vector<std::string>& texts) {
  std::string buffer;
  // The zero is appended as a char; a "\0" literal would count as an empty string and add nothing.
  for (const std::string& text : texts) buffer += text + '\0';
  buffer += '\0';
  return buffer;
}

std::string FullPath(const InputList& list, uint32_t i) {
  TextHolder path(InputListFullPath(&list, i));
  return path != nullptr ? std::string(path.get()) : std::string("<none>");
}

struct ParseCase {
  const char* label;
  std::vector<std::string> texts;
  std::string base;
  std::vector<std::string> names;
};

TEST(InputListTest, ParsesBothFormsOfTheSelectionBuffer) {
  // 0x5C is also the code of the backslash, so a byte-wise search for the last separator would cut
  // this character in half.
  const std::string hyo = test::Sjis("表");  // second byte 0x5C
  const std::vector<ParseCase> cases = {
      {"folder form", {"C:\\in", "a.aos", "b.dpk"}, "C:\\in\\", {"a.aos", "b.dpk"}},
      {"folder form, trailing backslash", {"C:\\in\\", "a.aos"}, "C:\\in\\", {"a.aos"}},
      {"folder form from the listing", {"C:\\in\\", "sub\\c.dwv"}, "C:\\in\\", {"sub\\c.dwv"}},
      {"folder ending in a 0x5C trail byte",
       {"C:\\" + hyo, "a.aos"},
       "C:\\" + hyo + "\\",
       {"a.aos"}},
      {"single form", {"C:\\in\\x.abm"}, "C:\\in\\", {"x.abm"}},
      {"single form without a folder", {"x.abm"}, "", {"x.abm"}},
      {"single form, name after a 0x5C trail byte",
       {"C:\\" + hyo + "x.abm"},
       "C:\\",
       {hyo + "x.abm"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    InputList list;
    InputListInit(&list);
    const std::string buffer = Buffer(c.texts);
    ASSERT_EQ(InputListParse(&list, buffer.c_str()), 1);
    ASSERT_EQ(InputListCount(&list), c.names.size());
    EXPECT_EQ(std::string(list.baseFolder.get()), c.base);
    EXPECT_EQ(InputListBaseLength(&list), static_cast<int64_t>(c.base.size()));
    for (uint32_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(std::string(list.names[i].get()), c.names[i]);
      EXPECT_EQ(FullPath(list, i), c.base + c.names[i]);
    }
    EXPECT_EQ(FullPath(list, InputListCount(&list)), "<none>");
    InputListRelease(&list);
    EXPECT_EQ(InputListCount(&list), 0u);
    EXPECT_EQ(InputListBaseLength(&list), -1);
  }
}

TEST(InputListTest, ReparsingReplacesTheOldList) {
  InputList list;
  InputListInit(&list);
  // Each temporary buffer dies at the end of its statement, so the path read below has to come
  // from the list's own copies.
  ASSERT_EQ(InputListParse(&list, Buffer({"C:\\in", "a", "b", "c"}).c_str()), 1);
  ASSERT_EQ(InputListParse(&list, Buffer({"D:\\x.abm"}).c_str()), 1);
  EXPECT_EQ(InputListCount(&list), 1u);
  EXPECT_EQ(FullPath(list, 0), "D:\\x.abm");
  InputListRelease(&list);
}

TEST(InputListTest, RefusesNoneArguments) {
  InputList list;
  InputListInit(&list);
  EXPECT_EQ(InputListParse(&list, nullptr), 0);
  EXPECT_EQ(InputListParse(nullptr, "x\0"), 0);
  EXPECT_EQ(InputListCount(nullptr), 0u);
  EXPECT_EQ(InputListBaseLength(nullptr), -1);
  EXPECT_EQ(InputListFullPath(nullptr, 0), nullptr);
  EXPECT_EQ(InputListFullPath(&list, 0), nullptr);
}

TEST(InputListTest, EveryFailedAllocationLeavesAnEmptyList) {
  const std::string buffer = Buffer({"C:\\in", "a.aos", "b.dpk", "c.dwv"});
  // Round n makes the n-th allocation fail. If a parse needs five, rounds 1 to 5 fail and round 6
  // never reaches its failure, which ends the loop.
  for (uint64_t n = 1;; ++n) {
    InputList list;
    InputListInit(&list);
    MemSeamFailAt(n);
    const int result = InputListParse(&list, buffer.c_str());
    const uint64_t made = MemSeamCount();
    MemSeamFailAt(0);
    if (made < n) {
      EXPECT_EQ(result, 1);
      InputListRelease(&list);
      break;
    }
    SCOPED_TRACE(n);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(InputListCount(&list), 0u);
    EXPECT_EQ(list.baseFolder, nullptr);
    InputListRelease(&list);
  }
}

}  // namespace
}  // namespace norvane
