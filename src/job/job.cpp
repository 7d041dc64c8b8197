/*
 * Makes and frees a job record whole or not at all: a record whose error context or progress sink
 * could not be made never leaves JobCreate.
 */
#include "job/job.h"

#include "core/memory.h"

namespace norvane {

Job::Job() { InputListInit(&inputList); }

Job::~Job() { InputListRelease(&inputList); }

Job* JobCreate() {
  MemObjectHolder<Job> job(MemNew<Job>());
  if (job == nullptr) return nullptr;
  job->errorContext.reset(ErrorContextCreate(0));
  job->progressSink.reset(ProgressSinkCreate());
  if (job->errorContext == nullptr || job->progressSink == nullptr) return nullptr;
  return job.release();
}

void JobDestroy(Job* job) { MemDelete(job); }

}  // namespace norvane
