// The single place where an item leaves the system as a file: content-sniffed
// extension, bitmaps through the image output, everything else copied
// unchanged; and the one output step every kind of file goes through.
#pragma once

#include <cstdint>

#include "core/content_writer.h"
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

// One file from a writer: a free name from the item's name and the writer's
// extension, the destination shown, the content written under a temporary
// name and given its final one only when complete, counted, and stamped with
// the item time. A file not finished leaves nothing behind. The messages are
// the writer's texts; the writer records its own when writing fails.
[[nodiscard]] int WrittenOutput(PathManager* pathManager, const char* itemName,
                                ContentWriter& writer, const FileTime* itemTime,
                                ProgressSink* progressSink, ErrorContext* errorContext);
// As WrittenOutput, for writers that record nothing: a failed write records
// writeFailed followed by the path.
[[nodiscard]] int WrittenOutputWithWriteMessage(PathManager* pathManager, const char* itemName,
                                             ContentWriter& writer, const char* writeFailed,
                                             const FileTime* itemTime, ProgressSink* progressSink,
                                             ErrorContext* errorContext);

// Sets a written file's creation time; nothing happens when it cannot be set.
void SetOutputCreationTime(const char* path, const FileTime* itemTime);

}  // namespace norvane
