// Writes one bitmap item as BMP or PNG, as the image-format answer says.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"
#include "output/output_path.h"

namespace norvane {

[[nodiscard]] int ImageOutput(PathManager* pathManager, const char* itemName, Stream* itemStream,
                              uint64_t length, const FileTime* itemTime,
                              ProgressSink* progressSink, ErrorContext* errorContext);

// Sets a written file's creation time; nothing happens when it cannot be set.
void SetOutputCreationTime(const char* path, const FileTime* itemTime);

}  // namespace norvane
