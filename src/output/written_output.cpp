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
  const OutputTexts& texts = writer.Texts();
  StreamHolder output(FileStreamCreate());
  if (output == nullptr) {
    ErrorContextSetError(errorContext, texts.streamFailed);
    return 0;
  }
  int result = 0;
  OutputFile file;  // declared after the stream it uses, so it goes first
  const int begun = OutputFileBegin(&file, pathManager, itemName, writer.Extension(), output.get());
  const char* path = OutputFilePath(&file);
  if (path == nullptr) {
    if (texts.nameFailedWithName) {
      ErrorContextSetError2(errorContext, texts.nameFailed, itemName);
    } else {
      ErrorContextSetError(errorContext, texts.nameFailed);
    }
  } else {
    // Shown as soon as the name is decided, so that a file that cannot be
    // made is the one on the screen when its message comes.
    ProgressSinkShowDestination(progressSink, path);
    if (!begun) {
      ErrorContextSetError2(errorContext, texts.createFailed, path);
    } else if (!writer.Write(output.get(), errorContext)) {
      if (writeFailed != nullptr) ErrorContextSetError2(errorContext, writeFailed, path);
    } else if (!OutputFinish(&file, progressSink)) {
      ErrorContextSetError2(errorContext, texts.createFailed, OutputFilePath(&file));
    } else {
      ProgressSinkAddFilesWritten(progressSink, 1);
      result = 1;
    }
  }
  if (result == 1 && itemTime != nullptr) SetOutputCreationTime(OutputFilePath(&file), itemTime);
  // A file not finished leaves nothing: no file under a final name, and no
  // folder made for it.
  OutputFileDiscard(&file);
  StreamClose(output.get());
  return result;
}

}  // namespace

void SetOutputCreationTime(const char* path, const FileTime* itemTime) {
  if (path == nullptr || itemTime == nullptr) return;
  // A time that cannot be set is not worth a message: the file itself is fine.
  (void)platform::FileSetCreationTime(path, *itemTime);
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
