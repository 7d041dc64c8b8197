#include "output/file_output.h"

#include "core/memory.h"
#include "core/message.h"
#include "output/output_path.h"
#include "output/image_output.h"
#include "output/sniffers.h"

namespace norvane {

namespace {

constexpr uint32_t kCopyBufferSize = 0x80000;

using CheckFn = int (*)(Stream*, uint64_t, int*);

// A standard file recognised by its content, and the message recorded when
// its check cannot read the item.
struct ContentKind {
  CheckFn check;
  const char* extension;
  const char* readFailure;
};

// The copy itself, from the extension on; the caller restores the item
// stream, sets the creation time and drops a file that was not finished.
int CopyItem(PathManager* pathManager, const char* itemName, const char* extension,
             Stream* itemStream, uint64_t length, Stream* output, ProgressSink* progressSink,
             ErrorContext* errorContext, OutputFile* file) {
  MemHolder<uint8_t> buffer(static_cast<uint8_t*>(MemAlloc(kCopyBufferSize)));
  if (buffer == nullptr) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ストリームコピー領域(ファイル出力)"),
                               kCopyBufferSize);
    return 0;
  }
  const int begun = OutputFileBegin(file, pathManager, itemName, extension, output);
  if (OutputFilePath(file) == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("出力ファイル名の生成エラー(ファイル出力)"));
    return 0;
  }
  ProgressSinkShowDestination(progressSink, OutputFilePath(file));
  if (!begun) {
    ErrorContextSetError2(errorContext, SJIS_TEXT("出力ファイル作成エラー(ファイル出力)/"),
                          OutputFilePath(file));
    return 0;
  }
  while (length > 0) {
    const uint32_t n = length < kCopyBufferSize ? static_cast<uint32_t>(length) : kCopyBufferSize;
    if (StreamRead(itemStream, buffer.get(), n) != n) {
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("入力ストリームからの読み込みエラー(ファイル出力)"));
      return 0;
    }
    if (StreamWrite(output, buffer.get(), n) != n) {
      ErrorContextSetError(errorContext, SJIS_TEXT("出力ストリームへの書き込みエラー(ファイル出力)"));
      return 0;
    }
    length -= n;
  }
  if (!OutputFinish(file, progressSink)) {
    ErrorContextSetError2(errorContext, SJIS_TEXT("出力ファイル作成エラー(ファイル出力)/"),
                          OutputFilePath(file));
    return 0;
  }
  ProgressSinkAddFilesWritten(progressSink, 1);
  return 1;
}

}  // namespace

int FileOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
               uint64_t length, const FileTime* itemTime, ProgressSink* progressSink,
               ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr || itemStream == nullptr) return 0;
  uint64_t size = 0;
  uint64_t start = 0;
  if (!StreamSize(itemStream, &size) || !StreamTell(itemStream, &start)) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("入力ストリームからサイズ、 位置の取得エラー(ファイル出力)"));
    return 0;
  }
  if (start > size) {
    ErrorContextSetError(errorContext,
                         SJIS_TEXT("入力ストリームのオフセットがサイズを超えている(ファイル出力)"));
    return 0;
  }
  if (length == kWholeStream || length > size - start) length = size - start;

  int result = 0;
  StreamHolder output(FileStreamCreate());
  OutputFile file;  // declared after the stream it uses, so it goes first
  if (output == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("出力ストリームの構築エラー(ファイル出力)"));
  } else {
    const char* extension = nullptr;
    bool checked = true;
    const ContentKind kinds[] = {
        {PngCheck, ".png", SJIS_TEXT("PNGチェック時のエラー(ファイル出力)")},
        {OggCheck, ".ogg", SJIS_TEXT("Oggチェック時のエラー(ファイル出力)")},
        {RiffWaveCheck, ".wav", SJIS_TEXT("RIFF-WAVEチェック時のエラー(ファイル出力)")},
    };
    for (const ContentKind& kind : kinds) {
      int error = 0;
      const int yes = kind.check(itemStream, length, &error);
      if (error) {
        ErrorContextSetError(errorContext, kind.readFailure);
        checked = false;
        break;
      }
      if (yes) {
        extension = kind.extension;
        break;
      }
    }
    if (checked) {
      int error = 0;
      const int bitmap = BitmapCheck(itemStream, length, &error);
      if (error) {
        ErrorContextSetError(errorContext, SJIS_TEXT("ビットマップチェック時のエラー(ファイル出力)"));
      } else if (bitmap) {
        result = ImageOutput(pathManager, itemName, itemStream, length, itemTime, progressSink,
                             errorContext);
      } else {
        result = CopyItem(pathManager, itemName, extension, itemStream, length, output.get(),
                          progressSink, errorContext, &file);
      }
    }
  }

  (void)StreamSeek(itemStream, static_cast<int64_t>(start), StreamSeekBegin);
  if (result == 1 && itemTime != nullptr) SetOutputCreationTime(OutputFilePath(&file), itemTime);
  // A file not finished leaves nothing: no file under a final name, and no
  // folder made for it.
  OutputFileDiscard(&file);
  output.reset();
  return result;
}

}  // namespace norvane
