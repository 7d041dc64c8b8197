// The record of one conversion job, made by a front end and handed to the
// extraction thread, which owns and frees it from its first instruction.
#pragma once

#include <memory>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/output_settings.h"
#include "core/progress_sink.h"
#include "job/input_list.h"

namespace norvane {

struct ProgressSinkDestroyer {
  void operator()(ProgressSink* sink) const { ProgressSinkDestroy(sink); }
};

struct Job {
  Job();
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  ErrorContextHolder errorContext;
  std::unique_ptr<ProgressSink, ProgressSinkDestroyer> progressSink;  // with the front end's callbacks
  InputList inputList{};
  TextHolder outputRoot;  // none: the folder of the running executable
  // The most pixels one picture may have; 0: the default (kDefaultPixelLimit).
  uint64_t maxPixels = 0;
  // The threads that may convert at once (at least 1).
  uint32_t jobs = 1;
  // The bytes of pictures in flight at once; 0: the default budget.
  uint64_t memoryBudget = 0;
  // The members taken, and what is done with the outputs.
  NameSelection selection;
  OutputSettings settings;
};

// A job with a fresh ErrorContext (capacity 1024) and ProgressSink and an
// empty input list; none when memory runs out.
[[nodiscard]] Job* JobCreate();
// Frees the job and everything in it (for a job that was never started).
void JobDestroy(Job* job);

// The thread's entry: runs the job and frees it, calling the finished
// callback last of all.
void ExtractionThreadMain(void* job);

}  // namespace norvane
