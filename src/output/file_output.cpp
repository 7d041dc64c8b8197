#include "output/file_output.h"

#include "core/memory.h"
#include "core/message.h"
#include "output/image_output.h"
#include "output/sniffers.h"
#include "output/written_output.h"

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

const OutputTexts kCopyTexts{
    SJIS_TEXT("出力ストリームの構築エラー(ファイル出力)"),
    SJIS_TEXT("出力ファイル名の生成エラー(ファイル出力)"),
    false,
    SJIS_TEXT("出力ファイル作成エラー(ファイル出力)/"),
};

// The item's bytes, from its first byte to the end of its length: inside the
// system from an archive file on disk, otherwise through one buffer taken
// before the file is named (the fallback for what the system cannot copy).
class CopyWriter final : public ContentWriter {
 public:
  CopyWriter(Stream* itemStream, uint64_t length, const char* extension)
      : item_(itemStream), length_(length), extension_(extension) {}

  [[nodiscard]] bool TakeBuffer(ErrorContext* errorContext) {
    if (buffer_.Allocate(kCopyBufferSize)) return true;
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ストリームコピー領域(ファイル出力)"),
                               kCopyBufferSize);
    return false;
  }

  int Write(Stream* output, ErrorContext* errorContext) override {
    switch (StreamCopy(item_, output, length_, buffer_.data(), kCopyBufferSize)) {
      case StreamCopyResult::kDone: return 1;
      case StreamCopyResult::kReadFailed:
        ErrorContextSetError(errorContext,
                             SJIS_TEXT("入力ストリームからの読み込みエラー(ファイル出力)"));
        return 0;
      case StreamCopyResult::kWriteFailed:
        ErrorContextSetError(errorContext,
                             SJIS_TEXT("出力ストリームへの書き込みエラー(ファイル出力)"));
        return 0;
    }
    return 0;
  }
  // None keeps the item's own name.
  const char* Extension() const override { return extension_; }
  const OutputTexts& Texts() const override { return kCopyTexts; }

 private:
  Stream* item_;
  uint64_t length_;
  const char* extension_;
  MemBuffer buffer_;
};

}  // namespace

int FileOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
               uint64_t length, const FileTime* itemTime, ProgressSink* progressSink,
               ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr || itemStream == nullptr) return 0;
  uint64_t start = 0;
  switch (StreamMeasureRange(itemStream, length, &start, &length)) {
    case StreamRangeResult::kOk: break;
    case StreamRangeResult::kQueryFailed:
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("入力ストリームからサイズ、 位置の取得エラー(ファイル出力)"));
      return 0;
    case StreamRangeResult::kPastTheEnd:
      ErrorContextSetError(
          errorContext, SJIS_TEXT("入力ストリームのオフセットがサイズを超えている(ファイル出力)"));
      return 0;
  }

  int result = 0;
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
      result = BitmapMemberOutput(pathManager, itemName, itemStream, length, itemTime,
                                  progressSink, errorContext);
    } else {
      CopyWriter writer(itemStream, length, extension);
      if (writer.TakeBuffer(errorContext)) {
        result = WrittenOutput(pathManager, itemName, writer, itemTime, progressSink,
                               errorContext);
      }
    }
  }
  (void)StreamSeek(itemStream, static_cast<int64_t>(start), StreamSeekBegin);
  return result;
}

}  // namespace norvane
