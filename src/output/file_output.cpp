/*
 * Turns one item stream into a file on disk, or hands it over when it is a bitmap.
 * FileOutputDecide measures the item and sniffs its content, then FileOutputBegin names and opens
 * the output, FileOutputWrite copies and FileOutputEnd settles the result. The steps share one
 * CopyOutput and need that order, since naming uses the extension and copying uses the length and
 * buffer that the decision stored. FileOutput runs them in a row on one thread, sends bitmaps to
 * BitmapMemberOutput and puts the item stream back at the end.
 */
#include "output/file_output.h"

#include "core/memory.h"
#include "core/message.h"
#include "output/image_output.h"
#include "output/sniffers.h"
#include "output/written_output.h"

namespace norvane {

namespace {

// 0x80000 is 524288 bytes (512 KiB). TakeCopyBuffer allocates this much and CopyWriter tells
// StreamCopy the same figure, so both must go on using the constant.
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
  explicit CopyWriter(CopyOutput& copy) : copy_(copy) {}

  // Reading and writing failures get separate messages, because StreamCopy tells which side
  // stopped. The buffer must already be allocated, which a kCopy decision guarantees.
  int Write(Stream* output, ErrorContext* errorContext) override {
    switch (StreamCopy(copy_.item, output, copy_.length, copy_.buffer.data(), kCopyBufferSize)) {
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
  const char* Extension() const override { return copy_.extension; }
  const OutputTexts& Texts() const override { return kCopyTexts; }
  PlannedKind Kind() const override { return PlannedKind::kMember; }
  // The copy is byte for byte, so the measured length is also the file's size, known before
  // anything is written.
  int64_t PlannedSize() const override { return static_cast<int64_t>(copy_.length); }

 private:
  CopyOutput& copy_;
};

// Last step of both ways to kCopy. A failed allocation turns the decision into kFailed, so no
// output has been begun that would need ending.
CopyDecision TakeCopyBuffer(CopyOutput* output, ErrorContext* errorContext) {
  if (!output->buffer.Allocate(kCopyBufferSize)) {
    ErrorContextSetMemoryError(errorContext, SJIS_TEXT("ストリームコピー領域(ファイル出力)"),
                               kCopyBufferSize);
    return CopyDecision::kFailed;
  }
  return CopyDecision::kCopy;
}

}  // namespace

CopyDecision FileOutputDecide(CopyOutput* output, Stream* itemStream, uint64_t length,
                              ErrorContext* errorContext) {
  if (output == nullptr || itemStream == nullptr) return CopyDecision::kFailed;
  uint64_t start = 0;
  // length goes in as the caller's figure and comes back as the measured one; all later steps use
  // the measured one.
  switch (StreamMeasureRange(itemStream, length, &start, &length)) {
    case StreamRangeResult::kOk: break;
    case StreamRangeResult::kQueryFailed:
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("入力ストリームからサイズ、 位置の取得エラー(ファイル出力)"));
      return CopyDecision::kFailed;
    case StreamRangeResult::kPastTheEnd:
      ErrorContextSetError(
          errorContext, SJIS_TEXT("入力ストリームのオフセットがサイズを超えている(ファイル出力)"));
      return CopyDecision::kFailed;
  }
  // Set only once the measuring succeeded: FileOutput takes a non-null item as the sign that start
  // is valid to seek back to.
  output->item = itemStream;
  output->start = start;
  output->length = length;
  output->extension = nullptr;
  // Returns before the bitmap test too, so a bitmap taken as stored is copied unchanged instead of
  // going through the image output.
  if (output->asStored) return TakeCopyBuffer(output, errorContext);
  const ContentKind kinds[] = {
      {PngCheck, ".png", SJIS_TEXT("PNGチェック時のエラー(ファイル出力)")},
      {OggCheck, ".ogg", SJIS_TEXT("Oggチェック時のエラー(ファイル出力)")},
      {RiffWaveCheck, ".wav", SJIS_TEXT("RIFF-WAVEチェック時のエラー(ファイル出力)")},
  };
  for (const ContentKind& kind : kinds) {
    int error = 0;
    const int yes = kind.check(itemStream, length, &error);
    // Looked at before the answer, since a check that could not read the item says nothing about
    // its content.
    if (error) {
      ErrorContextSetError(errorContext, kind.readFailure);
      return CopyDecision::kFailed;
    }
    if (yes) {
      output->extension = kind.extension;
      // Leaves only the loop. BitmapCheck still runs after a match.
      break;
    }
  }
  int error = 0;
  const int bitmap = BitmapCheck(itemStream, length, &error);
  if (error) {
    ErrorContextSetError(errorContext, SJIS_TEXT("ビットマップチェック時のエラー(ファイル出力)"));
    return CopyDecision::kFailed;
  }
  if (bitmap) return CopyDecision::kBitmap;
  return TakeCopyBuffer(output, errorContext);
}

OutputBegin FileOutputBegin(CopyOutput* output, PathManager* pathManager, const char* itemName,
                            const OutputPendingCheck* pending, const OutputPlan* plan,
                            ProgressSink* progressSink, ErrorContext* errorContext) {
  if (output == nullptr) return OutputBegin::kFailed;
  // The null stands where the image output passes its write-failure text: CopyWriter records its
  // own, more exact messages.
  return WrittenOutputBegin(&output->parts, pathManager, itemName, output->extension, kCopyTexts,
                            nullptr, pending, plan, progressSink, errorContext);
}

void FileOutputWrite(CopyOutput* output) {
  CopyWriter writer(*output);
  // For a planned output the writer is handed to WrittenOutputMeasure instead of writing to the
  // opened stream directly.
  if (WrittenOutputPlanned(output->parts)) {
    output->written = WrittenOutputMeasure(&output->parts, writer, output->writeErrors) != 0;
    return;
  }
  output->written = writer.Write(output->parts.output.get(), output->writeErrors) != 0;
}

int FileOutputEnd(CopyOutput* output, const FileTime* itemTime, ProgressSink* progressSink,
                  ErrorContext* errorContext) {
  if (output == nullptr) return 0;
  // The write may have run on another thread with a context of its own, so its message reaches the
  // caller's context only here, before the output is ended.
  if (!output->written && ErrorContextHasError(output->writeErrors)) {
    ErrorContextSetError(errorContext, ErrorContextMessage(output->writeErrors));
  }
  return WrittenOutputEnd(&output->parts, output->written, itemTime, progressSink, errorContext);
}

int FileOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
               uint64_t length, const FileTime* itemTime, const OutputSettings& settings,
               ProgressSink* progressSink, ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr || itemStream == nullptr) return 0;
  CopyOutput copy;
  copy.asStored = settings.raw;
  // Everything runs on this thread, so the write can record straight into the caller's context.
  copy.writeErrors = errorContext;
  int result = 0;
  switch (FileOutputDecide(&copy, itemStream, length, errorContext)) {
    case CopyDecision::kFailed: break;
    case CopyDecision::kBitmap:
      result = BitmapMemberOutput(pathManager, itemName, itemStream, copy.length, itemTime,
                                  settings, progressSink, errorContext);
      break;
    case CopyDecision::kCopy:
      if (FileOutputBegin(&copy, pathManager, itemName, nullptr, settings.plan, progressSink,
                          errorContext) == OutputBegin::kReady) {
        FileOutputWrite(&copy);
        result = FileOutputEnd(&copy, itemTime, progressSink, errorContext);
      }
      break;
  }
  // Skipped when the measuring failed, as start was never filled in. The outcome of the seek does
  // not change the result.
  if (copy.item != nullptr) {
    (void)StreamSeek(itemStream, static_cast<int64_t>(copy.start), StreamSeekBegin);
  }
  return result;
}

}  // namespace norvane
