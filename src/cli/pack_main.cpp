// norvane-pack: archives built from a folder or patched from an edited
// conversion, and pictures and sounds encoded into the games' formats.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/pack_options.h"
#include "platform/platform.h"

#ifdef _WIN32
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#ifndef NORVANE_VERSION
#define NORVANE_VERSION "unknown"
#endif

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Ctrl-C ends at once, taking the files being written (still under their
// temporary names) with it.
void OnInterrupt(int) {
  norvane::platform::RemoveTemporaryFiles();
  _exit(kExitInterrupted);
}

// The arguments as UTF-8 texts.
bool Arguments(int argc, char** argv, std::vector<std::string>* args) {
#ifdef _WIN32
  // The narrow arguments are in the system's code page; the wide ones hold
  // every character.
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) {
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
    }
    args->push_back(text);
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) args->emplace_back(argv[i]);
#endif
  return true;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args;
  if (!Arguments(argc, argv, &args)) {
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
  std::signal(SIGINT, OnInterrupt);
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
