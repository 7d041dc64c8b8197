#include "output/image_output.h"

#include <cstdio>

#include "core/memory.h"
#include "core/message.h"
#include "output/output_path.h"
#include "output/bitmap.h"
#include "output/png_encoder.h"
#include "platform/platform.h"

namespace norvane {

namespace {

// Writes the picture as BMP or PNG into a new file and counts it.
int WritePicture(int format, PathManager* pathManager, const char* itemName, Stream* output,
                 Stream* itemStream, uint64_t length, ProgressSink* progressSink,
                 ErrorContext* errorContext, OutputFile* file) {
  const char* extension = format == kImageFormatBmp ? ".bmp" : ".png";
  const int begun = OutputFileBegin(file, pathManager, itemName, extension, output);
  if (OutputFilePath(file) == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("出力パスの確定エラー(画像出力)"));
    return 0;
  }
  ProgressSinkShowDestination(progressSink, OutputFilePath(file));
  if (!begun) {
    ErrorContextSetError2(errorContext, SJIS_TEXT("出力ファイルストリームのオープンエラー(画像出力): "),
                          OutputFilePath(file));
    return 0;
  }
  int written = 0;
  if (format == kImageFormatBmp) {
    written = BitmapWriteStream(output, itemStream, length);
  } else {
    const int level = ProgressSinkPngLevel(progressSink);
    written = PngWriteStream(output, itemStream, length, level);
  }
  if (!written) {
    ErrorContextSetError2(errorContext, SJIS_TEXT("ストリームへの出力エラー(画像出力): "),
                          OutputFilePath(file));
    return 0;
  }
  if (!OutputFinish(file, progressSink)) {
    ErrorContextSetError2(errorContext, SJIS_TEXT("出力ファイルストリームのオープンエラー(画像出力): "),
                          OutputFilePath(file));
    return 0;
  }
  ProgressSinkAddFilesWritten(progressSink, 1);
  return 1;
}

}  // namespace

void SetOutputCreationTime(const char* path, const FileTime* itemTime) {
  if (path == nullptr || itemTime == nullptr) return;
  // A time that cannot be set is not worth a message: the file itself is fine.
  (void)platform::FileSetCreationTime(path, *itemTime);
}

int ImageOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
                uint64_t length, const FileTime* itemTime, ProgressSink* progressSink,
                ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr || itemStream == nullptr) return 0;
  StreamHolder output(FileStreamCreate());
  if (output == nullptr) {
    ErrorContextSetError(errorContext, SJIS_TEXT("出力ファイルストリームの構築エラー(画像出力)"));
    return 0;
  }

  int result = 0;
  OutputFile file;  // declared after the stream it uses, so it goes first
  int format = ProgressSinkImageFormat(progressSink);
  bool proceed = true;
  if (format == kImageFormatPngForAlpha) {
    int error = 0;
    const int alpha = BitmapHasAlphaStream(itemStream, length, &error);
    if (error) {
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)"));
      proceed = false;
    } else {
      format = alpha ? kImageFormatPng : kImageFormatBmp;
    }
  }
  if (proceed) {
    if (format == kImageFormatBmp || format == kImageFormatPng) {
      result = WritePicture(format, pathManager, itemName, output.get(), itemStream, length,
                            progressSink, errorContext, &file);
    } else {
      char value[16];
      std::snprintf(value, sizeof(value), "%08X", static_cast<unsigned>(format));
      ErrorContextSetError2(errorContext, SJIS_TEXT("不明なフォーマット指定(画像出力): "), value);
    }
  }

  if (result == 1 && itemTime != nullptr) SetOutputCreationTime(OutputFilePath(&file), itemTime);
  // A picture not finished leaves nothing: no file under a final name, and
  // no folder made for it.
  OutputFileDiscard(&file);
  StreamClose(output.get());
  output.reset();
  return result;
}

}  // namespace norvane
