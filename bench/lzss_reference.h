// The DBM encoder's former LZSS compressor, the baseline of lzss_bench: a
// least-cost parse over the longest match at every position, the whole
// input at once, with whole hash chains walked where a greedy parse stops.
#pragma once

#include <cstdint>

#include "core/error_context.h"

namespace norvane::bench {

// Compresses size bytes into out (at least size + (size + 7) / 8 bytes);
// the payload's length, 0 with the memory message recorded when the work
// memory (about 4 bytes per input byte) cannot be had.
[[nodiscard]] uint32_t LzssReferenceCompressTo(const uint8_t* input, uint32_t size, uint8_t* out,
                                               ErrorContext* errorContext);

}  // namespace norvane::bench
