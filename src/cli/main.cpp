// norvane-convert: the conversion job from the command line. Each PATH (a
// file, or a folder listed as batch conversion lists it) runs as one job.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_run.h"
#include "cli/stop_requests.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

namespace {

constexpr int kExitUsage = 2;
constexpr int kDefaultColumns = 80;

bool StderrIsTerminal() {
#ifdef _WIN32
  if (_isatty(_fileno(stderr)) == 0) return false;
  // The progress line redraws itself with escape codes, which a classic
  // console shows as text unless it is asked to interpret them; without
  // that, no progress line rather than a garbled one.
  const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(console, &mode)) return false;
  constexpr DWORD kVirtualTerminal = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  return (mode & kVirtualTerminal) != 0 || SetConsoleMode(console, mode | kVirtualTerminal) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

int TerminalColumns() {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return kDefaultColumns;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args;
  if (!norvane::platform::CommandLineArguments(argc, argv, &args)) {
    std::fputs("norvane-convert: cannot read the command line\n", stderr);
    return kExitUsage;
  }
  const norvane::cli::CliParse parse = norvane::cli::ParseCommandLine(args);
  switch (parse.action) {
    case norvane::cli::CliAction::kHelp:
      std::fputs(norvane::cli::UsageText(), stdout);
      return 0;
    case norvane::cli::CliAction::kVersion:
      std::fputs("norvane-convert " NORVANE_VERSION "\n", stdout);
      return 0;
    case norvane::cli::CliAction::kUsageError:
      std::fprintf(stderr, "norvane-convert: %s\n", parse.error.c_str());
      std::fputs(norvane::cli::UsageText(), stderr);
      return kExitUsage;
    case norvane::cli::CliAction::kRun:
      break;
  }
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
  // The first Ctrl-C (SIGTERM, SIGHUP) asks the job to abort; a second one
  // ends at once, taking the files being written with it.
  (void)norvane::cli::TakeStopRequests(norvane::cli::StopMode::kAbortFirst);
  norvane::cli::CliEnvironment environment;
  environment.err = stderr;
  environment.showProgress = !parse.options.quiet && StderrIsTerminal();
  environment.width = environment.showProgress ? TerminalColumns() : kDefaultColumns;
  const int status = norvane::cli::RunConversion(parse.options, environment);
  norvane::cli::StopRequestsRunEnded();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (...) {
    std::fputs("norvane-convert: out of memory\n", stderr);
    return 1;
  }
}
