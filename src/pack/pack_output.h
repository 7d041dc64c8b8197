// The one file a pack run makes, under exactly the name asked for: written
// under a temporary name beside it and given its name at the end by the
// platform's rename that never replaces, so an existing file is never
// touched and a run that fails leaves nothing under the name. Also the
// scratch files a run keeps its encoded members in until the archive is
// written.
#pragma once

#include "core/error_context.h"
#include "core/memory.h"
#include "core/stream.h"
#include "platform/platform.h"

namespace norvane {

class PackOutput {
 public:
  PackOutput() = default;
  ~PackOutput() { Discard(); }
  PackOutput(const PackOutput&) = delete;
  PackOutput& operator=(const PackOutput&) = delete;

  // Opens the temporary file beside path (a full path, internal form).
  // Refused with a message when anything has the name already.
  [[nodiscard]] int Begin(const char* path, ErrorContext* errorContext);
  Stream* stream() const { return stream_.get(); }
  // Flushes, closes and renames; 0 with the message recorded (the name taken
  // meanwhile, a write that failed), the temporary file removed then.
  [[nodiscard]] int Commit(ErrorContext* errorContext);
  // Closes and removes the temporary file; nothing after a commit.
  void Discard();

 private:
  TextHolder final_;
  TextHolder temporary_;
  StreamHolder stream_;
  platform::TemporaryFileHandle slot_ = nullptr;
};

// A file for one encoded member, beside the output, removed when the object
// goes; readable and writable.
class PackScratch {
 public:
  PackScratch() = default;
  ~PackScratch();
  PackScratch(const PackScratch&) = delete;
  PackScratch& operator=(const PackScratch&) = delete;

  // number tells the scratch files of one run apart.
  [[nodiscard]] int Create(const char* outputPath, uint32_t number, ErrorContext* errorContext);
  Stream* stream() const { return stream_.get(); }
  // The bytes written so far; the stream is moved back to its start.
  [[nodiscard]] int Finish(uint64_t* size, ErrorContext* errorContext);

 private:
  TextHolder path_;
  StreamHolder stream_;
  platform::TemporaryFileHandle slot_ = nullptr;
};

}  // namespace norvane
