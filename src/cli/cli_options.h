// The command line of norvane-convert, parsed apart from main so that it can
// be tested.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::cli {

struct CliOptions {
  std::string outputDir;  // UTF-8 as given; empty: the current folder
  int imageFormat = 0;    // the image format answer: bmp 0, png 1, alpha 2
  int pngLevel = 9;
  bool recursive = true;
  std::string logFile;  // UTF-8 as given; empty: no log file
  bool quiet = false;
  uint64_t maxPixels = 0;  // the most pixels of one picture; 0: the default
  uint32_t jobs = 1;  // the threads that convert; ParseCommandLine's default: ProcessorCount()
  std::vector<std::string> paths;  // UTF-8 as given
};

enum class CliAction { kRun, kHelp, kVersion, kUsageError };

struct CliParse {
  CliAction action = CliAction::kRun;
  CliOptions options;
  std::string error;  // for kUsageError: what was wrong
};

// args without the program name.
CliParse ParseCommandLine(const std::vector<std::string>& args);

// The short usage text (ends with a newline).
const char* UsageText();

}  // namespace norvane::cli
