#include "output/written_output.h"

#include "core/stream.h"
#include "output/output_path.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// A stream that keeps nothing and counts what a writer puts in it: the size
// of a file a plan does not write.
class CountingStream final : public Stream {
 public:
  int Open(const char*, uint32_t, uint32_t) override { return 1; }
  void Close() override {}
  uint32_t Read(void*, uint32_t) override { return 0; }
  uint32_t Write(const void*, uint32_t count) override {
    position_ += count;
    if (position_ > size_) size_ = position_;
    return count;
  }
  int Tell(uint64_t* position) override {
    *position = position_;
    return 1;
  }
  int Seek(int64_t distance, int origin) override {
    return StreamSeekWithin(&position_, size_, distance, origin);
  }
  int Size(uint64_t* size) override {
    *size = size_;
    return 1;
  }
  int Flush() override { return 1; }
  const char* Path() override { return nullptr; }

 private:
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

// The plan's part of one output: the name is decided and reserved by the
// begin; the size is counted where that is cheap, and nothing is written.
int PlanStep(WrittenOutputParts* parts, ContentWriter& writer, const PathManager& manager,
             ProgressSink* progressSink, ErrorContext* errorContext) {
  const OutputPlan& plan = *manager.choices->plan;
  int64_t size = writer.PlannedSize();
  if (size == ContentWriter::kSizeByWriting) {
    CountingStream* counter = MemNew<CountingStream>();
    if (counter == nullptr) {
      ErrorContextSetError(errorContext, parts->texts->streamFailed);
      return 0;
    }
    StreamHolder held(counter);
    if (!writer.Write(counter, errorContext)) {
      if (parts->writeFailed != nullptr) {
        ErrorContextSetError2(errorContext, parts->writeFailed, OutputFilePath(&parts->file));
      }
      return 0;
    }
    uint64_t counted = 0;
    (void)counter->Size(&counted);
    size = static_cast<int64_t>(counted);
  }
  const char* path = OutputFilePath(&parts->file);
  plan.row(plan.user, path, path + TextLength(PathManagerRoot(&manager)), writer.Kind(), size,
           PathManagerMemberPath(&manager), manager.frame);
  ProgressSinkAddFilesWritten(progressSink, 1);
  return 1;
}

int OutputStep(PathManager* pathManager, const char* itemName, ContentWriter& writer,
               const char* writeFailed, const FileTime* itemTime, ProgressSink* progressSink,
               ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr) return 0;
  WrittenOutputParts parts;
  if (WrittenOutputBegin(&parts, pathManager, itemName, writer.Extension(), writer.Texts(),
                         writeFailed, nullptr, progressSink, errorContext) != OutputBegin::kReady) {
    return 0;
  }
  if (pathManager->choices != nullptr && pathManager->choices->plan != nullptr) {
    return PlanStep(&parts, writer, *pathManager, progressSink, errorContext);
  }
  const bool written = writer.Write(parts.output.get(), errorContext) != 0;
  return WrittenOutputEnd(&parts, written, itemTime, progressSink, errorContext);
}

}  // namespace

void SetOutputCreationTime(const char* path, const FileTime* itemTime) {
  if (path == nullptr || itemTime == nullptr) return;
  // A time that cannot be set is not worth a message: the file itself is fine.
  (void)platform::FileSetCreationTime(path, *itemTime);
}

OutputBegin WrittenOutputBegin(WrittenOutputParts* parts, PathManager* pathManager,
                               const char* itemName, const char* extension,
                               const OutputTexts& texts, const char* writeFailed,
                               const OutputPendingCheck* pending, ProgressSink* progressSink,
                               ErrorContext* errorContext) {
  if (parts == nullptr || pathManager == nullptr || itemName == nullptr) {
    return OutputBegin::kFailed;
  }
  parts->texts = &texts;
  parts->writeFailed = writeFailed;
  parts->output.reset(FileStreamCreate());
  if (parts->output == nullptr) {
    ErrorContextSetError(errorContext, texts.streamFailed);
    return OutputBegin::kFailed;
  }
  parts->file.pending = pending;
  const int begun =
      OutputFileBegin(&parts->file, pathManager, itemName, extension, parts->output.get());
  if (!begun && parts->file.metPending) {
    parts->output.reset();
    return OutputBegin::kMetPending;
  }
  const char* path = OutputFilePath(&parts->file);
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

int WrittenOutputEnd(WrittenOutputParts* parts, bool written, const FileTime* itemTime,
                     ProgressSink* progressSink, ErrorContext* errorContext) {
  if (parts == nullptr || parts->texts == nullptr) return 0;
  int result = 0;
  const char* path = OutputFilePath(&parts->file);
  if (!written) {
    if (parts->writeFailed != nullptr) ErrorContextSetError2(errorContext, parts->writeFailed, path);
  } else if (!OutputFinish(&parts->file, progressSink)) {
    ErrorContextSetError2(errorContext, parts->texts->createFailed, OutputFilePath(&parts->file));
  } else {
    ProgressSinkAddFilesWritten(progressSink, 1);
    result = 1;
  }
  if (result == 1 && itemTime != nullptr) {
    SetOutputCreationTime(OutputFilePath(&parts->file), itemTime);
  }
  // A file not finished leaves nothing: no file under a final name, and no
  // folder made for it.
  OutputFileDiscard(&parts->file);
  StreamClose(parts->output.get());
  return result;
}

int WrittenOutput(PathManager* pathManager, const char* itemName, ContentWriter& writer,
                  const FileTime* itemTime, ProgressSink* progressSink,
                  ErrorContext* errorContext) {
  return OutputStep(pathManager, itemName, writer, nullptr, itemTime, progressSink, errorContext);
}

int WrittenOutputWithWriteMessage(PathManager* pathManager, const char* itemName,
                                  ContentWriter& writer, const char* writeFailed,
                                  const FileTime* itemTime, ProgressSink* progressSink,
                                  ErrorContext* errorContext) {
  return OutputStep(pathManager, itemName, writer, writeFailed, itemTime, progressSink,
                    errorContext);
}

}  // namespace norvane
