// Lists the files of a folder (breadth first) as a selection buffer: the
// root ending in '\', NUL, each relative path, NUL, and one more NUL.
#pragma once

#include <cstdint>

namespace norvane {

using DirectoryListingErrorFn = void (*)(void* user, const char* message);

// depth: -1 all levels, 0 the root only, n up to n levels. The result block
// belongs to the caller (MemFree).
[[nodiscard]] int DirectoryListing(char** pathArray, const char* root, const char* patterns,
                                   int32_t depth, DirectoryListingErrorFn errorCallback,
                                   void* user);

}  // namespace norvane
