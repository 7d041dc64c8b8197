// The one way a front end runs a job: a request (the inputs and the options)
// and a listener that hears the job's calls.
#pragma once

#include <cstdint>

#include "core/progress_sink.h"
#include "job/job.h"

namespace norvane {

// The calls a job makes, on the thread that runs it. Each default gives
// the answer the job gets when nobody listens.
class JobListener {
 public:
  virtual int AbortRequested() { return 0; }
  virtual void ShowSource(const char* /*text*/) {}
  virtual void ShowDestination(const char* /*text*/) {}
  virtual void FileProgress(uint32_t /*filesDone*/, uint32_t /*fileTotal*/) {}
  virtual void ItemProgress(uint32_t /*filesWritten*/, uint32_t /*itemsDone*/,
                            uint32_t /*itemTotal*/) {}
  virtual void Log(const char* /*message*/, const char* /*name*/) {}
  virtual void WaitWhilePaused() {}
  // The job's last call: the listener may be destroyed from here on.
  virtual void Finished() {}

  virtual ~JobListener() = default;
};

struct JobRequest {
  // A selection buffer: folder, names..., "" or full path, "".
  const char* selection = nullptr;
  // The output root; none: the folder of the running executable.
  const char* outputRoot = nullptr;
  // The most pixels one picture may have; 0: the default.
  uint64_t maxPixels = 0;
  // The threads that may convert at once; 0 counts as 1.
  uint32_t jobs = 1;
  // With several threads, the bytes of pictures they may hold at once
  // (decoded, being encoded, waiting to be committed); 0: a quarter of the
  // machine's memory (at most 1 GiB in a 32-bit process). A picture larger
  // than this is written alone.
  uint64_t memoryBudget = 0;
  // Member patterns (Shift-JIS, see NameSelectionCheck), each list ended by
  // none; none: no such patterns.
  const char* const* only = nullptr;
  const char* const* exclude = nullptr;
  // Items chosen by where they are (see ChosenItem); none: every item.
  const ChosenItem* chosen = nullptr;
  uint32_t chosenCount = 0;
  // Members as stored (OutputSettings::raw); nested archives as members.
  bool raw = false;
  bool noNested = false;
  // How pictures are written, decided once for the whole job.
  int imageFormat = kImageFormatBmp;
  int32_t pngLevel = kDefaultPngLevel;
};

enum class JobStatus {
  kStarted,        // the job ran, or runs on its thread
  kNoMemory,       // no record could be made
  kBadSelection,   // the selection buffer or a pattern could not be taken apart
  kNoThread,       // the extraction thread could not be started
};

// Makes sink's callbacks calls of listener.
void JobListenerInstall(ProgressSink* sink, JobListener* listener);

// The record of a job for request, the listener's calls installed; the
// listener must outlive the job. Nothing is made unless kStarted.
[[nodiscard]] JobStatus JobBuild(const JobRequest& request, JobListener* listener, Job** job);
// Starts the extraction thread on a built job, which the thread owns then;
// 0 when no thread could be started, the job being freed.
[[nodiscard]] int JobLaunch(Job* job);
// Builds the job and starts its thread.
[[nodiscard]] JobStatus JobStart(const JobRequest& request, JobListener* listener);
// Builds the job and runs it on the calling thread, to the finished call.
[[nodiscard]] JobStatus JobRun(const JobRequest& request, JobListener* listener);

}  // namespace norvane
