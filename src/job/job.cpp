#include "job/job.h"

#include "core/memory.h"

namespace norvane {

Job* JobCreate() {
  Job* job = MemNew<Job>();
  if (job == nullptr) return nullptr;
  job->errorContext = ErrorContextCreate(0);
  job->progressSink = ProgressSinkCreate();
  InputListInit(&job->inputList);
  job->outputRoot = nullptr;
  job->maxPixels = 0;
  if (job->errorContext == nullptr || job->progressSink == nullptr) {
    JobDestroy(job);
    return nullptr;
  }
  return job;
}

void JobDestroy(Job* job) {
  if (job == nullptr) return;
  ErrorContextDestroy(job->errorContext);
  ProgressSinkDestroy(job->progressSink);
  InputListRelease(&job->inputList);
  MemFree(job->outputRoot);
  MemDelete(job);
}

}  // namespace norvane
