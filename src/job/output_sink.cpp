/*
 * Chooses where a run's outputs go and keeps its messages in step with them. The serial sink is
 * one shared object that hands each output straight to the writing functions; a pipelined sink is
 * made per run, and OutputSinkDestroy tells the two apart by address. RunLog, RunShowSource and
 * RunAbortRequested settle or abort the sink where needed around their calls to the reporter.
 */
#include "job/output_sink.h"

#include <algorithm>

#include "core/memory.h"
#include "job/pipeline.h"
#include "output/file_output.h"
#include "output/image_output.h"
#include "output/written_output.h"
#include "platform/platform.h"

namespace norvane {

namespace {

class SerialOutput final : public OutputSink {
 public:
  int Picture(RunContext& run, const char* itemName, norvane::Picture&& picture,
              const FileTime* itemTime, const char*) override {
    return ImageOutput(run.paths, itemName, std::move(picture), itemTime, run.settings,
                       run.reporter, run.errors);
  }
  int Copy(RunContext& run, const char* itemName, Item&& item, const FileTime* itemTime,
           const char*) override {
    // Moved into a local, so the item taken over ends with this call, whether or not the write
    // succeeded.
    const Item taken = std::move(item);
    return FileOutput(run.paths, itemName, taken.stream.get(), taken.Size(), itemTime,
                      run.settings, run.reporter, run.errors);
  }
  int Written(RunContext& run, const char* itemName, ContentWriter& writer,
              const FileTime* itemTime) override {
    return WrittenOutput(run.paths, itemName, writer, run.settings.plan, itemTime, run.reporter,
                         run.errors);
  }
};

// It has no fields and takes everything from the run passed in, so one object can serve every run.
SerialOutput serialOutput;

}  // namespace

OutputSink* SerialOutputSink() { return &serialOutput; }

uint64_t DefaultPictureBudget() {
  constexpr uint64_t kFallback = uint64_t{1} << 30;  // when the system does not say
  const uint64_t memory = platform::PhysicalMemoryBytes();
  // With 8 GiB of memory this gives 2 GiB, which the next line cuts to 1 GiB where pointers are 4
  // bytes.
  uint64_t budget = memory != 0 ? memory / 4 : kFallback;
  if constexpr (sizeof(void*) == 4) budget = std::min(budget, uint64_t{1} << 30);
  return budget;
}

OutputSink* OutputSinkCreate(uint32_t workers, ProgressSink* reporter, bool orderSources,
                             uint64_t budget) {
  OutputSink* pipelined =
      workers > 1 ? PipelinedOutputCreate(workers, reporter, orderSources,
                                          budget != 0 ? budget : DefaultPictureBudget())
                  : nullptr;
  // A pipeline that could not be made falls back to the serial sink, so the result is never null.
  return pipelined != nullptr ? pipelined : SerialOutputSink();
}

// The serial sink is static and must not reach MemDelete.
void OutputSinkDestroy(OutputSink* sink) {
  if (sink == nullptr || sink == SerialOutputSink()) return;
  sink->Settle();
  MemDelete(sink);
}

// Settling first keeps a message from overtaking outputs that were begun before it.
void RunLog(RunContext& run, const char* message, const char* name) {
  run.output->Settle();
  ProgressSinkLog(run.reporter, message, name);
}

void RunShowSource(RunContext& run, const char* text) {
  if (run.output->OrdersSources()) run.output->Settle();
  ProgressSinkShowSource(run.reporter, text);
}

// Abort is called each time the answer is yes, so a sink must bear it more than once.
int RunAbortRequested(RunContext& run) {
  const int abort = ProgressSinkAbortRequested(run.reporter);
  if (abort) run.output->Abort();
  return abort;
}

}  // namespace norvane
