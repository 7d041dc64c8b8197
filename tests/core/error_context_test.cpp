/*
 * Tests of the error context, the object that carries one job's error message, a stack of names
 * and a pixel limit. Each test builds its own context, drives it through the free functions and
 * reads the state back. The message and the names are independent: clearing one leaves the other.
 * Allocation failures are staged with MemSeamFailAt from core/memory.h, which acts outside the
 * context, so each test that arms it sets it back to 0 before going on.
 */
#include "core/error_context.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "support/test_support.h"

namespace norvane {
namespace {

using test::MakeErrorContext;
using test::Sjis;

// An error stays set until ErrorContextClearError, so a later failure that follows from the first
// cannot hide the root cause. With no error the message is an empty string, while a missing top
// name is null.
TEST(ErrorContext, KeepsTheFirstMessageUntilCleared) {
  auto context = MakeErrorContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ErrorContextHasError(context.get()), 0);
  EXPECT_STREQ(ErrorContextMessage(context.get()), "");
  EXPECT_EQ(ErrorContextTopName(context.get()), nullptr);

  ErrorContextSetError(context.get(), "first");
  ErrorContextSetError(context.get(), "second");
  ErrorContextSetError2(context.get(), "third", "x");
  EXPECT_EQ(ErrorContextHasError(context.get()), 1);
  EXPECT_STREQ(ErrorContextMessage(context.get()), "first");

  ErrorContextClearError(context.get());
  EXPECT_EQ(ErrorContextHasError(context.get()), 0);
  // A null second part counts as empty text, so the first part alone becomes the message.
  ErrorContextSetError2(context.get(), "a/", nullptr);
  EXPECT_STREQ(ErrorContextMessage(context.get()), "a/");
  ErrorContextClearError(context.get());
  ErrorContextSetError2(context.get(), nullptr, nullptr);  // both none: nothing
  EXPECT_EQ(ErrorContextHasError(context.get()), 0);
}

TEST(ErrorContext, MemoryMessage) {
  auto context = MakeErrorContext();
  // A null purpose is replaced by a default wording. The expected texts are converted because the
  // context keeps its messages in Shift-JIS.
  ErrorContextSetMemoryError(context.get(), nullptr, 64);
  EXPECT_EQ(std::string(ErrorContextMessage(context.get())),
            Sjis("メモリの確保に失敗(用途: データ用領域, size:64[Byte])"));
  ErrorContextClearError(context.get());
  ErrorContextSetMemoryError(context.get(), Sjis("ストリームコピー領域(ファイル出力)").c_str(),
                             524288);
  EXPECT_EQ(std::string(ErrorContextMessage(context.get())),
            Sjis("メモリの確保に失敗(用途: ストリームコピー領域(ファイル出力), size:524288[Byte])"));
}

TEST(ErrorContext, LongMessagesGrowTheBuffer) {
  // The context starts with 16 bytes of message room, so 5000 characters fit only if setting the
  // error enlarges it.
  ErrorContextHolder context(ErrorContextCreate(16));
  ASSERT_NE(context, nullptr);
  const std::string longText(5000, 'x');
  ErrorContextSetError(context.get(), longText.c_str());
  EXPECT_EQ(std::string(ErrorContextMessage(context.get())), longText);
}

TEST(ErrorContext, FailedGrowthStillCountsAsError) {
  ErrorContextHolder context(ErrorContextCreate(16));
  ASSERT_NE(context, nullptr);
  const std::string longText(100, 'x');
  // Armed after creation, so the failure hits the growth needed for the 100 characters and not the
  // context itself.
  MemSeamFailAt(1);
  ErrorContextSetError(context.get(), longText.c_str());
  MemSeamFailAt(0);
  // The error flag must not depend on storing the text: a caller that asks only whether something
  // failed still gets the right answer, with an empty message.
  EXPECT_EQ(ErrorContextHasError(context.get()), 1);
  EXPECT_STREQ(ErrorContextMessage(context.get()), "");
}

TEST(ErrorContext, NameStack) {
  auto context = MakeErrorContext();
  ASSERT_EQ(ErrorContextPushName(context.get(), "C:\\in\\a.aos"), 1);
  // A joined push adds a new entry made of the current top, "/" and the given name. The entry
  // below stays as it was, which is why one pop brings back the archive's path.
  ASSERT_EQ(ErrorContextPushJoinedName(context.get(), "x.abm"), 1);
  EXPECT_STREQ(ErrorContextTopName(context.get()), "C:\\in\\a.aos/x.abm");
  ASSERT_EQ(ErrorContextPopName(context.get()), 1);
  EXPECT_STREQ(ErrorContextTopName(context.get()), "C:\\in\\a.aos");
  ASSERT_EQ(ErrorContextPopName(context.get()), 1);
  EXPECT_EQ(ErrorContextPopName(context.get()), 0);

  // Joined onto nothing: the name starts with the joining "/".
  ASSERT_EQ(ErrorContextPushJoinedName(context.get(), "m"), 1);
  EXPECT_STREQ(ErrorContextTopName(context.get()), "/m");
  ErrorContextClearNames(context.get());
  EXPECT_EQ(ErrorContextTopName(context.get()), nullptr);
  // Clearing the error leaves the names alone.
  ASSERT_EQ(ErrorContextPushName(context.get(), "n"), 1);
  ErrorContextClearError(context.get());
  EXPECT_STREQ(ErrorContextTopName(context.get()), "n");
}

TEST(ErrorContext, ThreeHundredNestedPushes) {
  auto context = MakeErrorContext();
  for (int i = 0; i < 300; ++i) {
    // The temporary string is gone after this statement, so the names compared further down must
    // be the stack's own copies.
    ASSERT_EQ(ErrorContextPushName(context.get(), std::to_string(i).c_str()), 1) << i;
  }
  EXPECT_STREQ(ErrorContextTopName(context.get()), "299");
  EXPECT_GE(context->names.capacity(), 300u);
  for (int i = 299; i >= 0; --i) {
    EXPECT_STREQ(ErrorContextTopName(context.get()), std::to_string(i).c_str());
    ASSERT_EQ(ErrorContextPopName(context.get()), 1);
  }
  EXPECT_EQ(context->names.size(), 0u);
  EXPECT_EQ(ErrorContextPopName(context.get()), 0);
}

TEST(ErrorContext, FailedPushLeavesTheStack) {
  auto context = MakeErrorContext();
  ASSERT_EQ(ErrorContextPushName(context.get(), "base"), 1);
  // The next allocation fails, whichever part of the push asks for it. The push then reports 0 and
  // must leave no half-added entry on top of "base".
  MemSeamFailAt(1);
  EXPECT_EQ(ErrorContextPushJoinedName(context.get(), "x"), 0);
  MemSeamFailAt(0);
  EXPECT_EQ(context->names.size(), 1u);
  EXPECT_STREQ(ErrorContextTopName(context.get()), "base");
}

TEST(ErrorContext, AllocationSweepNeverLeaksOrCrashes) {
  // Each round moves the failure one allocation later, from creation through the push to the
  // message. Where creation itself was hit, the context is null and the calls are skipped.
  for (uint64_t n = 1; n < 8; ++n) {
    MemSeamFailAt(n);
    ErrorContextHolder context(ErrorContextCreate(0));
    if (context != nullptr) {
      (void)ErrorContextPushName(context.get(), "a");
      ErrorContextSetMemoryError(context.get(), "use", 1);
    }
    MemSeamFailAt(0);
  }
}

// A null context is accepted: setters do nothing and queries give 0 or null. A null name is
// refused without touching a valid context.
TEST(ErrorContext, NoneArguments) {
  ErrorContextSetError(nullptr, "x");
  EXPECT_EQ(ErrorContextHasError(nullptr), 0);
  EXPECT_EQ(ErrorContextMessage(nullptr), nullptr);
  EXPECT_EQ(ErrorContextPushName(nullptr, "x"), 0);
  auto context = MakeErrorContext();
  EXPECT_EQ(ErrorContextPushName(context.get(), nullptr), 0);
}

TEST(ErrorContext, PixelLimitIsTheJobsOwnWithADefault) {
  auto context = test::MakeErrorContext();
  EXPECT_EQ(ErrorContextPixelLimit(context.get()), uint64_t{16384} * 16384);
  EXPECT_EQ(ErrorContextPixelLimit(nullptr), kDefaultPixelLimit);
  // 2 to the power of 40 does not fit in 32 bits, so this also shows that the limit is kept at
  // full width.
  ErrorContextSetPixelLimit(context.get(), uint64_t{1} << 40);
  EXPECT_EQ(ErrorContextPixelLimit(context.get()), uint64_t{1} << 40);
  // Another job's context keeps the default.
  auto other = test::MakeErrorContext();
  EXPECT_EQ(ErrorContextPixelLimit(other.get()), kDefaultPixelLimit);
  // Zero does not mean a limit of no pixels; it brings back the default.
  ErrorContextSetPixelLimit(context.get(), 0);
  EXPECT_EQ(ErrorContextPixelLimit(context.get()), kDefaultPixelLimit);
}

}  // namespace
}  // namespace norvane
