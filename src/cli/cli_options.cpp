/*
 * Turns the argument list into a CliParse without printing anything or touching the file system,
 * so the caller decides what to show and when to exit. One left-to-right pass sorts each argument
 * into a path, a switch, or an option that consumes the argument after it. The small parsers check
 * a value and write it straight into the options. The first mistake ends the pass with a usage
 * error, and the check that a usable path was given waits until the pass is over.
 */
#include "cli/cli_options.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/platform.h"

namespace norvane::cli {

namespace {

// The match is exact, so "PNG" is refused. On failure *format keeps what it had.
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
  // Exactly one digit passes: "7" gives 7, while "10", "+7" and an empty text are refused.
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
  // from_chars reports an empty text, a sign or leading space, and a number too large for T; stop
  // != end catches trailing characters, as in "12x". So 4294967296 fails for the 32-bit jobs but
  // passes for the 64-bit maxPixels. Zero is refused because a maxPixels of 0 already means the
  // default.
  if (error != std::errc() || stop != end || value == 0) {
    return false;
  }
  *count = value;
  return true;
}

// Characters of a UTF-8 text, a stray byte counting as one.
size_t CharacterCount(const std::string& text) {
  size_t count = 0;
  for (char c : text) {
    // Bytes of the form 10xxxxxx continue a character and are skipped. A two-byte C3 A9 thus adds
    // one: C3 masks to C0 and counts, A9 masks to 80 and does not.
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// Starts from a fresh CliParse, so the options gathered before the mistake are dropped and only
// the message is carried back.
CliParse UsageError(std::string error) {
  CliParse result;
  result.action = CliAction::kUsageError;
  result.error = std::move(error);
  return result;
}

}  // namespace

const char* UsageText() {
  return "usage: norvane-convert [-o DIR] [-f bmp|png|alpha] [-l 0-9] [--no-recursive]\n"
         "                       [--log FILE] [--max-pixels N] [-j N] [-q] [--list] [--json]\n"
         "                       [--only GLOB]... [--exclude GLOB]... [--raw] [--no-nested]\n"
         "                       PATH...\n"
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
         "  --list          write nothing; print each file a conversion would write\n"
         "                  (path below the output root, kind, size, where it comes from)\n"
         "  --json          --list rows, or else the log lines, as JSON objects, one a line\n"
         "  --only GLOB     only members whose name path inside the archive matches GLOB\n"
         "                  ('*', '?', any case; '\\' or '/' between folders); a file that\n"
         "                  is no archive is matched by its own name; repeatable\n"
         "  --exclude GLOB  leave out the members that match GLOB; repeatable\n"
         "  --raw           members as stored, under their own names: no picture or sound\n"
         "                  conversion\n"
         "  --no-nested     archives inside archives are members like any other\n"
         "  --help, --version\n";
}

CliParse ParseCommandLine(const std::vector<std::string>& args) {
  CliParse result;
  CliOptions& options = result.options;
  options.jobs = platform::ProcessorCount();
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a path, and so is everything after "--". An empty argument lands here too,
    // which keeps arg[0] below meaningful; it is refused after the loop.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      options.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Returns at once: later arguments are not examined and no path is required, but a mistake
    // earlier on the line has already won.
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
    if (arg == "--list" || arg == "--json" || arg == "--raw" || arg == "--no-nested") {
      bool* flag = arg == "--list"   ? &options.list
                   : arg == "--json" ? &options.json
                   : arg == "--raw"  ? &options.raw
                                     : &options.noNested;
      *flag = true;
      continue;
    }
    const bool takesValue = arg == "-o" || arg == "-f" || arg == "-l" || arg == "--log" ||
                            arg == "--max-pixels" || arg == "-j" || arg == "--jobs" ||
                            arg == "--only" || arg == "--exclude";
    if (!takesValue) return UsageError("unknown option " + arg);
    if (i + 1 >= args.size()) return UsageError("option " + arg + " needs a value");
    // The next argument is taken whatever it looks like, so "-o -q" names a folder "-q" and does
    // not set quiet. Advancing i keeps the loop from reading the value again as an argument.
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
    } else if (arg == "--only" || arg == "--exclude") {
      if (value.empty()) return UsageError("option " + arg + " needs a pattern");
      // Counts characters, not bytes: 255 three-byte characters pass although they fill 765 bytes.
      if (CharacterCount(value) > kPatternCharacterLimit) {
        return UsageError("option " + arg + " takes a pattern of at most " +
                          std::to_string(kPatternCharacterLimit) + " characters");
      }
      (arg == "--only" ? options.only : options.exclude).push_back(value);
    } else if (arg == "-j" || arg == "--jobs") {
      if (!ParseCount(value, &options.jobs)) {
        return UsageError("option " + arg + " takes a number of threads from 1 up, not " + value);
      }
    } else {
      if (value.empty()) return UsageError("option --log needs a file");
      options.logFile = value;
    }
  }
  // Checked last, so a mistake in an option is reported ahead of a missing or empty path.
  if (options.paths.empty()) return UsageError("no PATH given");
  for (const std::string& path : options.paths) {
    if (path.empty()) return UsageError("an empty PATH was given");
  }
  return result;
}

}  // namespace norvane::cli
