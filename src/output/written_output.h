// Content a module writes itself (a sound made from its samples), through
// the same naming, partial-file removal and time stamping as every output.
#pragma once

#include "core/content_writer.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"

namespace norvane {

[[nodiscard]] int WrittenOutput(PathManager* pathManager, const char* itemName,
                                ContentWriter& writer, const FileTime* itemTime,
                                ProgressSink* progressSink, ErrorContext* errorContext);

}  // namespace norvane
