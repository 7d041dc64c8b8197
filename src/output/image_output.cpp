/*
 * Writes a picture as a BMP or PNG file, taking it either from a decoded Picture or from a bitmap
 * member still in its stream. Both kinds sit behind ImageSource, so choosing the format, planning
 * and writing share the same code. A decide call fills the PictureOutput and picks the format,
 * then ImageOutputBegin, ImageOutputWrite and ImageOutputEnd follow in that order. The sources are
 * short-lived views built anew for each step; what they must remember, such as a loaded bitmap,
 * lives in the PictureOutput.
 */
#include "output/image_output.h"

#include <cstdio>
#include <utility>

#include "core/content_writer.h"
#include "core/memory.h"
#include "core/message.h"
#include "output/bitmap.h"
#include "output/bmp_reader.h"
#include "output/written_output.h"
#include "output/png_encoder.h"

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
  // The result is null when the pixels cannot be had. The picture belongs to the source's backing
  // data, so the caller must not free it.
  virtual const Picture* Pixels() = 0;
  virtual int Shape(PlannedPicture* shape) = 0;
};

// The picture is already in memory, so reading cannot fail here and the alpha test reports no
// error. Only a reference is kept: the picture must outlive the source.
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
  // A 32-bit picture without alpha is told as 24 bits, while an 8-bit one stays 8 without the
  // alpha test being run.
  int Shape(PlannedPicture* shape) override {
    shape->width = picture_.width;
    shape->height = picture_.height;
    // An alpha that does not vary is not written.
    shape->bitCount = picture_.bitCount == 32 && !PictureHasAlpha(picture_) ? 24
                                                                          : picture_.bitCount;
    return 1;
  }

 private:
  const Picture& picture_;
};

// A BMP member, loaded whole the first time a step needs its pixels and
// kept (in the output's BitmapMember) for the next, the stream put back at
// once.
class BitmapMemberSource final : public ImageSource {
 public:
  explicit BitmapMemberSource(BitmapMember& member) : member_(member) {}

  // A failed read sets error, but an item that is simply not a bitmap gives 0 with error clear. A
  // failed seek back also counts as an error, although the block itself is complete.
  int HasAlpha(int* error) override {
    if (!Load()) {
      *error = member_.readFailed ? 1 : 0;
      return 0;
    }
    *error = member_.seekBackFailed ? 1 : 0;
    int noError = 0;
    return BitmapHasAlphaMemory(member_.block.data.get(), member_.block.size, &noError);
  }
  int WriteBmp(Stream* output) override {
    // The write stands whatever the seek back did.
    return Load() && BitmapWriteMemory(output, member_.block.data.get(), member_.block.size);
  }
  // Unlike the BMP case, a failed seek back makes the result 0 even when the PNG was written.
  int WritePng(Stream* output, int32_t level) override {
    if (!Load()) return 0;
    const int written = PngWriteMemory(output, member_.block.data.get(), member_.block.size, level);
    return written && !member_.seekBackFailed;
  }
  // The info header starts right after the file header in the block. Height comes from rows, the
  // absolute value, so a top-down bitmap with height -600 is told as 600.
  int Shape(PlannedPicture* shape) override {
    BitmapLayout layout{};
    if (!Load() ||
        !BitmapLayoutGet(member_.block.data.get() + kBitmapFileHeaderSize, &layout)) {
      return 0;
    }
    shape->width = static_cast<uint32_t>(layout.info.width);
    shape->height = layout.rows;
    shape->bitCount = layout.info.bitCount;  // as the member stores it
    return 1;
  }
  // Decoded at most once with success: the picture is kept in the member, and empty pixels mean it
  // has not been decoded yet. No error context is passed, so a refusal shows only as null.
  const Picture* Pixels() override {
    if (!Load()) return nullptr;
    if (member_.pixels.pixels.empty() &&
        !BmpReadPicture(member_.block.data.get(), member_.block.size, &member_.pixels, nullptr)) {
      return nullptr;
    }
    return &member_.pixels;
  }

 private:
  // Reads the stream on the first call only; later calls, even from another source object over the
  // same member, answer from the kept block.
  bool Load() {
    if (member_.tried) return member_.block.data != nullptr;
    // Set before the attempt, so a failed load is not tried again and goes on answering false.
    member_.tried = true;
    uint64_t start = 0;
    int error = 0;
    // On failure BitmapLoadStream has already put the stream back, so only the successful way
    // below has to seek.
    if (!BitmapLoadStream(member_.stream, member_.length, &member_.block, &start, &error)) {
      member_.readFailed = error != 0;
      return false;
    }
    // Kept as a flag instead of failing the load, because the block is usable; each caller decides
    // whether the lost position matters.
    member_.seekBackFailed =
        !StreamSeek(member_.stream, static_cast<int64_t>(start), StreamSeekBegin);
    return true;
  }

  BitmapMember& member_;
};

class ImageWriter final : public ContentWriter {
 public:
  ImageWriter(ImageSource& source, int format, int32_t level)
      : source_(source), format_(format), level_(level) {}

  // The context is ignored: the failure text was already given to WrittenOutputBegin by
  // ImageOutputBegin.
  int Write(Stream* output, ErrorContext*) override {
    return format_ == kImageFormatBmp ? source_.WriteBmp(output) : source_.WritePng(output, level_);
  }
  const Picture* DecodedPicture() override { return source_.Pixels(); }
  int PictureShape(PlannedPicture* shape) override { return source_.Shape(shape); }
  const char* Extension() const override { return format_ == kImageFormatBmp ? ".bmp" : ".png"; }
  const OutputTexts& Texts() const override { return kImageTexts; }
  PlannedKind Kind() const override { return PlannedKind::kPicture; }
  // A PNG's size depends on how well the pixels compress, so it cannot be told beforehand.
  int64_t PlannedSize() const override {
    return format_ == kImageFormatBmp ? kSizeByWriting : kPlannedSizeUnknown;
  }

 private:
  ImageSource& source_;
  int format_;
  int32_t level_;
};

const char* ImageWriteFailed() { return SJIS_TEXT("ストリームへの出力エラー(画像出力): "); }

// The format the settings and the picture give; 0 with the message recorded.
int DecideFormat(ImageSource& source, const OutputSettings& settings, ErrorContext* errorContext,
                 int* decided) {
  int format = settings.imageFormat;
  // Only this setting looks at the pixels while deciding. With a fixed format a bitmap member is
  // not loaded until a later step needs it.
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
    // Eight hex digits and the terminator take 9 of the 16 bytes; a format of 26 reads "0000001A".
    std::snprintf(value, sizeof(value), "%08X", static_cast<unsigned>(format));
    ErrorContextSetError2(errorContext, SJIS_TEXT("不明なフォーマット指定(画像出力): "), value);
    return 0;
  }
  *decided = format;
  return 1;
}

}  // namespace

int ImageOutputDecide(PictureOutput* output, Picture&& picture, const OutputSettings& settings,
                      ErrorContext* errorContext) {
  if (output == nullptr || picture.pixels.empty()) return 0;
  // Moved before the source is built, since the source refers to the picture in output. An empty
  // picture was turned away above, before anything was taken from the caller.
  output->picture = std::move(picture);
  PictureSource source(output->picture);
  return DecideFormat(source, settings, errorContext, &output->format);
}

int ImageOutputDecideBitmap(PictureOutput* output, Stream* itemStream, uint64_t length,
                            const OutputSettings& settings, ErrorContext* errorContext) {
  if (output == nullptr || itemStream == nullptr) return 0;
  // Clears the block and flags of an earlier item; a leftover tried flag would make Load answer
  // with the old bitmap.
  output->bitmap = BitmapMember{};
  output->bitmap.stream = itemStream;
  output->bitmap.length = length;
  BitmapMemberSource source(output->bitmap);
  return DecideFormat(source, settings, errorContext, &output->format);
}

OutputBegin ImageOutputBegin(PictureOutput* output, PathManager* pathManager,
                             const char* itemName, const OutputPendingCheck* pending,
                             const OutputSettings& settings, ProgressSink* progressSink,
                             ErrorContext* errorContext) {
  if (output == nullptr) return OutputBegin::kFailed;
  // Stored because ImageOutputWrite gets no settings. The format must already have been decided,
  // as it picks the extension here.
  output->level = settings.pngLevel;
  return WrittenOutputBegin(&output->parts, pathManager, itemName,
                            output->format == kImageFormatBmp ? ".bmp" : ".png", kImageTexts,
                            ImageWriteFailed(), pending, settings.plan, progressSink,
                            errorContext);
}

void ImageOutputWrite(PictureOutput* output) {
  PictureSource picture(output->picture);
  BitmapMemberSource member(output->bitmap);
  // A set stream marks the output as a bitmap member. Building both sources costs nothing, as
  // neither reads before it is asked. The cast gives both branches the common base type.
  ImageSource& source =
      output->bitmap.stream != nullptr ? static_cast<ImageSource&>(member) : picture;
  ImageWriter writer(source, output->format, output->level);
  output->written = WrittenOutputPlanned(output->parts)
                        ? WrittenOutputMeasure(&output->parts, writer, nullptr) != 0
                        : writer.Write(output->parts.output.get(), nullptr) != 0;
}

int ImageOutputEnd(PictureOutput* output, const FileTime* itemTime, ProgressSink* progressSink,
                   ErrorContext* errorContext) {
  if (output == nullptr) return 0;
  // Called after a failed write as well, with written false, so that the begun output is still
  // brought to an end.
  return WrittenOutputEnd(&output->parts, output->written, itemTime, progressSink, errorContext);
}

// The part both whole-item functions share once the format is decided. A begin that is not kReady
// stops here, with nothing written or ended.
int ImageOutputNow(PictureOutput* output, PathManager* pathManager, const char* itemName,
                   const FileTime* itemTime, const OutputSettings& settings,
                   ProgressSink* progressSink, ErrorContext* errorContext) {
  if (ImageOutputBegin(output, pathManager, itemName, nullptr, settings, progressSink,
                       errorContext) != OutputBegin::kReady) {
    return 0;
  }
  ImageOutputWrite(output);
  return ImageOutputEnd(output, itemTime, progressSink, errorContext);
}

int ImageOutput(PathManager* pathManager, const char* itemName, Picture&& picture,
                const FileTime* itemTime, const OutputSettings& settings,
                ProgressSink* progressSink, ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr) return 0;
  PictureOutput output;
  // The && keeps any output from being begun when no format could be decided.
  return ImageOutputDecide(&output, std::move(picture), settings, errorContext) &&
         ImageOutputNow(&output, pathManager, itemName, itemTime, settings, progressSink,
                        errorContext);
}

int BitmapMemberOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
                       uint64_t length, const FileTime* itemTime, const OutputSettings& settings,
                       ProgressSink* progressSink, ErrorContext* errorContext) {
  if (pathManager == nullptr || itemName == nullptr || itemStream == nullptr) return 0;
  PictureOutput output;
  // The stream need not be put back here: loading the member already returned it to its starting
  // position, or tried to.
  return ImageOutputDecideBitmap(&output, itemStream, length, settings, errorContext) &&
         ImageOutputNow(&output, pathManager, itemName, itemTime, settings, progressSink,
                        errorContext);
}

}  // namespace norvane
