// A fixed set of worker threads that run tasks from one bounded queue.
//
// The queue holds a fixed number of tasks, and submitting waits while it is
// full, so the tasks alive at once (queued and running) stay bounded however
// many a job has. Tasks belong to whoever submits them; the pool only runs
// them, each exactly once, on whichever worker is free.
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
