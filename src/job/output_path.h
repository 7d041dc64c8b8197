// Building the path of the next output file below the output root: folders
// are created on the way and a taken name is never reused.
#pragma once

#include <cstdint>

#include "core/path_manager.h"

namespace norvane {

// New text (MemFree it) naming a file that does not exist yet, in folders that
// do; none when no candidate could be made. extension (with its dot) replaces
// the name's own when given.
[[nodiscard]] char* PathManagerBuildOutputPath(PathManager* manager, const char* name,
                                               const char* extension);
[[nodiscard]] char* PathManagerBuildNumberedOutputPath(PathManager* manager, const char* name,
                                                       int32_t number, const char* extension);

}  // namespace norvane
