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
  // The name path inside the input's archive of each member being walked
  // ('\' between levels), the innermost last; and the frame of the picture
  // being written, -1 for none.
  PathStack memberPaths;
  // The index of each of those members in its archive, in the same order.
  MemVector<uint32_t> memberIndices;
  int32_t frame = -1;
  // The module whose item is being written (its name), for a plan's rows.
  const char* moduleName = nullptr;
  // The number of the input file being walked, in the run's order.
  uint32_t input = 0;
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
// Pushes the current member path joined with name by '\' ('/' made '\'),
// and the member's index in its archive.
[[nodiscard]] int PathManagerPushMemberPath(PathManager* manager, const char* name,
                                            uint32_t index);
[[nodiscard]] int PathManagerPopMemberPath(PathManager* manager);
void PathManagerClearMemberPaths(PathManager* manager);
// The name path inside the archive of the member being walked; none outside
// an archive.
const char* PathManagerMemberPath(const PathManager* manager);
// The current tops; none when nothing is pushed (or the entry is none).
const char* PathManagerRoot(const PathManager* manager);
const char* PathManagerRelativeDir(const PathManager* manager);
const char* PathManagerAdditionalPath(const PathManager* manager);
uint32_t PathManagerAdditionalDepth(const PathManager* manager);

// destination may be source itself; detectRoot keeps "X:\" and "\\server\share\"
// (and, on POSIX systems, a leading "\").
[[nodiscard]] int NormalizePath(char* destination, const char* source, int detectRoot);

}  // namespace norvane
