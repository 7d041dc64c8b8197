// The single place where an item's bytes leave the system as a file:
// content-sniffed extension, bitmaps through the image output, everything
// else copied unchanged.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/memory.h"
#include "core/file_time.h"
#include "core/output_settings.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "output/output_path.h"
#include "output/written_output.h"

namespace norvane {

// The whole road of one item on this thread; the item stream is left where
// it was on entry.
[[nodiscard]] int FileOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
                             uint64_t length, const FileTime* itemTime,
                             const OutputSettings& settings, ProgressSink* progressSink,
                             ErrorContext* errorContext);

// FileOutput in parts (see WrittenOutputParts), for a member copied on
// another thread: decided and begun, then ended, on the job's thread in job
// order; written in between on any thread.
struct CopyOutput {
  WrittenOutputParts parts;
  Stream* item = nullptr;  // the caller's, alive and untouched until the end
  uint64_t start = 0;      // where the item stream was, once measured
  uint64_t length = 0;
  const char* extension = nullptr;  // the sniffed one; none keeps the item's own
  MemBuffer buffer;
  ErrorContext* writeErrors = nullptr;  // the caller's: the write records its message here
  bool asStored = false;  // set before the decision: no sniffing, the item's own name
  bool written = false;
};
enum class CopyDecision {
  kCopy,    // copied unchanged under extension; the buffer is taken
  kBitmap,  // a bitmap member, which goes through the image output instead
  kFailed,  // the message is recorded
};
// Measures and sniffs the item as FileOutput does.
[[nodiscard]] CopyDecision FileOutputDecide(CopyOutput* output, Stream* itemStream,
                                            uint64_t length, ErrorContext* errorContext);
[[nodiscard]] OutputBegin FileOutputBegin(CopyOutput* output, PathManager* pathManager,
                                          const char* itemName, const OutputPendingCheck* pending,
                                          const OutputPlan* plan, ProgressSink* progressSink,
                                          ErrorContext* errorContext);
// Copies the item; any thread, touching nothing else.
void FileOutputWrite(CopyOutput* output);
// 1 when the file got its final name; the message (the write's first) is
// recorded otherwise.
[[nodiscard]] int FileOutputEnd(CopyOutput* output, const FileTime* itemTime,
                                ProgressSink* progressSink, ErrorContext* errorContext);

}  // namespace norvane
