/*
 * Checks that a ProgressSink keeps running totals and passes them, along with log, abort and
 * finish events, to its callbacks. One test uses a bare sink, the others a RecordingSink whose
 * fields show what the callbacks received.
 */
#include "core/progress_sink.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace norvane {
namespace {

// A sink with no callbacks must take every call quietly and still count, since callers report
// progress without asking whether anybody listens. The abort answer then defaults to 0, so work
// goes on.
TEST(ProgressSink, DefaultsWithoutCallbacks) {
  ProgressSink* sink = ProgressSinkCreate();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(ProgressSinkAbortRequested(sink), 0);
  ProgressSinkShowSource(sink, "x");
  ProgressSinkLog(sink, "m", "n");
  ProgressSinkWaitWhilePaused(sink);
  ProgressSinkFinished(sink);
  ProgressSinkSetFileTotal(sink, 4);
  ProgressSinkAddFilesDone(sink, 1);
  ProgressSinkAddItemTotal(sink, 10);
  ProgressSinkAddItemsDone(sink, 3);
  ProgressSinkAddFilesWritten(sink, 2);
  EXPECT_EQ(sink->fileTotal, 4u);
  EXPECT_EQ(sink->filesDone, 1u);
  EXPECT_EQ(sink->itemTotal, 10u);
  EXPECT_EQ(sink->itemsDone, 3u);
  EXPECT_EQ(sink->filesWritten, 2u);
  ProgressSinkDestroy(sink);
  // A none sink gives the defaults too.
  EXPECT_EQ(ProgressSinkAbortRequested(nullptr), 0);
}

TEST(ProgressSink, CountersReportTheirGroup) {
  test::RecordingSink recorder;
  ProgressSink* sink = recorder.sink();
  ProgressSinkAddItemTotal(sink, 10);
  ProgressSinkAddItemsDone(sink, 3);
  EXPECT_EQ(recorder.itemsDone, 3u);
  EXPECT_EQ(recorder.itemTotal, 10u);
  EXPECT_EQ(recorder.filesWritten, 0u);
  ProgressSinkAddFilesWritten(sink, 1);
  EXPECT_EQ(recorder.filesWritten, 1u);
  ProgressSinkSetFileTotal(sink, 5);
  ProgressSinkAddFilesDone(sink, 2);
  EXPECT_EQ(recorder.filesDone, 2u);
  EXPECT_EQ(recorder.fileTotal, 5u);
}

TEST(ProgressSink, CallbacksGetTheirUserValue) {
  test::RecordingSink recorder;
  // The recorder starts asking for an abort at the second poll, so the two calls below give 0 and
  // then 1.
  recorder.abortFrom = 2;
  ProgressSink* sink = recorder.sink();
  EXPECT_EQ(ProgressSinkAbortRequested(sink), 0);
  EXPECT_EQ(ProgressSinkAbortRequested(sink), 1);
  ProgressSinkLog(sink, "msg", nullptr);
  ASSERT_EQ(recorder.logs.size(), 1u);
  // A null name must reach the callback as absent, not as an empty text.
  EXPECT_FALSE(recorder.logs[0].hasName);
  ProgressSinkFinished(sink);
  EXPECT_TRUE(recorder.finished);
}

}  // namespace
}  // namespace norvane
