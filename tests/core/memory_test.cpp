#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace norvane {
namespace {

TEST(Memory, AllocatesZeroAndFreesNone) {
  void* block = MemAlloc(0);
  ASSERT_NE(block, nullptr);
  MemFree(block);
  MemFree(nullptr);
  void* grown = MemRealloc(nullptr, 0);
  ASSERT_NE(grown, nullptr);
  MemFree(grown);
}

TEST(Memory, MoveHandlesOverlapBothWays) {
  char text[] = "abcdefgh";
  MemMove(text + 2, text, 5);
  EXPECT_STREQ(text, "ababcdeh");
  char other[] = "abcdefgh";
  MemMove(other, other + 3, 5);
  EXPECT_STREQ(other, "defghfgh");
}

TEST(Memory, SeamFailsTheNthAllocationOnly) {
  MemSeamFailAt(2);
  void* first = MemAlloc(8);
  void* second = MemAlloc(8);
  void* third = MemAlloc(8);
  MemSeamFailAt(0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  MemFree(first);
  MemFree(third);
}

TEST(Memory, FailedReallocKeepsTheOldBlock) {
  auto* block = static_cast<char*>(MemAlloc(4));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abc", 4);
  MemSeamFailAt(1);
  void* grown = MemRealloc(block, 1 << 20);
  MemSeamFailAt(0);
  EXPECT_EQ(grown, nullptr);
  EXPECT_STREQ(block, "abc");
  MemFree(block);
}

}  // namespace
}  // namespace norvane
