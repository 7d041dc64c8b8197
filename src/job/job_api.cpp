/*
 * Turns a request into a job record and runs it, on a new thread or on the caller's. JobBuild
 * fills the record and ties the listener to its sink; JobStart then hands it to JobLaunch, JobRun
 * straight to ExtractionThreadMain. Up to that handover a failed step frees the record here.
 * Afterwards the thread's entry frees it, so the pointer must not be used again.
 */
#include "job/job_api.h"

#include "core/memory.h"
#include "core/name_glob.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// Stops at the null pointer that ends the list; a null list adds nothing and succeeds. Patterns
// added before a refused one stay in the list, which JobBuild then frees with the job.
int AddPatterns(MemVector<TextHolder>* list, const char* const* patterns) {
  for (; patterns != nullptr && *patterns != nullptr; ++patterns) {
    if (!NameSelectionAdd(list, *patterns)) return 0;
  }
  return 1;
}

// The pointer must have been stored as a JobListener*: one made from a derived class's pointer
// could have another address and cast back wrongly.
JobListener* Listener(void* user) { return static_cast<JobListener*>(user); }

}  // namespace

void JobListenerInstall(ProgressSink* sink, JobListener* listener) {
  // The lambdas capture nothing, so the listener reaches them only as the user pointer passed
  // beside each one.
  ProgressSinkSetAbortQuestion(sink, [](void* u) { return Listener(u)->AbortRequested(); },
                               listener);
  ProgressSinkSetShowSource(
      sink, [](void* u, const char* text) { Listener(u)->ShowSource(text); }, listener);
  ProgressSinkSetShowDestination(
      sink, [](void* u, const char* text) { Listener(u)->ShowDestination(text); }, listener);
  ProgressSinkSetFileProgress(
      sink, [](void* u, uint32_t done, uint32_t total) { Listener(u)->FileProgress(done, total); },
      listener);
  ProgressSinkSetItemProgress(
      sink,
      [](void* u, uint32_t written, uint32_t done, uint32_t total) {
        Listener(u)->ItemProgress(written, done, total);
      },
      listener);
  ProgressSinkSetLog(
      sink, [](void* u, const char* message, const char* name) { Listener(u)->Log(message, name); },
      listener);
  ProgressSinkSetPauseWait(sink, [](void* u) { Listener(u)->WaitWhilePaused(); }, listener);
  ProgressSinkSetFinished(sink, [](void* u) { Listener(u)->Finished(); }, listener);
}

JobStatus JobBuild(const JobRequest& request, JobListener* listener, Job** job) {
  *job = nullptr;
  Job* made = JobCreate();
  if (made == nullptr) return JobStatus::kNoMemory;
  if (request.selection != nullptr && !InputListParse(&made->inputList, request.selection)) {
    JobDestroy(made);
    return JobStatus::kBadSelection;
  }
  if (request.outputRoot != nullptr) {
    made->outputRoot.reset(TextDuplicate(request.outputRoot));
    if (made->outputRoot == nullptr) {
      JobDestroy(made);
      return JobStatus::kNoMemory;
    }
  }
  made->maxPixels = request.maxPixels;
  made->jobs = request.jobs > 0 ? request.jobs : 1;
  made->memoryBudget = request.memoryBudget;
  if (!AddPatterns(&made->selection.only, request.only) ||
      !AddPatterns(&made->selection.exclude, request.exclude)) {
    JobDestroy(made);
    return JobStatus::kBadSelection;
  }
  // With the room reserved here, and for each index list below, the PushBack calls need no further
  // memory, which is why their results are dropped.
  if (!made->selection.chosen.Reserve(request.chosenCount)) {
    JobDestroy(made);
    return JobStatus::kNoMemory;
  }
  for (uint32_t k = 0; k < request.chosenCount; ++k) {
    ChosenItem copy;
    copy.input = request.chosen[k].input;
    if (!copy.index.Reserve(request.chosen[k].index.size())) {
      JobDestroy(made);
      return JobStatus::kNoMemory;
    }
    for (uint32_t index : request.chosen[k].index) (void)copy.index.PushBack(index);
    (void)made->selection.chosen.PushBack(std::move(copy));
  }
  // The settings point into the job itself, so the selection lives as long as they do. One chosen
  // entry with an empty index list still sets the pointer, since chosen then holds one element.
  if (!made->selection.only.empty() || !made->selection.exclude.empty() ||
      !made->selection.chosen.empty()) {
    made->settings.selection = &made->selection;
  }
  made->settings.raw = request.raw;
  made->settings.noNested = request.noNested;
  made->settings.imageFormat = request.imageFormat;
  made->settings.pngLevel = request.pngLevel;
  // Without a listener the sink keeps its fixed answers.
  if (listener != nullptr) JobListenerInstall(made->progressSink.get(), listener);
  *job = made;
  return JobStatus::kStarted;
}

// Once the thread has started, the job may already be freed when this returns, so only the failing
// path touches it.
int JobLaunch(Job* job) {
  if (platform::ThreadStart(ExtractionThreadMain, job)) return 1;
  JobDestroy(job);
  return 0;
}

JobStatus JobStart(const JobRequest& request, JobListener* listener) {
  Job* job = nullptr;
  const JobStatus status = JobBuild(request, listener, &job);
  if (status != JobStatus::kStarted) return status;
  return JobLaunch(job) ? JobStatus::kStarted : JobStatus::kNoThread;
}

// The job is finished and freed on return. kStarted says only that it ran: ExtractionThreadMain
// returns nothing, so failures inside the run do not show in the status.
JobStatus JobRun(const JobRequest& request, JobListener* listener) {
  Job* job = nullptr;
  const JobStatus status = JobBuild(request, listener, &job);
  if (status != JobStatus::kStarted) return status;
  ExtractionThreadMain(job);
  return JobStatus::kStarted;
}

}  // namespace norvane
