// LZSS compression in the form a DBM block stores: a 4096-byte window that
// starts zero-filled with the first write at 4078, matches of 3 to 18
// bytes as a 12-bit position and a 4-bit length, flag bytes read from the
// lowest bit up (1: literal).
#pragma once

#include <cstdint>

#include "core/error_context.h"
#include "core/memory.h"
#include "formats/protocol/encoder_support.h"

namespace norvane {

// The most bytes the payload of size input bytes can take: every element a
// literal, one flag byte per eight.
constexpr uint64_t LzssBound(uint64_t size) { return size + (size + 7) / 8; }

// A compression fed in pieces of any size, so that an encoder can lay out
// what it compresses a few rows at a time: neither the whole input nor
// work memory in proportion to it is ever held. The input is taken in
// chunks of up to 256 KiB; in each, the longest match at every position
// is looked for (at the distances of the latest matches and along a hash
// chain of the last 4096 positions, a bounded number of steps) and the
// parse is the least-cost one over those matches.
// The payload goes to an EncoderBytes in whole flag groups as it is made.
class LzssCompressor {
 public:
  LzssCompressor() = default;
  LzssCompressor(const LzssCompressor&) = delete;
  LzssCompressor& operator=(const LzssCompressor&) = delete;

  // Starts a payload, appended to payload (which must outlive the
  // compression). sizeHint: the input's size when it is known (smaller
  // inputs take smaller work memory), 0 otherwise. 1, or 0 with the memory
  // message recorded.
  [[nodiscard]] int Begin(EncoderBytes* payload, uint64_t sizeHint, ErrorContext* errorContext);
  // More input. 1, or 0 with the message of the payload's growth recorded.
  [[nodiscard]] int Put(const uint8_t* bytes, uint64_t count, ErrorContext* errorContext);
  // Compresses the rest; the payload is then whole. 1, or 0 as Put.
  [[nodiscard]] int Finish(ErrorContext* errorContext);

 private:
  void Parse(uint32_t start, uint32_t end);
  void Emit(uint32_t from, uint32_t to);
  [[nodiscard]] int Flush(bool all, ErrorContext* errorContext);

  EncoderBytes* payload_ = nullptr;
  uint32_t capacity_ = 0;  // of the buffer: the window, a chunk and a few bytes held back
  MemBuffer buffer_;       // history, then the input not yet compressed
  MemBuffer head_;         // hash of three bytes -> the latest position (uint32)
  MemBuffer chain_;        // position mod 4096 -> the previous one of its hash (uint32)
  MemBuffer longest_;      // per position of a chunk: the longest match found (0: none)
  MemBuffer distance_;     // its distance, 4096 as 0 (uint16)
  MemBuffer out_;          // payload bytes not yet handed on
  uint32_t fill_ = 0;      // bytes in the buffer
  uint64_t bufferStart_ = 0;  // the history position of buffer byte 0
  uint64_t inserted_ = 0;     // history positions below this are in the chains
  uint32_t outSize_ = 0;
  uint32_t flagAt_ = 0;  // the flag byte of the group being filled
  uint32_t bit_ = 8;     // elements in that group (8: none open)
  // Distances of the latest matches found, latest first.
  static constexpr uint32_t kRecentDistances = 4;
  uint32_t recent_[kRecentDistances] = {};
};

// Compresses size bytes of input into a new payload (out, replaced).
// 1, or 0 with the memory message recorded.
[[nodiscard]] int LzssCompress(const uint8_t* input, uint32_t size, MemBuffer* out,
                               ErrorContext* errorContext);

}  // namespace norvane
