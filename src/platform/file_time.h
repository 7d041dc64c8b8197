// The time the platform sets on a written file. It lives at the bottom layer
// because the platform takes it; the modules and the output stage name it
// through core/file_time.h.
#pragma once

#include <cstdint>

namespace norvane {

// An item time: a Windows FILETIME, two 32-bit halves, low first
// (100-nanosecond intervals since 1601-01-01 UTC).
struct FileTime {
  uint32_t lowDateTime;
  uint32_t highDateTime;
};

}  // namespace norvane
