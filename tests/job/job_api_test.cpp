#include "job/job_api.h"

#include <gtest/gtest.h>

#include <string>

#include "core/memory.h"
#include "core/progress_sink.h"

namespace norvane {
namespace {

class SilentListener final : public JobListener {};

// A listener that overrides nothing must answer as a sink with no callbacks
// does, so that a front end hears only what it asks for.
TEST(JobListenerTest, DefaultsAreTheAnswersOfABareSink) {
  ProgressSink* bare = ProgressSinkCreate();
  ProgressSink* heard = ProgressSinkCreate();
  ASSERT_NE(bare, nullptr);
  ASSERT_NE(heard, nullptr);
  SilentListener listener;
  JobListenerInstall(heard, &listener);
  EXPECT_EQ(ProgressSinkAbortRequested(heard), ProgressSinkAbortRequested(bare));
  ProgressSinkShowSource(heard, "a");
  ProgressSinkShowDestination(heard, "b");
  ProgressSinkLog(heard, "c", "d");
  ProgressSinkWaitWhilePaused(heard);
  ProgressSinkFinished(heard);
  ProgressSinkDestroy(bare);
  ProgressSinkDestroy(heard);
}

TEST(JobBuildTest, TheRecordCarriesTheRequest) {
  const std::string selection = std::string("C:\\in\\") + '\0' + "a.bin" + '\0' + "b.bin" + '\0';
  char* root = TextDuplicate("C:\\out");
  ASSERT_NE(root, nullptr);
  JobRequest request;
  request.selection = selection.c_str();
  request.outputRoot = root;
  request.maxPixels = 1234;
  request.jobs = 6;
  request.imageFormat = kImageFormatPngForAlpha;
  request.pngLevel = 4;
  SilentListener listener;
  Job* job = nullptr;
  ASSERT_EQ(JobBuild(request, &listener, &job), JobStatus::kStarted);
  ASSERT_NE(job, nullptr);
  // The record keeps its own copy: the request's texts may go at once.
  MemFree(root);
  EXPECT_EQ(InputListCount(&job->inputList), 2u);
  EXPECT_STREQ(job->outputRoot.get(), "C:\\out");
  EXPECT_EQ(job->maxPixels, 1234u);
  EXPECT_EQ(job->jobs, 6u);
  EXPECT_EQ(job->settings.imageFormat, kImageFormatPngForAlpha);
  EXPECT_EQ(job->settings.pngLevel, 4);
  EXPECT_EQ(job->progressSink->finished.user, &listener);
  JobDestroy(job);

  // No root: the job takes the folder of the running executable. No thread
  // count: it converts on one.
  request.outputRoot = nullptr;
  request.jobs = 0;
  ASSERT_EQ(JobBuild(request, &listener, &job), JobStatus::kStarted);
  EXPECT_EQ(job->outputRoot.get(), nullptr);
  EXPECT_EQ(job->jobs, 1u);
  JobDestroy(job);
}

}  // namespace
}  // namespace norvane
