// Writes one picture as BMP or PNG, as the image-format answer says: a
// decoded picture as it is, or a BMP member read from its stream.
#pragma once

#include <cstdint>
#include <memory>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/picture.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "output/written_output.h"

namespace norvane {

[[nodiscard]] int ImageOutput(PathManager* pathManager, const char* itemName,
                              const Picture& picture, const FileTime* itemTime,
                              ProgressSink* progressSink, ErrorContext* errorContext);

// A member the bitmap check accepted: read once, when the first step needs
// it, and written through the same step. The stream is left where it was.
[[nodiscard]] int BitmapMemberOutput(PathManager* pathManager, const char* itemName,
                                     Stream* itemStream, uint64_t length,
                                     const FileTime* itemTime, ProgressSink* progressSink,
                                     ErrorContext* errorContext);

// ImageOutput in parts (see WrittenOutputParts), for a picture that is
// written on another thread: it owns the picture. The questions to the
// progress sink are asked on the job's thread, in the order ImageOutput
// asks them.
class BitmapMemberSource;
struct BitmapMemberDeleter {
  void operator()(BitmapMemberSource* source) const;
};
struct PictureOutput {
  Picture picture;
  // A BMP member instead of a picture: read from its stream (the caller's,
  // alive and untouched until the end) when a step needs its pixels.
  std::unique_ptr<BitmapMemberSource, BitmapMemberDeleter> bitmap;
  WrittenOutputParts parts;
  int format = kImageFormatBmp;
  int32_t level = 0;
  bool written = false;
};
// Takes the picture and settles the format (the alpha test included). 0 with
// the message recorded.
[[nodiscard]] int ImageOutputDecide(PictureOutput* output, Picture&& picture,
                                    ProgressSink* progressSink, ErrorContext* errorContext);
// The same for a member the bitmap check accepted, as BitmapMemberOutput
// settles it.
[[nodiscard]] int ImageOutputDecideBitmap(PictureOutput* output, Stream* itemStream,
                                          uint64_t length, ProgressSink* progressSink,
                                          ErrorContext* errorContext);
// Names and begins the file; the PNG level is asked once it is ready.
[[nodiscard]] OutputBegin ImageOutputBegin(PictureOutput* output, PathManager* pathManager,
                                           const char* itemName,
                                           const OutputPendingCheck* pending,
                                           ProgressSink* progressSink,
                                           ErrorContext* errorContext);
// Encodes and writes the picture; any thread, touching nothing else.
void ImageOutputWrite(PictureOutput* output);
// 1 when the file got its final name; the message is recorded otherwise.
[[nodiscard]] int ImageOutputEnd(PictureOutput* output, const FileTime* itemTime,
                                 ProgressSink* progressSink, ErrorContext* errorContext);

}  // namespace norvane
