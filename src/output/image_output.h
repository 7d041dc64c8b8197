// Writes one picture as BMP or PNG, as the run's settings say: a decoded
// picture as it is, or a BMP member read from its stream.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/output_settings.h"
#include "core/path_manager.h"
#include "core/picture.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "output/bmp_reader.h"
#include "output/written_output.h"

namespace norvane {

// One picture's output in parts (see WrittenOutputParts), so that it can be
// written on another thread: it owns the picture.
// A BMP member instead of a decoded picture: read from its stream (the
// caller's, alive and untouched until the end) when a step needs its pixels.
struct BitmapMember {
  Stream* stream = nullptr;  // none: the output is a decoded picture
  uint64_t length = 0;
  BitmapBlock block;  // loaded the first time a step needs it
  Picture pixels;     // read from the block the first time they are asked for
  bool tried = false;
  bool readFailed = false;
  bool seekBackFailed = false;
};
struct PictureOutput {
  Picture picture;
  BitmapMember bitmap;
  WrittenOutputParts parts;
  int format = kImageFormatBmp;
  int32_t level = 0;
  bool written = false;
};
// Takes the picture and settles the format (the alpha test included). 0 with
// the message recorded.
[[nodiscard]] int ImageOutputDecide(PictureOutput* output, Picture&& picture,
                                    const OutputSettings& settings, ErrorContext* errorContext);
// The same for a member the bitmap check accepted.
[[nodiscard]] int ImageOutputDecideBitmap(PictureOutput* output, Stream* itemStream,
                                          uint64_t length, const OutputSettings& settings,
                                          ErrorContext* errorContext);
// Names and begins the file (with a plan: names and reserves it).
[[nodiscard]] OutputBegin ImageOutputBegin(PictureOutput* output, PathManager* pathManager,
                                           const char* itemName,
                                           const OutputPendingCheck* pending,
                                           const OutputSettings& settings,
                                           ProgressSink* progressSink,
                                           ErrorContext* errorContext);
// Encodes and writes the picture; any thread, touching nothing else.
void ImageOutputWrite(PictureOutput* output);
// 1 when the file got its final name; the message is recorded otherwise.
[[nodiscard]] int ImageOutputEnd(PictureOutput* output, const FileTime* itemTime,
                                 ProgressSink* progressSink, ErrorContext* errorContext);
// Begin, write and end of a decided output on this thread, nothing else in
// flight.
[[nodiscard]] int ImageOutputNow(PictureOutput* output, PathManager* pathManager,
                                 const char* itemName, const FileTime* itemTime,
                                 const OutputSettings& settings, ProgressSink* progressSink,
                                 ErrorContext* errorContext);

// The whole road of one picture on this thread: decided, begun, written and
// ended. A decoded picture (taken over), or a BMP member read from its
// stream, which is left where it was.
[[nodiscard]] int ImageOutput(PathManager* pathManager, const char* itemName, Picture&& picture,
                              const FileTime* itemTime, const OutputSettings& settings,
                              ProgressSink* progressSink, ErrorContext* errorContext);
[[nodiscard]] int BitmapMemberOutput(PathManager* pathManager, const char* itemName,
                                     Stream* itemStream, uint64_t length,
                                     const FileTime* itemTime, const OutputSettings& settings,
                                     ProgressSink* progressSink, ErrorContext* errorContext);

}  // namespace norvane
