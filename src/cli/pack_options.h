// The command line of norvane-pack, parsed apart from main so that it can
// be tested.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace norvane::cli {

struct PackOptions {
  std::string output;  // -o, UTF-8 as given
  std::string base;    // --base, UTF-8 as given; empty: none
  bool aosV1 = false;
  int abmType = -1;    // --abm-type; -1: the picture decides
  bool quiet = false;
  std::vector<std::string> inputs;  // UTF-8 as given
};

enum class PackAction { kRun, kHelp, kVersion, kUsageError };

struct PackParse {
  PackAction action = PackAction::kRun;
  PackOptions options;
  std::string error;  // kUsageError: what was wrong
};

// args without the program name.
PackParse ParsePackCommandLine(const std::vector<std::string>& args);

const char* PackUsageText();

// Runs the parsed options: texts converted to the internal form, log lines
// written to err. Exit status: 0 when the output was written, 1 otherwise.
int RunPack(const PackOptions& options, std::FILE* err);

}  // namespace norvane::cli
