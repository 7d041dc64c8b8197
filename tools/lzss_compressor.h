// A real LZSS compressor for the byte-oriented variant the DBM blocks use:
// a 4096-byte window that starts zero-filled with the first write at 4078,
// matches of 3 to 18 bytes (12-bit window position, 4-bit length), flag
// bytes read from the lowest bit, a set bit meaning a literal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane::fixtures {

struct LzssOptions {
  bool lazy = true;        // one-step lazy matching; greedy otherwise
  uint32_t maxChain = 48;  // candidates tried per position
};

// What the compressor emitted, so tests can tell that the cases a decoder
// must handle really occur in its output.
struct LzssStats {
  uint64_t literals = 0;
  uint64_t matches = 0;
  uint64_t overlapping = 0;       // matches that start less than their length behind r
  uint64_t intoInitialZeros = 0;  // matches that start in the never-written zeros
};

// The payload only (no block head). Empty data gives an empty payload.
std::vector<uint8_t> LzssCompress(const uint8_t* data, size_t size, const LzssOptions& options = {},
                                  LzssStats* stats = nullptr);

// The payload as pure literals (a flag byte 0xFF ahead of every eight bytes).
std::vector<uint8_t> LzssLiterals(const uint8_t* data, size_t size);

}  // namespace norvane::fixtures
