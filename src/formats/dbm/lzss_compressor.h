// LZSS compression in the form a DBM block stores: a 4096-byte window that
// starts zero-filled with the first write at 4078, matches of 3 to 18
// bytes as a 12-bit position and a 4-bit length, flag bytes read from the
// lowest bit up (1: literal).
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/memory.h"

namespace norvane {

// The most bytes the payload of size input bytes can take: every element a
// literal, one flag byte per eight.
constexpr uint64_t LzssBound(uint64_t size) { return size + (size + 7) / 8; }

// Compresses size bytes of input into a new payload (out, replaced).
// Its parse is never longer than a greedy longest-match parse over the same
// window. 1, or 0 with the memory message recorded.
[[nodiscard]] int LzssCompress(const uint8_t* input, uint32_t size, MemBuffer* out,
                               ErrorContext* errorContext);

// The same into a caller's buffer of at least LzssBound(size) bytes; the
// payload's length. Memory for the match finder comes from MemAlloc; 0 bytes
// with the memory message recorded when it cannot be had (an empty input
// gives 0 bytes and no message).
[[nodiscard]] uint32_t LzssCompressTo(const uint8_t* input, uint32_t size, uint8_t* out,
                                      ErrorContext* errorContext);

}  // namespace norvane
