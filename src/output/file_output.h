// The single place where an item's bytes leave the system as a file:
// content-sniffed extension, bitmaps through the image output, everything
// else copied unchanged.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"

namespace norvane {

// The item stream is left where it was on entry.
[[nodiscard]] int FileOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
                             uint64_t length, const FileTime* itemTime,
                             ProgressSink* progressSink, ErrorContext* errorContext);

}  // namespace norvane
