// The texts norvane-convert shows: log lines as the dialog shows them, in
// UTF-8 with native paths, and the one-line progress display.
#pragma once

#include <cstdint>
#include <string>

namespace norvane::cli {

// "message(name)" in UTF-8, the name and any path inside the message
// converted as paths; the message alone
// when no name is given. false when there is nothing to show (neither
// message nor name) or the texts cannot be converted.
bool FormatLogLine(const char* message, const char* name, std::string* line);

struct ProgressState {
  uint32_t filesDone = 0;
  uint32_t fileTotal = 0;
  uint32_t itemsDone = 0;
  uint32_t itemTotal = 0;
  uint32_t filesWritten = 0;
  std::string source;  // UTF-8, native path
};

// One line of at most width - 1 columns (so that the terminal never wraps):
// the counters, then as much of the end of the source as fits. Control
// characters in the source are shown as '?'.
std::string FormatProgressLine(const ProgressState& state, int width);

// Terminal columns of a UTF-8 text: wide East Asian characters count 2.
int DisplayWidth(const std::string& utf8);

// Where a path lies against a folder: both in the system's form ('\'
// between names, as RealPath gives them), compared name by name as the file
// system compares names (on Windows without regard to case).
enum class PathPlace {
  kOutside,
  kSame,      // the folder itself
  kDirectly,  // one of the folder's own entries
  kDeeper,    // in one of its subfolders, at any depth
};
PathPlace PlaceInFolder(const char* path, const char* folder);

// A JSON string literal of a UTF-8 text: '"', '\\' and control characters
// escaped, and every byte that is no part of a valid UTF-8 sequence (a name
// byte that was no valid Shift-JIS) replaced by U+FFFD, so that the result
// is valid UTF-8 whatever the text held.
std::string JsonString(const std::string& utf8);

}  // namespace norvane::cli
