// Writes one picture as BMP or PNG, as the image-format answer says: a
// decoded picture as it is, or a BMP member read from its stream.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/picture.h"
#include "core/progress_sink.h"
#include "core/stream.h"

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

}  // namespace norvane
