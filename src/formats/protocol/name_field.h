// The fixed-width name fields of archive indexes, as the readers check them.
#pragma once

#include <cstdint>

namespace norvane {

// True when the fixed field holds a zero byte, so the name it starts ends
// inside it.
inline bool FieldHasTerminator(const uint8_t* field, uint32_t width) {
  for (uint32_t k = 0; k < width; ++k) {
    if (field[k] == 0) return true;
  }
  return false;
}

}  // namespace norvane
