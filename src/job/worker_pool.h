// A fixed set of worker threads that run tasks from one bounded queue.
//
// The queue holds a fixed number of tasks, and submitting waits while it is
// full, so the tasks alive at once (queued and running) stay bounded however
// many a job has. Tasks belong to whoever submits them; the pool only runs
// them, each exactly once, on whichever worker is free.
//
// How the item loop is to use it, so that N threads write what one does. The
// loop stays the only reader of each decoder and the only user of the job's
// records (ErrorContext, PathManager, ProgressSink). Per item it takes a slot
// from a ring of InFlightBound() slots (when none is free it first commits
// the oldest), reads the item's bytes into it with the slot's own error
// record, name path and destination folder, and submits it. A worker decodes,
// encodes and writes the item under a temporary name in that folder, then
// marks the slot finished. Committing, on the loop's thread and strictly in
// job order, waits for the slot, decides the final name as one thread would
// (underscores, numbered folders), renames the file there without ever
// replacing, taking the next name when one appeared meanwhile, and only then
// logs the slot's message and counts its progress. Nested archives are
// expanded by the loop itself, so their items queue in the same order. An
// abort cancels the queue and deletes the temporary file of every slot not
// committed.
#pragma once

#include <cstdint>

#include "core/memory.h"
#include "platform/platform.h"

namespace norvane {

class WorkerTask {
 public:
  // Runs on a worker thread.
  virtual void Run() = 0;

 protected:
  ~WorkerTask() = default;
};

class WorkerPool {
 public:
  WorkerPool() = default;
  // Cancels what has not started, waits for the running tasks and ends the
  // workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts workers threads over a queue of queueCapacity tasks (both at least
  // 1). 0 when either is 0, when the pool was started already, or when memory
  // or a thread could not be had; the pool then has no worker.
  [[nodiscard]] int Start(uint32_t workers, uint32_t queueCapacity);

  // Queues task, first waiting while the queue is full. The task must stay
  // alive until it has run or the pool is cancelled or destroyed. 0 when the
  // pool runs nothing (not started, or cancelled): the task will not run.
  [[nodiscard]] int Submit(WorkerTask* task);

  // Waits until every task queued so far has run to its end.
  void Drain();

  // Drops every queued task that has not started (they never run) and
  // refuses any later one; tasks already running finish.
  void Cancel();

  uint32_t WorkerCount() const { return static_cast<uint32_t>(threads_.size()); }
  // The most tasks alive at once: one running per worker and a full queue.
  uint32_t InFlightBound() const { return WorkerCount() + queueCapacity_; }

 private:
  static void WorkerEntry(void* pool);
  void WorkerMain();
  // Counts the finished task (if any) and waits for the next one; none when
  // the pool is cancelled or ending.
  WorkerTask* NextTask(bool finishedOne);
  void StopAndJoin();

  platform::Mutex mutex_;
  platform::ConditionVariable taskQueued_;  // workers wait here
  platform::ConditionVariable roomFreed_;   // Submit waits here
  platform::ConditionVariable allDone_;     // Drain waits here
  // The queue, a ring: count_ tasks from head_ on.
  MemHolder<WorkerTask*> ring_;
  uint32_t queueCapacity_ = 0;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  uint32_t running_ = 0;
  bool stopping_ = false;
  MemVector<platform::ThreadHandle> threads_;
};

}  // namespace norvane
