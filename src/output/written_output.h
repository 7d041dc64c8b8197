// The one step by which every file reaches the disk: a copied member, a
// picture, or content a module writes itself (a sound made from its
// samples). Naming, the destination shown, partial-file removal, the count
// and the time stamp are done here and nowhere else.
#pragma once

#include "core/content_writer.h"
#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "output/output_path.h"

namespace norvane {

// One file from a writer: a free name from the item's name and the writer's
// extension, the destination shown as soon as the name is decided, the
// content written under a temporary name and given its final one only when
// complete, counted, and stamped with the item time. A file not finished
// leaves nothing behind. The messages are the writer's texts; the writer
// records its own when writing fails.
// With a plan the file is only named, measured and reported.
[[nodiscard]] int WrittenOutput(PathManager* pathManager, const char* itemName,
                                ContentWriter& writer, const OutputPlan* plan,
                                const FileTime* itemTime, ProgressSink* progressSink,
                                ErrorContext* errorContext);

// The same step in three parts, for a run whose files are written on other
// threads: begun (named, shown, the temporary file made) and ended (the
// final name, the count, the time) on the job's thread in job order, written
// in between on any thread.
// What a planning walk keeps of an output from its begin to its row: the
// member it comes from (the path manager's, which moves on meanwhile), and
// what measuring it found.
struct PlannedParts {
  const OutputPlan* plan = nullptr;  // none: the output is written
  size_t rootLength = 0;
  TextHolder member;
  MemVector<uint32_t> memberIndex;
  int32_t frame = -1;
  const char* moduleName = nullptr;
  PlannedKind kind = PlannedKind::kMember;
  int64_t size = kPlannedSizeUnknown;
  int verdict = 0;
  PlannedPicture picture;
  PlannedSound sound;
};

struct WrittenOutputParts {
  StreamHolder output;
  OutputFile file;  // declared after the stream it uses, so it goes first
  const OutputTexts* texts = nullptr;
  const char* writeFailed = nullptr;
  PlannedParts planned;
};
enum class OutputBegin {
  kReady,       // the stream is open on the temporary file
  kFailed,      // the message is recorded; nothing is left
  kMetPending,  // a pending output may change the name: begin again once it is committed
};
[[nodiscard]] OutputBegin WrittenOutputBegin(WrittenOutputParts* parts, PathManager* pathManager,
                                             const char* itemName, const char* extension,
                                             const OutputTexts& texts, const char* writeFailed,
                                             const OutputPendingCheck* pending,
                                             const OutputPlan* plan, ProgressSink* progressSink,
                                             ErrorContext* errorContext);
// For an output of a planning walk, which WrittenOutputBegin only names: the
// size (counted where that is cheap) and the plan's check, on any thread; 1,
// or 0 with the message recorded in errorContext.
[[nodiscard]] int WrittenOutputMeasure(WrittenOutputParts* parts, ContentWriter& writer,
                                       ErrorContext* errorContext);
// Then its row and its count, on the job's thread in job order.
void WrittenOutputReport(WrittenOutputParts* parts, ProgressSink* progressSink);
// Whether the output is a planning walk's (named by the begin, nothing made).
inline bool WrittenOutputPlanned(const WrittenOutputParts& parts) {
  return parts.planned.plan != nullptr;
}

// written: what the write gave. 1 when the file got its final name.
[[nodiscard]] int WrittenOutputEnd(WrittenOutputParts* parts, bool written,
                                   const FileTime* itemTime, ProgressSink* progressSink,
                                   ErrorContext* errorContext);

// Sets a written file's creation time; nothing happens when it cannot be set.
void SetOutputCreationTime(const char* path, const FileTime* itemTime);

}  // namespace norvane
