/*
 * Tests of the allocation layer and of the two owners built on it, MemVector for items and
 * MemBuffer for raw bytes. MemSeamFailAt(n) makes the nth allocation after the call fail, and 0
 * turns that off; the tests use it to reach the failure paths on purpose. The common rule is that
 * a failed growth or resize leaves the old contents valid, whereas a failed MemBuffer::Allocate
 * leaves nothing. MemSeamCount and MemSeamLiveBytes show how often memory was requested and
 * whether it was all given back.
 */
#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace norvane {
namespace {

// A request for zero bytes still gives a block, so callers can read null as failure without
// looking at the size.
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
  // Source and target share bytes 2 to 4. A plain forward copy would read bytes it had already
  // overwritten; the right result is "ab", then "abcde", then the untouched "h".
  MemMove(text + 2, text, 5);
  EXPECT_STREQ(text, "ababcdeh");
  char other[] = "abcdefgh";
  MemMove(other, other + 3, 5);
  EXPECT_STREQ(other, "defghfgh");
}

TEST(Memory, SeamFailsTheNthAllocationOnly) {
  // Only the second request fails. The third succeeds again, so a test can check recovery without
  // disarming first.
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
  // A failed reallocation does not free its input, so the caller still owns the old block.
  MemFree(block);
}

// ---- MemVector and MemBuffer ----

TextHolder Text(const std::string& text) { return TextHolder(TextDuplicate(text.c_str())); }

TEST(MemVector, GrowsByDoublingAndKeepsItsItemsInOrder) {
  MemVector<uint32_t> numbers;
  // Turns failures off and starts the count that is compared with the number of growths below.
  MemSeamFailAt(0);
  std::vector<size_t> capacities;
  for (uint32_t i = 0; i < 1000; ++i) {
    const size_t before = numbers.capacity();
    ASSERT_TRUE(numbers.PushBack(i * 3));
    if (numbers.capacity() != before) capacities.push_back(numbers.capacity());
  }
  // One allocation per growth, none per item.
  EXPECT_EQ(MemSeamCount(), capacities.size());
  // Room starts at 8 items and doubles, so 1000 items take eight allocations and end with room for
  // 1024.
  EXPECT_EQ(capacities, (std::vector<size_t>{8, 16, 32, 64, 128, 256, 512, 1024}));
  ASSERT_EQ(numbers.size(), 1000u);
  for (uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(numbers[i], i * 3);
  EXPECT_TRUE(numbers.ShrinkToFit());
  EXPECT_EQ(numbers.capacity(), 1000u);
  EXPECT_EQ(numbers.back(), 999u * 3);
}

TEST(MemVector, OwnedItemsMoveWithTheArrayAndAreFreedWithIt) {
  // Taken before the inner scope and compared after it, when all the arrays are destroyed; a text
  // left behind by a pop, move or assignment would show as a difference.
  const uint64_t liveBefore = MemSeamLiveBytes();
  {
    MemVector<TextHolder> texts;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(texts.PushBack(Text("t" + std::to_string(i))));
    for (int i = 0; i < 100; ++i) ASSERT_STREQ(texts[i].get(), ("t" + std::to_string(i)).c_str());
    texts.PopBack();
    EXPECT_EQ(texts.size(), 99u);
    EXPECT_STREQ(texts.back().get(), "t98");

    MemVector<TextHolder> moved(std::move(texts));
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(texts.capacity(), 0u);
    ASSERT_EQ(moved.size(), 99u);
    EXPECT_STREQ(moved[0].get(), "t0");

    MemVector<TextHolder> assigned;
    ASSERT_TRUE(assigned.PushBack(Text("old")));
    // The target already holds "old", which the assignment has to free before it takes over the 99
    // texts.
    assigned = std::move(moved);
    EXPECT_TRUE(moved.empty());
    ASSERT_EQ(assigned.size(), 99u);
    EXPECT_STREQ(assigned[98].get(), "t98");
  }
  EXPECT_EQ(MemSeamLiveBytes(), liveBefore);
}

// Filled to its room, so that the next push has to grow; both ways of
// growing (moving the block, moving the items) are tried.
template <class T, class Make, class Check>
void ExpectFailedGrowthLeavesTheArray(Make make, Check check) {
  MemVector<T> items;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(items.PushBack(make(i)));
  ASSERT_EQ(items.capacity(), 8u);
  // The next step would double 8 to 16 items, which is 128 bytes for uint64_t.
  EXPECT_EQ(items.GrowthBytes(), 16 * sizeof(T));
  // Made before the seam is armed: for TextHolder, making the value allocates too and would use up
  // the failure meant for the push.
  T extra = make(8);
  MemSeamFailAt(1);
  EXPECT_FALSE(items.PushBack(std::move(extra)));
  // Armed again, because the push above has used up the single failure.
  MemSeamFailAt(1);
  EXPECT_FALSE(items.Reserve(100));
  MemSeamFailAt(0);
  EXPECT_EQ(items.size(), 8u);
  EXPECT_EQ(items.capacity(), 8u);
  for (int i = 0; i < 8; ++i) check(items[i], i);
  check(extra, 8);  // the value a failed push was given is still the caller's
  ASSERT_TRUE(items.PushBack(std::move(extra)));
  check(items[8], 8);
  // No failure is armed here; the request is refused by its size alone, since SIZE_MAX items
  // cannot be expressed in bytes.
  EXPECT_FALSE(items.Reserve(SIZE_MAX));  // too many bytes to ask for at all
  EXPECT_EQ(items.size(), 9u);
}

TEST(MemVector, AFailedGrowthLeavesTheArrayAsItWas) {
  ExpectFailedGrowthLeavesTheArray<uint64_t>(
      [](int i) { return uint64_t(i) * 7; },
      [](const uint64_t& value, int i) { EXPECT_EQ(value, uint64_t(i) * 7); });
  ExpectFailedGrowthLeavesTheArray<TextHolder>(
      [](int i) { return Text("n" + std::to_string(i)); },
      [](const TextHolder& value, int i) {
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value.get(), ("n" + std::to_string(i)).c_str());
      });
}

TEST(MemVector, AFailedShrinkKeepsTheRoom) {
  MemVector<uint32_t> numbers;
  ASSERT_TRUE(numbers.Reserve(100));
  ASSERT_TRUE(numbers.PushBack(5));
  // Shrinking needs an allocation as well, so it can fail. That costs only unused room: the array
  // keeps its 100 places and its item.
  MemSeamFailAt(1);
  EXPECT_FALSE(numbers.ShrinkToFit());
  MemSeamFailAt(0);
  EXPECT_EQ(numbers.capacity(), 100u);
  EXPECT_EQ(numbers[0], 5u);
  numbers.Reset();
  EXPECT_EQ(numbers.capacity(), 0u);
  EXPECT_TRUE(numbers.empty());
}

TEST(MemBuffer, AllocatesMovesAndGivesUpItsBlock) {
  MemBuffer buffer;
  EXPECT_TRUE(buffer.empty());
  ASSERT_TRUE(buffer.Allocate(16));
  EXPECT_EQ(buffer.size(), 16u);
  std::memcpy(buffer.data(), "0123456789abcdef", 16);
  MemBuffer moved(std::move(buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.size(), 0u);
  ASSERT_EQ(moved.size(), 16u);
  EXPECT_EQ(std::memcmp(moved.data(), "0123456789abcdef", 16), 0);
  // A failed allocation leaves the buffer empty, not holding the old block.
  MemSeamFailAt(1);
  // Unlike Resize, Allocate does not preserve the old bytes, so after a failure there is no block
  // and the size is 0.
  EXPECT_FALSE(moved.Allocate(32));
  MemSeamFailAt(0);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.size(), 0u);
  ASSERT_TRUE(moved.Allocate(4));
  std::memcpy(moved.data(), "wxyz", 4);
  // Resizing keeps the bytes; a failed resize keeps the block as it was.
  ASSERT_TRUE(moved.Resize(1 << 16));
  EXPECT_EQ(moved.size(), size_t{1} << 16);
  EXPECT_EQ(std::memcmp(moved.data(), "wxyz", 4), 0);
  MemSeamFailAt(1);
  EXPECT_FALSE(moved.Resize(1 << 20));
  MemSeamFailAt(0);
  EXPECT_EQ(moved.size(), size_t{1} << 16);
  EXPECT_EQ(std::memcmp(moved.data(), "wxyz", 4), 0);
  ASSERT_TRUE(moved.Resize(4));
  EXPECT_EQ(std::memcmp(moved.data(), "wxyz", 4), 0);
  // Release hands the block to the caller, who must free it or give it back. Adopt needs the size
  // again because the bare pointer does not carry it; from then on the buffer owns the block.
  uint8_t* block = moved.Release();
  EXPECT_TRUE(moved.empty());
  moved.Adopt(block, 4);
  EXPECT_EQ(moved.size(), 4u);
}

}  // namespace
}  // namespace norvane
