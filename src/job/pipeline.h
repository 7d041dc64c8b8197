// A run on several threads that writes exactly what one thread writes.
//
// The job's thread decides every name in job order; a picture's encoding
// and writing under its temporary name go to the worker pool, and the
// making and extracting of picture decoders to a second one (DecodeAhead). Finished pictures are committed
// (final name, count, time, message) strictly in job order, and every log
// line of the run waits until what comes before it is committed. A name that
// an uncommitted picture could still take or free is decided only once that
// picture is committed, and other outputs are begun only with nothing
// pending, so every decision sees what a one-thread run would see.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/picture.h"
#include "core/progress_sink.h"

namespace norvane {

class Pipeline;

// A pipeline of workers threads over the job's sink; none when memory or a
// thread could not be had (the run then goes on one thread). orderSources:
// each input is shown only once everything before it is committed (a plan,
// whose rows name the input shown last).
[[nodiscard]] Pipeline* PipelineCreate(uint32_t workers, ProgressSink* jobSink,
                                       bool orderSources = false);
// Commits what is pending and ends the workers.
void PipelineDestroy(Pipeline* pipeline);
// The sink the run reports through instead of the job's.
ProgressSink* PipelineSink(Pipeline* pipeline);
// The pipeline whose sink this is; none for any other sink.
Pipeline* PipelineOf(ProgressSink* sink);
// The pool that makes picture decoders and extracts their items ahead of
// the job's thread; none without one.
class WorkerPool;
WorkerPool* PipelineDecodePool(Pipeline* pipeline);
// How many items of one archive may be read and decoding ahead of the one
// the job's thread is at; 0 without a decode pool.
uint32_t PipelineDecodeWindow(Pipeline* pipeline);
// Decoders working ahead of the job's thread: one more (+1) or one less (-1).
void PipelineCountAhead(Pipeline* pipeline, int change);

// What a pipeline held at most, for the benchmarks: outputs in flight (begun
// and not committed) and decoders working ahead, each with its bound.
struct PipelineStats {
  uint32_t workers = 0;
  uint32_t inFlightBound = 0;  // outputs: workers × 3
  uint32_t inFlightPeak = 0;
  uint32_t aheadWindow = 0;    // decoders ahead per archive or batch: workers × 2
  uint32_t aheadPeak = 0;      // at once, over every nesting level
};
// The figures of the last pipeline destroyed in this process.
PipelineStats PipelineLastStats();

// Commits every pending picture, in job order.
void PipelineCommitAll(Pipeline* pipeline);
// ImageOutput for a picture the pipeline takes over: 1 when it is on its way
// (any later failure is logged when it is committed), 0 with the message
// recorded in errorContext.
[[nodiscard]] int PipelinePicture(Pipeline* pipeline, PathManager* pathManager,
                                  const char* itemName, Picture&& picture,
                                  const FileTime* itemTime, const char* moduleName,
                                  ErrorContext* errorContext);

// FileOutput for a member the pipeline takes over (its data with it): 1 when
// it is on its way or was written here (a bitmap member), 0 with the message
// recorded in errorContext.
struct Item;
[[nodiscard]] int PipelineCopy(Pipeline* pipeline, PathManager* pathManager, const char* itemName,
                               Item&& item, const FileTime* itemTime, const char* moduleName,
                               ErrorContext* errorContext);

}  // namespace norvane
