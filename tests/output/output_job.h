// The job records FileOutput and ImageOutput need, over a fresh temporary
// output root with one relative folder ("out\") pushed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/path_manager.h"
#include "support/test_support.h"

namespace norvane::test {

class OutputJob {
 public:
  explicit OutputJob(const std::string& tag);
  ~OutputJob();
  OutputJob(const OutputJob&) = delete;
  OutputJob& operator=(const OutputJob&) = delete;

  PathManager* paths() { return &paths_; }
  ProgressSink* sink() { return recorder.sink(); }
  ErrorContext* errors() { return errors_.get(); }
  // The recorder's output settings.
  OutputSettings settings() const { return recorder.Settings(); }
  // The recorded message as UTF-8 ("" when none).
  std::string Message() const;
  // Files below the output folder, '/'-separated and sorted.
  std::vector<std::string> Files() const { return ListTree(folder.native()); }
  std::filesystem::path Out(const std::string& utf8) const { return folder / "out" / utf8; }
  // The native form of the path a destination text names.
  std::filesystem::path Destination(size_t index) const;

  TempFolder folder;
  RecordingSink recorder;

 private:
  PathManager paths_{};
  ErrorContextHolder errors_;
};

}  // namespace norvane::test
