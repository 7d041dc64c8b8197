#include "job/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/memory.h"
#include "platform/platform.h"

namespace norvane {
namespace {

// A gate that tasks wait at until the test opens it.
struct Gate {
  std::atomic<bool> open{false};
  void Pass() const {
    while (!open.load()) platform::SleepMs(1);
  }
};

// Polls until condition holds; false after about ten seconds.
template <class Condition>
bool WaitUntil(Condition condition) {
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    platform::SleepMs(1);
  }
  return condition();
}

struct CountingTask final : WorkerTask {
  std::atomic<int> runs{0};
  std::atomic<int>* started = nullptr;  // optional: counts the tasks that began
  std::atomic<int>* alive = nullptr;    // optional: counts down at the end
  const Gate* gate = nullptr;           // optional: waited at before finishing

  void Run() override {
    if (started != nullptr) ++*started;
    if (gate != nullptr) gate->Pass();
    ++runs;
    if (alive != nullptr) --*alive;
  }
};

// A thread of the test's own that runs one call, joined by its destructor.
class Helper {
 public:
  template <class Body>
  explicit Helper(Body* body) : thread_(platform::ThreadCreate(Call<Body>, body)) {}
  ~Helper() { Join(); }
  bool started() const { return thread_ != nullptr; }
  void Join() {
    platform::ThreadJoin(thread_);
    thread_ = nullptr;
  }

 private:
  template <class Body>
  static void Call(void* body) {
    (*static_cast<Body*>(body))();
  }
  platform::ThreadHandle thread_;
};

TEST(WorkerPoolTest, StartRefusesWhatCannotRun) {
  const struct {
    uint32_t workers;
    uint32_t capacity;
  } refused[] = {{0, 4}, {4, 0}, {0, 0}};
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::Message() << c.workers << " workers, queue " << c.capacity);
    WorkerPool pool;
    EXPECT_EQ(pool.Start(c.workers, c.capacity), 0);
    EXPECT_EQ(pool.WorkerCount(), 0u);
  }

  WorkerPool unstarted;
  CountingTask task;
  EXPECT_EQ(unstarted.Submit(&task), 0);  // nobody would run it
  unstarted.Drain();                      // nothing to wait for

  WorkerPool pool;
  ASSERT_EQ(pool.Start(2, 3), 1);
  EXPECT_EQ(pool.WorkerCount(), 2u);
  EXPECT_EQ(pool.InFlightBound(), 5u);
  EXPECT_EQ(pool.Start(2, 3), 0);  // once only
  EXPECT_EQ(pool.Submit(nullptr), 0);
  EXPECT_EQ(task.runs.load(), 0);
}

TEST(WorkerPoolTest, NoMemoryForTheQueueStartsNothing) {
  WorkerPool pool;
  MemSeamFailAt(1);
  EXPECT_EQ(pool.Start(4, 8), 0);
  MemSeamFailAt(0);
  EXPECT_EQ(pool.WorkerCount(), 0u);
  CountingTask task;
  EXPECT_EQ(pool.Submit(&task), 0);
}

TEST(WorkerPoolTest, EveryTaskRunsExactlyOnce) {
  const struct {
    uint32_t workers;
    uint32_t capacity;
  } shapes[] = {{1, 1}, {3, 2}, {8, 16}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(testing::Message() << shape.workers << " workers, queue " << shape.capacity);
    constexpr size_t kTasks = 3000;
    std::unique_ptr<CountingTask[]> tasks(new CountingTask[kTasks]);
    WorkerPool pool;
    ASSERT_EQ(pool.Start(shape.workers, shape.capacity), 1);
    // Two rounds: a drained pool takes new tasks.
    for (size_t round = 0; round < 2; ++round) {
      for (size_t i = 0; i < kTasks; ++i) ASSERT_EQ(pool.Submit(&tasks[i]), 1);
      pool.Drain();
      for (size_t i = 0; i < kTasks; ++i) {
        ASSERT_EQ(tasks[i].runs.load(), static_cast<int>(round + 1)) << "task " << i;
      }
    }
  }
}

TEST(WorkerPoolTest, TasksInFlightNeverExceedTheBound) {
  constexpr uint32_t kWorkers = 3;
  constexpr uint32_t kCapacity = 4;
  constexpr size_t kTasks = 2000;
  std::unique_ptr<CountingTask[]> tasks(new CountingTask[kTasks]);
  std::atomic<int> alive{0};
  WorkerPool pool;
  ASSERT_EQ(pool.Start(kWorkers, kCapacity), 1);
  int peak = 0;
  for (size_t i = 0; i < kTasks; ++i) {
    tasks[i].alive = &alive;
    ++alive;  // counted before it is handed over, so the count never lags
    ASSERT_EQ(pool.Submit(&tasks[i]), 1);
    // Tasks only end meanwhile, so what is seen here is at least the truth.
    const int seen = alive.load();
    if (seen > peak) peak = seen;
    ASSERT_LE(seen, static_cast<int>(kWorkers + kCapacity)) << "after task " << i;
  }
  pool.Drain();
  EXPECT_EQ(alive.load(), 0);
  EXPECT_GE(peak, 1);
}

TEST(WorkerPoolTest, SubmitWaitsWhileTheQueueIsFull) {
  constexpr uint32_t kWorkers = 2;
  constexpr uint32_t kCapacity = 3;
  Gate gate;
  std::atomic<int> started{0};
  CountingTask tasks[kWorkers + kCapacity + 1];
  for (CountingTask& task : tasks) {
    task.gate = &gate;
    task.started = &started;
  }
  WorkerPool pool;
  ASSERT_EQ(pool.Start(kWorkers, kCapacity), 1);
  // One task held by each worker, then a full queue: none of these waits.
  for (uint32_t i = 0; i < kWorkers; ++i) ASSERT_EQ(pool.Submit(&tasks[i]), 1);
  ASSERT_TRUE(WaitUntil([&] { return started.load() == static_cast<int>(kWorkers); }));
  for (uint32_t i = kWorkers; i < kWorkers + kCapacity; ++i) ASSERT_EQ(pool.Submit(&tasks[i]), 1);

  std::atomic<bool> submitted{false};
  auto submitLast = [&] {
    EXPECT_EQ(pool.Submit(&tasks[kWorkers + kCapacity]), 1);
    submitted = true;
  };
  Helper submitter(&submitLast);
  ASSERT_TRUE(submitter.started());
  platform::SleepMs(50);
  EXPECT_FALSE(submitted.load());  // still waiting for room
  EXPECT_EQ(started.load(), static_cast<int>(kWorkers));

  gate.open = true;
  submitter.Join();
  EXPECT_TRUE(submitted.load());
  pool.Drain();
  for (const CountingTask& task : tasks) EXPECT_EQ(task.runs.load(), 1);
}

TEST(WorkerPoolTest, DrainWaitsForTheRunningTasks) {
  Gate gate;
  std::atomic<int> started{0};
  // One task per worker and none queued: only the running ones keep Drain
  // waiting.
  CountingTask tasks[2];
  for (CountingTask& task : tasks) {
    task.gate = &gate;
    task.started = &started;
  }
  WorkerPool pool;
  ASSERT_EQ(pool.Start(2, 8), 1);
  for (CountingTask& task : tasks) ASSERT_EQ(pool.Submit(&task), 1);
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }));

  std::atomic<bool> drained{false};
  auto drain = [&] {
    pool.Drain();
    drained = true;
  };
  Helper drainer(&drain);
  ASSERT_TRUE(drainer.started());
  platform::SleepMs(50);
  EXPECT_FALSE(drained.load());

  gate.open = true;
  drainer.Join();
  EXPECT_TRUE(drained.load());
  // Drain returned only after every task had run.
  for (const CountingTask& task : tasks) EXPECT_EQ(task.runs.load(), 1);
}

struct RecordingTask final : WorkerTask {
  std::vector<int>* order = nullptr;
  int index = 0;
  void Run() override { order->push_back(index); }
};

TEST(WorkerPoolTest, OneWorkerRunsTasksInSubmissionOrder) {
  constexpr int kTasks = 500;
  std::vector<int> order;  // written by the one worker only
  std::vector<RecordingTask> tasks(kTasks);
  WorkerPool pool;
  ASSERT_EQ(pool.Start(1, 4), 1);
  for (int i = 0; i < kTasks; ++i) {
    tasks[i].order = &order;
    tasks[i].index = i;
    ASSERT_EQ(pool.Submit(&tasks[i]), 1);
  }
  pool.Drain();
  ASSERT_EQ(order.size(), static_cast<size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

TEST(WorkerPoolTest, CancelDropsWhatHasNotStarted) {
  Gate gate;
  std::atomic<int> started{0};
  CountingTask running[2];
  CountingTask queued[6];
  WorkerPool pool;
  ASSERT_EQ(pool.Start(2, 6), 1);
  for (CountingTask& task : running) {
    task.gate = &gate;
    task.started = &started;
    ASSERT_EQ(pool.Submit(&task), 1);
  }
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 2; }));
  for (CountingTask& task : queued) ASSERT_EQ(pool.Submit(&task), 1);

  // A submitter waiting for room is let go, refused.
  CountingTask late;
  std::atomic<int> lateResult{-1};
  auto submitLate = [&] { lateResult = pool.Submit(&late); };
  Helper submitter(&submitLate);
  ASSERT_TRUE(submitter.started());
  platform::SleepMs(20);
  EXPECT_EQ(lateResult.load(), -1);

  pool.Cancel();
  submitter.Join();
  EXPECT_EQ(lateResult.load(), 0);
  CountingTask afterwards;
  EXPECT_EQ(pool.Submit(&afterwards), 0);

  gate.open = true;
  pool.Drain();
  for (const CountingTask& task : running) EXPECT_EQ(task.runs.load(), 1);
  for (const CountingTask& task : queued) EXPECT_EQ(task.runs.load(), 0);
  EXPECT_EQ(late.runs.load(), 0);
  EXPECT_EQ(afterwards.runs.load(), 0);
}

TEST(WorkerPoolTest, DestructionWithQueuedTasksWaitsForTheRunningOnes) {
  Gate gate;
  std::atomic<int> started{0};
  CountingTask running[3];
  CountingTask queued[10];
  auto openLater = [&] {
    platform::SleepMs(30);
    gate.open = true;
  };
  auto pool = std::make_unique<WorkerPool>();
  ASSERT_EQ(pool->Start(3, 10), 1);
  for (CountingTask& task : running) {
    task.gate = &gate;
    task.started = &started;
    ASSERT_EQ(pool->Submit(&task), 1);
  }
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 3; }));
  for (CountingTask& task : queued) ASSERT_EQ(pool->Submit(&task), 1);
  // The gate opens while the pool is being destroyed, which must wait for it.
  Helper opener(&openLater);
  ASSERT_TRUE(opener.started());
  pool.reset();
  for (const CountingTask& task : running) EXPECT_EQ(task.runs.load(), 1);
  for (const CountingTask& task : queued) EXPECT_LE(task.runs.load(), 1);
}

}  // namespace
}  // namespace norvane
