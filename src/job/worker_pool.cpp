/*
 * Runs queued tasks on a fixed set of threads that share one ring, with the queue's counts guarded
 * by one mutex. Submit adds a task at the tail, a worker takes it from the head in NextTask and
 * runs it with the mutex released, and that worker's next call to NextTask counts it as finished.
 * Nothing clears stopping_ once Cancel has set it, so a cancelled pool cannot be started again.
 */
#include "job/worker_pool.h"

namespace norvane {

WorkerPool::~WorkerPool() { StopAndJoin(); }

int WorkerPool::Start(uint32_t workers, uint32_t queueCapacity) {
  if (workers == 0 || queueCapacity == 0 || ring_ != nullptr || stopping_) return 0;
  // Checked in 64 bits, since the product below is computed in size_t and could wrap to a small
  // block where that is 32 bits wide.
  if (uint64_t{queueCapacity} * sizeof(WorkerTask*) > SIZE_MAX) return 0;
  ring_.reset(static_cast<WorkerTask**>(MemAlloc(queueCapacity * sizeof(WorkerTask*))));
  if (ring_ == nullptr || !threads_.Reserve(workers)) {
    ring_.reset();
    return 0;
  }
  queueCapacity_ = queueCapacity;
  for (uint32_t i = 0; i < workers; ++i) {
    platform::ThreadHandle thread = platform::ThreadCreate(WorkerEntry, this);
    // The room is reserved, so keeping the handle cannot fail.
    if (thread == nullptr || !threads_.PushBack(thread)) {
      StopAndJoin();
      return 0;
    }
  }
  return 1;
}

int WorkerPool::Submit(WorkerTask* task) {
  if (task == nullptr) return 0;
  platform::MutexLock lock(mutex_);
  while (!stopping_ && ring_ != nullptr && count_ == queueCapacity_) roomFreed_.Wait(mutex_);
  if (stopping_ || ring_ == nullptr) return 0;
  // The tail wraps: with capacity 4, head_ 3 and count_ 2 the task goes to slot 1.
  ring_.get()[(head_ + count_) % queueCapacity_] = task;
  ++count_;
  taskQueued_.NotifyOne();
  return 1;
}

void WorkerPool::Drain() {
  platform::MutexLock lock(mutex_);
  while (count_ > 0 || running_ > 0) allDone_.Wait(mutex_);
}

void WorkerPool::Cancel() {
  platform::MutexLock lock(mutex_);
  stopping_ = true;
  head_ = 0;
  count_ = 0;
  // Everyone waiting learns at once: workers end, submitters are refused,
  // and Drain waits only for what is running.
  taskQueued_.NotifyAll();
  roomFreed_.NotifyAll();
  if (running_ == 0) allDone_.NotifyAll();
}

void WorkerPool::StopAndJoin() {
  Cancel();
  // Cancel must come first, or a worker waiting for a task would never wake to be joined. The
  // mutex is free here because ending workers still take it in NextTask.
  for (platform::ThreadHandle thread : threads_) platform::ThreadJoin(thread);
  threads_.Reset();
}

void WorkerPool::WorkerEntry(void* pool) { static_cast<WorkerPool*>(pool)->WorkerMain(); }

void WorkerPool::WorkerMain() {
  for (WorkerTask* task = NextTask(false); task != nullptr; task = NextTask(true)) task->Run();
}

WorkerTask* WorkerPool::NextTask(bool finishedOne) {
  platform::MutexLock lock(mutex_);
  if (finishedOne) {
    --running_;
    if (running_ == 0 && count_ == 0) allDone_.NotifyAll();
  }
  while (!stopping_ && count_ == 0) taskQueued_.Wait(mutex_);
  if (stopping_) return nullptr;
  WorkerTask* task = ring_.get()[head_];
  head_ = (head_ + 1) % queueCapacity_;
  --count_;
  ++running_;
  roomFreed_.NotifyOne();
  return task;
}

}  // namespace norvane
