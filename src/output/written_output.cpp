#include "output/written_output.h"

#include "core/stream.h"
#include "output/output_path.h"
#include "output/image_output.h"

namespace norvane {

int WrittenOutput(PathManager* pathManager, const char* itemName, ContentWriter& writer,
                  const FileTime* itemTime, ProgressSink* progressSink,
                  ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr) return 0;
  const OutputTexts& texts = writer.Texts();
  StreamHolder output(FileStreamCreate());
  if (output == nullptr) {
    ErrorContextSetError(errorContext, texts.streamFailed);
    return 0;
  }
  int written = 0;
  OutputFile file;  // declared after the stream it uses, so it goes first
  // The content is written under a temporary name and given its own only
  // when complete, so no partial file is ever under a final name.
  if (!OutputFileBegin(&file, pathManager, itemName, writer.Extension(), output.get())) {
    if (OutputFilePath(&file) == nullptr) {
      if (texts.nameFailedWithName) {
        ErrorContextSetError2(errorContext, texts.nameFailed, itemName);
      } else {
        ErrorContextSetError(errorContext, texts.nameFailed);
      }
    } else {
      ErrorContextSetError2(errorContext, texts.createFailed, OutputFilePath(&file));
    }
  } else {
    ProgressSinkShowDestination(progressSink, OutputFilePath(&file));
    written = writer.Write(output.get(), errorContext) != 0;
    if (written && !OutputFinish(&file, progressSink)) {
      ErrorContextSetError2(errorContext, texts.createFailed, OutputFilePath(&file));
      written = 0;
    }
    if (written) ProgressSinkAddFilesWritten(progressSink, 1);
  }
  if (written) SetOutputCreationTime(OutputFilePath(&file), itemTime);
  OutputFileDiscard(&file);
  return written;
}

}  // namespace norvane
