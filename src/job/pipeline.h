// A run on several threads that writes exactly what one thread writes: the
// pipelined output sink.
//
// The job's thread decides every name in job order; a picture's encoding
// and writing under its temporary name go to the worker pool, and the
// making and extracting of picture decoders to a second one (DecodeAhead).
// Finished outputs are committed (final name, count, time, message) strictly
// in job order, and every log line of the run waits until what comes before
// it is committed. A name that an uncommitted output could still take or
// free is decided only once that output is committed, and other outputs are
// begun only with nothing pending, so every decision sees what a one-thread
// run would see.
#pragma once

#include <cstdint>

#include "core/progress_sink.h"
#include "job/output_sink.h"

namespace norvane {

// A pipelined sink of workers threads reporting to reporter, holding at most
// budget bytes of pictures in flight (one larger picture alone); none when
// memory or a thread could not be had. orderSources: OrdersSources.
[[nodiscard]] OutputSink* PipelinedOutputCreate(uint32_t workers, ProgressSink* reporter,
                                                bool orderSources, uint64_t budget);

// A member copied through the pipeline is charged at least its copy buffer
// against the budget.
constexpr uint64_t kPipelineCopyBufferBytes = 0x80000;

// What a pipeline held at most, for the benchmarks and tests: outputs in
// flight (begun and not committed) and decoders working ahead, each with its
// bound.
struct PipelineStats {
  uint32_t workers = 0;
  uint32_t inFlightBound = 0;  // outputs: at least workers × 16
  uint32_t inFlightPeak = 0;
  uint32_t aheadWindow = 0;    // decoders ahead per archive or batch: workers × 2
  uint32_t aheadPeak = 0;      // at once, over every nesting level
  uint64_t budgetBytes = 0;    // pictures in flight, in bytes
  uint64_t peakBytes = 0;        // in flight and decoded ahead together
  uint64_t peakFlightBytes = 0;  // in flight alone: within the budget or one output
};
// The figures of the last pipeline destroyed in this process.
PipelineStats PipelineLastStats();

}  // namespace norvane
