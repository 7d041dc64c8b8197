// One run of norvane-convert: every PATH becomes one job on the extraction
// thread, answered and reported through the job's ProgressSink.
#pragma once

#include <cstdio>

#include "cli/cli_options.h"

namespace norvane::cli {

struct CliEnvironment {
  std::FILE* err = stderr;
  std::FILE* out = stdout;  // --list rows
  bool showProgress = false;  // stderr is a terminal and -q was not given
  int width = 80;             // terminal columns for the progress display
};

// Exit status: 0 when nothing was logged, 1 when anything was; with --list,
// 0 when every input could be read.
int RunConversion(const CliOptions& options, const CliEnvironment& environment);

// Asked by the job before each file and item; set from a signal handler, so
// it only touches a lock-free atomic. Returns how many requests came so far.
int RequestAbort();
bool AbortRequested();

}  // namespace norvane::cli
