// What makes a Shift-JIS (code page 932) character, for the platform's own
// conversions and name comparisons. The text functions above it are in
// core/sjis.h, which includes this.
#pragma once

#include <cstdint>

namespace norvane {

constexpr bool SjisIsLead(uint8_t byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
constexpr bool SjisIsTrail(uint8_t byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// Case-insensitive comparison of ASCII letters; other bytes compare as they are.
int SjisCompareNoCase(const char* a, const char* b);

}  // namespace norvane
