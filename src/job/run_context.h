// One run of the conversion as every layer of the job sees it: what the run
// decided once (the output settings and the pixel limit), the reporter that
// hears its log lines and progress, the path state, the error record and the
// output sink that writes its files. The job builds it once from the front
// end's request, when the run starts; nothing is asked of the front end on
// the way but the abort and the pause.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/output_settings.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"

namespace norvane {

class OutputSink;

// The sink that writes every output on the calling thread.
OutputSink* SerialOutputSink();

struct RunContext {
  OutputSettings settings;
  // The most pixels one decoded picture may have; 0: kDefaultPixelLimit.
  uint64_t pixelLimit = 0;
  ProgressSink* reporter = nullptr;
  PathManager* paths = nullptr;
  ErrorContext* errors = nullptr;
  OutputSink* output = SerialOutputSink();
};

// The reports that keep job order with the outputs in flight: a log line
// comes once everything before it is committed; a new input is shown so
// when the sink names inputs in its rows (a plan); an abort drops what is
// in flight.
void RunLog(RunContext& run, const char* message, const char* name);
void RunShowSource(RunContext& run, const char* text);
[[nodiscard]] int RunAbortRequested(RunContext& run);

}  // namespace norvane
