/*
 * Orders two zero-terminated byte strings by their first differing byte, folding A to Z except
 * inside double-byte characters.
 */
#include "platform/sjis_char.h"

namespace norvane {

int SjisCompareNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  const auto lower = [](uint8_t c) -> int { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
  const auto* pa = reinterpret_cast<const uint8_t*>(a);
  const auto* pb = reinterpret_cast<const uint8_t*>(b);
  bool pair = false;  // inside a double-byte character: its trail is not a letter
  for (;; ++pa, ++pb) {
    const int ca = pair ? *pa : lower(*pa);
    const int cb = pair ? *pb : lower(*pb);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
    // Looking at a alone is enough: lead bytes are never folded, so both strings hold the same one
    // here.
    pair = !pair && SjisIsLead(*pa) && SjisIsTrail(pa[1]);
  }
}

}  // namespace norvane
