// norvane-pack: archives built from a folder or patched from an edited
// conversion, and pictures and sounds encoded into the games' formats.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/pack_options.h"
#include "cli/stop_requests.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

namespace {

constexpr int kExitUsage = 2;

int Main(int argc, char** argv) {
  std::vector<std::string> args;
  if (!norvane::platform::CommandLineArguments(argc, argv, &args)) {
    std::fputs("norvane-pack: cannot read the command line\n", stderr);
    return kExitUsage;
  }
  const norvane::cli::PackParse parse = norvane::cli::ParsePackCommandLine(args);
  switch (parse.action) {
    case norvane::cli::PackAction::kHelp:
      std::fputs(norvane::cli::PackUsageText(), stdout);
      return 0;
    case norvane::cli::PackAction::kVersion:
      std::fputs("norvane-pack " NORVANE_VERSION "\n", stdout);
      return 0;
    case norvane::cli::PackAction::kUsageError:
      std::fprintf(stderr, "norvane-pack: %s\n", parse.error.c_str());
      std::fputs(norvane::cli::PackUsageText(), stderr);
      return kExitUsage;
    case norvane::cli::PackAction::kRun:
      break;
  }
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  // Ctrl-C (SIGTERM, SIGHUP) ends at once, taking the files being written
  // (still under their temporary names) with it.
  (void)norvane::cli::TakeStopRequests(norvane::cli::StopMode::kEndAtOnce);
  return norvane::cli::RunPack(parse.options, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (...) {
    std::fputs("norvane-pack: out of memory\n", stderr);
    return 1;
  }
}
