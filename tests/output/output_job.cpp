/*
 * Prepares a path manager over a temporary root, then reports what a run recorded as UTF-8 text
 * and native paths.
 */
#include "output/output_job.h"

#include <stdexcept>

namespace norvane::test {

OutputJob::OutputJob(const std::string& tag) : folder(tag), errors_(MakeErrorContext()) {
  // The || chain stops at the first step that fails.
  if (!PathManagerInit(&paths_) || !PathManagerSetRoot(&paths_, folder.sjis().c_str()) ||
      !PathManagerPushRelativeDir(&paths_, "out")) {
    throw std::runtime_error("path manager set-up failed");
  }
}

OutputJob::~OutputJob() { PathManagerRelease(&paths_); }

std::string OutputJob::Message() const {
  return ErrorContextHasError(errors_.get()) ? Utf8(ErrorContextMessage(errors_.get())) : "";
}

// An index past the recorded destinations throws std::out_of_range.
std::filesystem::path OutputJob::Destination(size_t index) const {
  return NativePath(recorder.destinations.at(index));
}

}  // namespace norvane::test
