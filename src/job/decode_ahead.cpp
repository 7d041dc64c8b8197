#include "job/decode_ahead.h"

#include <utility>

#include "core/memory.h"
#include "formats/protocol/decoder_object.h"
#include "job/item_loop.h"
#include "job/worker_pool.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// Items extracted ahead of the job's thread, per decoder: one keeps the
// worker busy while the job's thread hands the one before to the encoders,
// and bounds what a decoder of many frames holds.
constexpr uint32_t kItemsAhead = 1;

struct ExtractedItem {
  Item item;
  ErrorContextHolder errors;
  int result = 0;
  uint64_t bytes = 0;  // counted in the sink's pictures in flight until taken
};

uint64_t BytesOf(const Item& item) {
  return item.kind == ItemKind::kPicture ? item.picture.pixels.size() + item.picture.palette.size()
                                         : item.bytes.size();
}

}  // namespace

class DecodeAhead final : public WorkerTask {
 public:
  ~DecodeAhead() {
    WaitIdle();
    if (counted_) output_->CountAhead(-1);
    for (ExtractedItem& slot : slots_) {
      if (slot.bytes != 0) output_->CountAheadBytes(-static_cast<int64_t>(slot.bytes));
    }
    // A decoder never offered goes without a word: its stream belongs to an
    // item that goes with it.
    if (decoder_ != nullptr) (void)DecoderDestroy(decoder_, nullptr);
  }

  bool Init(OutputSink* output, const ModuleRow& module, const char* name, Stream* stream,
            uint64_t length, const FileTime* itemTime, const ErrorContext* jobErrors) {
    pool_ = output->DecodePool();
    if (pool_ == nullptr) return false;
    output_ = output;
    output->CountAhead(1);
    counted_ = true;
    module_ = &module;
    stream_ = stream;
    length_ = length;
    hasTime_ = itemTime != nullptr;
    if (hasTime_) time_ = *itemTime;
    name_.reset(TextDuplicate(name));
    createErrors_.reset(ErrorContextCreate(0));
    if (name_ == nullptr || createErrors_ == nullptr) return false;
    const uint64_t limit = ErrorContextPixelLimit(jobErrors);
    ErrorContextSetPixelLimit(createErrors_.get(), limit);
    for (ExtractedItem& slot : slots_) {
      slot.errors.reset(ErrorContextCreate(0));
      if (slot.errors == nullptr) return false;
      ErrorContextSetPixelLimit(slot.errors.get(), limit);
    }
    running_ = true;
    if (!pool_->Submit(this)) {
      running_ = false;
      return false;
    }
    return true;
  }

  void Run() override {
    DecoderObject* decoder = decoder_;
    uint32_t next = 0;
    uint32_t end = 0;
    {
      platform::MutexLock lock(mutex_);
      next = produced_;
      end = until_;
    }
    if (!created_) {
      decoder = module_->create(name_.get(), stream_, length_, hasTime_ ? &time_ : nullptr,
                                createErrors_.get());
      count_ = decoder != nullptr ? DecoderObjectItemCount(decoder) : 0;
      end = count_ < kItemsAhead ? count_ : kItemsAhead;
    }
    for (; next < end; ++next) {
      ExtractedItem& slot = slots_[next % kItemsAhead];
      ErrorContextClearError(slot.errors.get());
      slot.result = DecoderObjectExtractItem(decoder, next, &slot.item, slot.errors.get());
      slot.bytes = BytesOf(slot.item);
      output_->CountAheadBytes(static_cast<int64_t>(slot.bytes));
    }
    platform::MutexLock lock(mutex_);
    decoder_ = decoder;
    created_ = true;
    produced_ = next;
    running_ = false;
    idle_.NotifyAll();
  }

  int Offer(RunContext& run, bool* handled) {
    ErrorContext* errorContext = run.errors;
    *handled = false;
    WaitIdle();
    if (ErrorContextHasError(createErrors_.get())) {
      ErrorContextSetError(errorContext, ErrorContextMessage(createErrors_.get()));
    }
    // A decline that said what did not fit says it on the job's thread too.
    if (const DamageNote* note = ErrorContextDamage(createErrors_.get())) {
      ErrorContextNoteDamage(errorContext, *note);
    }
    if (decoder_ != nullptr) {
      *handled = Expand(run) != 0;
      WaitIdle();
      DecoderObject* decoder = decoder_;
      decoder_ = nullptr;
      (void)DecoderDestroy(decoder, errorContext);
    }
    return ErrorContextHasError(errorContext) ? 0 : 1;
  }

  // Item i for the job's thread, which asks in rising order: the worker's
  // when it extracted it, else extracted here.
  int Take(uint32_t i, Item* item, ErrorContext* errorContext) {
    WaitIdle();
    int result = 0;
    if (i < produced_ && i + kItemsAhead >= produced_) {
      ExtractedItem& slot = slots_[i % kItemsAhead];
      *item = std::move(slot.item);
      slot.item.Reset();
      output_->CountAheadBytes(-static_cast<int64_t>(slot.bytes));
      slot.bytes = 0;
      if (ErrorContextHasError(slot.errors.get())) {
        ErrorContextSetError(errorContext, ErrorContextMessage(slot.errors.get()));
      }
      result = slot.result;
    } else {
      result = DecoderObjectExtractItem(decoder_, i, item, errorContext);
      if (produced_ < i + 1) produced_ = i + 1;
    }
    // The next ones go to the worker while this one is written.
    if (produced_ < count_) {
      const uint32_t until = produced_ + kItemsAhead;
      until_ = until < count_ ? until : count_;
      running_ = true;
      if (!pool_->Submit(this)) running_ = false;
    }
    return result;
  }

  DecoderObject* Decoder() { return decoder_; }

 private:
  int Expand(RunContext& run);

  void WaitIdle() {
    platform::MutexLock lock(mutex_);
    while (running_) idle_.Wait(mutex_);
  }

  WorkerPool* pool_ = nullptr;
  OutputSink* output_ = nullptr;
  bool counted_ = false;
  const ModuleRow* module_ = nullptr;
  TextHolder name_;
  Stream* stream_ = nullptr;
  uint64_t length_ = 0;
  FileTime time_{};
  bool hasTime_ = false;
  ErrorContextHolder createErrors_;
  ExtractedItem slots_[kItemsAhead];
  // Written by the worker while running_, read by the job's thread only
  // once it is not; running_ itself under mutex_.
  DecoderObject* decoder_ = nullptr;
  uint32_t count_ = 0;
  bool created_ = false;
  uint32_t produced_ = 0;  // items extracted so far, in order
  uint32_t until_ = 0;     // the worker's next run extracts up to here
  bool running_ = false;
  platform::Mutex mutex_;
  platform::ConditionVariable idle_;
};

namespace {

// The decoder as the item loop sees it: the worker's, with its items taken
// from what the worker extracted.
class AheadDecoder final : public DecoderObject {
 public:
  explicit AheadDecoder(DecodeAhead* ahead) : ahead_(ahead), real_(ahead->Decoder()) {}

  bool Init() {
    const DecoderHead& from = real_->head;
    head.name.reset(TextDuplicate(from.name != nullptr ? from.name.get() : ""));
    if (head.name == nullptr) return false;
    head.stream = from.stream;
    head.start = from.start;
    head.length = from.length;
    head.hasTime = from.hasTime;
    head.time = from.time;
    head.stem = from.stem;
    return true;
  }

  int ExtractItem(uint32_t i, Item* item, ErrorContext* errorContext) override {
    return ahead_->Take(i, item, errorContext);
  }
  char* ItemName(uint32_t i) override { return real_->ItemName(i); }
  uint32_t ItemCount() override { return real_->ItemCount(); }
  const char* DestroyMessage() const override { return real_->DestroyMessage(); }

 private:
  DecodeAhead* ahead_;
  DecoderObject* real_;
};

}  // namespace

int DecodeAhead::Expand(RunContext& run) {
  AheadDecoder decoder(this);
  if (!decoder.Init()) {
    // No copy of the head: the worker's decoder is expanded as it is, once
    // the worker is done with it.
    WaitIdle();
    return ItemLoopRun(decoder_, *module_, run);
  }
  return ItemLoopRun(&decoder, *module_, run);
}

DecodeAhead* DecodeAheadStart(OutputSink* output, const ModuleRow& module, const char* name,
                              Stream* stream, uint64_t length, const FileTime* itemTime,
                              const ErrorContext* jobErrors) {
  if (output == nullptr || stream == nullptr || name == nullptr) return nullptr;
  MemObjectHolder<DecodeAhead> ahead(MemNew<DecodeAhead>());
  if (ahead == nullptr ||
      !ahead->Init(output, module, name, stream, length, itemTime, jobErrors)) {
    return nullptr;
  }
  return ahead.release();
}

int DecodeAheadOffer(DecodeAhead* ahead, RunContext& run, bool* handled) {
  return ahead->Offer(run, handled);
}

void DecodeAheadDestroy(DecodeAhead* ahead) { MemDelete(ahead); }

AheadStep AheadStepFor(const ModuleRow& module, Stream* stream, uint64_t length) {
  if (module.certainlyDeclines != nullptr && module.certainlyDeclines(stream, length)) {
    return AheadStep::kDeclines;
  }
  return module.decodesAhead ? AheadStep::kDecodeHere : AheadStep::kStop;
}

bool StreamReadableOnWorkers(Stream* stream) {
  return stream != nullptr && stream->ReadsAtOffsets();
}

}  // namespace norvane
