// The output root and the two folder stacks that say where the current
// item's output belongs, plus the normalisation that keeps item names from
// climbing out of their folder.
#pragma once

#include <cstdint>

#include "core/memory.h"

namespace norvane {

// A stack of folder texts, the top last.
using PathStack = MemVector<TextHolder>;

struct PathManager {
  TextHolder root;  // ends with '\'
  PathStack relativeDirs;
  PathStack additionalPaths;
};

// Init makes room for the stacks; Release frees everything (destroying the
// record does too).
[[nodiscard]] int PathManagerInit(PathManager* manager);
void PathManagerRelease(PathManager* manager);
[[nodiscard]] int PathManagerSetRoot(PathManager* manager, const char* folder);
[[nodiscard]] int PathManagerPushRelativeDir(PathManager* manager, const char* name);
[[nodiscard]] int PathManagerPopRelativeDir(PathManager* manager);
void PathManagerClearRelativeDirs(PathManager* manager);
[[nodiscard]] int PathManagerPushJoinedAdditionalPath(PathManager* manager, const char* name);
[[nodiscard]] int PathManagerPopAdditionalPath(PathManager* manager);
void PathManagerClearAdditionalPaths(PathManager* manager);
// The current tops; none when nothing is pushed (or the entry is none).
const char* PathManagerRoot(const PathManager* manager);
const char* PathManagerRelativeDir(const PathManager* manager);
const char* PathManagerAdditionalPath(const PathManager* manager);
uint32_t PathManagerAdditionalDepth(const PathManager* manager);

// destination may be source itself; detectRoot keeps "X:\" and "\\server\share\"
// (and, on POSIX systems, a leading "\").
[[nodiscard]] int NormalizePath(char* destination, const char* source, int detectRoot);

}  // namespace norvane
