// A picture module's heavy steps on a worker, taken in job order.
//
// Making a picture decoder reads and checks the whole member, and each of
// its pictures is decoded when it is extracted: the two steps that bind a
// run to one core. Both go to a worker of the pipeline; the job's thread
// then expands the decoder exactly as it would have (names, counts,
// messages, outputs, in job order) and only takes each item the worker has
// already extracted. Workers never wait for the job's thread, so nested
// archives and the encoders cannot block them.
#pragma once

#include <cstdint>
#include <memory>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "job/module_table.h"
#include "job/output_sink.h"
#include "job/run_context.h"

namespace norvane {

class DecodeAhead;

// Starts making module's decoder over stream (which must stay alive and
// untouched until the DecodeAhead goes) on a worker of the output sink's
// decode pool. None when the sink decodes nothing ahead or memory could not be had: the module is
// then offered on the job's thread as always.
[[nodiscard]] DecodeAhead* DecodeAheadStart(OutputSink* output, const ModuleRow& module,
                                            const char* name, Stream* stream, uint64_t length,
                                            const FileTime* itemTime,
                                            const ErrorContext* jobErrors);
// ModuleOffer of that module, on the job's thread, with what the worker did.
int DecodeAheadOffer(DecodeAhead* ahead, RunContext& run, bool* handled);
// Waits for its worker; the decoder, when not offered, goes without a word.
void DecodeAheadDestroy(DecodeAhead* ahead);

struct DecodeAheadDestroyer {
  void operator()(DecodeAhead* ahead) const { DecodeAheadDestroy(ahead); }
};
using DecodeAheadHolder = std::unique_ptr<DecodeAhead, DecodeAheadDestroyer>;

// What reading ahead makes of one module in an order of offers: it would
// certainly decline the data (the next one is asked), decoding ahead begins
// with it, or the data waits for its turn.
enum class AheadStep { kDeclines, kDecodeHere, kStop };
AheadStep AheadStepFor(const ModuleRow& module, Stream* stream, uint64_t length);

// Whether the data of an item can go to a worker: its stream reads without
// moving a position another thread uses.
bool StreamReadableOnWorkers(Stream* stream);

}  // namespace norvane
