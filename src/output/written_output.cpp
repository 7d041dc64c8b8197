#include "output/written_output.h"

#include "core/stream.h"
#include "output/output_path.h"
#include "platform/platform.h"

namespace norvane {

namespace {

int OutputStep(PathManager* pathManager, const char* itemName, ContentWriter& writer,
               const char* writeFailed, const FileTime* itemTime, ProgressSink* progressSink,
               ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr) return 0;
  WrittenOutputParts parts;
  if (WrittenOutputBegin(&parts, pathManager, itemName, writer.Extension(), writer.Texts(),
                         writeFailed, nullptr, progressSink, errorContext) != OutputBegin::kReady) {
    return 0;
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
