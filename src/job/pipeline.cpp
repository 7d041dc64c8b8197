#include "job/pipeline.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/memory.h"
#include "formats/protocol/stem_text.h"
#include "formats/protocol/decoder_object.h"
#include "job/decode_ahead.h"
#include "job/worker_pool.h"
#include "output/file_output.h"
#include "output/image_output.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// Tasks queued beyond the running ones, per worker: enough to keep every
// worker busy while the job's thread decodes the next picture.
constexpr uint32_t kQueuedPerWorker = 2;
// Outputs written and waiting for their turn to be committed, per worker: a
// slow picture holds back only its own commit while faster ones go on, each
// holding its open file and (until its commit) its pixels; the byte budget
// bounds them first.
constexpr uint32_t kCommitWindowPerWorker = 16;
constexpr uint32_t kCommitMessageCapacity = 1024;

platform::Mutex lastStatsMutex;
PipelineStats lastStats;

// ASCII letters folded: a file system that ignores case sees these as one
// name, and a needless match only costs a wait.
bool SamePath(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

int MeetsThunk(void* user, const char* path, bool asFile);

}  // namespace

class Pipeline;

class PipelineTask final : public WorkerTask {
 public:
  void Run() override;
  OutputBegin Begin(RunContext& run, const char* itemName, const OutputPendingCheck* pending) {
    return copying ? FileOutputBegin(&copy, run.paths, itemName, pending, run.settings.plan,
                                     run.reporter, run.errors)
                   : ImageOutputBegin(&output, run.paths, itemName, pending, run.settings,
                                      run.reporter, run.errors);
  }
  void Write();
  bool Written() const { return copying ? copy.written : output.written; }
  // Back to before the write: the temporary file empty, the data at its start.
  void Rewind();
  int End(const FileTime* itemTime, ProgressSink* sink, ErrorContext* errors);
  WrittenOutputParts& Parts() { return copying ? copy.parts : output.parts; }
  const WrittenOutputParts& Parts() const { return copying ? copy.parts : output.parts; }

  Pipeline* owner = nullptr;
  bool copying = false;  // a member copied unchanged, else a picture
  PictureOutput output;
  Item item;  // the copied member's data; declared before the copy that reads it
  CopyOutput copy;
  ErrorContextHolder writeErrors;  // the copy's message, made on the worker
  TextHolder logName;  // the item's name path, for its message
  FileTime time{};
  bool hasTime = false;
  const char* moduleName = nullptr;
  uint64_t bytes = 0;  // what it holds in memory, for the budget
  // A picture written is given back at once; should it have to be written
  // again, its file's bytes are read back into replay first.
  bool released = false;
  MemBuffer replay;
  bool done = false;  // under the owner's mutex
};

class Pipeline final : public OutputSink {
 public:
  ~Pipeline() override {
    CommitAll();
    pool_.Cancel();
    pool_.Drain();
    DiscardAll();
    {
      platform::MutexLock lock(lastStatsMutex);
      lastStats.workers = pool_.WorkerCount();
      lastStats.inFlightBound = capacity_;
      lastStats.inFlightPeak = inFlightPeak_;
      lastStats.aheadWindow = decodePool_.InFlightBound();
      lastStats.aheadPeak = aheadPeak_.load();
      lastStats.budgetBytes = budget_;
      lastStats.peakBytes = peakBytes_.load();
      lastStats.peakFlightBytes = peakFlightBytes_;
    }
  }

  bool Start(uint32_t workers, ProgressSink* reporter, bool orderSources, uint64_t budget) {
    reporter_ = reporter;
    orderSources_ = orderSources;
    budget_ = budget;
    commitErrors_.reset(ErrorContextCreate(kCommitMessageCapacity));
    if (commitErrors_ == nullptr) return false;
    if (!pool_.Start(workers, workers * kQueuedPerWorker)) return false;
    // Without its decoders the run still goes on, decoding on this thread.
    if (!decodePool_.Start(workers, workers)) decodePool_.Cancel();
    capacity_ = std::max(pool_.InFlightBound(), workers * kCommitWindowPerWorker);
    if (!tasks_.Allocate(capacity_)) return false;
    for (uint32_t i = 0; i < capacity_; ++i) tasks_[i].owner = this;
    check_ = {&MeetsThunk, this};
    return true;
  }

  int Picture(RunContext& run, const char* itemName, norvane::Picture&& picture,
              const FileTime* itemTime, const char* moduleName) override {
    PipelineTask& task = Slot(picture.pixels.size() + picture.palette.size());
    if (!ImageOutputDecide(&task.output, std::move(picture), run.settings, run.errors)) {
      Reset(&task);
      return 0;
    }
    return BeginAndSend(&task, run, itemName, itemTime, moduleName);
  }

  int Copy(RunContext& run, const char* itemName, Item&& item, const FileTime* itemTime,
           const char* moduleName) override {
    // A bitmap member is loaded whole when it is written; a copy holds its
    // buffer.
    const uint64_t size = item.bytes.size() != 0 ? item.bytes.size() : item.Size();
    PipelineTask* taskSlot = nullptr;
    if (!run.settings.raw && StreamReadableOnWorkers(item.stream.get())) {
      taskSlot = &Slot(size > kPipelineCopyBufferBytes ? size : kPipelineCopyBufferBytes);
      // A slot's error record for its copies is made the first time it copies.
      if (taskSlot->writeErrors == nullptr) taskSlot->writeErrors.reset(ErrorContextCreate(0));
      if (taskSlot->writeErrors == nullptr) {
        Reset(taskSlot);
        taskSlot = nullptr;
      }
    }
    // Members kept as stored, data the workers cannot read, and a copy with
    // no record for its message, are copied here with nothing in flight, as
    // one thread copies them.
    if (taskSlot == nullptr) {
      CommitAll();
      return SerialOutputSink()->Copy(run, itemName, std::move(item), itemTime, moduleName);
    }
    PipelineTask& task = *taskSlot;
    task.copying = true;
    task.item = std::move(item);
    ErrorContextClearError(task.writeErrors.get());
    task.copy.writeErrors = task.writeErrors.get();
    switch (FileOutputDecide(&task.copy, task.item.stream.get(), task.item.Size(), run.errors)) {
      case CopyDecision::kCopy: break;
      case CopyDecision::kFailed:
        Reset(&task);
        return 0;
      case CopyDecision::kBitmap:
        return TakeBitmap(&task, run, itemName, itemTime, moduleName);
    }
    return BeginAndSend(&task, run, itemName, itemTime, moduleName);
  }

  int Written(RunContext& run, const char* itemName, ContentWriter& writer,
              const FileTime* itemTime) override {
    // Other outputs are named with nothing in flight, as one thread names them.
    CommitAll();
    return SerialOutputSink()->Written(run, itemName, writer, itemTime);
  }

  void Settle() override { CommitAll(); }
  bool OrdersSources() const override { return orderSources_; }

  // What the tasks in flight still hold. The total is read first: it grows
  // before and shrinks after what is given back, so the difference never
  // wraps on a worker that reads the two while they change.
  uint64_t Held() const {
    const uint64_t total = bytesInFlight_.load();
    const uint64_t released = releasedBytes_.load();
    return total > released ? total - released : 0;
  }

  bool RoomAhead() const override { return Held() + aheadBytes_.load() < budget_; }
  void CountAheadBytes(int64_t change) override {
    aheadBytes_.fetch_add(static_cast<uint64_t>(change));
    NotePeak();
  }

  void CountAhead(int change) override {
    const uint32_t now = aheadAlive_.fetch_add(static_cast<uint32_t>(change)) +
                         static_cast<uint32_t>(change);
    uint32_t peak = aheadPeak_.load();
    while (now > peak && !aheadPeak_.compare_exchange_weak(peak, now)) {
    }
  }

  WorkerPool* DecodePool() override {
    return decodePool_.WorkerCount() > 0 ? &decodePool_ : nullptr;
  }
  uint32_t DecodeWindow() const override {
    return decodePool_.WorkerCount() > 0 ? decodePool_.InFlightBound() : 0;
  }

  // The next task, once the outputs in flight leave room for bytes more of
  // them: the oldest are committed first while the window is full or the
  // budget would be passed. A picture larger than the budget runs alone.
  PipelineTask& Slot(uint64_t bytes) {
    while (count_ > 0 && (count_ == capacity_ || Held() + bytes > budget_)) {
      CommitOldest();
    }
    PipelineTask& task = tasks_[(head_ + count_) % capacity_];
    task.bytes = bytes;
    bytesInFlight_ += bytes;
    if (Held() > peakFlightBytes_) peakFlightBytes_ = Held();
    NotePeak();
    return task;
  }

  // A worker gives back what a written picture held.
  void Released(uint64_t bytes) { releasedBytes_.fetch_add(bytes); }

  // On any thread: the decode-ahead workers count their pictures too.
  void NotePeak() {
    const uint64_t now = Held() + aheadBytes_.load();
    uint64_t peak = peakBytes_.load();
    while (now > peak && !peakBytes_.compare_exchange_weak(peak, now)) {
    }
  }

  // Names and begins a decided task's file, then hands it to the workers.
  int BeginAndSend(PipelineTask* task, RunContext& run, const char* itemName,
                   const FileTime* itemTime, const char* moduleName) {
    OutputBegin begun = task->Begin(run, itemName, &check_);
    if (begun == OutputBegin::kMetPending) {
      // With nothing pending the name is decided as one thread decides it.
      CommitAll();
      begun = task->Begin(run, itemName, &check_);
    }
    if (begun != OutputBegin::kReady) {
      Reset(task);
      return 0;
    }
    return Send(task, run, itemTime, moduleName);
  }

  // A begun task to the workers; it is committed in job order.
  int Send(PipelineTask* task, RunContext& run, const FileTime* itemTime,
           const char* moduleName) {
    const char* top = ErrorContextTopName(run.errors);
    if (top != nullptr) {
      task->logName.reset(TextDuplicate(top));
      if (task->logName == nullptr) {
        // No message could name it later: written here and now instead.
        task->Write();
        const int ended = task->End(itemTime, reporter_, run.errors);
        Reset(task);
        return ended;
      }
    }
    task->hasTime = itemTime != nullptr;
    if (itemTime != nullptr) task->time = *itemTime;
    task->moduleName = moduleName;
    task->done = false;
    ++count_;
    if (count_ > inFlightPeak_) inFlightPeak_ = count_;
    if (!pool_.Submit(task)) {
      task->Run();  // the pool was cancelled: written here
    }
    return 1;
  }

  // A bitmap member goes the way of a picture, read from its data on the
  // worker (or here, when the alpha test needs its pixels).
  int TakeBitmap(PipelineTask* task, RunContext& run, const char* itemName,
                 const FileTime* itemTime, const char* moduleName) {
    const uint64_t length = task->copy.length;
    task->copying = false;
    task->copy.buffer.Reset();
    if (!ImageOutputDecideBitmap(&task->output, task->item.stream.get(), length, run.settings,
                                 run.errors)) {
      Reset(task);
      return 0;
    }
    return BeginAndSend(task, run, itemName, itemTime, moduleName);
  }

  void CommitAll() {
    while (count_ > 0) CommitOldest();
  }

  void TaskDone(PipelineTask* task) {
    platform::MutexLock lock(mutex_);
    task->done = true;
    taskDone_.NotifyAll();
  }

  void Abort() override {
    pool_.Cancel();
    pool_.Drain();
    DiscardAll();
  }

  // Whether path is, or may become, an output still in flight.
  bool Meets(const char* path, bool asFile) const {
    for (uint32_t i = 0; i < count_; ++i) {
      const OutputFile& file = tasks_[(head_ + i) % capacity_].Parts().file;
      const char* final = OutputFilePath(&file);
      if (final != nullptr && SamePath(final, path)) return true;
      if (!asFile) continue;
      for (const TextHolder& folder : file.created) {
        if (SamePath(folder.get(), path)) return true;
      }
    }
    return false;
  }

 private:
  void WaitFor(PipelineTask* task) {
    platform::MutexLock lock(mutex_);
    while (!task->done) taskDone_.Wait(mutex_);
  }

  void CommitOldest() {
    PipelineTask& task = tasks_[head_];
    WaitFor(&task);
    // A plan's outputs take no room that another could miss.
    if (!task.Written() && count_ > 1 && !rewriting_ && !WrittenOutputPlanned(task.Parts())) {
      RewriteInOrder();
      return;
    }
    // Before the end, which removes the folders of an output that failed.
    HandOnFolders(&task);
    ErrorContext* errors = commitErrors_.get();
    ErrorContextClearError(errors);
    if (!task.End(task.hasTime ? &task.time : nullptr, reporter_, errors)) {
      ErrorContextSetError(errors, StemMessage(StemText::kOutput, task.moduleName));
    }
    if (ErrorContextHasError(errors)) {
      ProgressSinkLog(reporter_, ErrorContextMessage(errors), task.logName.get());
    }
    Reset(&task);
    head_ = (head_ + 1) % capacity_;
    --count_;
  }

  // A write that failed may have failed for room that the outputs written
  // beside it took, where one thread would have found it free (a full
  // disk). So it and every output in flight after it are written again one
  // by one, each committed before the next, exactly as one thread writes
  // them; only a failed write costs this.
  void RewriteInOrder() {
    for (uint32_t i = 0; i < count_; ++i) {
      PipelineTask& task = tasks_[(head_ + i) % capacity_];
      WaitFor(&task);
      task.Rewind();
    }
    rewriting_ = true;
    while (count_ > 0) {
      tasks_[head_].Write();
      CommitOldest();
    }
    rewriting_ = false;
  }

  // The folders an output made that hold later outputs in flight are theirs
  // from its commit on, as they would be on one thread, where a failed
  // output's folders are gone before the next output makes them again: so
  // the last of them that fails removes them. (A folder that holds a
  // committed file is never empty, whoever tries.)
  void HandOnFolders(PipelineTask* failed) {
    OutputFile& file = failed->Parts().file;
    for (uint32_t i = 1; i < count_ && !file.created.empty(); ++i) {
      OutputFileHandOnFolders(&file, &tasks_[(head_ + i) % capacity_].Parts().file);
    }
  }

  // Newest first: an output's folders are empty only once the outputs in
  // flight after it are gone.
  void DiscardAll() {
    for (; count_ > 0; --count_) Reset(&tasks_[(head_ + count_ - 1) % capacity_]);
    head_ = 0;
  }

  void Reset(PipelineTask* task) {
    if (task->released) releasedBytes_.fetch_sub(task->bytes);
    bytesInFlight_ -= task->bytes;
    task->released = false;
    task->replay.Reset();
    task->bytes = 0;
    // The file first: its discard closes the stream it writes.
    OutputFileDiscard(&task->Parts().file);
    task->Parts().output.reset();
    task->output.parts.planned = PlannedParts{};
    task->copy.parts.planned = PlannedParts{};
    task->output.picture = norvane::Picture{};
    task->output.bitmap = BitmapMember{};
    task->output.written = false;
    task->copy.buffer.Reset();
    task->copy.item = nullptr;
    task->copy.written = false;
    task->item.Reset();
    task->copying = false;
    task->logName.reset();
    task->hasTime = false;
    task->moduleName = nullptr;
    task->done = false;
  }

  ProgressSink* reporter_ = nullptr;
  ErrorContextHolder commitErrors_;
  OutputPendingCheck check_{};
  bool rewriting_ = false;
  bool orderSources_ = false;
  // Bytes of pictures in flight: the tasks' (job's thread) and those decoded
  // ahead of it (workers), against the budget.
  uint64_t budget_ = 0;
  // Changed on the job's thread only, read by the workers' NotePeak.
  std::atomic<uint64_t> bytesInFlight_{0};
  std::atomic<uint64_t> releasedBytes_{0};  // of those, given back by the workers
  std::atomic<uint64_t> aheadBytes_{0};
  std::atomic<uint64_t> peakBytes_{0};
  uint64_t peakFlightBytes_ = 0;  // job's thread
  uint32_t inFlightPeak_ = 0;
  std::atomic<uint32_t> aheadAlive_{0};
  std::atomic<uint32_t> aheadPeak_{0};
  platform::Mutex mutex_;
  platform::ConditionVariable taskDone_;
  // The tasks in flight, a ring: count_ from head_ on, in job order. Declared
  // before the pool, which goes first and so never holds a freed task.
  MemArray<PipelineTask> tasks_;
  uint32_t capacity_ = 0;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  WorkerPool pool_;
  // Makes decoders and extracts their items ahead of the job's thread
  // (DecodeAhead); its tasks belong to the item loops, which wait for them.
  WorkerPool decodePool_;
};

namespace {

int MeetsThunk(void* user, const char* path, bool asFile) {
  return static_cast<const Pipeline*>(user)->Meets(path, asFile) ? 1 : 0;
}

}  // namespace

void PipelineTask::Write() {
  // A file that could not be emptied keeps the write it has.
  if (Written()) return;
  if (copying) {
    FileOutputWrite(&copy);
  } else if (released) {
    Stream* file = Parts().output.get();
    output.written = !replay.empty() &&
                     StreamWriteExact(file, replay.data(), static_cast<uint32_t>(replay.size()));
    replay.Reset();
  } else {
    ImageOutputWrite(&output);
  }
}

void PipelineTask::Rewind() {
  Stream* file = Parts().output.get();
  if (file == nullptr) return;
  if (released && Written()) {
    // The picture is gone: its file's bytes stand in for it.
    uint64_t size = 0;
    if (!StreamSize(file, &size) || size == 0 || size > UINT32_MAX ||
        !replay.Allocate(static_cast<size_t>(size)) ||
        file->ReadAt(0, replay.data(), static_cast<uint32_t>(size)) != size) {
      replay.Reset();
      return;
    }
  }
  if (!file->Truncate()) {
    replay.Reset();
    return;
  }
  if (copying) {
    ErrorContextClearError(writeErrors.get());
    if (!StreamSeek(copy.item, static_cast<int64_t>(copy.start), StreamSeekBegin)) return;
    copy.written = false;
  } else {
    output.written = false;
  }
}

int PipelineTask::End(const FileTime* itemTime, ProgressSink* sink, ErrorContext* errors) {
  return copying ? FileOutputEnd(&copy, itemTime, sink, errors)
                 : ImageOutputEnd(&output, itemTime, sink, errors);
}

void PipelineTask::Run() {
  Write();
  // A plan's check is all there is to its output, and a plan is never
  // written again: what it read goes back now rather than at its commit, so
  // the memory in flight stays a few pictures a worker.
  if (WrittenOutputPlanned(Parts())) {
    output.picture = norvane::Picture{};
    output.bitmap = BitmapMember{};
    copy.buffer.Reset();
    copy.item = nullptr;
    item.Reset();
  } else if (!copying && output.written) {
    // A picture written needs its pixels (or its member's bytes) no more:
    // the memory goes back now, not at its commit.
    output.picture = norvane::Picture{};
    output.bitmap = BitmapMember{};
    item.Reset();
    released = true;
    owner->Released(bytes);
  }
  owner->TaskDone(this);
}

OutputSink* PipelinedOutputCreate(uint32_t workers, ProgressSink* reporter, bool orderSources,
                                  uint64_t budget) {
  if (workers < 2) return nullptr;
  MemObjectHolder<Pipeline> pipeline(MemNew<Pipeline>());
  if (pipeline == nullptr || !pipeline->Start(workers, reporter, orderSources, budget)) {
    return nullptr;
  }
  return pipeline.release();
}

PipelineStats PipelineLastStats() {
  platform::MutexLock lock(lastStatsMutex);
  return lastStats;
}

}  // namespace norvane
