// Expansion of one DBM block: a 9-byte head (method, L, U) followed by a
// payload stored as it is or compressed with LZSS over a 4096-byte window
// that starts zero-filled.
#pragma once

#include <cstdint>

namespace norvane {

constexpr uint32_t kDbmBlockHeadSize = 9;
constexpr uint8_t kDbmMethodStored = 0x00;
constexpr uint32_t kDbmWindowSize = 4096;
constexpr uint32_t kDbmWindowStart = kDbmWindowSize - 18;  // first write position
constexpr uint32_t kDbmMatchMin = 3;
constexpr uint32_t kDbmMatchMax = 18;

// Expands the block whose method byte is input[inputStart]; no byte at or
// after input[inputEnd] is read. With output none nothing is written and the
// bytes are only counted, through the very same steps. Produces at most
// min(outputLimit, U) bytes and returns how many. inputUsedOut receives the
// index just past the last byte consumed, counted from input itself (0 when
// the head was unusable); fatalOut is 1 only when the window could not be
// allocated. The writing form may use the output area up to outputLimit as
// scratch: bytes past the produced ones are unspecified (they stay
// untouched when the expansion produced the whole limit or U).
uint32_t DbmExpand(uint8_t* output, uint32_t outputLimit, const uint8_t* input, uint32_t inputStart,
                   uint32_t inputEnd, uint32_t* inputUsedOut, int* fatalOut);

}  // namespace norvane
