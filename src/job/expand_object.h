// The format module interface: a create function recognises data or declines
// it; what it creates expands the data and is then destroyed.
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/file_time.h"
#include "core/path_manager.h"
#include "core/progress_sink.h"
#include "core/stream.h"

namespace norvane {

// A record of two slots. The decoder it owns belongs to the implementation.
class ExpandObject {
 public:
  // 1: all items went through (failures logged) or the user aborted, and no
  // error is recorded; 0: the expansion had to stop with an error recorded.
  virtual int Expand(PathManager* pathManager, ProgressSink* progressSink,
                     ErrorContext* errorContext) = 0;
  // Destroys the decoder (which puts the stream back where it was at
  // creation) and frees the object; 0 when putting the stream back failed.
  virtual int Destroy(ErrorContext* errorContext) = 0;

 protected:
  ExpandObject() = default;
  virtual ~ExpandObject() = default;
};

// Three outcomes: an object; none with no error recorded (not this format);
// none with an error recorded (checking failed). The stream is always back at
// its entry position. length: all bits set means the rest of the stream.
using ExpandObjectCreateFn = ExpandObject* (*)(const char* name, Stream* stream,
                                               uint64_t length, const FileTime* itemTime,
                                               ErrorContext* errorContext);

[[nodiscard]] int ExpandObjectExpand(ExpandObject* object, PathManager* pathManager,
                                     ProgressSink* progressSink, ErrorContext* errorContext);
int ExpandObjectDestroy(ExpandObject* object, ErrorContext* errorContext);

struct ExpandObjectDestroyer {
  ErrorContext* errorContext;
  void operator()(ExpandObject* object) const { (void)ExpandObjectDestroy(object, errorContext); }
};

}  // namespace norvane
