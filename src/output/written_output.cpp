/*
 * Takes one output from the choice of its name to a finished file or, under a plan, to a reported
 * row with no content written to a file. WrittenOutputBegin fills the WrittenOutputParts that the
 * later steps share, so it must come first. For a real file the caller then writes to
 * parts->output and passes the outcome to WrittenOutputEnd, which finishes or discards it. For a
 * plan, WrittenOutputMeasure must run before the row is reported, because the row shows what it
 * found. WrittenOutput runs either sequence in one call.
 */
#include "output/written_output.h"

#include "core/stream.h"
#include "output/output_path.h"
#include "output/sniffers.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// A stream that keeps nothing and counts what a writer puts in it: the size
// of a file a plan does not write.
class CountingStream final : public WriteOnlyStream {
 public:
  // The first bytes written, where a RIFF WAVE file says what it holds.
  const uint8_t* Head(uint32_t* size) const {
    *size = headSize_;
    // Points into the stream itself, so it must be used before the stream is released.
    return head_;
  }

 private:
  // Bytes are kept by position, so a later write at a lower position replaces what the head held
  // there. Writing 20 bytes at position 120 stores 8 of them and brings headSize_ to 128.
  bool Take(uint64_t position, const void* bytes, uint32_t count) override {
    for (uint32_t i = 0; i < count && position + i < sizeof head_; ++i) {
      head_[position + i] = static_cast<const uint8_t*>(bytes)[i];
      if (position + i + 1 > headSize_) headSize_ = static_cast<uint32_t>(position + i + 1);
    }
    return true;
  }

  // RiffWaveFormatOf needs the 8-byte head of the "data" chunk in here, so that chunk must start
  // at byte 120 or earlier to be found.
  uint8_t head_[128] = {};
  uint32_t headSize_ = 0;
};

// A planned output's member, frame and module as the path manager has them
// now, for the row that comes later; 0 when memory ran out.
int TakePlanned(PlannedParts* planned, const PathManager& manager, const OutputPlan* plan) {
  // Copies the member path and indices, so that the row does not depend on where the manager has
  // moved to by then. A null member path stays null and is no failure.
  planned->plan = plan;
  planned->rootLength = TextLength(PathManagerRoot(&manager));
  const char* member = PathManagerMemberPath(&manager);
  if (member != nullptr) {
    planned->member.reset(TextDuplicate(member));
    if (planned->member == nullptr) return 0;
  }
  // Room for all indices is reserved first, which is why the results of PushBack can be ignored.
  if (!planned->memberIndex.Reserve(manager.memberIndices.size())) return 0;
  for (uint32_t index : manager.memberIndices) (void)planned->memberIndex.PushBack(index);
  planned->frame = manager.frame;
  planned->moduleName = manager.moduleName;
  return 1;
}

// The row borrows its pointers from parts and must not be used after them. Its second field is the
// path without the root: with a rootLength of 7 it starts at byte 7 of path.
PlannedRow RowOf(const WrittenOutputParts& parts) {
  const PlannedParts& planned = parts.planned;
  const char* path = OutputFilePath(&parts.file);
  return PlannedRow{path,
                    path + planned.rootLength,
                    planned.kind,
                    planned.size,
                    planned.member.get(),
                    planned.memberIndex.data(),
                    static_cast<uint32_t>(planned.memberIndex.size()),
                    planned.frame,
                    planned.moduleName,
                    planned.verdict,
                    planned.picture,
                    planned.sound};
}

}  // namespace

// Fills in kind, size, picture, sound and verdict of a planned output. A writer that knows its
// size is not run at all; one that answers kSizeByWriting writes into a CountingStream instead.
int WrittenOutputMeasure(WrittenOutputParts* parts, ContentWriter& writer,
                         ErrorContext* errorContext) {
  if (parts == nullptr || !WrittenOutputPlanned(*parts)) return 0;
  PlannedParts& planned = parts->planned;
  planned.kind = writer.Kind();
  planned.size = writer.PlannedSize();
  if (planned.size == ContentWriter::kSizeByWriting) {
    CountingStream* counter = MemNew<CountingStream>();
    if (counter == nullptr) {
      ErrorContextSetError(errorContext, parts->texts->streamFailed);
      return 0;
    }
    StreamHolder held(counter);
    if (!writer.Write(counter, errorContext)) {
      // Without a writeFailed text no message is added here.
      if (parts->writeFailed != nullptr) {
        ErrorContextSetError2(errorContext, parts->writeFailed, OutputFilePath(&parts->file));
      }
      return 0;
    }
    uint64_t counted = 0;
    (void)counter->Size(&counted);
    planned.size = static_cast<int64_t>(counted);
    // The format is read from the counted bytes, so a sound whose writer told its size up front
    // gets none here.
    if (planned.kind == PlannedKind::kSound) {
      uint32_t headSize = 0;
      const uint8_t* head = counter->Head(&headSize);
      (void)RiffWaveFormatOf(head, headSize, &planned.sound);
    }
  }
  if (planned.kind == PlannedKind::kPicture) (void)writer.PictureShape(&planned.picture);
  // The check comes last because its row shows the size, picture and sound found above; the
  // verdict in that row is still the one from before the check.
  if (planned.plan->check != nullptr) {
    planned.verdict = planned.plan->check(planned.plan->user, RowOf(*parts), writer);
  }
  return 1;
}

// The row is built afresh, so it carries the verdict of the check. The output counts as a written
// file in the progress, and plan.row, unlike plan.check, must be set.
void WrittenOutputReport(WrittenOutputParts* parts, ProgressSink* progressSink) {
  if (parts == nullptr || !WrittenOutputPlanned(*parts)) return;
  const OutputPlan& plan = *parts->planned.plan;
  plan.row(plan.user, RowOf(*parts));
  ProgressSinkAddFilesWritten(progressSink, 1);
}

void SetOutputCreationTime(const char* path, const FileTime* itemTime) {
  if (path == nullptr || itemTime == nullptr) return;
  // A time that cannot be set is not worth a message: the file itself is fine.
  (void)platform::FileSetCreationTime(path, *itemTime);
}

OutputBegin WrittenOutputBegin(WrittenOutputParts* parts, PathManager* pathManager,
                               const char* itemName, const char* extension,
                               const OutputTexts& texts, const char* writeFailed,
                               const OutputPendingCheck* pending, const OutputPlan* plan,
                               ProgressSink* progressSink, ErrorContext* errorContext) {
  if (parts == nullptr || pathManager == nullptr || itemName == nullptr) {
    return OutputBegin::kFailed;
  }
  // Only the address is kept, so texts must outlive the calls to WrittenOutputMeasure and
  // WrittenOutputEnd.
  parts->texts = &texts;
  parts->writeFailed = writeFailed;
  parts->output.reset(FileStreamCreate());
  if (parts->output == nullptr) {
    ErrorContextSetError(errorContext, texts.streamFailed);
    return OutputBegin::kFailed;
  }
  const bool planned = plan != nullptr;
  // Done before the name is decided, so a failure here leaves no begun file to discard.
  if (planned && !TakePlanned(&parts->planned, *pathManager, plan)) {
    ErrorContextSetError(errorContext, texts.streamFailed);
    return OutputBegin::kFailed;
  }
  // A plan reserves each name as it decides it: nothing is pending.
  parts->file.pending = planned ? nullptr : pending;
  const int begun =
      OutputFileBegin(&parts->file, pathManager, itemName, extension, parts->output.get(), plan);
  // Meeting a pending name is an outcome of its own: no message is set and no destination shown,
  // and the stream is dropped.
  if (!begun && parts->file.metPending) {
    parts->output.reset();
    return OutputBegin::kMetPending;
  }
  const char* path = OutputFilePath(&parts->file);
  // With no path to name, the message can carry at most the item's name.
  if (path == nullptr) {
    if (texts.nameFailedWithName) {
      ErrorContextSetError2(errorContext, texts.nameFailed, itemName);
    } else {
      ErrorContextSetError(errorContext, texts.nameFailed);
    }
    OutputFileDiscard(&parts->file);
    return OutputBegin::kFailed;
  }
  // Shown as soon as the name is decided, so that a file that cannot be
  // made is the one on the screen when its message comes.
  ProgressSinkShowDestination(progressSink, path);
  if (!begun) {
    ErrorContextSetError2(errorContext, texts.createFailed, path);
    OutputFileDiscard(&parts->file);
    StreamClose(parts->output.get());
    return OutputBegin::kFailed;
  }
  return OutputBegin::kReady;
}

// Also called after a failed write, since the discard and the close at the end are needed either
// way. Returns 1 for a finished file or a reported plan row.
int WrittenOutputEnd(WrittenOutputParts* parts, bool written, const FileTime* itemTime,
                     ProgressSink* progressSink, ErrorContext* errorContext) {
  if (parts == nullptr || parts->texts == nullptr) return 0;
  int result = 0;
  const char* path = OutputFilePath(&parts->file);
  if (!written) {
    if (parts->writeFailed != nullptr) ErrorContextSetError2(errorContext, parts->writeFailed, path);
  } else if (WrittenOutputPlanned(*parts)) {
    // Measured on a worker; named and reserved when it was begun.
    WrittenOutputReport(parts, progressSink);
    // A plan leaves no file whose time could be set.
    itemTime = nullptr;
    result = 1;
  } else if (!OutputFinish(&parts->file, progressSink)) {
    ErrorContextSetError2(errorContext, parts->texts->createFailed, OutputFilePath(&parts->file));
  } else {
    ProgressSinkAddFilesWritten(progressSink, 1);
    result = 1;
  }
  // The time is set after OutputFinish has succeeded, on the path as it stands then.
  if (result == 1 && itemTime != nullptr) {
    SetOutputCreationTime(OutputFilePath(&parts->file), itemTime);
  }
  // A file not finished leaves nothing: no file under a final name, and no
  // folder made for it.
  OutputFileDiscard(&parts->file);
  StreamClose(parts->output.get());
  return result;
}

// Under a plan itemTime goes unused and WrittenOutputEnd is not called; a failed measurement
// returns 0 without reporting a row.
int WrittenOutput(PathManager* pathManager, const char* itemName, ContentWriter& writer,
                  const OutputPlan* plan, const FileTime* itemTime, ProgressSink* progressSink,
                  ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr) return 0;
  WrittenOutputParts parts;
  if (WrittenOutputBegin(&parts, pathManager, itemName, writer.Extension(), writer.Texts(),
                         nullptr, nullptr, plan, progressSink, errorContext) != OutputBegin::kReady) {
    return 0;
  }
  if (WrittenOutputPlanned(parts)) {
    if (!WrittenOutputMeasure(&parts, writer, errorContext)) return 0;
    WrittenOutputReport(&parts, progressSink);
    return 1;
  }
  const bool written = writer.Write(parts.output.get(), errorContext) != 0;
  return WrittenOutputEnd(&parts, written, itemTime, progressSink, errorContext);
}

}  // namespace norvane
