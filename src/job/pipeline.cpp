#include "job/pipeline.h"

#include <atomic>
#include <new>
#include <utility>

#include "core/memory.h"
#include "formats/protocol/stem_text.h"
#include "job/worker_pool.h"
#include "formats/protocol/decoder_object.h"
#include "output/file_output.h"
#include "output/image_output.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// Tasks queued beyond the running ones, per worker: enough to keep every
// worker busy while the job's thread decodes the next picture.
constexpr uint32_t kQueuedPerWorker = 2;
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

int AbortThunk(void* user);
void LogThunk(void* user, const char* message, const char* name);
void ShowSourceThunk(void* user, const char* text);
int MeetsThunk(void* user, const char* path, bool asFile);

}  // namespace

class PipelineTask final : public WorkerTask {
 public:
  ~PipelineTask() { ErrorContextDestroy(writeErrors); }
  void Run() override;
  OutputBegin Begin(PathManager* pathManager, const char* itemName,
                    const OutputPendingCheck* pending, ProgressSink* sink, ErrorContext* errors) {
    return copying ? FileOutputBegin(&copy, pathManager, itemName, pending, sink, errors)
                   : ImageOutputBegin(&output, pathManager, itemName, pending, sink, errors);
  }
  void Write();
  bool Written() const { return copying ? copy.written : output.written; }
  // Back to before the write: the temporary file empty, the data at its start.
  void Rewind();
  int End(const FileTime* itemTime, ProgressSink* sink, ErrorContext* errors);
  WrittenOutputParts& Parts() { return copying ? copy.parts : output.parts; }

  Pipeline* owner = nullptr;
  bool copying = false;  // a member copied unchanged, else a picture
  PictureOutput output;
  Item item;  // the copied member's data; declared before the copy that reads it
  CopyOutput copy;
  ErrorContext* writeErrors = nullptr;  // the copy's message, made on the worker
  TextHolder logName;  // the item's name path, for its message
  FileTime time{};
  bool hasTime = false;
  const char* moduleName = nullptr;
  bool done = false;  // under the owner's mutex
};

class Pipeline {
 public:
  ~Pipeline() {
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
    }
    delete[] tasks_;
    ProgressSinkDestroy(sink_);
    ErrorContextDestroy(commitErrors_);
  }

  bool Start(uint32_t workers, ProgressSink* jobSink, bool orderSources) {
    job_ = jobSink;
    orderSources_ = orderSources;
    sink_ = ProgressSinkCreate();
    commitErrors_ = ErrorContextCreate(kCommitMessageCapacity);
    if (sink_ == nullptr || commitErrors_ == nullptr) return false;
    if (!pool_.Start(workers, workers * kQueuedPerWorker)) return false;
    // Without its decoders the run still goes on, decoding on this thread.
    if (!decodePool_.Start(workers, workers)) decodePool_.Cancel();
    capacity_ = pool_.InFlightBound();
    tasks_ = new (std::nothrow) PipelineTask[capacity_];
    if (tasks_ == nullptr) return false;
    for (uint32_t i = 0; i < capacity_; ++i) {
      tasks_[i].owner = this;
      tasks_[i].writeErrors = ErrorContextCreate(0);
      if (tasks_[i].writeErrors == nullptr) return false;
    }
    // Everything is the job's sink's but the log, which waits for the
    // commits before it, and the abort question, which drops what is in
    // flight.
    sink_->abortQuestion = {&AbortThunk, this};
    sink_->imageFormatQuestion = jobSink->imageFormatQuestion;
    sink_->pngLevelQuestion = jobSink->pngLevelQuestion;
    // A plan's rows name the input they come from, the one shown last: a new
    // one is shown with nothing of the last one pending.
    sink_->showSource = orderSources_ ? ProgressSlot<ProgressTextFn>{&ShowSourceThunk, this}
                                      : jobSink->showSource;
    sink_->showDestination = jobSink->showDestination;
    sink_->fileProgress = jobSink->fileProgress;
    sink_->itemProgress = jobSink->itemProgress;
    sink_->log = {&LogThunk, this};
    sink_->pauseWait = jobSink->pauseWait;
    sink_->finished = jobSink->finished;
    check_ = {&MeetsThunk, this};
    return true;
  }

  ProgressSink* Sink() { return sink_; }

  void CountAhead(int change) {
    const uint32_t now = aheadAlive_.fetch_add(static_cast<uint32_t>(change)) +
                         static_cast<uint32_t>(change);
    uint32_t peak = aheadPeak_.load();
    while (now > peak && !aheadPeak_.compare_exchange_weak(peak, now)) {
    }
  }

  WorkerPool* DecodePool() { return decodePool_.WorkerCount() > 0 ? &decodePool_ : nullptr; }
  uint32_t DecodeWindow() const { return decodePool_.InFlightBound(); }

  int TakePicture(PathManager* pathManager, const char* itemName, norvane::Picture&& picture,
              const FileTime* itemTime, const char* moduleName, ErrorContext* errors) {
    if (count_ == capacity_) CommitOldest();
    PipelineTask& task = tasks_[(head_ + count_) % capacity_];
    if (!ImageOutputDecide(&task.output, std::move(picture), sink_, errors)) {
      Reset(&task);
      return 0;
    }
    return BeginAndSend(&task, pathManager, itemName, itemTime, moduleName, errors);
  }

  // Names and begins a decided task's file, then hands it to the workers.
  int BeginAndSend(PipelineTask* task, PathManager* pathManager, const char* itemName,
                   const FileTime* itemTime, const char* moduleName, ErrorContext* errors) {
    OutputBegin begun = task->Begin(pathManager, itemName, &check_, sink_, errors);
    if (begun == OutputBegin::kMetPending) {
      // With nothing pending the name is decided as one thread decides it.
      CommitAll();
      begun = task->Begin(pathManager, itemName, &check_, sink_, errors);
    }
    if (begun != OutputBegin::kReady) {
      Reset(task);
      return 0;
    }
    return Send(task, itemTime, moduleName, errors);
  }

  // A begun task to the workers; it is committed in job order.
  int Send(PipelineTask* task, const FileTime* itemTime, const char* moduleName,
           ErrorContext* errors) {
    const char* top = ErrorContextTopName(errors);
    if (top != nullptr) {
      task->logName.reset(TextDuplicate(top));
      if (task->logName == nullptr) {
        // No message could name it later: written here and now instead.
        task->Write();
        const int ended = task->End(itemTime, sink_, errors);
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

  int TakeCopy(PathManager* pathManager, const char* itemName, Item&& item,
               const FileTime* itemTime, const char* moduleName, ErrorContext* errors) {
    if (count_ == capacity_) CommitOldest();
    PipelineTask& task = tasks_[(head_ + count_) % capacity_];
    task.copying = true;
    task.item = std::move(item);
    ErrorContextClearError(task.writeErrors);
    task.copy.writeErrors = task.writeErrors;
    switch (FileOutputDecide(&task.copy, task.item.stream.get(), task.item.Size(), errors)) {
      case CopyDecision::kCopy: break;
      case CopyDecision::kFailed:
        Reset(&task);
        return 0;
      case CopyDecision::kBitmap:
        return TakeBitmap(&task, pathManager, itemName, itemTime, moduleName, errors);
    }
    return BeginAndSend(&task, pathManager, itemName, itemTime, moduleName, errors);
  }

  // A bitmap member goes the way of a picture, read from its data on the
  // worker (or here, when the alpha test needs its pixels).
  int TakeBitmap(PipelineTask* task, PathManager* pathManager, const char* itemName,
                 const FileTime* itemTime, const char* moduleName, ErrorContext* errors) {
    const uint64_t length = task->copy.length;
    task->copying = false;
    task->copy.buffer.Reset();
    if (!ImageOutputDecideBitmap(&task->output, task->item.stream.get(), length, sink_, errors)) {
      Reset(task);
      return 0;
    }
    return BeginAndSend(task, pathManager, itemName, itemTime, moduleName, errors);
  }

  void CommitAll() {
    while (count_ > 0) CommitOldest();
  }

  void TaskDone(PipelineTask* task) {
    platform::MutexLock lock(mutex_);
    task->done = true;
    taskDone_.NotifyAll();
  }

  ProgressSink* JobSink() { return job_; }

  // The user stopped the job: what is in flight goes, committed nowhere.
  void Abort() {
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
    ErrorContextClearError(commitErrors_);
    if (!task.End(task.hasTime ? &task.time : nullptr, sink_, commitErrors_)) {
      ErrorContextSetError(commitErrors_, StemMessage(StemText::kOutput, task.moduleName));
    }
    if (ErrorContextHasError(commitErrors_)) {
      ProgressSinkLog(job_, ErrorContextMessage(commitErrors_), task.logName.get());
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

  static void Reset(PipelineTask* task) {
    // The file first: its discard closes the stream it writes.
    OutputFileDiscard(&task->Parts().file);
    task->Parts().output.reset();
    task->output.parts.planned = PlannedParts{};
    task->copy.parts.planned = PlannedParts{};
    task->output.picture = norvane::Picture{};
    task->output.bitmap.reset();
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

  ProgressSink* job_ = nullptr;
  ProgressSink* sink_ = nullptr;
  ErrorContext* commitErrors_ = nullptr;
  OutputPendingCheck check_{};
  bool rewriting_ = false;
  bool orderSources_ = false;
  uint32_t inFlightPeak_ = 0;
  std::atomic<uint32_t> aheadAlive_{0};
  std::atomic<uint32_t> aheadPeak_{0};
  platform::Mutex mutex_;
  platform::ConditionVariable taskDone_;
  // The tasks in flight, a ring: count_ from head_ on, in job order. Declared
  // before the pool, which goes first and so never holds a freed task.
  PipelineTask* tasks_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  WorkerPool pool_;
  // Makes decoders and extracts their items ahead of the job's thread
  // (DecodeAhead); its tasks belong to the item loops, which wait for them.
  WorkerPool decodePool_;
};

namespace {

int AbortThunk(void* user) {
  auto* self = static_cast<Pipeline*>(user);
  const int abort = ProgressSinkAbortRequested(self->JobSink());
  if (abort) self->Abort();
  return abort;
}

void LogThunk(void* user, const char* message, const char* name) {
  auto* self = static_cast<Pipeline*>(user);
  self->CommitAll();
  ProgressSinkLog(self->JobSink(), message, name);
}

void ShowSourceThunk(void* user, const char* text) {
  auto* self = static_cast<Pipeline*>(user);
  self->CommitAll();
  ProgressSinkShowSource(self->JobSink(), text);
}

int MeetsThunk(void* user, const char* path, bool asFile) {
  return static_cast<const Pipeline*>(user)->Meets(path, asFile) ? 1 : 0;
}

}  // namespace

void PipelineTask::Write() {
  if (copying) {
    FileOutputWrite(&copy);
  } else {
    ImageOutputWrite(&output);
  }
}

void PipelineTask::Rewind() {
  Stream* file = Parts().output.get();
  // A file that cannot be emptied keeps its failed write.
  if (file == nullptr || !file->Truncate()) return;
  if (copying) {
    ErrorContextClearError(writeErrors);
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
  owner->TaskDone(this);
}

Pipeline* PipelineCreate(uint32_t workers, ProgressSink* jobSink, bool orderSources) {
  if (workers < 2 || jobSink == nullptr) return nullptr;
  auto* pipeline = new (std::nothrow) Pipeline;
  if (pipeline == nullptr) return nullptr;
  if (!pipeline->Start(workers, jobSink, orderSources)) {
    PipelineDestroy(pipeline);
    return nullptr;
  }
  return pipeline;
}

void PipelineDestroy(Pipeline* pipeline) {
  if (pipeline == nullptr) return;
  pipeline->CommitAll();
  delete pipeline;
}

ProgressSink* PipelineSink(Pipeline* pipeline) { return pipeline->Sink(); }

Pipeline* PipelineOf(ProgressSink* sink) {
  if (sink == nullptr || sink->log.callback != &LogThunk) return nullptr;
  return static_cast<Pipeline*>(sink->log.user);
}

void PipelineCountAhead(Pipeline* pipeline, int change) {
  if (pipeline != nullptr) pipeline->CountAhead(change);
}

PipelineStats PipelineLastStats() {
  platform::MutexLock lock(lastStatsMutex);
  return lastStats;
}

WorkerPool* PipelineDecodePool(Pipeline* pipeline) {
  return pipeline != nullptr ? pipeline->DecodePool() : nullptr;
}

uint32_t PipelineDecodeWindow(Pipeline* pipeline) {
  return PipelineDecodePool(pipeline) != nullptr ? pipeline->DecodeWindow() : 0;
}

void PipelineCommitAll(Pipeline* pipeline) {
  if (pipeline != nullptr) pipeline->CommitAll();
}

int PipelineCopy(Pipeline* pipeline, PathManager* pathManager, const char* itemName, Item&& item,
                 const FileTime* itemTime, const char* moduleName, ErrorContext* errorContext) {
  return pipeline->TakeCopy(pathManager, itemName, std::move(item), itemTime, moduleName,
                            errorContext);
}

int PipelinePicture(Pipeline* pipeline, PathManager* pathManager, const char* itemName,
                    Picture&& picture, const FileTime* itemTime, const char* moduleName,
                    ErrorContext* errorContext) {
  return pipeline->TakePicture(pathManager, itemName, std::move(picture), itemTime, moduleName,
                           errorContext);
}

}  // namespace norvane
