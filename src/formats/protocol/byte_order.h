// Field helpers of the game formats; the byte order ones are shared.
#pragma once

#include <cstdint>

#include "core/byte_order.h"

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
