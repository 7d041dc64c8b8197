#include "output/image_output.h"

#include <cstdio>
#include <new>
#include <utility>

#include "core/content_writer.h"
#include "core/memory.h"
#include "core/message.h"
#include "output/bitmap.h"
#include "output/bmp_reader.h"
#include "output/written_output.h"
#include "output/png_encoder.h"
#include "output/png_reader.h"

namespace norvane {

namespace {

const OutputTexts kImageTexts{
    SJIS_TEXT("出力ファイルストリームの構築エラー(画像出力)"),
    SJIS_TEXT("出力パスの確定エラー(画像出力)"),
    false,
    SJIS_TEXT("出力ファイルストリームのオープンエラー(画像出力): "),
};

// What a picture file is written from.
class ImageSource {
 public:
  virtual ~ImageSource() = default;
  // error: set when the picture could not be read.
  virtual int HasAlpha(int* error) = 0;
  virtual int WriteBmp(Stream* output) = 0;
  virtual int WritePng(Stream* output, int32_t level) = 0;
  virtual const Picture* Pixels() = 0;
};

class PictureSource final : public ImageSource {
 public:
  explicit PictureSource(const Picture& picture) : picture_(picture) {}
  int HasAlpha(int* error) override {
    *error = 0;
    return PictureHasAlpha(picture_);
  }
  int WriteBmp(Stream* output) override { return PictureWriteBmp(output, picture_); }
  int WritePng(Stream* output, int32_t level) override {
    return PngWritePicture(output, picture_, level);
  }
  const Picture* Pixels() override { return &picture_; }

 private:
  const Picture& picture_;
};

}  // namespace

// A BMP member, loaded whole the first time a step needs its pixels and
// kept for the next, the stream put back at once.
class BitmapMemberSource final : public ImageSource {
 public:
  BitmapMemberSource(Stream* stream, uint64_t length) : stream_(stream), length_(length) {}

  int HasAlpha(int* error) override {
    if (!Load()) {
      *error = readFailed_ ? 1 : 0;
      return 0;
    }
    *error = seekBackFailed_ ? 1 : 0;
    int noError = 0;
    return BitmapHasAlphaMemory(bitmap_.data.get(), bitmap_.size, &noError);
  }
  int WriteBmp(Stream* output) override {
    // The write stands whatever the seek back did.
    return Load() && BitmapWriteMemory(output, bitmap_.data.get(), bitmap_.size);
  }
  int WritePng(Stream* output, int32_t level) override {
    if (!Load()) return 0;
    const int written = PngWriteMemory(output, bitmap_.data.get(), bitmap_.size, level);
    return written && !seekBackFailed_;
  }
  const Picture* Pixels() override {
    if (!Load()) return nullptr;
    if (pixels_.pixels.empty() &&
        !BmpReadPicture(bitmap_.data.get(), bitmap_.size, &pixels_, nullptr)) {
      return nullptr;
    }
    return &pixels_;
  }

 private:
  bool Load() {
    if (tried_) return bitmap_.data != nullptr;
    tried_ = true;
    uint64_t start = 0;
    int error = 0;
    if (!BitmapLoadStream(stream_, length_, &bitmap_, &start, &error)) {
      readFailed_ = error != 0;
      return false;
    }
    seekBackFailed_ = !StreamSeek(stream_, static_cast<int64_t>(start), StreamSeekBegin);
    return true;
  }

  Stream* stream_;
  uint64_t length_;
  BitmapBlock bitmap_;
  Picture pixels_;  // read from the block the first time they are asked for
  bool tried_ = false;
  bool readFailed_ = false;
  bool seekBackFailed_ = false;
};

void BitmapMemberDeleter::operator()(BitmapMemberSource* source) const { delete source; }

namespace {

class ImageWriter final : public ContentWriter {
 public:
  ImageWriter(ImageSource& source, int format, ProgressSink* progressSink)
      : source_(source), format_(format), sink_(progressSink) {}
  // With the PNG level settled already, for any thread.
  ImageWriter(ImageSource& source, int format, int32_t level)
      : source_(source), format_(format), sink_(nullptr), level_(level) {}

  int Write(Stream* output, ErrorContext*) override {
    if (format_ == kImageFormatBmp) return source_.WriteBmp(output);
    // Asked once the file is open, so that a change in the dialog counts
    // from this picture on.
    return source_.WritePng(output, sink_ != nullptr ? ProgressSinkPngLevel(sink_) : level_);
  }
  const Picture* DecodedPicture() override { return source_.Pixels(); }
  const char* Extension() const override { return format_ == kImageFormatBmp ? ".bmp" : ".png"; }
  const OutputTexts& Texts() const override { return kImageTexts; }
  PlannedKind Kind() const override { return PlannedKind::kPicture; }
  int64_t PlannedSize() const override {
    return format_ == kImageFormatBmp ? kSizeByWriting : kPlannedSizeUnknown;
  }

 private:
  ImageSource& source_;
  int format_;
  ProgressSink* sink_;
  int32_t level_ = 0;
};

const char* ImageWriteFailed() { return SJIS_TEXT("ストリームへの出力エラー(画像出力): "); }

// The format the answer and the picture give; 0 with the message recorded.
int DecideFormat(ImageSource& source, ProgressSink* progressSink, ErrorContext* errorContext,
                 int* decided) {
  int format = ProgressSinkImageFormat(progressSink);
  if (format == kImageFormatPngForAlpha) {
    int error = 0;
    const int alpha = source.HasAlpha(&error);
    if (error) {
      ErrorContextSetError(errorContext,
                           SJIS_TEXT("ビットマップ内のアルファチャネル存在確認時のエラー(画像出力)"));
      return 0;
    }
    format = alpha ? kImageFormatPng : kImageFormatBmp;
  }
  if (format != kImageFormatBmp && format != kImageFormatPng) {
    char value[16];
    std::snprintf(value, sizeof(value), "%08X", static_cast<unsigned>(format));
    ErrorContextSetError2(errorContext, SJIS_TEXT("不明なフォーマット指定(画像出力): "), value);
    return 0;
  }
  *decided = format;
  return 1;
}

int WriteImage(PathManager* pathManager, const char* itemName, ImageSource& source,
               const FileTime* itemTime, ProgressSink* progressSink, ErrorContext* errorContext) {
  int format = kImageFormatBmp;
  if (!DecideFormat(source, progressSink, errorContext, &format)) return 0;
  ImageWriter writer(source, format, progressSink);
  return WrittenOutputWithWriteMessage(pathManager, itemName, writer, ImageWriteFailed(), itemTime,
                                       progressSink, errorContext);
}

}  // namespace

int ImageOutput(PathManager* pathManager, const char* itemName, const Picture& picture,
                const FileTime* itemTime, ProgressSink* progressSink, ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr || picture.pixels.empty()) return 0;
  PictureSource source(picture);
  return WriteImage(pathManager, itemName, source, itemTime, progressSink, errorContext);
}

int BitmapMemberOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
                       uint64_t length, const FileTime* itemTime, ProgressSink* progressSink,
                       ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr || itemStream == nullptr) return 0;
  BitmapMemberSource source(itemStream, length);
  return WriteImage(pathManager, itemName, source, itemTime, progressSink, errorContext);
}

int ImageOutputDecide(PictureOutput* output, Picture&& picture, ProgressSink* progressSink,
                      ErrorContext* errorContext) {
  if (output == nullptr || picture.pixels.empty()) return 0;
  output->picture = std::move(picture);
  PictureSource source(output->picture);
  return DecideFormat(source, progressSink, errorContext, &output->format);
}

OutputBegin ImageOutputBegin(PictureOutput* output, PathManager* pathManager,
                             const char* itemName, const OutputPendingCheck* pending,
                             ProgressSink* progressSink, ErrorContext* errorContext) {
  if (output == nullptr) return OutputBegin::kFailed;
  const OutputBegin begun = WrittenOutputBegin(
      &output->parts, pathManager, itemName, output->format == kImageFormatBmp ? ".bmp" : ".png",
      kImageTexts, ImageWriteFailed(), pending, progressSink, errorContext);
  // Asked once the file is open, as the one-step output asks it.
  if (begun == OutputBegin::kReady && output->format != kImageFormatBmp) {
    output->level = ProgressSinkPngLevel(progressSink);
  }
  return begun;
}

int ImageOutputDecideBitmap(PictureOutput* output, Stream* itemStream, uint64_t length,
                            ProgressSink* progressSink, ErrorContext* errorContext) {
  if (output == nullptr || itemStream == nullptr) return 0;
  output->bitmap.reset(new (std::nothrow) BitmapMemberSource(itemStream, length));
  if (output->bitmap == nullptr) {
    ErrorContextSetMemoryError(errorContext, nullptr, sizeof(BitmapMemberSource));
    return 0;
  }
  return DecideFormat(*output->bitmap, progressSink, errorContext, &output->format);
}

void ImageOutputWrite(PictureOutput* output) {
  if (WrittenOutputPlanned(output->parts)) {
    PictureSource picture(output->picture);
    ImageSource& source =
        output->bitmap != nullptr ? static_cast<ImageSource&>(*output->bitmap) : picture;
    ImageWriter writer(source, output->format, output->level);
    output->written = WrittenOutputMeasure(&output->parts, writer, nullptr) != 0;
    return;
  }
  Stream* stream = output->parts.output.get();
  if (output->bitmap != nullptr) {
    output->written = output->format == kImageFormatBmp
                          ? output->bitmap->WriteBmp(stream) != 0
                          : output->bitmap->WritePng(stream, output->level) != 0;
    return;
  }
  output->written = output->format == kImageFormatBmp
                        ? PictureWriteBmp(stream, output->picture) != 0
                        : PngWritePicture(stream, output->picture, output->level) != 0;
}

int ImageOutputEnd(PictureOutput* output, const FileTime* itemTime, ProgressSink* progressSink,
                   ErrorContext* errorContext) {
  if (output == nullptr) return 0;
  return WrittenOutputEnd(&output->parts, output->written, itemTime, progressSink, errorContext);
}

}  // namespace norvane
