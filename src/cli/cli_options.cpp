#include "cli/cli_options.h"

#include <charconv>
#include <system_error>

#include "platform/platform.h"

namespace norvane::cli {

namespace {

bool ParseImageFormat(const std::string& text, int* format) {
  if (text == "bmp") {
    *format = 0;
  } else if (text == "png") {
    *format = 1;
  } else if (text == "alpha") {
    *format = 2;
  } else {
    return false;
  }
  return true;
}

bool ParseLevel(const std::string& text, int* level) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
  *level = text[0] - '0';
  return true;
}

// A whole number from 1 up that fits T, in decimal digits only.
template <class T>
bool ParseCount(const std::string& text, T* count) {
  T value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value == 0) {
    return false;
  }
  *count = value;
  return true;
}

CliParse UsageError(std::string error) {
  CliParse result;
  result.action = CliAction::kUsageError;
  result.error = std::move(error);
  return result;
}

}  // namespace

const char* UsageText() {
  return "usage: norvane-convert [-o DIR] [-f bmp|png|alpha] [-l 0-9] [--no-recursive]\n"
         "                       [--log FILE] [--max-pixels N] [-j N] [-q] PATH...\n"
         "  -o DIR          output root (default: the current folder; created when missing)\n"
         "  -f FORMAT       pictures as bmp, png, or png only with an alpha channel (alpha)\n"
         "  -l LEVEL        PNG compression level 0 to 9 (default 9)\n"
         "  --no-recursive  a folder PATH converts only its own files\n"
         "  --log FILE      also append the log lines to FILE, oldest first\n"
         "  --max-pixels N  refuse a picture of more than N pixels (default 268435456,\n"
         "                  16384 x 16384)\n"
         "  -j, --jobs N    convert on N threads (default: the processors this process\n"
         "                  may use)\n"
         "  -q              no progress display\n"
         "  --help, --version\n";
}

CliParse ParseCommandLine(const std::vector<std::string>& args) {
  CliParse result;
  CliOptions& options = result.options;
  options.jobs = platform::ProcessorCount();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      result.action = CliAction::kHelp;
      return result;
    }
    if (arg == "--version") {
      result.action = CliAction::kVersion;
      return result;
    }
    if (arg == "--no-recursive") {
      options.recursive = false;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    const bool takesValue = arg == "-o" || arg == "-f" || arg == "-l" || arg == "--log" ||
                            arg == "--max-pixels" || arg == "-j" || arg == "--jobs";
    if (!takesValue) return UsageError("unknown option " + arg);
    if (i + 1 >= args.size()) return UsageError("option " + arg + " needs a value");
    const std::string& value = args[++i];
    if (arg == "-o") {
      if (value.empty()) return UsageError("option -o needs a folder");
      options.outputDir = value;
    } else if (arg == "-f") {
      if (!ParseImageFormat(value, &options.imageFormat)) {
        return UsageError("option -f takes bmp, png or alpha, not " + value);
      }
    } else if (arg == "-l") {
      if (!ParseLevel(value, &options.pngLevel)) {
        return UsageError("option -l takes a level from 0 to 9, not " + value);
      }
    } else if (arg == "--max-pixels") {
      if (!ParseCount(value, &options.maxPixels)) {
        return UsageError("option --max-pixels takes a number of pixels from 1 up, not " + value);
      }
    } else if (arg == "-j" || arg == "--jobs") {
      if (!ParseCount(value, &options.jobs)) {
        return UsageError("option " + arg + " takes a number of threads from 1 up, not " + value);
      }
    } else {
      if (value.empty()) return UsageError("option --log needs a file");
      options.logFile = value;
    }
  }
  if (options.paths.empty()) return UsageError("no PATH given");
  for (const std::string& path : options.paths) {
    if (path.empty()) return UsageError("an empty PATH was given");
  }
  return result;
}

}  // namespace norvane::cli
