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
  bool list = false;  // report what a conversion would write, write nothing
  bool json = false;  // rows and log lines as JSON objects, one a line
  std::vector<std::string> only;     // member patterns, UTF-8 as given
  std::vector<std::string> exclude;  // likewise
  bool raw = false;       // members as stored
  bool noNested = false;  // archives inside archives as members
};

// The longest --only / --exclude pattern, in characters.
constexpr size_t kPatternCharacterLimit = 255;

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
